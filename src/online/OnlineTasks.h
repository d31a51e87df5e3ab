// Background online tasks: every request to the backend, the update host or the pack site runs as
// one task on a thread of its own, and the frame loop collects finished tasks once per frame and
// runs their completion handlers on the main thread. The shell keeps the list (its onlineTasks)
// and calls LaunchOnlineTask and PollOnlineTasks; works get copies of what they need at launch and
// never touch the shell's state.
//
//   frame n:    LaunchOnlineTask("hub-users", work, done)   -> thread runs work()
//   frame n+k:  PollOnlineTasks: work has returned          -> done(result) on the main thread
#pragma once

#include <functional>
#include <future>
#include <string>
#include <vector>

#include "net/OnlineProtocol.h"

namespace clankrow {

// What a task's thread runs: one blocking request, with everything it needs copied in.
using OnlineWork = std::function<OnlineResult()>;
// What the main thread runs with the result; holds references to the shell's records.
using OnlineCompletion = std::function<void(OnlineResult)>;

struct OnlineTask {
  std::string key;                    // for the uniqueness test only
  std::future<OnlineResult> result;   // ready when the work's thread has returned
  OnlineCompletion done;              // may be empty: the result is dropped
};

// Messages of a task that could not run its work: its thread could not be started, or the work
// ended with an exception instead of a result. Both reach the completion as a failed result.
inline constexpr const char* kOnlineTaskNotStarted = "Could not start online request.";
inline constexpr const char* kOnlineTaskFailed = "Online request failed.";

// Starts `work` on a new thread at once and appends the task to `tasks`, unless `unique` is set and
// a task with the same key is still listed: then false and nothing starts. Main thread only.
bool LaunchOnlineTask(std::vector<OnlineTask>& tasks, std::string key, OnlineWork work, OnlineCompletion done,
                      bool unique);

// Once per frame: every task whose result is ready leaves the list and its completion runs, in
// list (launch) order. Never waits. Tasks that a completion launches are looked at in the same
// pass. Main thread only.
void PollOnlineTasks(std::vector<OnlineTask>& tasks);

// Destroying the list (or clearing it) waits for every running work to return; no completion runs.

}  // namespace clankrow
