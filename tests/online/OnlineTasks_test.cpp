// The online task runner with real threads: uniqueness, completion order, handlers that launch,
// a work that throws, a thread that cannot start, and a list destroyed while work runs.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "net/OnlineService.h"
#include "online/OnlineTasks.h"
#include "support/OnlineTaskPolling.h"

namespace clankrow {
namespace {

using namespace std::chrono_literals;
using test::PollUntilEmpty;

OnlineResult Ok(const std::string& message) {
  OnlineResult result;
  result.ok = true;
  result.message = message;
  return result;
}

// A work that returns `message` once its gate opens.
OnlineWork GatedWork(std::shared_future<void> gate, std::string message) {
  return [gate, message] {
    gate.wait();
    return Ok(message);
  };
}

TEST(OnlineTasks, UniqueKeyAllowsOnePendingTask) {
  std::vector<OnlineTask> tasks;
  std::promise<void> open;
  std::shared_future<void> gate = open.get_future().share();
  std::vector<std::string> seen;
  const auto record = [&seen](OnlineResult result) { seen.push_back(result.message); };

  EXPECT_TRUE(LaunchOnlineTask(tasks, "lobby-poll", GatedWork(gate, "first"), record, true));
  EXPECT_FALSE(LaunchOnlineTask(tasks, "lobby-poll", GatedWork(gate, "second"), record, true));
  EXPECT_TRUE(LaunchOnlineTask(tasks, "input-0", GatedWork(gate, "input 0"), record, false));
  EXPECT_TRUE(LaunchOnlineTask(tasks, "input-0", GatedWork(gate, "input 0 again"), record, false));  // not unique
  EXPECT_EQ(tasks.size(), 3u);
  PollOnlineTasks(tasks);  // nothing ready: nothing runs, nothing waits
  EXPECT_TRUE(seen.empty());

  open.set_value();
  ASSERT_TRUE(PollUntilEmpty(tasks));
  EXPECT_EQ(seen.size(), 3u);
  // Which gated work returns first is up to the threads: only finished tasks run in list order.
  EXPECT_NE(std::find(seen.begin(), seen.end(), "first"), seen.end());
  EXPECT_TRUE(LaunchOnlineTask(tasks, "lobby-poll", [] { return Ok("later"); }, record, true));
  ASSERT_TRUE(PollUntilEmpty(tasks));
  EXPECT_EQ(seen.back(), "later");
}

TEST(OnlineTasks, CompletionsRunInLaunchOrderWhateverFinishedFirst) {
  std::vector<OnlineTask> tasks;
  std::vector<std::string> order;
  for (int i = 0; i < 3; ++i) {
    // The later a task is launched, the sooner its work returns.
    const auto delay = std::chrono::milliseconds(60 - 25 * i);
    LaunchOnlineTask(
        tasks, "task-" + std::to_string(i),
        [delay, i] {
          std::this_thread::sleep_for(delay);
          return Ok(std::to_string(i));
        },
        [&order](OnlineResult result) { order.push_back(result.message); }, true);
  }
  // One poll once every result is there (not merely once every work has counted itself done).
  ASSERT_TRUE(test::CollectInLaunchOrder(tasks));
  EXPECT_EQ(order, (std::vector<std::string>{"0", "1", "2"}));
}

TEST(OnlineTasks, HandlerLaunchesBehindThePendingTasks) {
  std::vector<OnlineTask> tasks;
  std::promise<void> open;
  std::shared_future<void> gate = open.get_future().share();
  std::vector<std::string> order;
  LaunchOnlineTask(tasks, "first", [] { return Ok("first"); },
                   [&](OnlineResult result) {
                     order.push_back(result.message);
                     LaunchOnlineTask(tasks, "follow-up", GatedWork(gate, "follow-up"),
                                      [&order](OnlineResult r) { order.push_back(r.message); }, true);
                   },
                   true);
  LaunchOnlineTask(tasks, "slow", GatedWork(gate, "slow"), [&order](OnlineResult r) { order.push_back(r.message); },
                   true);
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (order.empty() && std::chrono::steady_clock::now() < deadline) {
    PollOnlineTasks(tasks);
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_EQ(order, (std::vector<std::string>{"first"}));
  ASSERT_EQ(tasks.size(), 2u);
  EXPECT_EQ(tasks[0].key, "slow");
  EXPECT_EQ(tasks[1].key, "follow-up");
  open.set_value();
  // Both released works finish before the next poll, so that poll runs their completions in list
  // order; polled while only one had finished, the other would complete in a later frame.
  for (OnlineTask& task : tasks) task.result.wait();
  PollOnlineTasks(tasks);
  EXPECT_TRUE(tasks.empty());
  EXPECT_EQ(order, (std::vector<std::string>{"first", "slow", "follow-up"}));
}

TEST(OnlineTasks, WorkThatThrowsCompletesAsFailure) {
  std::vector<OnlineTask> tasks;
  OnlineResult seen = Ok("untouched");
  LaunchOnlineTask(tasks, "boom", []() -> OnlineResult { throw std::runtime_error("socket exploded"); },
                   [&seen](OnlineResult result) { seen = std::move(result); }, true);
  LaunchOnlineTask(tasks, "empty", OnlineWork{}, {}, true);  // no work, no handler: collected quietly
  ASSERT_TRUE(PollUntilEmpty(tasks));
  EXPECT_FALSE(seen.ok);
  EXPECT_EQ(seen.message, kOnlineTaskFailed);
}

TEST(OnlineTasks, DestroyingTheListWaitsAndRunsNoHandler) {
  std::atomic<bool> workReturned{false};
  bool handlerRan = false;
  {
    std::vector<OnlineTask> tasks;
    LaunchOnlineTask(
        tasks, "upload",
        [&workReturned] {
          std::this_thread::sleep_for(150ms);
          workReturned = true;
          return Ok("uploaded");
        },
        [&handlerRan](OnlineResult) { handlerRan = true; }, true);
  }
  EXPECT_TRUE(workReturned.load());
  EXPECT_FALSE(handlerRan);
}

// A process that may not start another thread: a child that drops to an unprivileged user whose
// process limit is already reached. Its launch is still accepted and completes as a failure.
TEST(OnlineTasks, ThreadThatCannotStartCompletesAsFailure) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (getuid() == 0 && setuid(65534) != 0) _exit(3);
    const rlimit none{0, 0};
    if (setrlimit(RLIMIT_NPROC, &none) != 0) _exit(3);
    std::vector<OnlineTask> tasks;
    OnlineResult seen = Ok("untouched");
    const bool launched = LaunchOnlineTask(tasks, "version-check", [] { return Ok("ran"); },
                                           [&seen](OnlineResult result) { seen = std::move(result); }, true);
    PollOnlineTasks(tasks);
    if (!launched) _exit(4);
    if (!tasks.empty()) _exit(5);
    if (seen.ok || seen.message != kOnlineTaskNotStarted) _exit(seen.message == "ran" ? 6 : 7);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 6) GTEST_SKIP() << "this system let the child start a thread anyway";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// ---------------------------------------------------------------------------------------------
// Shutdown

TEST(OnlineTasks, TheShutdownWaitsForUploadsAndChatSendsOnly) {
  struct Row {
    const char* key;
    bool waited;
  };
  const Row rows[] = {
      {"score-upload-3", true}, {"play-upload-0", true},  {"finish-12", true},          {"chat-send-7", true},
      {"version-check", false}, {"client-update-download", false},  {"avatar-1-ana", false},
      {"collection-Pack", false}, {"play-poll", false},   {"input-4", false},           {"leave-2", false},
      {"hub-chat", false},      {"song-leaderboard-score-upload-", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.key);
    EXPECT_EQ(OnlineTaskWaitedForAtShutdown(row.key), row.waited);
  }
}

// A work standing in for a transfer: it runs until its thread's cancel flag is set (as a stalled
// transfer would) or, with a time, until that time has passed. It tells which of the two ended it.
OnlineWork TransferLike(std::chrono::milliseconds lasts, std::atomic<int>& order, std::atomic<int>& endedAt) {
  return [lasts, &order, &endedAt] {
    const auto end = std::chrono::steady_clock::now() + lasts;
    while (!OnlineTransfersCancelled() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(1ms);
    endedAt = ++order;
    return Ok(OnlineTransfersCancelled() ? "cancelled" : "finished");
  };
}

// Quitting: a stalled download is cancelled at once, an upload that answers within the grace time
// finishes, and a chat send that never answers is cancelled when the grace time is over. No
// completion runs.
TEST(OnlineTasks, TheShutdownLetsUploadsFinishAndCancelsTheRest) {
  std::vector<OnlineTask> tasks;
  std::atomic<int> order{0};
  std::atomic<int> download{0};
  std::atomic<int> upload{0};
  std::atomic<int> chat{0};
  bool completed = false;
  const auto done = [&completed](OnlineResult) { completed = true; };
  LaunchOnlineTask(tasks, "client-update-download", TransferLike(std::chrono::hours(1), order, download), done, true);
  LaunchOnlineTask(tasks, "score-upload-0", TransferLike(300ms, order, upload), done, false);
  LaunchOnlineTask(tasks, "chat-send-1", TransferLike(std::chrono::hours(1), order, chat), done, false);

  CancelOnlineTasksForShutdown(tasks);  // what ShutdownShell does first
  const auto start = std::chrono::steady_clock::now();
  EndOnlineTasksForShutdown(tasks, 1500ms);  // what destroying the ShellState does last
  const auto waited = std::chrono::steady_clock::now() - start;

  EXPECT_TRUE(tasks.empty());
  EXPECT_FALSE(completed);
  EXPECT_EQ(download.load(), 1);  // ended first, by its cancel
  EXPECT_EQ(upload.load(), 2);    // then the upload, on its own
  EXPECT_EQ(chat.load(), 3);      // the chat send only when the grace time was over
  EXPECT_GE(waited, 1500ms);
  EXPECT_LT(waited, 1500ms + 5s);
}

TEST(OnlineTasks, TheShutdownReturnsAtOnceWhenNoUploadRuns) {
  std::vector<OnlineTask> tasks;
  std::atomic<int> order{0};
  std::atomic<int> poll{0};
  LaunchOnlineTask(tasks, "play-poll", TransferLike(std::chrono::hours(1), order, poll), {}, true);
  const auto start = std::chrono::steady_clock::now();
  EndOnlineTasksForShutdown(tasks, std::chrono::hours(1));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_EQ(poll.load(), 1);
}

}  // namespace
}  // namespace clankrow
