// Runs the frame loop's import polling until every queued chart import has been applied, or gives
// up after a time limit so that a stuck import fails its test instead of hanging it.
#pragma once

#include <chrono>
#include <thread>

#include "app/ShellState.h"
#include "support/Waiting.h"

namespace clankrow::test {

inline bool FinishImports(ShellState& state, std::chrono::milliseconds limit = kDiskSyncLimit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!state.importJobs.Idle() && std::chrono::steady_clock::now() < deadline) {
    state.importJobs.Poll(state);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return state.importJobs.Idle();
}

}  // namespace clankrow::test
