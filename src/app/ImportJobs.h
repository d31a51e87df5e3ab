// Chart imports that run off the main thread: a collection's unpacking and import, First Setup's
// library scan and the chart files and folders of one drop each become one job. The shell keeps
// one ImportQueue; the frame loop polls it once per frame.
//
//   Enqueue(job)            main thread; jobs run one at a time, in the order they were queued
//   worker:  job.work(progress)         unpacks, lists, reads charts; touches no shell state;
//                                       returns what the main thread is to do with the result
//   Poll:    progress -> status line    "Importing 1,204 / 5,000 files..."
//            work returned -> apply(state) on the main thread; a chart import's apply starts a
//            LibraryImport, whose steps the following polls run within kImportFrameBudget each
//
// During a run (Playing, Paused) no job starts and no result is applied: applying changes the
// library and the song browser's cache, which would cost frames of the run and jump the match
// clock. A job already running goes on working; its result waits for the first frame after the
// run, and a LibraryImport under way stands still until then.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "records/SongDatabase.h"
#include "ui/AppScene.h"
#include "ui/SongBrowser.h"

namespace clankrow {

struct ShellState;

enum class ImportStage : int32_t {
  Starting = 3,   // nothing to count yet
  Unpacking = 0,  // unzip runs; unpackedBytes of unpackTotalBytes written
  Listing = 1,    // looking for chart files; scan.filesListed found so far
  Reading = 2,    // scan.filesRead of scan.filesListed read
};

// Written by the worker, read by the main thread for the status line. scan.cancel stops the job.
struct ImportProgress {
  ChartScanProgress scan;
  std::atomic<int32_t> stage{static_cast<int32_t>(ImportStage::Starting)};
  std::atomic<uint64_t> unpackedBytes{0};
  std::atomic<uint64_t> unpackTotalBytes{0};
};

// What the main thread does with a finished job's result: the library step and the status line.
using ImportApply = std::function<void(ShellState&)>;
// What the worker runs. It gets copies of everything it needs at enqueue time and never reads or
// writes the shell's state; it returns the apply step with its results captured.
using ImportWork = std::function<ImportApply(ImportProgress&)>;

struct ImportJob {
  std::string title;     // what the progress line names ("Unpacking <title>...")
  std::string packName;  // the collection a pack job imports; empty for other jobs
  ImportWork work;
};

// The worker's part of a chart import: the chart files below every path listed first (so that the
// progress line counts all of them from the start), then read, with the progress stage set for
// each step. Touches no shell state.
ChartScan ScanChartPathsForImport(const std::vector<std::filesystem::path>& paths, ImportProgress& progress);

// Records per step of a LibraryImport: a millisecond or two of work on an idle machine.
inline constexpr size_t kImportStepRecords = 1024;
// Main-thread time a poll gives a LibraryImport: steps run until it is used up (at least one).
inline constexpr std::chrono::microseconds kImportFrameBudget{6000};
// Changes of the library that start a LibraryImport over before it applies itself at once.
inline constexpr int32_t kImportMaxRestarts = 3;

// The main thread's part of a chart import, a bounded step at a time, so that no frame holds
// however many charts land. Every screen shows the library as it was until the last step:
//
//   1. the new library order, worked out beside `songs`              ChartScanApply::StepOrder
//   2. the song browser's per-record data for that library           SongLibraryCacheBuild
//   3. maps.tsv written in that order by a thread of its own         ChartScanApply::StepSave
//   4. in one step: `songs` replaced and the browser's cache swapped in together, Song Select's
//      selection kept in the view, then `finish` with the import's result (the status line)
//
// The library, counts, message and maps.tsv are those of SongDatabase::ApplyChartScan. A change of
// the library meanwhile (a received chart) starts 1-3 over; after kImportMaxRestarts the import is
// applied at once instead, so that a library that keeps changing cannot hold it back for good.
class LibraryImport {
public:
  using Finish = std::function<void(ShellState&, ImportResult)>;
  LibraryImport(const SongDatabase& database, ChartScan scan, Finish finish);
  // About `records` records' worth of work; true once the import is applied and `finish` ran.
  bool Step(ShellState& state, size_t records);
  // The game is closing: the import applied at once (ChartScanApply::Land), without the browser's
  // cache or a write of maps.tsv, which the closing save writes; then `finish`.
  void Land(ShellState& state);

private:
  ChartScanApply apply_;
  std::optional<SongLibraryCacheBuild> cache_;
  Finish finish_;
  int32_t restarts_ = 0;
};

// From a job's apply: the scan goes into the library through a LibraryImport that the following
// polls step (state.importJobs); `finish` sets the status line once it is applied.
void StartLibraryImport(ShellState& state, ChartScan scan, LibraryImport::Finish finish);

// Status text of a running job.
std::string ImportProgressText(const std::string& title, const ImportProgress& progress);
// 1204 -> "1,204".
std::string GroupedDigits(uint64_t value);

class ImportQueue {
public:
  ImportQueue() = default;
  // Cancels the running job (unzip is killed, the scan stops at its next file) and waits for its
  // thread; waiting jobs are dropped and no apply step runs.
  ~ImportQueue();
  ImportQueue(const ImportQueue&) = delete;
  ImportQueue& operator=(const ImportQueue&) = delete;

  void Enqueue(ImportJob job);
  // Once per frame on the main thread: steps the library import under way, applies a finished
  // job, starts the next one once nothing is applying, and shows the running job's progress on the
  // status line. `scene` decides whether a run is on. With no import to apply, it also rebuilds
  // Song Select's cache in steps when the library changed without an import (the library loaded
  // at start-up, a received chart), so that entering Song Select then holds no frame for it.
  void Poll(ShellState& state);
  // The same as the destructor: nothing is applied afterwards (a library import under way is
  // dropped before its last step, so the library and maps.tsv stay as they were).
  void CancelAll();
  // At exit, before the closing save, so that an import the player saw read is not lost:
  //   a library import under way            lands at once (LibraryImport::Land)
  //   a job done, its result waiting (a run)  applied, and its library import landed
  //   a job still at work (unpacking, reading) stopped as CancelAll stops it; a result it still
  //                                           returns whole is applied as above (a job whose
  //                                           reading was cut short returns nothing to apply)
  //   jobs waiting to start                 dropped
  // Costs the rest of the library order in memory, not the frames' steps or a write of maps.tsv.
  void LandForExit(ShellState& state);
  // From an apply step: the library import the next polls run (StartLibraryImport).
  void ApplyInSteps(std::unique_ptr<LibraryImport> import);

  bool Idle() const { return !running_ && waiting_.empty() && !applying_; }
  // A job has done its work and its apply step waits for the next poll outside a run.
  bool ResultWaiting() const;
  // Whether a job for this collection is waiting, running or being applied.
  bool HasPack(const std::string& packName) const;

  // Main-thread time per poll for a library import under way (tests set 0: one step per poll).
  std::chrono::microseconds frameBudget = kImportFrameBudget;

private:
  struct Running {
    std::string title;
    std::string packName;
    std::shared_ptr<ImportProgress> progress;  // shared with the worker, which may outlive a move
    std::future<ImportApply> result;
  };
  void StartNext();
  // Steps the library import within the frame's budget; true once it is done (or none was).
  bool StepApplying(ShellState& state, std::chrono::steady_clock::time_point started);
  // Steps the rebuild of Song Select's cache within the frame's budget, when it is out of date.
  void StepSongViewCache(ShellState& state, std::chrono::steady_clock::time_point started);

  std::deque<ImportJob> waiting_;
  std::optional<Running> running_;
  std::unique_ptr<LibraryImport> applying_;
  std::string applyingPack_;  // the collection whose import is being applied
  // Song Select's cache being rebuilt between imports, and the library it is built over (its
  // generation, storage and size: any change starts it over).
  std::optional<SongLibraryCacheBuild> cacheBuild_;
  uint64_t cacheBuildGeneration_ = 0;
  const SongRecord* cacheBuildSongs_ = nullptr;
  size_t cacheBuildCount_ = 0;
  std::string shownStatus_;   // the progress text last put on the status line
};

}  // namespace clankrow
