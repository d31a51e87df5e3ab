// The lobby chart transfer against the test backend over real HTTPS on a free loopback port, with
// the payload served as hexadecimal: the host is a plain client of the test that locks whatever
// package it likes (or a started shell that locks a song of its library), the guest a started shell
// in the Online Lobby scene that polls as its frames do. Packages beyond a song's bounds are
// refused with their reason and leave nothing behind; every package of the match stays until the
// received-chart cache's bound pushes it out; a host locks only a package whose payload the guest
// takes in. Every wait is bounded.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "app/OnlineMatchHooks.h"
#include "app/Startup.h"
#include "charts/ChartSnapshot.h"
#include "net/OnlineService.h"
#include "support/OnlineTaskPolling.h"
#include "support/OnlineTestBackend.h"
#include "support/TempDataDir.h"

namespace clankrow {
namespace {

namespace fs = std::filesystem;

constexpr auto kWait = std::chrono::seconds(30);

// A package of `count` charts of one song (one tap each, each its own meter) and no files.
std::string PackageOf(const std::string& title, int count = 1, double leadIn = 2.0) {
  std::vector<ImportedChart> charts;
  for (int i = 0; i < count; ++i) {
    ImportedChart chart;
    chart.title = title;
    chart.audioLeadIn = leadIn;
    chart.artist = "Host";
    chart.difficulty = "Edit";
    chart.meter = i + 1;
    Note note;
    note.id = 1;
    note.time = 2.0;
    chart.notes.push_back(note);
    charts.push_back(std::move(chart));
  }
  return SerializeChartPackage(charts);
}

class LobbyTransfer : public ::testing::Test {
protected:
  void SetUp() override {
    SetTraceLogLevel(LOG_ERROR);
    ASSERT_TRUE(backend_.started()) << backend_.error();
    const OnlineResult hostLogin = service_.Login(backend_.host(), backend_.port(), "ana", "pw-a", "0.1.7", "h", "m");
    ASSERT_TRUE(hostLogin.ok) << hostLogin.message;
    hostToken_ = OnlineValue(hostLogin, "token");
    ASSERT_TRUE(service_.QueueMatch(backend_.host(), backend_.port(), hostToken_, "", "", "").ok);

    dir_.Write("data/settings.ini", "setupComplete=1\nusername=bo\n");
    state_ = std::make_unique<ShellState>();
    state_->endpoints = {backend_.host(), backend_.port(), "127.0.0.1", 9};
    StartupOptions options;
    options.workingDirectory = dir_.path();
    StartShell(*state_, options);
    test::PollUntilEmpty(state_->onlineTasks);
    const OnlineResult guestLogin = service_.Login(backend_.host(), backend_.port(), "bo", "pw-b", "0.1.7", "h", "m");
    ASSERT_TRUE(guestLogin.ok) << guestLogin.message;
    state_->account.loggedIn = true;
    state_->account.username = "Bo";
    state_->account.token = OnlineValue(guestLogin, "token");
    state_->scene = AppScene::Multiplayer;
    RequestOnlineMatch(*state_);
    ASSERT_TRUE(Pump([&] { return state_->scene == AppScene::OnlineLobby; })) << state_->statusText;
    ASSERT_EQ(state_->onlineMatch.slot, 2);
  }

  // The host picks: the backend keeps the package as the lobby's payload.
  void Lock(const std::string& chartId, const std::string& package) {
    seenBefore_ = state_->onlineMatch.payloadSeen;
    const OnlineResult locked =
        service_.QueueMatch(backend_.host(), backend_.port(), hostToken_, chartId, "Host - Pick", package);
    ASSERT_TRUE(locked.ok) << locked.message;
  }

  // The guest's lobby frames of 0.5 s with their task polls until `done` holds; false after kWait.
  bool Pump(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    while (std::chrono::steady_clock::now() < deadline) {
      PollOnlineTasks(state_->onlineTasks);
      if (done()) return true;
      if (state_->scene == AppScene::OnlineLobby) PollOnlineLobby(*state_, 0.5f);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return done();
  }

  // Until the payload of the last lock has been taken in or refused, and its clean-up is done.
  bool Received() {
    return Pump([&] {
      const OnlineMatchState& match = state_->onlineMatch;
      return match.payloadSeen != seenBefore_ && !match.transferRunning && state_->onlineTasks.empty();
    });
  }

  std::vector<std::string> Titles() const {
    std::vector<std::string> titles;
    for (const SongRecord& song : state_->songDatabase.songs) titles.push_back(song.title);
    return titles;
  }
  std::vector<std::string> CacheEntries() const { return test::FolderNames(state_->dataDir / "network_maps"); }
  // The bytes of every file in the received-chart cache.
  uint64_t CacheBytes() const {
    uint64_t bytes = 0;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(state_->dataDir / "network_maps", ec), end; !ec && it != end;
         it.increment(ec)) {
      if (it->is_regular_file(ec)) bytes += it->file_size(ec);
    }
    return bytes;
  }

  test::OnlineTestBackend backend_{{"--account", "ana:pw-a:Ana", "--account", "bo:pw-b:Bo", "--payload-hex"}};
  const OnlineService service_{};
  std::string hostToken_;
  std::string seenBefore_;  // the payload the guest had seen before the last lock
  test::TempDataDir dir_;
  std::unique_ptr<ShellState> state_;
};

TEST_F(LobbyTransfer, PackagesBeyondASongsBoundsAreRefusedAndLeaveNothing) {
  std::string manyFiles = PackageOf("Files");
  for (int i = 0; i < 20000; ++i) manyFiles += fmt::format("ASSET\tbanner\t/x/{0}.png\t{0}.png\t00\n", i);
  // A lead-in no chart file of this game gives: it would move the receiver's notes out of the round.
  const std::string farLeadIn = PackageOf("Far Lead", 1, -1e308);
  struct Row {
    const char* name;
    std::string package;
    std::string status;
  };
  const Row rows[] = {
      {"3,000 charts", PackageOf("Charts", 3000),
       "Transferred package refused: 3000 charts, more than the 64 a song may carry."},
      {"20,000 one-byte files", manyFiles,
       "Transferred package refused: 20000 files, more than the 192 a song may carry."},
      {"a chart whose lead-in is far out of range", farLeadIn,
       "Transferred package refused: the chart Far Lead has a lead-in of -1e+308 s, outside 0..60 s."},
  };
  int lock = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string chartId = fmt::format("refused-{}", lock++);
    Lock(chartId, row.package);
    ASSERT_TRUE(Received()) << state_->statusText;
    EXPECT_TRUE(state_->onlineMatch.transferFailed);
    EXPECT_EQ(state_->statusText, row.status);
    // The reason stays on the status line through the polls that follow.
    PollOnlineLobby(*state_, 0.5f);
    ASSERT_TRUE(test::PollUntilEmpty(state_->onlineTasks));
    EXPECT_EQ(state_->statusText, row.status);
    EXPECT_TRUE(state_->songDatabase.songs.empty());
    EXPECT_TRUE(CacheEntries().empty());
  }
}

// Every payload of the match stays with its records; only the received-chart cache's bound
// removes packages, the least recently received first, never one the player has scored.
TEST_F(LobbyTransfer, EachNewPayloadKeepsThePackagesBeforeUntilTheCacheBound) {
  Lock("first-id", PackageOf("First"));
  ASSERT_TRUE(Received()) << state_->statusText;
  Lock("second-id", PackageOf("Second", 2));
  ASSERT_TRUE(Received()) << state_->statusText;
  Lock("third-id", PackageOf("Third"));
  ASSERT_TRUE(Received()) << state_->statusText;
  EXPECT_EQ(Titles(), (std::vector<std::string>{"First", "Second", "Second", "Third"}));
  const std::vector<std::string> threeEntries = CacheEntries();
  ASSERT_EQ(threeEntries.size(), 3u);

  // The cache may hold no more than it does now, and the player has scored the first chart: the
  // fourth package pushes out the second, the oldest one without a score.
  state_->songDatabase.receivedCacheMaxBytes = CacheBytes();
  state_->songDatabase.AddScore(state_->songDatabase.songs.front(), OpponentMode::Singleplayer, 900, 1, 100);
  Lock("fourth-id", PackageOf("Fourth"));
  ASSERT_TRUE(Received()) << state_->statusText;
  EXPECT_EQ(Titles(), (std::vector<std::string>{"First", "Fourth", "Third"}));
  ASSERT_TRUE(Pump([&] { return state_->onlineTasks.empty() && CacheEntries().size() == 3; }));
  EXPECT_LE(CacheBytes(), state_->songDatabase.receivedCacheMaxBytes);

  // What the library names is there, also after a restart.
  SongDatabase reloaded;
  reloaded.Load(state_->dataDir);
  EXPECT_EQ(reloaded.songs, state_->songDatabase.songs);
  for (const SongRecord& song : reloaded.songs) EXPECT_TRUE(fs::is_regular_file(song.source)) << song.title;
}

// The host locks only what the guest takes in: one package whose payload is just over the bound
// (lowered for the test on both sides, as the game's one bound is) is refused before anything is
// sent, with its sizes on the host's status line; at the bound it is locked and the guest stores
// the chart with its music.
TEST_F(LobbyTransfer, AHostLocksOnlyAPackageTheGuestTakesIn) {
  dir_.Write("songs/Big/big.sm", "#TITLE:Big;\n#ARTIST:Host;\n#MUSIC:big.ogg;\n#OFFSET:0;\n#BPMS:0=120;\n"
                                 "#NOTES:\n     dance-single:\n     :\n     Hard:\n     5:\n     0,0,0,0,0:\n"
                                 "1000\n0100\n0010\n0001\n;\n");
  const std::string music(300 * 1024, 'm');
  dir_.Write("songs/Big/big.ogg", music);
  auto host = std::make_unique<ShellState>();
  host->endpoints = state_->endpoints;
  StartupOptions options;
  options.workingDirectory = dir_ / "host";
  options.chartPaths = {(dir_ / "songs/Big").string()};
  StartShell(*host, options);
  ASSERT_TRUE(test::PollUntilEmpty(host->onlineTasks));
  ASSERT_EQ(host->songDatabase.songs.size(), 1u);
  const SongRecord record = host->songDatabase.songs.front();
  host->account.loggedIn = true;
  host->account.username = "Ana";
  host->account.token = hostToken_;
  host->onlineMatch.matchId = state_->onlineMatch.matchId;
  host->onlineMatch.slot = 1;
  host->onlineMatch.host = "Ana";
  host->scene = AppScene::SongSelect;
  const std::optional<std::string> package = LobbyChartPackage(host->songDatabase, record, nullptr);
  ASSERT_TRUE(package.has_value());
  const uint64_t payload = LobbyPayloadBytes(package->size());
  const auto chartLocks = [&] {
    int locks = 0;
    for (const test::LoggedRequest& request : backend_.Requests()) {
      locks += request.path == "/matches/queue" && request.body.find("chartId=" + record.id) != std::string::npos;
    }
    return locks;
  };

  // One hexadecimal byte over: refused on the lock task's thread, nothing sent.
  host->lobbyPayloadMaxBytes = state_->lobbyPayloadMaxBytes = payload - 2;
  LockLobbyChart(*host, record);
  EXPECT_EQ(host->statusText, "Uploading online lobby chart...");
  ASSERT_TRUE(test::PollUntilEmpty(host->onlineTasks));
  EXPECT_EQ(host->statusText, LobbyChartTooLargeText(payload, payload - 2));
  EXPECT_EQ(host->scene, AppScene::SongSelect);
  EXPECT_EQ(chartLocks(), 0);

  // At the bound: locked, and the guest takes the payload in.
  host->lobbyPayloadMaxBytes = state_->lobbyPayloadMaxBytes = payload;
  seenBefore_ = state_->onlineMatch.payloadSeen;
  LockLobbyChart(*host, record);
  ASSERT_TRUE(test::PollUntilEmpty(host->onlineTasks));
  EXPECT_EQ(host->statusText, "Lobby chart locked. Both players must ready before host starts.");
  EXPECT_EQ(host->scene, AppScene::OnlineLobby);
  EXPECT_EQ(chartLocks(), 1);
  ASSERT_TRUE(Received()) << state_->statusText;
  EXPECT_FALSE(state_->onlineMatch.transferFailed) << state_->statusText;
  const std::optional<SongRecord> stored = state_->songDatabase.FindSongById(record.id);
  ASSERT_TRUE(stored.has_value()) << state_->statusText;
  EXPECT_EQ(test::ReadFileText(stored->music), music);
}

}  // namespace
}  // namespace clankrow
