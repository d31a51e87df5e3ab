// Two real game processes meet through the real backend address (support/BackendNamespace.h: a
// private namespace where online.clankrow.net is 127.0.0.1, its certificate the only one trusted,
// the backend on port 443). Each game runs on an Xvfb of its own; xdotool logs both in with keys
// and clicks, takes them through Multiplayer into the lobby, the host picks the chart (sent to the
// guest), both ready, the host starts, and the chart plays to Results. Both write a match summary
// of that chart. In a second test both players press through the round while the guest's clock
// runs ahead of the host's, and both games store the same summary and one win between them.
// Every wait is bounded and looks for a picture, a file or the backend's log.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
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

// One measure of intro, then a chord of all four lanes every beat for four measures (the round
// lasts at most about 12 s; a board whose player misses its chords runs out of health sooner).
constexpr const char* kChordChart = R"(#TITLE:Namespace Chords;
#ARTIST:Loopback;
#OFFSET:0;
#BPMS:0=120;
#NOTES:
     dance-single:
     :
     Hard:
     5:
     0,0,0,0,0:
0000
0000
0000
0000
,
1111
1111
1111
1111
,
1111
1111
1111
1111
,
1111
1111
1111
1111
,
1111
1111
1111
1111
;
)";

// The data of one player's game.
fs::path DataOf(const fs::path& game) { return game / "data"; }
bool HasSummary(const fs::path& game) {
  std::error_code ec;
  return fs::file_size(DataOf(game) / "match_summaries.tsv", ec) > 0 && !ec;
}

// The host (ana, game-a, holding `chart`) and the guest (bo, game-b) in one online match through
// the backend at its real address (started with `backendOptions` besides the accounts): both
// logged in, queued, the host's chart locked and taken in by the guest, both ready.
class OnlineDuel {
 public:
  explicit OnlineDuel(const char* chart, const std::vector<std::string>& backendOptions = {}) {
    if (!test::OnlineTestBackend::MakeCertificate(dir.path(), "server", "DNS:online.clankrow.net")) {
      failure = "no certificate";
      return;
    }
    dir.Write("game-a/charts/Duel/duel.sm", chart);
    dir.Write("game-a/data/settings.ini", "setupComplete=1\nusername=ana\n");
    dir.Write("game-b/data/settings.ini", "setupComplete=1\nusername=bo\n");
    std::vector<std::string> options = {"--account",  "ana:pw-a:Ana",     "--account",  "bo:pw-b:Bo",
                                        "--payload-hex", "--first-event-id", "4294967301"};
    options.insert(options.end(), backendOptions.begin(), backendOptions.end());
    backend = std::make_unique<test::BackendNamespace>(dir.path(), options, 240);
  }

  fs::path Game(const char* name) const { return dir / name; }
  bool HasSummaries() const { return HasSummary(Game("game-a")) && HasSummary(Game("game-b")); }

  // Starts both games and takes them to the lobby, both ready with the host's chart: an empty
  // text, else what failed.
  std::string MeetInTheReadyLobby() {
    if (!failure.empty()) return failure;
    if (!backend->started()) return "no backend: " + backend->error();
    if (backend->resolved().find("127.0.0.1") == std::string::npos) return "the backend's name is not loopback";
    // No test runs beside this one (it is a solo window test), so the games run at the priority of
    // everything else on the machine: at a lower one, a machine kept busy by other work starves
    // their frames until they miss the keys and clicks below.
    const std::vector<std::string> hostArgs = {(Game("game-a") / "charts").string()};
    a = std::make_unique<test::RunningGame>(Game("game-a"), hostArgs, backend->GameOptionsFor(Game("game-a")));
    b = std::make_unique<test::RunningGame>(Game("game-b"), std::vector<std::string>{},
                                            backend->GameOptionsFor(Game("game-b")));
    if (!a->windowSeen()) return "no window A: " + a->errorText();
    if (!b->windowSeen()) return "no window B: " + b->errorText();
    if (!a->WaitForShot(test::ShowsMainMenu)) return "no Main Menu A";
    if (!b->WaitForShot(test::ShowsMainMenu)) return "no Main Menu B";

    // The click targets, from the screens' own layouts. A step whose effect the backend sees is
    // tried again when the backend did not see it: a game slowed down by a busy machine can miss a
    // key or click that comes and goes within one of its frames.
    const MainMenuLayout menu = LayoutMainMenu(1920.0f, 1080.0f, 2);
    const Rectangle loginRow = AccountLoginRows(1920.0f)[static_cast<size_t>(AccountLoginRow::Login)].rect;
    const Rectangle multiplayer = menu.rows[static_cast<size_t>(MainMenuRow::Multiplayer)].rect;

    // Log in: the account button, Login in its dropdown, Down to the password, the password typed,
    // a click on Login.
    for (const auto& [game, name, password] :
         {std::tuple{a.get(), "ana", "pw-a"}, std::tuple{b.get(), "bo", "pw-b"}}) {
      game->Click(menu.accountButton);
      game->Click(menu.dropdownButtons[0]);
      game->Key("Down");
      game->Type(password);
      if (!backend->RetryUntilSeen([game = game, &loginRow] { game->Click(loginRow); },
                                   fmt::format("username={}&password={}", name, password), 1)) {
        return fmt::format("no login of {}", name);
      }
    }

    // Escape back to the Main Menu, Multiplayer, its online row: the host queues first.
    int32_t queued = 0;
    for (const test::RunningGame* game : {a.get(), b.get()}) {
      if (!backend->RetryUntilSeen(
              [&] {
                game->Key("Escape");
                game->WaitForShot(test::ShowsMainMenu, 10s);
                game->Click(multiplayer);
                game->Key("Return");
              },
              "\"/matches/queue\"", ++queued)) {
        return fmt::format("no queue {}", queued);
      }
    }
    lobby = b->Shot();

    // The host's Enter picks a chart, Enter in Song Select locks it; the guest imports it.
    a->Key("Return");
    if (!a->WaitForShot(test::ShowsSongSelect)) return "the host has no Song Select";
    if (!backend->RetryUntilSeen([&] { a->Key("Return"); }, "chartPayload=CLANKROW", 1)) return "no chart lock";
    if (!test::WaitUntil([&] { return !test::FolderNames(DataOf(Game("game-b")) / "network_maps").empty(); }, 30s,
                         100ms)) {
      return "the guest did not import the chart";
    }

    // Ready: the guest's Enter, the host's Enter.
    if (!backend->RetryUntilSeen([&] { b->Key("Return"); }, "\"/matches/ready\"", 1)) return "guest not ready";
    if (!backend->RetryUntilSeen([&] { a->Key("Return"); }, "\"/matches/ready\"", 2)) return "host not ready";
    return {};
  }

  // The host's click on Start, clicked again while the backend has not seen the start (a click that
  // a slow frame missed); true once it has.
  bool HostStarts() const {
    const Rectangle start = OnlineLobbyButtons(1920.0f)[static_cast<size_t>(OnlineLobbyButton::Start)].rect;
    test::RetryUntil([&] { a->Click(start); }, [&] { return backend->Seen("\"/matches/start\"") >= 1; }, 3, 20s,
                     100ms);
    return backend->WaitForSeen("\"/matches/start\"", 1);
  }

  // The one match summary a game stored, if it stored exactly one.
  std::optional<MatchSummaryRecord> SummaryOf(const char* game) const {
    ReplayStore replays;
    replays.Load(DataOf(Game(game)));
    if (replays.summaries.size() != 1) return std::nullopt;
    return replays.summaries.front();
  }

  test::TempDataDir dir;
  std::string failure;
  std::unique_ptr<test::BackendNamespace> backend;
  std::unique_ptr<test::RunningGame> a;  // the host
  std::unique_ptr<test::RunningGame> b;  // the guest
  test::XwdImage lobby;                  // the guest's screen once both had queued
};

TEST(OnlineNamespace, TwoGamesMeetThroughTheBackendAddress) {
  if (const auto why = test::NamespaceUnavailable()) GTEST_SKIP() << *why;
  test::Watchdog watchdog(280s);
  OnlineDuel duel(kChart);
  const std::string failure = duel.MeetInTheReadyLobby();
  ASSERT_EQ(failure, "");
  EXPECT_TRUE(duel.HostStarts()) << "no start";
  // Both have played the chart out to Results.
  EXPECT_TRUE(test::WaitUntil([&] { return duel.HasSummaries(); }, 60s, 100ms));
  EXPECT_EQ(duel.a->Close(), 0) << duel.a->errorText();
  EXPECT_EQ(duel.b->Close(), 0) << duel.b->errorText();

  // The backend saw both players log in, the chart locked by the host, and the start.
  const std::vector<test::LoggedRequest> requests = duel.backend->Requests();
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
  host.Load(DataOf(duel.Game("game-a")));
  ASSERT_EQ(host.songs.size(), 1u);
  const std::string chartId = host.songs.front().id;
  SongDatabase guest;
  guest.Load(DataOf(duel.Game("game-b")));
  EXPECT_TRUE(guest.FindSongById(chartId).has_value());
  for (const char* game : {"game-a", "game-b"}) {
    SCOPED_TRACE(game);
    ReplayStore replays;
    replays.Load(DataOf(duel.Game(game)));
    EXPECT_EQ(replays.summaries.size(), 1u);
    EXPECT_EQ(replays.MatchSummaryCountForChart(chartId), 1);
  }
  EXPECT_EQ(duel.lobby.width, 1920);
}

// Both players press all four lanes twice a second through the round, the host with the arrows (P1)
// and the guest with the P2 keys J K I L. The host's start answer comes late, so the guest's lobby
// poll begins the round first and the guest's clock runs ahead of the host's: each of the host's
// presses reaches the guest when its note lies behind the guest's clock (a relay and that lead
// later). Each key is held, and let go, for a quarter of a second: a game at 5 frames a second still
// sees every press. Both games still store one summary, the same in every column, and exactly one
// of them sends a win.
TEST(OnlineNamespace, BothPlayersPressingStoreOneResultThoughTheGuestsClockRunsAhead) {
  if (const auto why = test::NamespaceUnavailable()) GTEST_SKIP() << *why;
  test::Watchdog watchdog(280s);
  OnlineDuel duel(kChordChart, {"--delay", R"({"path": "/matches/start", "user": "Ana", "seconds": 0.7, "times": 1})"});
  const std::string failure = duel.MeetInTheReadyLobby();
  ASSERT_EQ(failure, "");
  ASSERT_TRUE(duel.HostStarts()) << "no start";
  const std::vector<std::string> hostLanes = {"Left", "Down", "Up", "Right"};
  const std::vector<std::string> guestLanes = {"j", "k", "i", "l"};
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (!duel.HasSummaries() && std::chrono::steady_clock::now() < deadline) {
    for (size_t lane = 0; lane < 4; ++lane) {
      duel.a->KeyDown(hostLanes[lane]);
      duel.b->KeyDown(guestLanes[lane]);
    }
    std::this_thread::sleep_for(250ms);
    for (size_t lane = 0; lane < 4; ++lane) {
      duel.a->KeyUp(hostLanes[lane]);
      duel.b->KeyUp(guestLanes[lane]);
    }
    std::this_thread::sleep_for(250ms);
  }
  EXPECT_TRUE(test::WaitUntil([&] { return duel.HasSummaries(); }, 60s, 100ms));
  // The finishes go out once each side's last report has reached the backend.
  EXPECT_TRUE(duel.backend->WaitForSeen("\"/matches/finish\"", 2));
  EXPECT_EQ(duel.a->Close(), 0) << duel.a->errorText();
  EXPECT_EQ(duel.b->Close(), 0) << duel.b->errorText();

  const std::optional<MatchSummaryRecord> host = duel.SummaryOf("game-a");
  const std::optional<MatchSummaryRecord> guest = duel.SummaryOf("game-b");
  ASSERT_TRUE(host && guest);
  // Both played: each game's replay of the round holds its player's presses. (Where they landed
  // against the chords depends on the phase of the keys and on how often a busy machine lets each
  // game see them.)
  for (const char* game : {"game-a", "game-b"}) {
    ReplayStore replays;
    replays.Load(DataOf(duel.Game(game)));
    ASSERT_EQ(replays.replays.size(), 1u) << game;
    EXPECT_GT(replays.replays.front().inputCount, 0) << game << " pressed nothing the round took";
  }
  int32_t wins = 0;
  int32_t losses = 0;
  for (const test::LoggedRequest& request : duel.backend->Requests()) {
    if (request.path != "/matches/finish") continue;
    (request.body.find("result=win") != std::string::npos ? wins : losses) += 1;
  }
  // Both count the round alike, every column of it ("player" is the host's board in both), and
  // exactly one of them sends a win.
  MatchSummaryRecord guestColumns = *guest;
  guestColumns.id = host->id;
  guestColumns.timestamp = host->timestamp;
  EXPECT_EQ(guestColumns, *host);
  EXPECT_EQ(wins, 1);
  EXPECT_EQ(losses, 1);
}

}  // namespace
}  // namespace clankrow
