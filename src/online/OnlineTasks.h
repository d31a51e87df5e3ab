// Background online tasks: every request to the backend, the update host or the pack site runs as
// one task on a thread of its own, and the frame loop collects finished tasks once per frame and
// runs their completion handlers on the main thread. The shell keeps the list (its onlineTasks)
// and calls LaunchOnlineTask and PollOnlineTasks; works get copies of what they need at launch and
// never touch the shell's state.
//
//   frame n:    LaunchOnlineTask("hub-users", work, done)   -> thread runs work()
//   frame n+k:  PollOnlineTasks: work has returned          -> done(result) on the main thread
#pragma once

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "net/OnlineProtocol.h"

namespace clankrow {

// What a task's thread runs: one blocking request, with everything it needs copied in.
using OnlineWork = std::function<OnlineResult()>;
// What the main thread runs with the result; holds references to the shell's records.
using OnlineCompletion = std::function<void(OnlineResult)>;

struct OnlineTask {
  std::string key;                    // for the uniqueness test and the shutdown's choice only
  std::future<OnlineResult> result;   // ready when the work's thread has returned
  OnlineCompletion done;              // may be empty: the result is dropped
  // Set, the transfers on the work's thread end with "Online transfer cancelled." (its thread's
  // SetThreadOnlineCancelFlag); only the shutdown sets it.
  std::shared_ptr<std::atomic<bool>> cancel;
};

// Messages of a task that could not run its work: its thread could not be started, or the work
// ended with an exception instead of a result. Both reach the completion as a failed result.
inline constexpr const char* kOnlineTaskNotStarted = "Could not start online request.";
inline constexpr const char* kOnlineTaskFailed = "Online request failed.";

// Starts `work` on a new thread at once and appends the task to `tasks`, unless `unique` is set and
// a task with the same key is still listed: then false and nothing starts. Main thread only.
bool LaunchOnlineTask(std::vector<OnlineTask>& tasks, std::string key, OnlineWork work, OnlineCompletion done,
                      bool unique);

// Which tasks a step deals with, by key.
using OnlineTaskKeys = std::function<bool(std::string_view key)>;

// Once per frame: every task whose result is ready leaves the list and its completion runs, in
// list (launch) order. Never waits. Tasks that a completion launches are looked at in the same
// pass. Main thread only. Given `only`, just the tasks it takes; the others stay listed, their
// completions unrun: for the shutdown's last sends after the window has closed, when the
// completions of the rest (a texture, a sound) could no longer run.
void PollOnlineTasks(std::vector<OnlineTask>& tasks, const OnlineTaskKeys& only = {});

// Destroying the list (or clearing it) waits for every running work to return; no completion runs.

// ---------------------------------------------------------------------------------------------
// Shutdown
//
// Quitting must not lose what the player made, nor wait for what only reads:
//
//   quit --> CancelOnlineTasksForShutdown: polls, lists, downloads, the lobby's requests end at
//            once (the requests of a round that has just ended are spared: the shell's relays)
//        --> stores saved, window and audio device closed
//        --> the shell's relays send what the round still owes the other player, then the rest is
//            cancelled too (src/app/OnlinePlayHooks.h)
//        --> EndOnlineTasksForShutdown: the score, play and finish uploads, the chat sends, the
//            match leave and the avatar upload each run to their answer or to their own transfer
//            time limit (OnlineRequestTimeLimits: 5 s, 45 s for a body above 1 MiB)
//        --> exit (each cancelled work returns within about a second)

// The keys of the tasks the shutdown waits for begin with one of these ("avatar-upload" is a key
// of its own; no avatar download's key begins with it).
inline constexpr std::string_view kOnlineShutdownWaitKeyPrefixes[] = {
    "score-upload-", "play-upload-", "finish-", "chat-send-", "leave-", "avatar-upload"};

// Whether the shutdown waits for a task of this key (it begins with one of the prefixes above).
bool OnlineTaskWaitedForAtShutdown(std::string_view key);

// Ends the transfers of every pending task the shutdown does not wait for, but those `spared`
// takes. No completion runs; the tasks stay listed until EndOnlineTasksForShutdown.
void CancelOnlineTasksForShutdown(std::vector<OnlineTask>& tasks, const OnlineTaskKeys& spared = {});

// Cancels as above, then empties the list, waiting for every work to return: a waited task's
// transfer ends with its answer or at its own time limit, a cancelled one within about a second.
// No completion runs.
void EndOnlineTasksForShutdown(std::vector<OnlineTask>& tasks);

}  // namespace clankrow
