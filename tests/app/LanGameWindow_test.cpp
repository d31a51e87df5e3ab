// A LAN match between two real game processes, each on an X server of its own and in a working
// folder of its own: the host goes Main Menu -> Multiplayer -> Host LAN Practice, the guest ->
// Join LAN Practice -> Connect, the host picks the chart given on its command line, and both press
// their attack keys through the notes until Results. Then a second match, whose host is killed
// mid-run. Every wait is for a state (a listening or connected socket, a received chart, a stored
// summary, a picture), bounded; a watchdog aborts a test program that gets stuck anyway.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "records/SongLibraryFiles.h"
#include "charts/StepmaniaImporter.h"
#include "support/GameScreens.h"
#include "support/LoopbackPeers.h"
#include "support/RunningGame.h"
#include "support/Screenshot.h"
#include "support/Waiting.h"
#include "support/TempDataDir.h"
#include "ui/MainMenu.h"
#include "ui/MultiplayerScreens.h"

namespace clankrow {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Sixteen quarter-note taps on Left at 120 BPM. Sixteen misses cost at most 86 health, so no board
// can run out and the round always ends with the chart.
constexpr const char* kLaneTaps =
    "#TITLE:Lane Taps;\n#ARTIST:LAN Test;\n#OFFSET:0;\n#BPMS:0=120;\n#NOTES:\n     dance-single:\n     :\n"
    "     Medium:\n     3:\n     0,0,0,0,0:\n"
    "1000\n1000\n1000\n1000\n,\n1000\n1000\n1000\n1000\n,\n1000\n1000\n1000\n1000\n,\n1000\n1000\n1000\n1000\n;\n";

// TCP sockets of this machine on a local port in a state ("0A" listening, "01" connected).
bool SocketOnPort(uint16_t port, const char* state) {
  char local[8];
  std::snprintf(local, sizeof local, ":%04X", port);
  std::istringstream table(test::ReadFileText("/proc/net/tcp"));
  std::string line;
  std::getline(table, line);  // header
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, localAddress, remoteAddress, socketState;
    fields >> slot >> localAddress >> remoteAddress >> socketState;
    if (socketState == state && localAddress.size() >= 5 && localAddress.substr(localAddress.size() - 5) == local) {
      return true;
    }
  }
  return false;
}

// The data rows of a match_summaries.tsv, each split at its tabs.
std::vector<std::vector<std::string>> SummaryRows(const fs::path& file) {
  std::vector<std::vector<std::string>> rows;
  std::istringstream lines(test::ReadFileText(file));
  std::string line;
  bool header = true;
  while (std::getline(lines, line)) {
    if (header || line.empty()) {
      header = false;
      continue;
    }
    std::vector<std::string> fields;
    std::istringstream cells(line);
    std::string cell;
    while (std::getline(cells, cell, '\t')) fields.push_back(cell);
    rows.push_back(fields);
  }
  return rows;
}

size_t IndexedReplays(const fs::path& dataDir) {
  size_t rows = 0;
  std::istringstream lines(test::ReadFileText(dataDir / "replays.tsv"));
  std::string line;
  while (std::getline(lines, line)) rows += line.empty() ? 0 : 1;
  return rows > 0 ? rows - 1 : 0;  // without the header
}

// A file's modification time in nanoseconds; 0 when it is not there.
int64_t ModifiedAt(const fs::path& file) {
  struct stat info{};
  if (::stat(file.c_str(), &info) != 0) return 0;
  return int64_t{info.st_mtim.tv_sec} * 1000000000 + info.st_mtim.tv_nsec;
}

using test::BackgroundBelowPanels;
using test::OnNetworkJoin;
using test::StripedRow;

bool OnMainMenu(const test::XwdImage& shot, int32_t row) { return test::OnMainMenuRow(shot, row); }
bool OnMultiplayer(const test::XwdImage& shot, int32_t row) { return test::OnMultiplayerRow(shot, row); }

// Polls `done` until it holds (true) or `limit` has passed (false).
bool WaitFor(const std::function<bool()>& done, std::chrono::seconds limit = 90s) {
  return test::WaitUntil(done, limit, 50ms);
}

// Waits for what a game shows.
bool WaitForShot(const test::RunningGame& game, const std::function<bool(const test::XwdImage&)>& shows,
                 std::chrono::seconds limit = 90s) {
  return game.WaitForShot(shows, limit);
}

class LanGame : public ::testing::Test {
protected:
  void SetUp() override {
    if (!test::GameToolsAvailable()) GTEST_SKIP() << test::kGameToolsMissing;
    port_ = test::PortOf(test::BoundSocket(false).fd);
    for (const char* side : {"host", "guest"}) {
      dir_.Write(fs::path(side) / "data/settings.ini",
                 "setupComplete=1\nnetworkPort=" + std::to_string(port_) + "\nbattleJunkEnabled=0\n");
    }
    dir_.Write("charts/Lane Taps/taps.sm", kLaneTaps);
    std::string error;
    const std::vector<ImportedChart> charts = LoadStepmaniaCharts(dir_ / "charts/Lane Taps/taps.sm", &error);
    ASSERT_EQ(charts.size(), 1u) << error;
    chartId_ = ChartFingerprint(charts.front());
  }

  // Presses a key, and again while its effect does not show (a press a slow frame missed);
  // a press that showed is not repeated.
  static bool KeyUntil(const test::RunningGame& game, const char* key, const std::function<bool()>& done) {
    return test::RetryUntil([&] { game.Key(key); }, done, 4, 20s, 300ms);
  }
  static bool KeyUntilShows(const test::RunningGame& game, const char* key,
                            const std::function<bool(const test::XwdImage&)>& shows) {
    return game.KeyUntilShows(key, shows, 4, 20s);
  }
  // Moves a menu's selection down to `row`, one checked step at a time.
  static bool DownTo(const test::RunningGame& game, int32_t row, bool multiplayer) {
    return test::MenuDownTo(game, row, multiplayer ? test::OnMultiplayerRow : test::OnMainMenuRow);
  }

  // Host, on the Main Menu: -> Multiplayer -> Host LAN Practice. Guest, on the Main Menu or on
  // Multiplayer: -> Join LAN Practice -> Network Join -> Connect. Every step waits for its screen.
  // Returns once the two are connected.
  void Connect(const test::RunningGame& host, const test::RunningGame& guest) {
    constexpr auto kMultiplayer = static_cast<int32_t>(MainMenuRow::Multiplayer);
    constexpr auto kHost = static_cast<int32_t>(MultiplayerRow::HostLan);
    constexpr auto kJoin = static_cast<int32_t>(MultiplayerRow::JoinLan);
    ASSERT_TRUE(DownTo(host, kMultiplayer, false)) << "host: no Multiplayer row";
    // The Multiplayer menu keeps its selection: the first time on its top row, later on Host.
    ASSERT_TRUE(KeyUntilShows(host, "Return", [](const test::XwdImage& shot) { return BackgroundBelowPanels(shot); }))
        << "host: no Multiplayer menu";
    ASSERT_TRUE(DownTo(host, kHost, true)) << "host: no Host row";
    ASSERT_TRUE(KeyUntil(host, "Return", [&] { return SocketOnPort(port_, "0A"); })) << "the host does not listen";
    if (!BackgroundBelowPanels(guest.Shot())) {
      ASSERT_TRUE(DownTo(guest, kMultiplayer, false)) << "guest: no Multiplayer row";
      ASSERT_TRUE(KeyUntilShows(guest, "Return", [](const test::XwdImage& shot) { return OnMultiplayer(shot, 0); }))
          << "guest: no Multiplayer menu";
    }
    ASSERT_TRUE(DownTo(guest, kJoin, true)) << "guest: no Join row";
    ASSERT_TRUE(KeyUntilShows(guest, "Return", OnNetworkJoin)) << "guest: no Network Join";
    ASSERT_TRUE(KeyUntil(guest, "Return", [&] { return SocketOnPort(port_, "01"); })) << "the guest did not connect";
    // The guest's frame takes it to Song Select once the link is up, the host's shows "Client
    // connected.".
    ASSERT_TRUE(WaitForShot(guest, [](const test::XwdImage& shot) { return !OnNetworkJoin(shot); }))
        << "the guest stayed on Network Join";
  }

  // Both press their attack key (host P1 "a", guest P2 "j") about every 150 ms, each held for about
  // two frames, until `done` or the limit.
  static bool PressAttacksUntil(const test::RunningGame& host, const test::RunningGame& guest,
                                const std::function<bool()>& done, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      host.KeyDown("a");
      guest.KeyDown("j");
      std::this_thread::sleep_for(40ms);
      host.KeyUp("a");
      guest.KeyUp("j");
      std::this_thread::sleep_for(100ms);
    }
    return true;
  }

  test::TempDataDir dir_;
  uint16_t port_ = 0;
  std::string chartId_;
};

TEST_F(LanGame, HostAndGuestPlayOneChartThenTheHostVanishes) {
  test::Watchdog watchdog(285s);
  const fs::path hostData = dir_ / "host/data";
  const fs::path guestData = dir_ / "guest/data";
  const fs::path received = guestData / "network_maps" / (chartId_ + ".kwc");
  test::RunningGame host(dir_ / "host", {(dir_ / "charts").string()});
  test::RunningGame guest(dir_ / "guest");
  ASSERT_TRUE(host.windowSeen()) << host.errorText();
  ASSERT_TRUE(guest.windowSeen()) << guest.errorText();

  // --- The first match, played to the end.
  const auto onTopRow = [](const test::XwdImage& shot) { return OnMainMenu(shot, 0); };
  ASSERT_TRUE(WaitForShot(host, onTopRow)) << "the host never showed the Main Menu";
  ASSERT_TRUE(WaitForShot(guest, onTopRow)) << "the guest never showed the Main Menu";
  Connect(host, guest);
  if (HasFatalFailure()) return;
  // The host's Song Select holds the one chart; once it plays, Return does nothing there.
  ASSERT_TRUE(KeyUntil(host, "Return", [&] { return fs::is_regular_file(received); })) << "no chart received";
  const auto bothRecorded = [&] {
    return SummaryRows(hostData / "match_summaries.tsv").size() == 1 &&
           SummaryRows(guestData / "match_summaries.tsv").size() == 1;
  };
  ASSERT_TRUE(PressAttacksUntil(host, guest, bothRecorded, 120s)) << "no Results on both sides";

  const std::vector<std::string> hostRow = SummaryRows(hostData / "match_summaries.tsv").front();
  const std::vector<std::string> guestRow = SummaryRows(guestData / "match_summaries.tsv").front();
  // id chartId chartTitle mode timestamp duration reason winner roundNumber playerRoundsWon
  // opponentRoundsWon setComplete playerValue opponentValue playerPressure opponentPressure playerScore
  // opponentScore playerMaxCombo opponentMaxCombo
  ASSERT_EQ(hostRow.size(), 20u);
  ASSERT_EQ(guestRow.size(), 20u);
  EXPECT_EQ(hostRow[1], "\"" + chartId_ + "\"");
  EXPECT_EQ(guestRow[1], hostRow[1]);
  EXPECT_EQ(guestRow[3], "\"Local Multiplayer\"");
  for (size_t column = 6; column < 20; ++column) {  // every board column, the round's outcome too
    SCOPED_TRACE(column);
    EXPECT_EQ(guestRow[column], hostRow[column]);
  }
  EXPECT_EQ(hostRow[6], "1");  // the chart ended the round
  EXPECT_TRUE(fs::is_regular_file(received));
  EXPECT_EQ(IndexedReplays(hostData), 1u);  // only the side that picked records a replay
  EXPECT_EQ(IndexedReplays(guestData), 0u);

  // --- The second match: the host leaves Results (which ends the link; the guest lands on
  // Multiplayer), hosts again, picks, and is killed mid-run.
  constexpr auto kJoin = static_cast<int32_t>(MultiplayerRow::JoinLan);
  const auto onJoin = [](const test::XwdImage& shot) { return OnMultiplayer(shot, kJoin); };
  // Back to Songs: the LAN match ends and the host's Main Menu stands on Multiplayer.
  ASSERT_TRUE(KeyUntilShows(host, "Return", [](const test::XwdImage& shot) {
    return OnMainMenu(shot, static_cast<int32_t>(MainMenuRow::Multiplayer));
  })) << "the host did not leave Results";
  ASSERT_TRUE(WaitFor([&] { return !SocketOnPort(port_, "01"); }));
  ASSERT_TRUE(WaitForShot(guest, onJoin)) << "the guest left Results elsewhere";
  const int64_t firstReceipt = ModifiedAt(received);
  Connect(host, guest);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(KeyUntil(host, "Return", [&] { return ModifiedAt(received) != firstReceipt; })) << "no second chart";
  PressAttacksUntil(host, guest, [] { return false; }, 3s);
  host.Kill();
  ASSERT_TRUE(WaitForShot(guest, onJoin)) << "the guest's run did not stop";
  EXPECT_TRUE(guest.Alive());
  EXPECT_EQ(SummaryRows(guestData / "match_summaries.tsv").size(), 1u);
  EXPECT_EQ(IndexedReplays(guestData), 0u);
}

}  // namespace
}  // namespace clankrow
