/*
 * Runs chart imports one job at a time: a worker thread does each job's work and returns an apply
 * step, and the main-thread Poll runs that step only outside a run. When a chart import's apply
 * step runs, it hands a LibraryImport to the queue. Poll then steps that import within frameBudget
 * through the library order, the browser cache and the save, and then commits it. Between imports,
 * Poll also rebuilds Song Select's cache in steps when the library changed. The status line's
 * progress text comes from atomics that the worker writes and the main thread reads.
 */
#include "app/ImportJobs.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <utility>

#include <fmt/format.h>

#include "app/DroppedFiles.h"
#include "app/ShellState.h"

namespace clankrow {

namespace {

// The apply step a failed job returns: it only puts the message on the status line.
ImportApply FailedApply(std::string message) {
  return [message = std::move(message)](ShellState& state) { state.statusText = message; };
}

// Divides by 1048576 and keeps one decimal, so 1572864 bytes gives "1.5".
std::string Megabytes(uint64_t bytes) { return fmt::format("{:.1f}", static_cast<double>(bytes) / (1024.0 * 1024.0)); }

}  // namespace

// Every path is listed before any is read, so filesListed already holds the full count when the
// stage turns to Reading.
ChartScan ScanChartPathsForImport(const std::vector<std::filesystem::path>& paths, ImportProgress& progress) {
  progress.stage.store(static_cast<int32_t>(ImportStage::Listing));
  std::vector<ChartFileList> lists;
  for (const std::filesystem::path& path : paths) lists.push_back(ListChartFiles(path, &progress.scan));
  progress.stage.store(static_cast<int32_t>(ImportStage::Reading));
  ChartScan scan;
  for (const ChartFileList& list : lists) AppendChartScan(scan, ReadChartFiles(list, &progress.scan));
  return scan;
}

LibraryImport::LibraryImport(const SongDatabase& database, ChartScan scan, Finish finish)
    : apply_(database, std::move(scan)), finish_(std::move(finish)) {}

// Each call first checks whether the library changed. If so, it drops the cache build and counts a
// restart. It then runs the order until it is done, then the cache build, then the save, then the
// commit. It returns true only in the call that ran `finish`.
bool LibraryImport::Step(ShellState& state, size_t records) {
  SongDatabase& database = state.songDatabase;
  if (apply_.Follow(database)) {
    cache_.reset();
    // With kImportMaxRestarts at 3, the fourth change of the library commits at once.
    if (++restarts_ > kImportMaxRestarts) {
      // The one-step apply; the browser rebuilds its cache when it next needs it.
      ImportResult result = apply_.Commit(database);
      state.songView.libraryDirty = true;
      KeepSongSelectionInView(state);
      finish_(state, std::move(result));
      return true;
    }
  }
  if (!apply_.StepOrder(database, records)) return false;
  // Creating the builder takes a pass over every record, so that call ends the step.
  if (!cache_) {
    std::vector<const SongRecord*> order;
    order.reserve(apply_.size());
    for (size_t i = 0; i < apply_.size(); ++i) order.push_back(&apply_.RecordAt(database, i));
    cache_.emplace(std::move(order));
    return false;
  }
  if (!cache_->done()) {
    cache_->Step(records);
    return false;
  }
  if (!apply_.StepSave(database, records)) return false;
  ImportResult result = apply_.Commit(database);
  // The cache is installed right after the commit, so the songs and the browser switch in the same
  // step.
  cache_->Install(state.songView);
  cache_.reset();
  KeepSongSelectionInView(state);
  finish_(state, std::move(result));
  return true;
}

void LibraryImport::Land(ShellState& state) {
  cache_.reset();
  ImportResult result = apply_.Land(state.songDatabase);
  state.songView.libraryDirty = true;
  finish_(state, std::move(result));
}

void StartLibraryImport(ShellState& state, ChartScan scan, LibraryImport::Finish finish) {
  auto import = std::make_unique<LibraryImport>(state.songDatabase, std::move(scan), std::move(finish));
  state.importJobs.ApplyInSteps(std::move(import));
}

// For 1204 the digits are "1204", and at i = 1, (4 - 1) % 3 == 0 puts a comma before the '2':
// "1,204".
std::string GroupedDigits(uint64_t value) {
  const std::string digits = std::to_string(value);
  std::string out;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

std::string ImportProgressText(const std::string& title, const ImportProgress& progress) {
  // Negative counter values read as 0.
  const auto count = [](const std::atomic<int64_t>& counter) {
    return static_cast<uint64_t>(std::max<int64_t>(counter.load(std::memory_order_relaxed), 0));
  };
  const uint64_t listed = count(progress.scan.filesListed);
  switch (static_cast<ImportStage>(progress.stage.load(std::memory_order_relaxed))) {
    case ImportStage::Starting: return fmt::format("Importing {}...", title);
    case ImportStage::Unpacking: {
      const uint64_t total = progress.unpackTotalBytes.load(std::memory_order_relaxed);
      // The folder may briefly hold more than the listing promised; the line never says so.
      const uint64_t done = std::min(progress.unpackedBytes.load(std::memory_order_relaxed), total);
      return fmt::format("Unpacking {}: {} / {} MB...", title, Megabytes(done), Megabytes(total));
    }
    case ImportStage::Listing: return fmt::format("Looking for charts in {}: {} found...", title, GroupedDigits(listed));
    case ImportStage::Reading:
      return fmt::format("Importing {} / {} files...", GroupedDigits(count(progress.scan.filesRead)), GroupedDigits(listed));
  }
  // Reached only for a stage value outside the enum; the status text is then empty.
  return {};
}

ImportQueue::~ImportQueue() { CancelAll(); }

// Cancelling first and then waiting makes the worker finish before running_ is destroyed.
void ImportQueue::CancelAll() {
  waiting_.clear();
  cacheBuild_.reset();
  applying_.reset();
  applyingPack_.clear();
  if (!running_) return;
  running_->progress->scan.cancel.store(true);
  if (running_->result.valid()) running_->result.wait();
  running_.reset();
}

// The import already under way lands first. Then the running job is cancelled and its result
// taken; get() blocks until the worker returns. Applying that result may install a new
// LibraryImport, which the second landApplying lands.
void ImportQueue::LandForExit(ShellState& state) {
  waiting_.clear();
  cacheBuild_.reset();
  const auto landApplying = [&] {
    if (!applying_) return;
    // The import is moved out before Land, so the second call sees only an import that the job's
    // apply installed.
    const std::unique_ptr<LibraryImport> import = std::move(applying_);
    applyingPack_.clear();
    import->Land(state);
  };
  landApplying();
  if (!running_) return;
  running_->progress->scan.cancel.store(true);
  ImportApply apply = running_->result.valid() ? running_->result.get() : ImportApply();
  running_.reset();
  if (apply) apply(state);
  landApplying();
}

void ImportQueue::Enqueue(ImportJob job) { waiting_.push_back(std::move(job)); }

void ImportQueue::ApplyInSteps(std::unique_ptr<LibraryImport> import) { applying_ = std::move(import); }

bool ImportQueue::HasPack(const std::string& packName) const {
  if (running_ && running_->packName == packName) return true;
  if (applying_ && applyingPack_ == packName) return true;
  for (const ImportJob& job : waiting_) {
    if (job.packName == packName) return true;
  }
  return false;
}

// A zero wait_for checks the future without blocking.
bool ImportQueue::ResultWaiting() const {
  return running_ && running_->result.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

// The caller must make sure waiting_ is not empty.
void ImportQueue::StartNext() {
  ImportJob job = std::move(waiting_.front());
  waiting_.pop_front();
  auto progress = std::make_shared<ImportProgress>();
  std::future<ImportApply> result;
  try {
    // The worker keeps its own reference to the progress record, so the record lives as long as
    // the thread whatever happens to the queue.
    result = std::async(std::launch::async, [work = std::move(job.work), progress]() -> ImportApply {
      try {
        if (!work) return FailedApply("Import failed.");
        return work(*progress);
      } catch (const std::exception& error) {
        return FailedApply(std::string("Import failed: ") + error.what());
      }
    });
  } catch (const std::exception&) {
    std::promise<ImportApply> failed;
    failed.set_value(FailedApply("Could not start the import."));
    result = failed.get_future();
  }
  running_ = Running{std::move(job.title), std::move(job.packName), std::move(progress), std::move(result)};
  // Cleared so that the new job's first progress text reaches the status line.
  shownStatus_.clear();
}

// The budget is checked after each step, so at least one step runs per call; with frameBudget at
// 0, exactly one does.
bool ImportQueue::StepApplying(ShellState& state, std::chrono::steady_clock::time_point started) {
  while (applying_) {
    if (applying_->Step(state, kImportStepRecords)) {
      applying_.reset();
      applyingPack_.clear();
      return true;
    }
    if (std::chrono::steady_clock::now() - started >= frameBudget) return false;
  }
  return true;
}

// The cache counts as current when it is not dirty and its count matches the library.
void ImportQueue::StepSongViewCache(ShellState& state, std::chrono::steady_clock::time_point started) {
  SongViewCache& cache = state.songView;
  const SongDatabase& database = state.songDatabase;
  const std::vector<SongRecord>& songs = database.songs;
  if (!cache.libraryDirty && cache.librarySongCount == songs.size()) {
    cacheBuild_.reset();
    return;
  }
  // The build holds pointers into `songs`, so a new generation, new storage or a new size starts
  // it over.
  if (cacheBuild_ && (cacheBuildGeneration_ != database.libraryGeneration() || cacheBuildSongs_ != songs.data() ||
                      cacheBuildCount_ != songs.size())) {
    cacheBuild_.reset();
  }
  if (!cacheBuild_) {
    std::vector<const SongRecord*> records;
    records.reserve(songs.size());
    for (const SongRecord& record : songs) records.push_back(&record);
    cacheBuild_.emplace(std::move(records));
    cacheBuildGeneration_ = database.libraryGeneration();
    cacheBuildSongs_ = songs.data();
    cacheBuildCount_ = songs.size();
  }
  // Step returns true once the build is complete; an unfinished build carries over to the next
  // poll.
  while (!cacheBuild_->Step(kImportStepRecords)) {
    if (std::chrono::steady_clock::now() - started >= frameBudget) return;
  }
  cacheBuild_->Install(cache);
  cache.viewDirty = true;
  cacheBuild_.reset();
}

// The order of work in one poll: first the import under way, then a finished job's result, then a
// new job, then the cache. Each later part runs only when the earlier ones have nothing left this
// frame, and none of them runs during a run. All parts share one budget measured from `started`.
void ImportQueue::Poll(ShellState& state) {
  const bool duringRun = AppSceneKeepsGameplayAlive(state.scene);
  const auto started = std::chrono::steady_clock::now();
  if (applying_) {
    if (duringRun || !StepApplying(state, started)) return;
  }
  if (running_) {
    const bool ready = running_->result.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    if (!ready) {
      if (duringRun) return;
      std::string text = ImportProgressText(running_->title, *running_->progress);
      // The status line is written only when the text changed, so other messages are not
      // overwritten each frame.
      if (text != shownStatus_) {
        state.statusText = text;
        shownStatus_ = std::move(text);
      }
      return;
    }
    if (duringRun) return;  // the result waits for the end of the run
    ImportApply apply = running_->result.get();
    // The pack name is kept past running_.reset(), so HasPack still reports the collection while
    // its import is applied.
    const std::string packName = std::move(running_->packName);
    running_.reset();
    if (apply) apply(state);
    if (applying_) {
      applyingPack_ = packName;
      if (!StepApplying(state, started)) return;
    }
  }
  if (duringRun) return;
  if (!waiting_.empty()) StartNext();
  // Runs even when an import finished earlier in this poll; the loop then does at least one step
  // with whatever budget is left.
  StepSongViewCache(state, started);
}

}  // namespace clankrow
