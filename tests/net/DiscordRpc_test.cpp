#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "net/DiscordRpc.h"
#include "support/FakeDiscordIpc.h"
#include "support/TempDataDir.h"

namespace clankrow {
namespace {

namespace fs = std::filesystem;
using test::FakeDiscordIpc;
using test::FakeDiscordLog;
using test::TempDataDir;

constexpr int64_t kSecond = 1'000'000'000;  // nanoseconds
constexpr const char* kSearchVariables[] = {"XDG_RUNTIME_DIR", "TMPDIR", "TMP", "TEMP"};

// Sets the socket search variables for one test and puts the old values back afterwards.
class ScopedSearchEnvironment {
public:
  ScopedSearchEnvironment() {
    for (const char* name : kSearchVariables) {
      const char* value = std::getenv(name);
      saved_.push_back(value ? std::optional<std::string>(value) : std::nullopt);
      unsetenv(name);
    }
  }
  ~ScopedSearchEnvironment() {
    for (size_t i = 0; i < saved_.size(); ++i) {
      if (saved_[i]) setenv(kSearchVariables[i], saved_[i]->c_str(), 1);
      else unsetenv(kSearchVariables[i]);
    }
  }

private:
  std::vector<std::optional<std::string>> saved_;
};

// A client whose monotonic clock the test steps by hand, talking to fake Discord servers in a
// temporary runtime folder that comes first in the socket search.
class DiscordRpcTest : public testing::Test {
protected:
  void SetUp() override {
    runtime_ = dir_ / "run";
    fs::create_directories(runtime_);
    // Every variable points at the test folder, so only its sockets (and none of a real Discord
    // in /tmp or /run/user) come first in the search.
    for (const char* name : kSearchVariables) setenv(name, runtime_.c_str(), 1);
  }

  std::unique_ptr<FakeDiscordIpc> StartServer(int digit, FakeDiscordIpc::Options options = {},
                                              const fs::path& folder = {}) {
    const fs::path base = folder.empty() ? runtime_ : folder;
    auto server = std::make_unique<FakeDiscordIpc>(base / ("discord-ipc-" + std::to_string(digit)),
                                                   dir_ / ("server-" + std::to_string(digit) + ".log"), options);
    EXPECT_TRUE(server->ready());
    return server;
  }

  DiscordRpcClient::Clock TestClock() {
    return [this] { return now_; };
  }

  static DiscordPresence Presence(const std::string& details) {
    DiscordPresence presence;
    presence.details = details;
    presence.state = "Singleplayer";
    return presence;
  }
  static std::string Activity(const std::string& details) {
    return DiscordRpcClient::BuildActivityJson(Presence(details));
  }
  static std::string Command(const std::string& details, int nonce) {
    return DiscordSetActivityJson(getpid(), Activity(details), "clankrow-" + std::to_string(nonce));
  }
  static std::string ClearCommand(int nonce) {
    return DiscordSetActivityJson(getpid(), "null", "clear-" + std::to_string(nonce));
  }
  static std::string Handshake(const std::string& clientId = std::string(kDiscordApplicationId)) {
    return DiscordHandshakeJson(clientId);
  }

  // (connection, opcode, payload) of every frame logged.
  struct SeenFrame {
    int connection;
    uint32_t opcode;
    std::string payload;
    bool operator==(const SeenFrame&) const = default;
  };
  static std::vector<SeenFrame> Frames(const FakeDiscordLog& log) {
    std::vector<SeenFrame> frames;
    for (const auto& frame : log.frames) frames.push_back({frame.connection, frame.opcode, frame.payload});
    return frames;
  }
  // Waits until the server has logged `count` frames (or 10 s passed) and returns its log.
  static FakeDiscordLog WaitForFrames(const FakeDiscordIpc& server, size_t count) {
    FakeDiscordLog log;
    EXPECT_TRUE(server.WaitUntil([count](const FakeDiscordLog& l) { return l.frames.size() >= count; }, &log))
        << "frames seen: " << log.frames.size() << ", wanted " << count;
    return log;
  }

  ScopedSearchEnvironment environment_;
  TempDataDir dir_;
  fs::path runtime_;
  int64_t now_ = 1000 * kSecond;  // far from 0, which the client reads as "never"
};

// ---------------------------------------------------------------------------------------------
// Socket search

TEST(DiscordIpcSearch, BasesInOrderTrimmedAndUnique) {
  ScopedSearchEnvironment environment;
  const std::string userRun = "/run/user/" + std::to_string(getuid());
  struct Row {
    const char* name;
    const char* variables[4];  // XDG_RUNTIME_DIR, TMPDIR, TMP, TEMP; nullptr = unset
    std::vector<std::string> expected;
  };
  const Row rows[] = {
      {"nothing set", {nullptr, nullptr, nullptr, nullptr}, {"/tmp", userRun}},
      {"all four in order", {"/x", "/y", "/z", "/w"}, {"/x", "/y", "/z", "/w", "/tmp", userRun}},
      {"empty values add nothing", {"", "", "/z", ""}, {"/z", "/tmp", userRun}},
      {"trailing slashes and backslashes dropped, duplicates once",
       {"/a//", "/a\\", "/tmp/", "/tmp"}, {"/a", "/tmp", userRun}},
      {"lone slash stays", {"/", "///", nullptr, nullptr}, {"/", "/tmp", userRun}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    for (size_t i = 0; i < 4; ++i) {
      if (row.variables[i]) setenv(kSearchVariables[i], row.variables[i], 1);
      else unsetenv(kSearchVariables[i]);
    }
    EXPECT_EQ(DiscordIpcBases(), row.expected);
  }

  // The user's runtime folder given with a trailing slash is the "/run/user/" base: searched once.
  setenv("XDG_RUNTIME_DIR", (userRun + "/").c_str(), 1);
  unsetenv("TMPDIR");
  EXPECT_EQ(DiscordIpcBases(), (std::vector<std::string>{userRun, "/tmp"}));
  const std::vector<std::string> candidates = DiscordIpcCandidates();
  ASSERT_EQ(candidates.size(), 20u);
  EXPECT_EQ(candidates[0], userRun + "/discord-ipc-0");
  EXPECT_EQ(candidates[9], userRun + "/discord-ipc-9");
  EXPECT_EQ(candidates[10], "/tmp/discord-ipc-0");

  // "<base>/discord-ipc-N" is the base plus 14 bytes: a 93-byte base gives 107-byte paths, which
  // fit sockaddr_un with their NUL; a 94-byte base is passed over.
  const std::string fits = "/" + std::string(92, 'a');
  const std::string tooLong = "/" + std::string(93, 'b');
  setenv("XDG_RUNTIME_DIR", fits.c_str(), 1);
  setenv("TMPDIR", tooLong.c_str(), 1);
  const std::vector<std::string> longCandidates = DiscordIpcCandidates();
  ASSERT_EQ(longCandidates.size(), 30u);  // the long base, /tmp and /run/user; not the too long one
  EXPECT_EQ(longCandidates[0], fits + "/discord-ipc-0");
  EXPECT_EQ(longCandidates[0].size(), 107u);
  EXPECT_EQ(longCandidates[10], "/tmp/discord-ipc-0");
}

TEST_F(DiscordRpcTest, ConnectsToTheFirstListeningCandidateAfterAPathTooLongForTheAddress) {
  // XDG_RUNTIME_DIR is too long to hold a socket path; TMPDIR's folder holds the server at digit 3.
  const fs::path deep = runtime_ / std::string(120, 'd');
  setenv("XDG_RUNTIME_DIR", deep.c_str(), 1);
  auto server = StartServer(3);
  DiscordRpcClient client(std::string(kDiscordApplicationId), TestClock());
  client.Update(Presence("Main Menu"));
  EXPECT_TRUE(client.connected());
  const FakeDiscordLog log = WaitForFrames(*server, 2);
  EXPECT_EQ(Frames(log), (std::vector<SeenFrame>{{1, 0, Handshake()}, {1, 1, Command("Main Menu", 1)}}));
}

// ---------------------------------------------------------------------------------------------
// Frames

TEST_F(DiscordRpcTest, HandshakeThenActivityFramesAsTheServerReadsThem) {
  auto server = StartServer(0);
  DiscordRpcClient client(std::string(kDiscordApplicationId), TestClock());
  client.Update(Presence("Main Menu"));
  ASSERT_TRUE(client.connected());
  // A command with a 300-byte payload: opcode 1, length 0x12C, both little-endian.
  ASSERT_TRUE(client.WriteFrame(kDiscordOpFrame, std::string(300, 'x')));

  const FakeDiscordLog log = WaitForFrames(*server, 3);
  ASSERT_EQ(log.frames.size(), 3u);
  const std::string handshake = Handshake();
  ASSERT_EQ(handshake.size(), 41u);
  EXPECT_EQ(log.frames[0].headerHex, "0000000029000000");
  EXPECT_EQ(log.frames[0].payload, handshake);
  EXPECT_TRUE(log.frames[0].json);
  const std::string command = Command("Main Menu", 1);
  EXPECT_EQ(log.frames[1].opcode, 1u);
  EXPECT_EQ(log.frames[1].length, command.size());
  EXPECT_EQ(log.frames[1].payload, command);
  EXPECT_TRUE(log.frames[1].json);
  EXPECT_EQ(log.frames[2].headerHex, "010000002c010000");
  EXPECT_EQ(log.frames[2].payload, std::string(300, 'x'));
  EXPECT_EQ(log.opened, 1);
}

TEST_F(DiscordRpcTest, AnyBytesInThePresenceReachDiscordAsValidJson) {
  auto server = StartServer(0);
  DiscordPresence presence;
  for (int byte = 1; byte < 256; ++byte) presence.details += static_cast<char>(byte);
  presence.state = "cut \xE2\x82";  // a character cut by a length cap
  presence.partyId = "\"}],\"x\":{";
  presence.partySize = 1;
  presence.partyMax = 2;
  DiscordRpcClient client(std::string(kDiscordApplicationId), TestClock());
  client.Update(presence);
  const FakeDiscordLog log = WaitForFrames(*server, 2);
  ASSERT_EQ(log.frames.size(), 2u);
  EXPECT_TRUE(log.frames[1].json) << log.frames[1].payload;
}

// ---------------------------------------------------------------------------------------------
// Pacing

TEST_F(DiscordRpcTest, UnchangedActivityIsResentEvery600SecondsAndChangesAtMostEvery2) {
  // t (s)    1000   1001   1001.5  1002   1002.5  1003.9  1004   1603.9  1604   Shutdown
  // update   A      A      B       B      C       D       E      E       E
  // sent     A#1    -      -       B#2    -       -       E#3    -       E#4    clear-5
  auto server = StartServer(0);
  DiscordRpcClient client(std::string(kDiscordApplicationId), TestClock());
  struct Step {
    int64_t at;
    const char* details;
  };
  const Step steps[] = {
      {1000 * kSecond, "A"},         {1001 * kSecond, "A"},  {1001500 * kSecond / 1000, "B"},
      {1002 * kSecond, "B"},         {10025 * kSecond / 10, "C"}, {10039 * kSecond / 10, "D"},
      {1004 * kSecond, "E"},         {1604 * kSecond - 1, "E"},   {1604 * kSecond, "E"},
  };
  for (const Step& step : steps) {
    now_ = step.at;
    client.Update(Presence(step.details));
  }
  client.Shutdown();
  EXPECT_FALSE(client.connected());

  FakeDiscordLog log;
  ASSERT_TRUE(server->WaitUntil([](const FakeDiscordLog& l) { return l.Count("end 1 client") == 1; }, &log));
  EXPECT_EQ(Frames(log), (std::vector<SeenFrame>{{1, 0, Handshake()},
                                                 {1, 1, Command("A", 1)},
                                                 {1, 1, Command("B", 2)},
                                                 {1, 1, Command("E", 3)},
                                                 {1, 1, Command("E", 4)},
                                                 {1, 1, ClearCommand(5)}}));
}

TEST_F(DiscordRpcTest, ActivityChangingEveryFrameIsSentEvery2SecondsWithItsNewestContent) {
  auto server = StartServer(0);
  DiscordRpcClient client(std::string(kDiscordApplicationId), TestClock());
  const int64_t start = now_;
  // Ten seconds at 60 frames a second; frame i says "frame i".
  for (int frame = 0; frame <= 600; ++frame) {
    now_ = start + frame * kSecond / 60;
    client.Update(Presence("frame " + std::to_string(frame)));
  }
  std::vector<SeenFrame> expected = {{1, 0, Handshake()}};
  int nonce = 0;
  for (int frame : {0, 120, 240, 360, 480, 600}) expected.push_back({1, 1, Command("frame " + std::to_string(frame), ++nonce)});
  const FakeDiscordLog log = WaitForFrames(*server, expected.size());
  EXPECT_EQ(Frames(log), expected);
}

// ---------------------------------------------------------------------------------------------
// Losing and finding Discord

TEST_F(DiscordRpcTest, ServerClosingItsEndIsNoticedByTheNextWriteAndReconnectWaits10Seconds) {
  // The server quits after the handshake and one activity, like a Discord that was closed.
  auto server = StartServer(0, {.closeAfterFrames = 2});
  DiscordRpcClient client(std::string(kDiscordApplicationId), TestClock());
  client.Update(Presence("A"));  // t = 1000: connect attempt, handshake, A#1
  ASSERT_TRUE(server->WaitUntil([](const FakeDiscordLog& l) { return l.Count("end 1 server") == 1; }));
  EXPECT_TRUE(client.connected());  // not known yet: nothing was written since

  now_ = 1003 * kSecond;
  client.Update(Presence("B"));  // the write fails (nonce 2 used up): closed
  EXPECT_FALSE(client.connected());

  // The last connect attempt was at 1000 s: none before 1010 s.
  for (int64_t at : {1005 * kSecond, 1010 * kSecond - 1}) {
    now_ = at;
    client.Update(Presence("B"));
    EXPECT_FALSE(client.connected());
  }
  now_ = 1010 * kSecond;
  client.Update(Presence("B"));
  EXPECT_TRUE(client.connected());

  const FakeDiscordLog log = WaitForFrames(*server, 4);
  EXPECT_EQ(Frames(log), (std::vector<SeenFrame>{{1, 0, Handshake()},
                                                 {1, 1, Command("A", 1)},
                                                 {2, 0, Handshake()},
                                                 {2, 1, Command("B", 3)}}));
  EXPECT_EQ(log.opened, 2);
}

TEST_F(DiscordRpcTest, DiscordStartedLaterIsFoundByAnAttemptAtMostEvery10Seconds) {
  DiscordRpcClient client(std::string(kDiscordApplicationId), TestClock());
  client.Update(Presence("A"));  // t = 1000: nothing listens
  EXPECT_FALSE(client.connected());

  auto server = StartServer(0);
  for (int64_t at : {1001 * kSecond, 1009 * kSecond}) {
    now_ = at;
    client.Update(Presence("A"));
    EXPECT_FALSE(client.connected()) << "attempt at " << at / kSecond << " s";
  }
  now_ = 1010 * kSecond;
  client.Update(Presence("A"));
  EXPECT_TRUE(client.connected());
  const FakeDiscordLog log = WaitForFrames(*server, 2);
  EXPECT_EQ(Frames(log), (std::vector<SeenFrame>{{1, 0, Handshake()}, {1, 1, Command("A", 1)}}));
  EXPECT_EQ(log.opened, 1);
}

// ---------------------------------------------------------------------------------------------
// Clearing, switching and shutting down

TEST_F(DiscordRpcTest, ShutdownClearsOnceAndTheDestructorSendsNothingMore) {
  auto server = StartServer(0);
  {
    DiscordRpcClient client(std::string(kDiscordApplicationId), TestClock());
    client.Update(Presence("A"));
    client.Shutdown();
    client.Shutdown();  // closed already: nothing
  }
  FakeDiscordLog log;
  ASSERT_TRUE(server->WaitUntil([](const FakeDiscordLog& l) { return l.Count("end 1 client") == 1; }, &log));
  EXPECT_EQ(Frames(log),
            (std::vector<SeenFrame>{{1, 0, Handshake()}, {1, 1, Command("A", 1)}, {1, 1, ClearCommand(2)}}));

  // Without Shutdown the destructor clears, also exactly once.
  auto second = StartServer(1);
  server.reset();
  {
    DiscordRpcClient client(std::string(kDiscordApplicationId), TestClock());
    client.Update(Presence("A"));
  }
  ASSERT_TRUE(second->WaitUntil([](const FakeDiscordLog& l) { return l.Count("end 1 client") == 1; }, &log));
  EXPECT_EQ(Frames(log),
            (std::vector<SeenFrame>{{1, 0, Handshake()}, {1, 1, Command("A", 1)}, {1, 1, ClearCommand(2)}}));
}

TEST_F(DiscordRpcTest, EmptyApplicationIdNeverConnectsAndShutdownSendsNothing) {
  auto server = StartServer(0);
  {
    DiscordRpcClient client("", TestClock());
    for (int i = 0; i < 3; ++i) {
      now_ += 20 * kSecond;
      client.Update(Presence("A"));
      EXPECT_FALSE(client.connected());
    }
    client.Shutdown();
  }
  // A client with an id afterwards is the first connection the server sees.
  DiscordRpcClient client(std::string(kDiscordApplicationId), TestClock());
  client.Update(Presence("B"));
  const FakeDiscordLog log = WaitForFrames(*server, 2);
  EXPECT_EQ(log.opened, 1);
  EXPECT_EQ(Frames(log), (std::vector<SeenFrame>{{1, 0, Handshake()}, {1, 1, Command("B", 1)}}));
}

TEST_F(DiscordRpcTest, SetClientIdClearsClosesAndHandshakesWithTheNewIdOnTheNextUpdate) {
  auto server = StartServer(0);
  DiscordRpcClient client("111", TestClock());
  client.Update(Presence("A"));
  client.SetClientId("111");  // the same id: nothing happens
  EXPECT_TRUE(client.connected());
  client.SetClientId("222");
  EXPECT_FALSE(client.connected());
  // Connect attempts keep their 10 s spacing across the switch. The activity is the same, but the
  // clear withdrew it, so it is sent again.
  now_ += 9 * kSecond;
  client.Update(Presence("A"));
  EXPECT_FALSE(client.connected());
  now_ += 1 * kSecond;
  client.Update(Presence("A"));
  EXPECT_TRUE(client.connected());

  const FakeDiscordLog log = WaitForFrames(*server, 5);
  EXPECT_EQ(Frames(log), (std::vector<SeenFrame>{{1, 0, Handshake("111")},
                                                 {1, 1, Command("A", 1)},
                                                 {1, 1, ClearCommand(2)},
                                                 {2, 0, Handshake("222")},
                                                 {2, 1, Command("A", 3)}}));
  EXPECT_EQ(log.Count("end 1 client"), 1u);
}

// ---------------------------------------------------------------------------------------------
// Sockets that must not be used

// A socket in a shared folder may belong to another local user; the player's presence must not go
// there. The other user's server comes first in the search; the client passes it over.
TEST_F(DiscordRpcTest, SocketOfAnotherUserIsPassedOver) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run a server as another user";
  const fs::path shared = dir_ / "shared";
  fs::create_directories(shared);
  ASSERT_EQ(chmod(shared.c_str(), 0777), 0);
  ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
  setenv("XDG_RUNTIME_DIR", shared.c_str(), 1);
  auto stranger = StartServer(0, {.runAsUid = 65534}, shared);
  auto own = StartServer(1, {}, shared);

  DiscordRpcClient client(std::string(kDiscordApplicationId), TestClock());
  client.Update(Presence("A"));
  EXPECT_TRUE(client.connected());
  const FakeDiscordLog ownLog = WaitForFrames(*own, 2);
  EXPECT_EQ(Frames(ownLog), (std::vector<SeenFrame>{{1, 0, Handshake()}, {1, 1, Command("A", 1)}}));
  // The stranger saw a connection come and go without a single byte.
  FakeDiscordLog strangerLog;
  ASSERT_TRUE(stranger->WaitUntil([](const FakeDiscordLog& l) { return l.Count("end 1 client") == 1; }, &strangerLog));
  EXPECT_TRUE(strangerLog.frames.empty());
}

// A listener that stopped accepting (a hung Discord, or anything else at the path) must not freeze
// the frame loop in connect: its candidate fails at once and the search goes on.
TEST_F(DiscordRpcTest, ListenerThatStoppedAcceptingDoesNotBlockUpdate) {
  const fs::path stalledPath = runtime_ / "discord-ipc-0";
  // Close-on-exec: the fake server started below must not keep the listener open.
  const int stalled = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(stalled, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, stalledPath.c_str(), sizeof(address.sun_path) - 1);
  ASSERT_EQ(bind(stalled, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
  ASSERT_EQ(listen(stalled, 0), 0);
  // Fill its backlog: connects that nobody accepts, until the next one would have to wait.
  std::vector<int> waiting;
  for (int i = 0; i < 64; ++i) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const bool queued = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    if (!queued) {
      close(fd);
      break;
    }
    waiting.push_back(fd);
  }
  auto server = StartServer(1);

  DiscordRpcClient client(std::string(kDiscordApplicationId), TestClock());
  auto update = std::async(std::launch::async, [&] { client.Update(Presence("A")); });
  const bool returned = update.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  close(stalled);  // wakes a connect that is stuck, so a failing test still ends
  update.wait();
  for (int fd : waiting) close(fd);
  ASSERT_TRUE(returned) << "Update blocked on a listener that does not accept";
  EXPECT_TRUE(client.connected());
  const FakeDiscordLog log = WaitForFrames(*server, 2);
  EXPECT_EQ(Frames(log), (std::vector<SeenFrame>{{1, 0, Handshake()}, {1, 1, Command("A", 1)}}));
}

}  // namespace
}  // namespace clankrow
