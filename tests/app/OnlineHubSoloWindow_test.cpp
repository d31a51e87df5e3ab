// The real clankrow executable with the online overlay, logged in to the test backend at the
// backend's own address: in a private mount and network namespace (unshare; a user namespace too
// when the test does not run as root) a hosts file maps online.clankrow.net to 127.0.0.1, a bundle
// holding only the test's certificate is mounted over the system's trust store, and the backend
// listens on port 443. xdotool logs in, F9 opens the overlay, Left twice shows the World Map (the
// backend reports the player, of country "de", and one located player): both dots are drawn in
// the accent colour where the projection puts them. Right goes to Chat: Enter, typed text, Enter
// sends it, and the next chat fetch asks for messages after it, so the client has taken it in.
// Escape closes the overlay and the Main Menu's selection is where it was. Keys are held over
// several frames; every wait is bounded and looks for a file or the backend's log. The sanitizer
// build renders 1920x1080 on the CPU, so the test runs alone (a busy machine slows its frames until
// a press and its release, or a typed letter and the Enter after it, reach one frame together).
#include <gtest/gtest.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <fmt/format.h>

#include "online/OnlineHubOverlay.h"
#include "records/AppSettings.h"
#include "support/BackendNamespace.h"
#include "support/GameUnderXvfb.h"
#include "support/OnlineTestBackend.h"
#include "support/TempDataDir.h"
#include "ui/AccountLoginScreen.h"
#include "ui/MainMenu.h"
#include "ui/MenuWidgets.h"

namespace clankrow {
namespace {

namespace fs = std::filesystem;

constexpr const char* kLocatedPlayer = "user=Geo|1700|1100|online||||-33.9|151.2||4|0";

std::string Script(const fs::path& dir) {
  const MainMenuLayout menu = LayoutMainMenu(1920.0f, 1080.0f, 2);
  const std::vector<UiRect> login = AccountLoginRows(1920.0f);
  const std::string loginRow = test::CentreOf(login[static_cast<size_t>(AccountLoginRow::Login)].rect);
  std::string s = test::NamespaceStart(
      dir, fmt::format("--account ana:pw-a:Ana --country ana=de --online-line '{}'", kLocatedPlayer), 200);
  s += test::kRequestLogSteps;
  s += R"SH(Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3> "$d/display" 2>/dev/null &
xvfb=$!
for i in $(seq 200); do [ -s "$d/display" ] && break; sleep 0.05; done
export DISPLAY=":$(tr -d '\n' < "$d/display")" LP_NUM_THREADS=1 ASAN_OPTIONS=detect_leaks=0
unset ALSA_CONFIG_PATH
(cd "$d/game" && HOME="$d/game" CLANKROW_READY_FILE="$d/ready" exec ')SH" CLANKROW_EXECUTABLE R"SH(' \
  > "$d/out" 2> "$d/err") &
game=$!
for i in $(seq 1200); do [ -e "$d/ready" ] && break; sleep 0.05; done
[ -e "$d/ready" ] || fail 'no first frame'
sleep 0.5
key() { xdotool keydown $1; sleep 0.5; xdotool keyup $1; sleep 0.5; }
click() { xdotool mousemove $1 $2; sleep 0.3; xdotool mousedown 1; sleep 0.5; xdotool mouseup 1; sleep 0.5; }
shot() { xwd -root -silent -out "$d/$1.xwd"; }
# Log in: the account button, Login in its dropdown, Down to the password, typed, a click on Login.
)SH";
  s += fmt::format("click {}\nclick {}\nkey Down\nxdotool type --delay 250 pw-a; sleep 0.5\n",
                   test::CentreOf(menu.accountButton), test::CentreOf(menu.dropdownButtons[0]));
  s += fmt::format("retry 'click {}' 'username=ana&password=pw-a' 1 || fail 'no login'\n", loginRow);
  s += R"SH(sleep 1.5
key Escape
sleep 1
shot before
# F9 opens the overlay (and refreshes every list); Left twice: Friends -> Chat -> World Map.
retry 'key F9' '"/online"' 1 || fail 'no overlay refresh'
key Left
key Left
waitlog '"/online"' 3 || fail 'no map refresh'
sleep 1.5
shot map
# Right to Chat: Enter focuses, the text, Enter sends; the next fetch asks after message 1.
key Right
key Return
xdotool type --delay 250 'hello hub'; sleep 0.5
retry 'key Return' '"/chat/send"' 1 || fail 'no chat send'
waitlog 'since=1' 1 150 || fail 'the sent message was not fetched'
shot chat
key Escape
sleep 1.5
shot after
kill -0 $game 2>/dev/null && touch "$d/alive"
kill -TERM $game
wait $game; echo $? > "$d/exit"
kill $xvfb $backend
wait 2>/dev/null
)SH";
  return s;
}

TEST(OnlineHubGame, OverlayMapChatAndClose) {
  if (const auto why = test::NamespaceUnavailable()) GTEST_SKIP() << *why;
  test::TempDataDir dir;
  ASSERT_TRUE(test::OnlineTestBackend::MakeCertificate(dir.path(), "server", "DNS:online.clankrow.net"));
  dir.Write("game/data/settings.ini", "setupComplete=1\nusername=ana\n");
  dir.Write("run.sh", Script(dir.path()));
  const std::string command = fmt::format("timeout -k 10 200 {} bash '{}' > '{}' 2>&1", test::UnshareCommand(),
                                          (dir / "run.sh").string(), (dir / "script.log").string());
  ASSERT_EQ(std::system(command.c_str()), 0) << test::ReadFileText(dir / "script.log");
  EXPECT_EQ(test::ReadFileText(dir / "failures"), "") << test::ReadFileText(dir / "script.log");
  EXPECT_TRUE(fs::exists(dir / "alive"));  // Escape went to the overlay, not to the Main Menu
  EXPECT_EQ(test::ReadFileText(dir / "exit"), "0\n") << test::ReadFileText(dir / "err");

  // The backend got the typed text.
  std::string sent;
  std::ifstream log(dir / "requests.jsonl");
  for (std::string line; std::getline(log, line);) {
    const auto request = test::detail::ParseLogLine(line);
    if (request && request->path == "/chat/send") sent = request->body;
  }
  EXPECT_NE(sent.find("text=hello%20hub"), std::string::npos) << sent;

  const MenuStyle style = StyleFor(AppSettings{});
  const Rectangle body = LayoutOnlineHub(1920.0f, 1080.0f).body;
  const test::XwdImage map = test::ReadXwd(dir / "map.xwd");
  ASSERT_EQ(map.width, 1920);
  OnlinePlayerSummary located;
  located.name = "Geo";
  located.location = Vector2{151.2f, -33.9f};
  OnlinePlayerSummary german;
  german.name = "Ana";
  german.countryCode = "de";
  for (const OnlinePlayerSummary& player : {located, german}) {
    SCOPED_TRACE(player.name);
    const Vector2 p = ProjectGeoPoint(body, *PlayerMapPoint(player));
    EXPECT_TRUE(test::PixelNear(map.Pixel(static_cast<int>(p.x), static_cast<int>(p.y)), style.accent, 3))
        << std::hex << map.Pixel(static_cast<int>(p.x), static_cast<int>(p.y));
  }

  // The Main Menu's first row keeps its accent bar before and after; the second row has none.
  const MainMenuLayout menu = LayoutMainMenu(1920.0f, 1080.0f, 2);
  const int barX = static_cast<int>(menu.rows[0].rect.x) + 16;
  for (const char* shot : {"before", "after"}) {
    SCOPED_TRACE(shot);
    const test::XwdImage picture = test::ReadXwd(dir / (std::string(shot) + ".xwd"));
    ASSERT_EQ(picture.width, 1920);
    const int first = static_cast<int>(menu.rows[0].rect.y + menu.rows[0].rect.height / 2);
    const int second = static_cast<int>(menu.rows[1].rect.y + menu.rows[1].rect.height / 2);
    EXPECT_TRUE(test::PixelNear(picture.Pixel(barX, first), style.accent, 3)) << std::hex << picture.Pixel(barX, first);
    EXPECT_FALSE(test::PixelNear(picture.Pixel(barX, second), style.accent, 3));
  }
}

}  // namespace
}  // namespace clankrow
