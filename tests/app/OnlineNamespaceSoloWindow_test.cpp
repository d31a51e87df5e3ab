// Two real game processes meet through the real backend address: in a private mount and network
// namespace (unshare; a user namespace too when the test does not run as root) a hosts file maps
// online.clankrow.net to 127.0.0.1, a bundle holding only the test's certificate is mounted over
// the system's trust store, and the test backend listens on port 443. Each game runs on an Xvfb of
// its own; xdotool logs both in with keys and clicks, takes them through Multiplayer into the
// lobby, the host picks the chart (sent to the guest), both ready, the host starts, and the chart
// plays to Results. Both write a match summary of that chart. Nothing of the namespace reaches the
// machine: the mounts and the loopback end with its last process. Bounded by `timeout` throughout.
#include <gtest/gtest.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

#include <fmt/format.h>

#include "records/ReplayStore.h"
#include "records/SongDatabase.h"
#include "support/BackendNamespace.h"
#include "support/GameUnderXvfb.h"
#include "support/OnlineTestBackend.h"
#include "support/TempDataDir.h"
#include "ui/AccountLoginScreen.h"
#include "ui/MainMenu.h"
#include "ui/OnlineLobbyScreen.h"

namespace clankrow {
namespace {

namespace fs = std::filesystem;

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

// The player's steps as shell lines, with the click targets taken from the screens' own layouts.
// A step whose effect the backend sees is tried again when the backend did not see it: a game
// slowed down by a busy machine can miss a key or click that comes and goes within one of its
// frames.
std::string PlayerScript() {
  const MainMenuLayout menu = LayoutMainMenu(1920.0f, 1080.0f, 2);
  const std::vector<UiRect> login = AccountLoginRows(1920.0f);
  const std::string loginRow = test::CentreOf(login[static_cast<size_t>(AccountLoginRow::Login)].rect);
  const std::string multiplayer = test::CentreOf(menu.rows[static_cast<size_t>(MainMenuRow::Multiplayer)].rect);
  const std::string start = test::CentreOf(OnlineLobbyButtons(1920.0f)[static_cast<size_t>(OnlineLobbyButton::Start)].rect);
  std::string s;
  s += "# Log in: the account button, Login in its dropdown, Down to the password, the password typed,\n";
  s += "# a click on Login.\n";
  for (const auto& [game, name, password] : {std::tuple{"A", "ana", "pw-a"}, std::tuple{"B", "bo", "pw-b"}}) {
    s += fmt::format("click ${} {}\nclick ${} {}\n", game, test::CentreOf(menu.accountButton), game,
                     test::CentreOf(menu.dropdownButtons[0]));
    s += fmt::format("key ${} Down\ntyp ${} {}\n", game, game, password);
    s += fmt::format("retry 'click ${} {}' 'username={}&password={}' 1 || fail 'no login {}'\n", game, loginRow, name,
                     password, game);
  }
  s += "sleep 1.5\nshot $A login-A\n";
  s += "# Escape back to the Main Menu, Multiplayer, its online row: the host queues first.\n";
  int32_t queued = 0;
  for (const char* game : {"A", "B"}) {
    s += fmt::format("retry 'key ${0} Escape; click ${0} {1}; key ${0} Return' '\"/matches/queue\"' {2} || "
                     "fail 'no queue {0}'\nsleep 1\n",
                     game, multiplayer, ++queued);
  }
  s += "sleep 1.5\nshot $A lobby-A\nshot $B lobby-B\n";
  s += "# The host's Enter picks a chart, Enter in Song Select locks it; the guest imports it.\n";
  s += "key $A Return\nsleep 2\nretry 'key $A Return' 'chartPayload=CLANKROW' 1 || fail 'no chart lock'\n";
  s += "for i in $(seq 300); do [ -d \"$d/game-b/data/network_maps\" ] && break; sleep 0.1; done\nsleep 1.5\n";
  s += "shot $B chart-B\n";
  s += "# Ready: the guest's Enter, the host's Enter; once the host's poll has seen both, its click on\n";
  s += "# Start, clicked again while no run has finished (a start in play changes nothing).\n";
  s += "retry 'key $B Return' '\"/matches/ready\"' 1 || fail 'guest not ready'\nsleep 1.5\n";
  s += "retry 'key $A Return' '\"/matches/ready\"' 2 || fail 'host not ready'\nsleep 3\n";
  s += fmt::format("for t in 1 2 3; do click $A {}; for i in $(seq 200); do "
                   "[ -s \"$d/game-a/data/match_summaries.tsv\" ] && break 2; sleep 0.1; done; "
                   "echo 'again: start' >> \"$d/retries\"; done\n",
                   start);
  s += "waitlog '\"/matches/start\"' 1 || fail 'no start'\n";
  s += "# Both have played the chart out to Results.\n";
  s += "for i in $(seq 600); do [ -s \"$d/game-a/data/match_summaries.tsv\" ] && "
       "[ -s \"$d/game-b/data/match_summaries.tsv\" ] && break; sleep 0.1; done\n";
  s += "sleep 1\nshot $A results-A\nshot $B results-B\n";
  return s;
}

// Everything inside the namespace: loopback up, the two mounts, the backend on 443, two X servers,
// two games, the player's steps, then every process ended by its own id.
std::string NamespaceScript(const fs::path& dir) {
  std::string s = test::NamespaceStart(
      dir, "--account ana:pw-a:Ana --account bo:pw-b:Bo --payload-hex --first-event-id 4294967301", 240);
  s += test::kRequestLogSteps;
  s += R"SH(getent hosts online.clankrow.net > "$d/resolved"
for g in a b; do
  Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3> "$d/display-$g" 2>/dev/null &
  echo $! > "$d/xvfb-$g"
done
for g in a b; do for i in $(seq 200); do [ -s "$d/display-$g" ] && break; sleep 0.05; done; done
A=":$(tr -d '\n' < "$d/display-a")"
B=":$(tr -d '\n' < "$d/display-b")"
# Two games drawing as fast as they can would starve the other tests that run beside this one:
# one rendering thread each, at a lower priority.
export LP_NUM_THREADS=1 ASAN_OPTIONS=detect_leaks=0
unset ALSA_CONFIG_PATH  # no sound device: no mixing thread that would spin on a null device
(cd "$d/game-a" && HOME="$d/game-a" DISPLAY=$A exec nice -n 10 ')SH" CLANKROW_EXECUTABLE R"SH(' \
  "$d/game-a/charts" > "$d/out-a" 2> "$d/err-a") &
gamea=$!
(cd "$d/game-b" && HOME="$d/game-b" DISPLAY=$B exec nice -n 10 ')SH" CLANKROW_EXECUTABLE R"SH(' \
  > "$d/out-b" 2> "$d/err-b") &
gameb=$!
DISPLAY=$A timeout 60 xdotool search --sync --name '^Clankrow$' >/dev/null 2>&1 || fail 'no window A'
DISPLAY=$B timeout 60 xdotool search --sync --name '^Clankrow$' >/dev/null 2>&1 || fail 'no window B'
sleep 1.5
key() { DISPLAY=$1 xdotool keydown $2; sleep 0.6; DISPLAY=$1 xdotool keyup $2; sleep 0.6; }
click() { DISPLAY=$1 xdotool mousemove $2 $3; sleep 0.3; DISPLAY=$1 xdotool mousedown 1; sleep 0.6;
          DISPLAY=$1 xdotool mouseup 1; sleep 0.6; }
typ() { DISPLAY=$1 xdotool type --delay 250 "$2"; sleep 0.6; }
shot() { xwd -root -display $1 -silent -out "$d/$2.xwd"; }
)SH";
  s += PlayerScript();
  s += R"SH(kill -TERM $gamea $gameb
wait $gamea; echo $? > "$d/exit-a"
wait $gameb; echo $? > "$d/exit-b"
kill $(cat "$d/xvfb-a") $(cat "$d/xvfb-b") $backend
wait 2>/dev/null
)SH";
  return s;
}

TEST(OnlineNamespace, TwoGamesMeetThroughTheBackendAddress) {
  if (const auto why = test::NamespaceUnavailable()) GTEST_SKIP() << *why;
  test::TempDataDir dir;
  ASSERT_TRUE(test::OnlineTestBackend::MakeCertificate(dir.path(), "server", "DNS:online.clankrow.net"));
  dir.Write("game-a/charts/Duel/duel.sm", kChart);
  dir.Write("game-a/data/settings.ini", "setupComplete=1\nusername=ana\n");
  dir.Write("game-b/data/settings.ini", "setupComplete=1\nusername=bo\n");
  dir.Write("run.sh", NamespaceScript(dir.path()));
  const std::string command = fmt::format("timeout -k 10 270 {} bash '{}' > '{}' 2>&1", test::UnshareCommand(),
                                          (dir / "run.sh").string(), (dir / "script.log").string());
  ASSERT_EQ(std::system(command.c_str()), 0) << test::ReadFileText(dir / "script.log");

  EXPECT_EQ(test::ReadFileText(dir / "failures"), "") << test::ReadFileText(dir / "script.log");
  EXPECT_NE(test::ReadFileText(dir / "resolved").find("127.0.0.1"), std::string::npos);
  EXPECT_EQ(test::ReadFileText(dir / "exit-a"), "0\n") << test::ReadFileText(dir / "err-a");
  EXPECT_EQ(test::ReadFileText(dir / "exit-b"), "0\n") << test::ReadFileText(dir / "err-b");

  // The backend saw both players log in, the chart locked by the host, and the start.
  std::vector<test::LoggedRequest> requests;
  std::ifstream log(dir / "requests.jsonl");
  for (std::string line; std::getline(log, line);) {
    if (auto request = test::detail::ParseLogLine(line)) requests.push_back(std::move(*request));
  }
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
  const test::XwdImage lobby = test::ReadXwd(dir / "lobby-B.xwd");
  EXPECT_EQ(lobby.width, 1920);
}

}  // namespace
}  // namespace clankrow
