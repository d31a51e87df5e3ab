// The online task runner with real threads: uniqueness, completion order, handlers that launch,
// a work that throws, a thread that cannot start, a list destroyed while work runs, and what the
// shutdown waits for (also with real transfers against the test backend).
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "net/OnlineService.h"
#include "online/Avatars.h"
#include "online/OnlineTasks.h"
#include "support/OnlineTaskPolling.h"
#include "support/OnlineTestBackend.h"
#include "support/TempDataDir.h"
#include "support/Waiting.h"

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

TEST(OnlineTasks, TheShutdownWaitsOnlyForWhatSendsThePlayersOwn) {
  struct Row {
    std::string key;
    bool waited;
  };
  const Row rows[] = {
      // The player's results, messages, leave and picture.
      {"score-upload-3", true}, {"play-upload-0", true}, {"finish-12", true}, {"chat-send-7", true},
      {"leave-2", true}, {std::string(kAvatarUploadKey), true},
      // What only reads, inputs of a match that is over, and the lobby's requests.
      {"version-check", false}, {"client-update-download", false}, {"avatar-1-ana", false},
      {"avatar-account-upload", false}, {"collection-Pack", false}, {"play-poll", false}, {"input-4", false},
      {"burst-5", false}, {"hub-chat", false}, {"lobby-ready", false}, {"chart-lock", false},
      {"song-leaderboard-score-upload-", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.key);
    EXPECT_EQ(OnlineTaskWaitedForAtShutdown(row.key), row.waited);
  }
}

// How a work standing in for a transfer ended.
enum class Ending { Running, Finished, Cancelled };

void PrintTo(Ending ending, std::ostream* out) {
  *out << (ending == Ending::Running ? "running" : ending == Ending::Finished ? "finished" : "cancelled");
}

// A work that runs until its thread's cancel flag is set (as a stalled transfer would) or, with a
// time, until that time has passed (its answer, or its own time limit).
OnlineWork TransferLike(std::chrono::milliseconds lasts, std::atomic<Ending>& ending) {
  return [lasts, &ending] {
    const auto end = std::chrono::steady_clock::now() + lasts;
    while (!OnlineTransfersCancelled() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(1ms);
    ending = OnlineTransfersCancelled() ? Ending::Cancelled : Ending::Finished;
    return Ok("ended");
  };
}

// Quitting with one task of each kind pending: what only reads is cancelled at once (it would run
// for an hour), what sends the player's own runs to its end. No completion runs.
TEST(OnlineTasks, TheShutdownLetsUploadsFinishAndCancelsTheRest) {
  struct Row {
    const char* key;
    bool unique;
    std::chrono::milliseconds lasts;
    Ending ending;
  };
  const Row rows[] = {
      {"client-update-download", true, std::chrono::hours(1), Ending::Cancelled},
      {"score-upload-0", false, 300ms, Ending::Finished},
      {"chat-send-1", false, 300ms, Ending::Finished},
      {"leave-2", false, 300ms, Ending::Finished},
      {"avatar-upload", true, 300ms, Ending::Finished},
      {"play-poll", true, std::chrono::hours(1), Ending::Cancelled},
  };
  std::vector<OnlineTask> tasks;
  std::vector<std::atomic<Ending>> endings(std::size(rows));
  bool completed = false;
  const auto done = [&completed](OnlineResult) { completed = true; };
  for (size_t i = 0; i < std::size(rows); ++i) {
    endings[i] = Ending::Running;
    LaunchOnlineTask(tasks, rows[i].key, TransferLike(rows[i].lasts, endings[i]), done, rows[i].unique);
  }

  CancelOnlineTasksForShutdown(tasks);  // what ShutdownShell does first
  EndOnlineTasksForShutdown(tasks);     // what destroying the ShellState does last

  EXPECT_TRUE(tasks.empty());
  EXPECT_FALSE(completed);
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(rows[i].key);
    EXPECT_EQ(endings[i].load(), rows[i].ending);
  }
}

// At exit the requests of a round that has just ended are spared by the first step and collected
// alone once the window has closed: a poll of some keys runs only their completions and leaves the
// others listed, unrun, for the end of the shutdown.
TEST(OnlineTasks, TheShutdownSparesSomeTasksAndCollectsThemAlone) {
  std::vector<OnlineTask> tasks;
  std::atomic<Ending> relay{Ending::Running};
  std::atomic<Ending> poll{Ending::Running};
  std::vector<std::string> completed;
  const auto record = [&completed](std::string key) {
    return [&completed, key](OnlineResult) { completed.push_back(key); };
  };
  LaunchOnlineTask(tasks, "relay-0", TransferLike(300ms, relay), record("relay-0"), false);
  LaunchOnlineTask(tasks, "avatar-1-x", [] { return Ok("at once"); }, record("avatar-1-x"), true);
  LaunchOnlineTask(tasks, "play-poll", TransferLike(std::chrono::hours(1), poll), record("play-poll"), true);
  const OnlineTaskKeys relays = [](std::string_view key) { return key.starts_with("relay-"); };

  CancelOnlineTasksForShutdown(tasks, relays);
  ASSERT_TRUE(test::WaitUntil([&] {
    PollOnlineTasks(tasks, relays);
    return !completed.empty();
  }, 30s));
  EXPECT_EQ(relay.load(), Ending::Finished);
  EXPECT_EQ(completed, std::vector<std::string>{"relay-0"});
  EXPECT_EQ(tasks.size(), 2u);  // the avatar's answer, ready, stays unrun

  EndOnlineTasksForShutdown(tasks);
  EXPECT_EQ(poll.load(), Ending::Cancelled);
  EXPECT_EQ(completed, std::vector<std::string>{"relay-0"});
}

TEST(OnlineTasks, TheShutdownReturnsAtOnceWhenNoUploadRuns) {
  std::vector<OnlineTask> tasks;
  std::atomic<Ending> poll{Ending::Running};
  LaunchOnlineTask(tasks, "play-poll", TransferLike(std::chrono::hours(1), poll), {}, true);
  const auto start = std::chrono::steady_clock::now();
  EndOnlineTasksForShutdown(tasks);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_EQ(poll.load(), Ending::Cancelled);
}

// The same over real HTTPS against the test backend, which holds every answer back: the answers of
// what the player sent arrive after the shutdown began, an upload whose answer never comes ends at
// its own time limit (the long one, lowered here, as its body is above 1 MiB), and what only reads
// ends as cancelled, also the download that stalls.
TEST(OnlineTasks, TheShutdownWaitsForRealUploadsUntilTheirAnswerOrTimeLimit) {
  const auto held = [](const char* path, double seconds) {
    return std::vector<std::string>{"--delay",
                                    fmt::format(R"({{"path": "{}", "user": "ana", "seconds": {}}})", path, seconds)};
  };
  std::vector<std::string> args = {"--account", "ana:pw"};
  for (const auto& rule : {held("/matches/leave", 0.5), held("/scores", 0.5), held("/chat/send", 0.5),
                           held("/matches/finish", 0.5), held("/account/avatar", 600), held("/matches/state", 600),
                           held("/chat", 600), held("/matches/input", 600)}) {
    args.insert(args.end(), rule.begin(), rule.end());
  }
  test::OnlineTestBackend backend(args);
  ASSERT_TRUE(backend.started()) << backend.error();
  const std::string h = backend.host();
  const uint16_t p = backend.port();
  const OnlineService service;
  const OnlineResult login = service.Login(h, p, "ana", "pw", "0.1.7", "c", "w");
  ASSERT_TRUE(login.ok) << login.message;
  const std::string token = login.token;
  const std::string matchId = ParseOnlineMatchSnapshot(service.QueueMatch(h, p, token, "", "", "")).matchId;
  ASSERT_FALSE(matchId.empty());
  // An avatar file whose hexadecimal body passes 1 MiB: the request's long time limit.
  test::TempDataDir dir;
  const std::filesystem::path avatar = dir.Write("avatar.png", std::string(600 * 1024, 'x'));
  struct LimitsRestored {
    ~LimitsRestored() { SetOnlineRequestTimeLimits({}); }
  } restore;
  SetOnlineRequestTimeLimits({5000ms, 2500ms});

  struct Row {
    const char* key;
    std::function<OnlineResult()> request;
    const char* message;
  };
  const Row rows[] = {
      {"leave-0", [&] { return service.LeaveMatch(h, p, token, matchId); }, "Left the match."},
      {"score-upload-1",
       [&] { return service.SubmitScore(h, p, token, "c0ffee", "Song", 9, 912345, 97.5, false, false, "Singleplayer",
                                        "0.1.7", "c", "w", {}, "", 0, ""); },
       "Score saved."},
      {"play-upload-2",
       [&] { return service.SubmitScore(h, p, token, "c0ffee", "Song", 9, 800000, 91.0, false, true, "Multiplayer",
                                        "0.1.7", "c", "w", {}, "", 0, ""); },
       "Score saved."},
      {"chat-send-3", [&] { return service.SendChat(h, p, token, "bye"); }, "Message sent."},
      {"finish-4", [&] { return service.FinishMatch(h, p, token, matchId, true); }, "Match recorded."},
      {"avatar-upload", [&] { return service.UpdateAvatar(h, p, token, avatar); },
       "Online HTTPS failed: Timeout was reached"},
      {"client-update-download",
       [&] { return service.DownloadFile(h, p, "/__test/stall?bytes=1000000&seconds=60", dir / "build.bin",
                                         OnlineDownloadKind::ClientUpdate); },
       "Online transfer cancelled."},
      {"play-poll", [&] { return service.FetchMatchState(h, p, token, matchId, 0); }, "Online transfer cancelled."},
      {"hub-chat", [&] { return service.FetchChat(h, p, token, 0); }, "Online transfer cancelled."},
      {"input-5", [&] { return service.SendMatchInput(h, p, token, matchId, 1, 0, 2.5); },
       "Online transfer cancelled."},
  };
  std::vector<OnlineTask> tasks;
  std::vector<OnlineResult> results(std::size(rows));
  for (size_t i = 0; i < std::size(rows); ++i) {
    // The work keeps its result where the test reads it: at shutdown no completion runs.
    LaunchOnlineTask(
        tasks, rows[i].key,
        [&request = rows[i].request, &result = results[i]] {
          result = request();
          return result;
        },
        {}, false);
  }
  EndOnlineTasksForShutdown(tasks);

  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(rows[i].key);
    EXPECT_EQ(results[i].message, rows[i].message);
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "build.bin.part"));
}

}  // namespace
}  // namespace clankrow
