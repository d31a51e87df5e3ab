// Runs the frame loop's task polling until every online task has completed, or gives up after a
// time limit so that a stuck task fails its test instead of hanging it. The limit is that of a
// disk sync: a download syncs the file it wrote.
#pragma once

#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "online/OnlineTasks.h"
#include "support/Waiting.h"

namespace clankrow::test {

inline bool PollUntilEmpty(std::vector<OnlineTask>& tasks, std::chrono::milliseconds limit = kDiskSyncLimit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!tasks.empty() && std::chrono::steady_clock::now() < deadline) {
    PollOnlineTasks(tasks);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return tasks.empty();
}

// Waits until the work of every pending task has returned, then collects them all in one poll, so
// that their completions run in launch order whichever finished last (a test that asserts what the
// last completion left, such as the status line, does not depend on the threads' timing). False
// when a work is still running at the time limit or a completion launched another task.
inline bool CollectInLaunchOrder(std::vector<OnlineTask>& tasks,
                                 std::chrono::milliseconds limit = kDiskSyncLimit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (const OnlineTask& task : tasks) {
    if (task.result.wait_until(deadline) != std::future_status::ready) return false;
  }
  PollOnlineTasks(tasks);
  return tasks.empty();
}

}  // namespace clankrow::test
