// Runs the frame loop's task polling until every online task has completed, or gives up after a
// time limit so that a stuck task fails its test instead of hanging it.
#pragma once

#include <chrono>
#include <thread>
#include <vector>

#include "online/OnlineTasks.h"

namespace clankrow::test {

inline bool PollUntilEmpty(std::vector<OnlineTask>& tasks, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!tasks.empty() && std::chrono::steady_clock::now() < deadline) {
    PollOnlineTasks(tasks);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return tasks.empty();
}

}  // namespace clankrow::test
