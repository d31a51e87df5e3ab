// Two real game processes meet through the real backend address (support/BackendNamespace.h: a
// private namespace where online.clankrow.net is 127.0.0.1, its certificate the only one trusted,
// the backend on port 443). Each game runs on an Xvfb of its own; xdotool logs both in with keys
// and clicks, takes them through Multiplayer into the lobby, the host picks the chart (sent to the
// guest), both ready, the host starts, and the chart plays to Results. Both write a match summary
// of that chart. Every wait is bounded and looks for a picture, a file or the backend's log.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include <fmt/format.h>

#include "records/ReplayStore.h"
#include "records/SongDatabase.h"
#include "support/BackendNamespace.h"
#include "support/GameScreens.h"
#include "support/OnlineTestBackend.h"
#include "support/RunningGame.h"
#include "support/Screenshot.h"
#include "support/TempDataDir.h"
#include "support/Waiting.h"
#include "ui/AccountLoginScreen.h"
#include "ui/MainMenu.h"
#include "ui/OnlineLobbyScreen.h"

namespace clankrow {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// One measure of intro, then four quarter notes: a short run, and the chart the host sends.
constexpr const char* kChart = R"(#TITLE:Namespace Duel;
#ARTIST:Loopback;
#OFFSET:0;
#BPMS:0=120;
#NOTES:
     dance-single:
     :
     Hard:
     3:
     0,0,0,0,0:
1000
0100
0010
0001
;
)";

// The data of one player's game.
fs::path DataOf(const fs::path& game) { return game / "data"; }
bool HasSummary(const fs::path& game) {
  std::error_code ec;
  return fs::file_size(DataOf(game) / "match_summaries.tsv", ec) > 0 && !ec;
}

TEST(OnlineNamespace, TwoGamesMeetThroughTheBackendAddress) {
  if (const auto why = test::NamespaceUnavailable()) GTEST_SKIP() << *why;
  test::Watchdog watchdog(280s);
  test::TempDataDir dir;
  ASSERT_TRUE(test::OnlineTestBackend::MakeCertificate(dir.path(), "server", "DNS:online.clankrow.net"));
  dir.Write("game-a/charts/Duel/duel.sm", kChart);
  dir.Write("game-a/data/settings.ini", "setupComplete=1\nusername=ana\n");
  dir.Write("game-b/data/settings.ini", "setupComplete=1\nusername=bo\n");
  test::BackendNamespace backend(dir.path(), {"--account", "ana:pw-a:Ana", "--account", "bo:pw-b:Bo", "--payload-hex",
                                              "--first-event-id", "4294967301"},
                                 240);
  ASSERT_TRUE(backend.started()) << backend.error();
  EXPECT_NE(backend.resolved().find("127.0.0.1"), std::string::npos);

  // No test runs beside this one (it is a solo window test), so the games run at the priority of
  // everything else on the machine: at a lower one, a machine kept busy by other work starves their
  // frames until they miss the keys and clicks below.
  const auto optionsFor = [&backend](const fs::path& folder) { return backend.GameOptionsFor(folder); };
  test::RunningGame a(dir / "game-a", {(dir / "game-a/charts").string()}, optionsFor(dir / "game-a"));
  test::RunningGame b(dir / "game-b", {}, optionsFor(dir / "game-b"));
  ASSERT_TRUE(a.windowSeen()) << "no window A: " << a.errorText();
  ASSERT_TRUE(b.windowSeen()) << "no window B: " << b.errorText();
  ASSERT_TRUE(a.WaitForShot(test::ShowsMainMenu)) << "no Main Menu A";
  ASSERT_TRUE(b.WaitForShot(test::ShowsMainMenu)) << "no Main Menu B";

  // The click targets, from the screens' own layouts. A step whose effect the backend sees is tried
  // again when the backend did not see it: a game slowed down by a busy machine can miss a key or
  // click that comes and goes within one of its frames.
  const MainMenuLayout menu = LayoutMainMenu(1920.0f, 1080.0f, 2);
  const Rectangle loginRow = AccountLoginRows(1920.0f)[static_cast<size_t>(AccountLoginRow::Login)].rect;
  const Rectangle multiplayer = menu.rows[static_cast<size_t>(MainMenuRow::Multiplayer)].rect;
  const Rectangle start = OnlineLobbyButtons(1920.0f)[static_cast<size_t>(OnlineLobbyButton::Start)].rect;

  // Log in: the account button, Login in its dropdown, Down to the password, the password typed, a
  // click on Login.
  for (const auto& [game, name, password] : {std::tuple{&a, "ana", "pw-a"}, std::tuple{&b, "bo", "pw-b"}}) {
    SCOPED_TRACE(name);
    game->Click(menu.accountButton);
    game->Click(menu.dropdownButtons[0]);
    game->Key("Down");
    game->Type(password);
    ASSERT_TRUE(backend.RetryUntilSeen([game = game, &loginRow] { game->Click(loginRow); },
                                       fmt::format("username={}&password={}", name, password), 1))
        << "no login";
  }

  // Escape back to the Main Menu, Multiplayer, its online row: the host queues first.
  int32_t queued = 0;
  for (const test::RunningGame* game : {&a, &b}) {
    ASSERT_TRUE(backend.RetryUntilSeen(
        [&] {
          game->Key("Escape");
          game->WaitForShot(test::ShowsMainMenu, 10s);
          game->Click(multiplayer);
          game->Key("Return");
        },
        "\"/matches/queue\"", ++queued))
        << "no queue " << queued;
  }
  const test::XwdImage lobby = b.Shot();

  // The host's Enter picks a chart, Enter in Song Select locks it; the guest imports it.
  a.Key("Return");
  EXPECT_TRUE(a.WaitForShot(test::ShowsSongSelect)) << "the host has no Song Select";
  ASSERT_TRUE(backend.RetryUntilSeen([&] { a.Key("Return"); }, "chartPayload=CLANKROW", 1)) << "no chart lock";
  EXPECT_TRUE(test::WaitUntil([&] { return !test::FolderNames(DataOf(dir / "game-b") / "network_maps").empty(); },
                              30s, 100ms))
      << "the guest did not import the chart";

  // Ready: the guest's Enter, the host's Enter; then the host's click on Start, clicked again while
  // no run has finished (a start in play changes nothing).
  ASSERT_TRUE(backend.RetryUntilSeen([&] { b.Key("Return"); }, "\"/matches/ready\"", 1)) << "guest not ready";
  ASSERT_TRUE(backend.RetryUntilSeen([&] { a.Key("Return"); }, "\"/matches/ready\"", 2)) << "host not ready";
  test::RetryUntil([&] { a.Click(start); }, [&] { return HasSummary(dir / "game-a"); }, 3, 20s, 100ms);
  EXPECT_TRUE(backend.WaitForSeen("\"/matches/start\"", 1)) << "no start";
  // Both have played the chart out to Results.
  EXPECT_TRUE(test::WaitUntil([&] { return HasSummary(dir / "game-a") && HasSummary(dir / "game-b"); }, 60s, 100ms));
  EXPECT_EQ(a.Close(), 0) << a.errorText();
  EXPECT_EQ(b.Close(), 0) << b.errorText();

  // The backend saw both players log in, the chart locked by the host, and the start.
  const std::vector<test::LoggedRequest> requests = backend.Requests();
  int32_t logins = 0;
  int32_t starts = 0;
  for (const test::LoggedRequest& request : requests) {
    if (request.path == "/login") ++logins;
    if (request.path == "/matches/start") ++starts;
  }
  EXPECT_EQ(logins, 2);
  EXPECT_EQ(starts, 1);

  // Both games played the host's chart to its end and stored one match summary of it.
  SongDatabase host;
  host.Load(dir / "game-a" / "data");
  ASSERT_EQ(host.songs.size(), 1u);
  const std::string chartId = host.songs.front().id;
  SongDatabase guest;
  guest.Load(dir / "game-b" / "data");
  EXPECT_TRUE(guest.FindSongById(chartId).has_value());
  for (const char* game : {"game-a", "game-b"}) {
    SCOPED_TRACE(game);
    ReplayStore replays;
    replays.Load(dir / game / "data");
    EXPECT_EQ(replays.summaries.size(), 1u);
    EXPECT_EQ(replays.MatchSummaryCountForChart(chartId), 1);
  }
  EXPECT_EQ(lobby.width, 1920);
}

}  // namespace
}  // namespace clankrow
