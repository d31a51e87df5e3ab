// The import queue on its own: progress lines, one job at a time in queue order with each result
// applied on the polling thread, runs holding starts and results back, a failing work, cancelling,
// and the game closing. Then a large import landing in the library in steps while Song Select runs.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "app/ImportJobs.h"
#include "app/ShellState.h"
#include "records/SongLibraryFiles.h"
#include "support/FrameInputs.h"
#include "support/ImportJobPolling.h"
#include "support/TempDataDir.h"
#include "support/Waiting.h"

namespace clankrow {
namespace {

TEST(ImportJobs, ProgressLines) {
  struct Row {
    const char* name;
    ImportStage stage;
    int64_t listed;
    int64_t read;
    uint64_t unpacked;
    uint64_t total;
    std::string text;
  };
  const std::vector<Row> rows = {
      {"starting", ImportStage::Starting, 0, 0, 0, 0, "Importing Ace Megapack..."},
      {"unpacking", ImportStage::Unpacking, 0, 0, 13 * kMiB / 2, 402 * kMiB, "Unpacking Ace Megapack: 6.5 / 402.0 MB..."},
      {"unpacking past the listing shows the listing", ImportStage::Unpacking, 0, 0, 500 * kMiB, 402 * kMiB,
       "Unpacking Ace Megapack: 402.0 / 402.0 MB..."},
      {"listing", ImportStage::Listing, 3120, 0, 0, 0, "Looking for charts in Ace Megapack: 3,120 found..."},
      {"reading", ImportStage::Reading, 5000, 1204, 0, 0, "Importing 1,204 / 5,000 files..."},
      {"reading a million", ImportStage::Reading, 1'234'567, 999, 0, 0, "Importing 999 / 1,234,567 files..."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ImportProgress progress;
    progress.stage = static_cast<int32_t>(row.stage);
    progress.scan.filesListed = row.listed;
    progress.scan.filesRead = row.read;
    progress.unpackedBytes = row.unpacked;
    progress.unpackTotalBytes = row.total;
    EXPECT_EQ(ImportProgressText("Ace Megapack", progress), row.text);
  }
  EXPECT_EQ(GroupedDigits(0), "0");
  EXPECT_EQ(GroupedDigits(100), "100");
  EXPECT_EQ(GroupedDigits(1000), "1,000");
  EXPECT_EQ(GroupedDigits(18'446'744'073'709'551'615u), "18,446,744,073,709,551,615");
}

class ImportJobQueue : public ::testing::Test {
protected:
  void SetUp() override {
    SetTraceLogLevel(LOG_ERROR);
    state_ = std::make_unique<ShellState>();
    state_->scene = AppScene::MainMenu;
    state_->statusText.clear();
  }
  // A job that counts how many works run at once and records its name when applied, checking that
  // the apply runs on the thread that polls.
  ImportJob Job(const std::string& name) {
    return {name, name, [this, name](ImportProgress&) -> ImportApply {
              const int now = ++running_;
              int seen = most_.load();
              while (now > seen && !most_.compare_exchange_weak(seen, now)) {
              }
              std::this_thread::sleep_for(std::chrono::milliseconds(20));
              --running_;
              return [this, name](ShellState&) {
                EXPECT_EQ(std::this_thread::get_id(), poller_);
                applied_.push_back(name);
              };
            }};
  }
  std::unique_ptr<ShellState> state_;
  std::atomic<int> running_{0};
  std::atomic<int> most_{0};
  std::vector<std::string> applied_;
  std::thread::id poller_ = std::this_thread::get_id();
};

TEST_F(ImportJobQueue, OneAtATimeInOrder) {
  for (const char* name : {"a", "b", "c"}) state_->importJobs.Enqueue(Job(name));
  EXPECT_TRUE(state_->importJobs.HasPack("b"));
  EXPECT_FALSE(state_->importJobs.HasPack("d"));
  ASSERT_TRUE(test::FinishImports(*state_));
  EXPECT_EQ(applied_, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(most_, 1);
  EXPECT_FALSE(state_->importJobs.HasPack("b"));
}

TEST_F(ImportJobQueue, RunsHoldStartsAndResultsBack) {
  state_->importJobs.Enqueue(Job("a"));
  state_->scene = AppScene::Playing;
  for (int i = 0; i < 20; ++i) state_->importJobs.Poll(*state_);
  EXPECT_EQ(most_, 0);  // never started
  state_->scene = AppScene::Results;
  state_->importJobs.Poll(*state_);  // starts it
  state_->scene = AppScene::Paused;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!state_->importJobs.ResultWaiting() && std::chrono::steady_clock::now() < deadline) {
    state_->importJobs.Poll(*state_);
  }
  ASSERT_TRUE(state_->importJobs.ResultWaiting());
  state_->importJobs.Poll(*state_);
  EXPECT_TRUE(applied_.empty());  // done, not applied during the run
  state_->scene = AppScene::SongSelect;
  state_->importJobs.Poll(*state_);
  EXPECT_EQ(applied_, (std::vector<std::string>{"a"}));
  EXPECT_TRUE(state_->importJobs.Idle());
}

TEST_F(ImportJobQueue, AFailingWorkSaysSoAndTheNextRuns) {
  state_->importJobs.Enqueue({"bad", {}, [](ImportProgress&) -> ImportApply { throw std::runtime_error("disk on fire"); }});
  ASSERT_TRUE(test::FinishImports(*state_));
  EXPECT_EQ(state_->statusText, "Import failed: disk on fire");
  state_->importJobs.Enqueue(Job("next"));
  ASSERT_TRUE(test::FinishImports(*state_));
  EXPECT_EQ(applied_, (std::vector<std::string>{"next"}));
}

TEST_F(ImportJobQueue, CancellingStopsTheWorkAndAppliesNothing) {
  std::atomic<bool> sawCancel{false};
  state_->importJobs.Enqueue({"long", {}, [&sawCancel](ImportProgress& progress) -> ImportApply {
                                const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
                                while (!progress.scan.cancel && std::chrono::steady_clock::now() < deadline) {
                                  std::this_thread::sleep_for(std::chrono::milliseconds(1));
                                }
                                sawCancel = progress.scan.cancel.load();
                                return [](ShellState& state) { state.statusText = "applied"; };
                              }});
  state_->importJobs.Enqueue(Job("next"));
  state_->importJobs.Poll(*state_);  // starts it
  state_->importJobs.Poll(*state_);  // shows it
  state_->importJobs.CancelAll();
  EXPECT_TRUE(sawCancel);
  EXPECT_TRUE(state_->importJobs.Idle());
  for (int i = 0; i < 5; ++i) state_->importJobs.Poll(*state_);
  EXPECT_EQ(state_->statusText, "Importing long...");
  EXPECT_EQ(most_, 0);  // the waiting job never ran
  EXPECT_TRUE(applied_.empty());
}

// The game closing: a job at work is stopped, and what it still hands back whole (its reading was
// done when the stop came) is applied; a job not begun never runs.
TEST_F(ImportJobQueue, ClosingAppliesWhatTheJobAtWorkHandsBackAndDropsTheRest) {
  std::atomic<bool> working{false};
  state_->importJobs.Enqueue({"finishing", {}, [this, &working](ImportProgress& progress) -> ImportApply {
                                working = true;
                                const auto stopped = [&progress] { return progress.scan.cancel.load(); };
                                test::WaitUntil(stopped, std::chrono::seconds(60));
                                return [this](ShellState&) { applied_.push_back("finishing"); };
                              }});
  state_->importJobs.Enqueue(Job("not begun"));
  state_->importJobs.Poll(*state_);  // starts the first
  ASSERT_TRUE(test::WaitUntil([&working] { return working.load(); }, std::chrono::seconds(60)));
  state_->importJobs.LandForExit(*state_);
  EXPECT_EQ(applied_, (std::vector<std::string>{"finishing"}));
  EXPECT_EQ(most_, 0);
  EXPECT_TRUE(state_->importJobs.Idle());
}

// ---------------------------------------------------------------------------------------------
// A large import landing while Song Select runs

// Records with every column, in folders of four charts (a song set each): `prefix` names them.
std::vector<SongRecord> GeneratedRecords(const std::string& prefix, int count, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<SongRecord> records;
  for (int i = 0; i < count; ++i) {
    SongRecord record;
    record.id = fmt::format("{}{:x}", prefix, random());
    record.title = fmt::format("{} Song {:04}", prefix, (i / 4) * 7 % count);
    record.artist = fmt::format("Artist {}", i % 13);
    record.difficulty = i % 2 ? "Hard" : "Easy";
    record.meter = static_cast<int32_t>(random() % 12);
    record.format = "StepMania";
    record.source = fmt::format("/songs/{}/{}/chart.sm", prefix, i / 4);
    record.music = fmt::format("/songs/{}/{}/music.ogg", prefix, i / 4);
    record.minBpm = 120;
    record.maxBpm = 150;
    records.push_back(std::move(record));
  }
  SortLibrary(records);
  return records;
}

class LargeImportInSongSelect : public ::testing::Test {
protected:
  void SetUp() override {
    SetTraceLogLevel(LOG_ERROR);
    state_ = std::make_unique<ShellState>();
    state_->scene = AppScene::SongSelect;
    state_->songDatabase.Load(dir_ / "data");
    state_->songDatabase.songs = GeneratedRecords("Old", kLibrary, 1);
    ASSERT_TRUE(state_->songDatabase.Save());
    state_->songSelect.selectedRow = 3;
    // Every poll runs one step: the import spreads over as many frames as it can.
    state_->importJobs.frameBudget = std::chrono::microseconds(0);
    // Some charts of the pack are charts of the library found again.
    found_ = GeneratedRecords("New", kFound, 2);
    for (int i = 0; i < 40; ++i) {
      SongRecord again = state_->songDatabase.songs[static_cast<size_t>(i * 5)];
      again.music = "/elsewhere/music.ogg";
      found_.push_back(std::move(again));
    }
    SortLibrary(found_);
  }

  void QueueImport() {
    state_->importJobs.Enqueue({"pack", {}, [found = found_](ImportProgress&) -> ImportApply {
                                  ChartScan scan;
                                  scan.records = found;
                                  return [scan = std::move(scan)](ShellState& shell) mutable {
                                    StartLibraryImport(shell, std::move(scan), [](ShellState& done, ImportResult r) {
                                      done.statusText = std::move(r.message);
                                    });
                                  };
                                }});
  }

  // One frame of Song Select as the shell runs it, as far as the library goes: the input (a row
  // down), the view, the selected record, checked against the library shown in this frame.
  void SongSelectFrame() {
    const SongDatabase& database = state_->songDatabase;
    const size_t count = database.songs.size();
    // The browser's cache always fits the library: no frame rebuilds it.
    EXPECT_FALSE(state_->songView.libraryDirty);
    EXPECT_EQ(state_->songView.librarySongCount, count);
    const SongSelectContext context{database, state_->songView, state_->settings};
    HandleSongSelectInput(state_->songSelect, context, test::Frame().Press(InputAction::MenuDown).input);
    const std::vector<int32_t>& rows =
        CurrentSongView(database, state_->songView, state_->songSelect.query, state_->songSelect.sort);
    for (int32_t row : rows) ASSERT_LT(static_cast<size_t>(row), count);
    const int32_t selected = SelectedSongRecordIndex(database.songs, rows, state_->songSelect.selectedRow,
                                                     state_->songSelect.difficulty, state_->songView);
    ASSERT_GE(selected, 0);
    // The row's record and the selected chart are one song set.
    const int32_t row = rows[static_cast<size_t>(state_->songSelect.selectedRow)];
    const SongRecord& rowRecord = database.songs[static_cast<size_t>(row)];
    EXPECT_EQ(database.songs[static_cast<size_t>(selected)].source.parent_path(), rowRecord.source.parent_path());
  }

  static constexpr int kLibrary = 400;
  static constexpr int kFound = 3000;
  test::TempDataDir dir_;
  std::unique_ptr<ShellState> state_;
  std::vector<SongRecord> found_;
};

// Frame after frame while the pack lands, Song Select shows the library before the import until
// it shows the library after it, whole, and keeps taking keys; the import ends as the one-step
// import ends: the same library, status line and maps.tsv.
TEST_F(LargeImportInSongSelect, TheLibraryIsShownWholeBeforeOrAfterInEveryFrame) {
  SongDatabase expected;
  expected.Load(dir_ / "expected");
  expected.songs = state_->songDatabase.songs;
  ChartScan scan;
  scan.records = found_;
  const std::string message = expected.ApplyChartScan(scan).message;

  CurrentSongView(state_->songDatabase, state_->songView, state_->songSelect.query, state_->songSelect.sort);
  QueueImport();
  bool applying = false;  // the job's result has been taken: the import is landing
  int framesApplying = 0;
  int movedRows = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (!state_->importJobs.Idle() && std::chrono::steady_clock::now() < deadline) {
    applying = applying || state_->importJobs.ResultWaiting();
    const int32_t rowBefore = state_->songSelect.selectedRow;
    state_->importJobs.Poll(*state_);
    const size_t count = state_->songDatabase.songs.size();
    ASSERT_TRUE(count == kLibrary || count == expected.songs.size()) << count;
    if (applying && count == kLibrary) ++framesApplying;
    SongSelectFrame();
    movedRows += state_->songSelect.selectedRow != rowBefore;
    if (!applying) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(state_->importJobs.Idle());
  SongSelectFrame();
  EXPECT_GT(framesApplying, 20);  // the import was spread over frames, Song Select run in each
  EXPECT_GT(movedRows, framesApplying);
  EXPECT_EQ(state_->statusText, message);
  EXPECT_EQ(state_->songDatabase.songs, expected.songs);
  EXPECT_EQ(test::ReadFileText(state_->songDatabase.mapsPath), test::ReadFileText(expected.mapsPath));
}

// A chart received while the pack lands (as a LAN peer's chart is taken in) is not lost: the
// import starts over on the changed library; and a library that changes in every frame cannot
// hold the import back for good.
TEST_F(LargeImportInSongSelect, ChangesOfTheLibraryMeanwhileAreKept) {
  for (const bool everyFrame : {false, true}) {
    SCOPED_TRACE(everyFrame ? "a change in every frame" : "one change");
    SetUp();
    CurrentSongView(state_->songDatabase, state_->songView, state_->songSelect.query, state_->songSelect.sort);
    QueueImport();
    bool applying = false;
    int received = 0;
    int framesApplying = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!state_->importJobs.Idle() && std::chrono::steady_clock::now() < deadline) {
      applying = applying || state_->importJobs.ResultWaiting();
      state_->importJobs.Poll(*state_);
      const bool landed = state_->songDatabase.songs.size() >= kLibrary + kFound;
      if (applying && !landed) ++framesApplying;
      if (applying && !landed && (everyFrame || framesApplying == 20)) {
        ImportedChart chart;
        chart.title = fmt::format("Received {}", received++);
        chart.difficulty = "Easy";
        chart.notes.push_back(Note{});
        int32_t added = 0;
        int32_t updated = 0;
        state_->songDatabase.UpsertChart(chart, added, updated);
        SortLibrary(state_->songDatabase.songs);
        state_->songDatabase.Save();
        state_->songView.libraryDirty = true;
      }
      if (state_->songView.libraryDirty) {
        CurrentSongView(state_->songDatabase, state_->songView, state_->songSelect.query, state_->songSelect.sort);
      }
      SongSelectFrame();
      if (!applying) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(state_->importJobs.Idle());
    EXPECT_EQ(received, everyFrame ? kImportMaxRestarts + 1 : 1);
    EXPECT_EQ(state_->songDatabase.songs.size(), kLibrary + kFound + static_cast<size_t>(received));
    SongDatabase saved;
    saved.Load(dir_ / "data");
    EXPECT_EQ(saved.songs, state_->songDatabase.songs);
  }
}

// A library that changed without an import, as start-up loads it: outside runs the queue's polls
// rebuild Song Select's cache in steps, over the library as it is by then, so that entering Song
// Select finds it ready.
TEST_F(LargeImportInSongSelect, ACacheOutOfDateIsRebuiltInStepsBetweenImports) {
  ASSERT_TRUE(state_->songView.libraryDirty);
  state_->scene = AppScene::Playing;
  for (int i = 0; i < 50; ++i) state_->importJobs.Poll(*state_);
  EXPECT_TRUE(state_->songView.libraryDirty);  // nothing during a run

  state_->scene = AppScene::MainMenu;
  int polls = 0;
  while (state_->songView.libraryDirty && polls < 10000) {
    state_->importJobs.Poll(*state_);
    if (++polls == 3) {
      // A chart received meanwhile: the rebuild starts over on the library as it is now.
      ImportedChart chart;
      chart.title = "Received";
      chart.notes.push_back(Note{});
      int32_t added = 0;
      int32_t updated = 0;
      state_->songDatabase.UpsertChart(chart, added, updated);
      SortLibrary(state_->songDatabase.songs);
    }
  }
  EXPECT_GT(polls, 10);  // in steps, one per poll here
  SongViewCache expected;
  RebuildSongLibraryCache(expected, state_->songDatabase.songs);
  const SongViewCache& cache = state_->songView;
  EXPECT_FALSE(cache.libraryDirty);
  EXPECT_TRUE(cache.viewDirty);
  EXPECT_EQ(cache.librarySongCount, kLibrary + 1u);
  EXPECT_EQ(cache.searchText, expected.searchText);
  EXPECT_EQ(cache.groupOf, expected.groupOf);
  EXPECT_EQ(cache.groupEntries, expected.groupEntries);
  EXPECT_EQ(cache.sortedBy, expected.sortedBy);
}

}  // namespace
}  // namespace clankrow
