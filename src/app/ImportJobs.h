// Chart imports that run off the main thread: a collection's unpacking and import, First Setup's
// library scan and a dropped chart folder each become one job. The shell keeps one ImportQueue;
// the frame loop polls it once per frame.
//
//   Enqueue(job)            main thread; jobs run one at a time, in the order they were queued
//   worker:  job.work(progress)         unpacks, lists, reads charts; touches no shell state;
//                                       returns what the main thread is to do with the result
//   Poll:    progress -> status line    "Importing 1,204 / 5,000 files..."
//            work returned -> apply(state) on the main thread (library upsert, sort, save)
//
// During a run (Playing, Paused) no job starts and no result is applied: applying sorts and saves
// the library, which would hold a frame and jump the match clock. A job already running goes on
// working; its result waits for the first frame after the run.
#pragma once

#include <atomic>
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
  // Once per frame on the main thread: applies a finished job, starts the next one, and shows the
  // running job's progress on the status line. `scene` decides whether a run is on.
  void Poll(ShellState& state);
  // The same as the destructor, for shutdown: nothing is applied afterwards.
  void CancelAll();

  bool Idle() const { return !running_ && waiting_.empty(); }
  // A job has done its work and its apply step waits for the next poll outside a run.
  bool ResultWaiting() const;
  // Whether a job for this collection is waiting or running.
  bool HasPack(const std::string& packName) const;

private:
  struct Running {
    std::string title;
    std::string packName;
    std::shared_ptr<ImportProgress> progress;  // shared with the worker, which may outlive a move
    std::future<ImportApply> result;
  };
  void StartNext();

  std::deque<ImportJob> waiting_;
  std::optional<Running> running_;
  std::string shownStatus_;  // the progress text last put on the status line
};

}  // namespace clankrow
