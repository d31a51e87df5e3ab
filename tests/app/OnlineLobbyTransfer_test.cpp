// The guest's side of the lobby chart transfer against the test backend over real HTTPS on a free
// loopback port, with the payload served as hexadecimal: the host is a plain client of the test
// that locks whatever package it likes, the guest a started shell in the Online Lobby scene that
// polls as its frames do. Packages beyond a song's bounds are refused with their reason and leave
// nothing behind; each new payload of the match replaces the package the one before left, unless
// the player has scored a chart of it. Every wait is bounded.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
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
std::string PackageOf(const std::string& title, int count = 1) {
  std::vector<ImportedChart> charts;
  for (int i = 0; i < count; ++i) {
    ImportedChart chart;
    chart.title = title;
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

TEST_F(LobbyTransfer, EachNewPayloadReplacesThePackageBeforeUnlessItWasScored) {
  Lock("first-id", PackageOf("First"));
  ASSERT_TRUE(Received()) << state_->statusText;
  EXPECT_EQ(Titles(), std::vector<std::string>{"First"});
  const std::vector<std::string> firstEntries = CacheEntries();
  ASSERT_EQ(firstEntries.size(), 1u);

  // The host picks again: the first package's files and records go.
  Lock("second-id", PackageOf("Second", 2));
  ASSERT_TRUE(Received()) << state_->statusText;
  EXPECT_EQ(Titles(), (std::vector<std::string>{"Second", "Second"}));
  ASSERT_TRUE(Pump([&] { return state_->onlineTasks.empty() && CacheEntries().size() == 1; }));
  EXPECT_NE(CacheEntries(), firstEntries);
  const std::vector<std::string> secondEntries = CacheEntries();

  // The player has scored a chart of the second package: it stays beside the third.
  state_->songDatabase.AddScore(state_->songDatabase.songs.front(), OpponentMode::Singleplayer, 900, 1, 100);
  Lock("third-id", PackageOf("Third"));
  ASSERT_TRUE(Received()) << state_->statusText;
  EXPECT_EQ(Titles(), (std::vector<std::string>{"Second", "Second", "Third"}));
  ASSERT_TRUE(Pump([&] { return state_->onlineTasks.empty(); }));
  EXPECT_EQ(CacheEntries().size(), 2u);
  EXPECT_TRUE(fs::exists(state_->dataDir / "network_maps" / secondEntries.front()));

  // What the library names is there, also after a restart.
  SongDatabase reloaded;
  reloaded.Load(state_->dataDir);
  EXPECT_EQ(reloaded.songs, state_->songDatabase.songs);
  for (const SongRecord& song : reloaded.songs) EXPECT_TRUE(fs::is_regular_file(song.source)) << song.title;
}

}  // namespace
}  // namespace clankrow
