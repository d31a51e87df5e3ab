// The real clankrow executable with the online overlay, logged in to the test backend at the
// backend's own address (support/BackendNamespace.h: a private namespace where online.clankrow.net
// is 127.0.0.1, its certificate the only one trusted, the backend on port 443). xdotool logs in,
// F9 opens the overlay, Left twice shows the World Map (the backend reports the player, of country
// "de", and one located player): both dots are drawn in the accent colour where the projection
// puts them. Right goes to Chat: Enter, typed text, Enter sends it, and the next chat fetch asks
// for messages after it, so the client has taken it in. Escape closes the overlay and the Main
// Menu's selection is where it was. Keys are held over several frames; every wait is bounded and
// looks for a picture or the backend's log. The sanitizer build renders 1920x1080 on the CPU, so
// the test runs alone (a busy machine slows its frames until a press and its release, or a typed
// letter and the Enter after it, reach one frame together).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "online/OnlineHubOverlay.h"
#include "records/AppSettings.h"
#include "support/BackendNamespace.h"
#include "support/OnlineTestBackend.h"
#include "support/RunningGame.h"
#include "support/Screenshot.h"
#include "support/TempDataDir.h"
#include "support/Waiting.h"
#include "ui/AccountLoginScreen.h"
#include "ui/MainMenu.h"
#include "ui/MenuWidgets.h"

namespace clankrow {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kLocatedPlayer = "user=Geo|1700|1100|online||||-33.9|151.2||4|0";

TEST(OnlineHubGame, OverlayMapChatAndClose) {
  if (const auto why = test::NamespaceUnavailable()) GTEST_SKIP() << *why;
  test::Watchdog watchdog(240s);
  test::TempDataDir dir;
  ASSERT_TRUE(test::OnlineTestBackend::MakeCertificate(dir.path(), "server", "DNS:online.clankrow.net"));
  dir.Write("game/data/settings.ini", "setupComplete=1\nusername=ana\n");
  test::BackendNamespace backend(dir.path(), {"--account", "ana:pw-a:Ana", "--country", "ana=de", "--online-line", kLocatedPlayer},
                                 200);
  ASSERT_TRUE(backend.started()) << backend.error();
  const MenuStyle style = StyleFor(AppSettings{});
  const MainMenuLayout menu = LayoutMainMenu(1920.0f, 1080.0f, 2);
  const int barX = static_cast<int>(menu.rows[0].rect.x) + 16;
  const auto rowMiddle = [&menu](size_t row) {
    return static_cast<int>(menu.rows[row].rect.y + menu.rows[row].rect.height / 2);
  };
  // The Main Menu's first row has its accent bar; the second row has none.
  const auto firstRowSelected = [&](const test::XwdImage& picture) {
    return test::PixelNear(picture.Pixel(barX, rowMiddle(0)), style.accent, 3) &&
           !test::PixelNear(picture.Pixel(barX, rowMiddle(1)), style.accent, 3);
  };

  test::RunningGame game(dir / "game", {}, backend.GameOptionsFor(dir / "game"));
  ASSERT_TRUE(game.ready()) << "no first frame, exit " << game.exitCode().value_or(-1) << ": " << game.errorText();
  ASSERT_TRUE(game.WaitForShot(firstRowSelected)) << "no Main Menu";

  // Log in: the account button, Login in its dropdown, Down to the password, typed, a click on Login.
  game.Click(menu.accountButton);
  game.Click(menu.dropdownButtons[0]);
  game.Key("Down");
  game.Type("pw-a");
  const Rectangle loginRow = AccountLoginRows(1920.0f)[static_cast<size_t>(AccountLoginRow::Login)].rect;
  ASSERT_TRUE(backend.RetryUntilSeen([&] { game.Click(loginRow); }, "username=ana&password=pw-a", 1)) << "no login";
  game.Key("Escape");
  test::XwdImage before;
  EXPECT_TRUE(game.WaitForShot(firstRowSelected, 30s, &before)) << "no Main Menu after the login";

  // F9 opens the overlay (and refreshes every list); Left twice: Friends -> Chat -> World Map.
  ASSERT_TRUE(backend.RetryUntilSeen([&] { game.Key("F9"); }, "\"/online\"", 1)) << "no overlay refresh";
  game.Key("Left", 2);
  ASSERT_TRUE(backend.WaitForSeen("\"/online\"", 3)) << "no map refresh";
  const Rectangle body = LayoutOnlineHub(1920.0f, 1080.0f).body;
  OnlinePlayerSummary located;
  located.name = "Geo";
  located.location = Vector2{151.2f, -33.9f};
  OnlinePlayerSummary german;
  german.name = "Ana";
  german.countryCode = "de";
  const std::vector<OnlinePlayerSummary> players = {located, german};
  const auto dotAt = [&](const test::XwdImage& picture, const OnlinePlayerSummary& player) {
    const Vector2 p = ProjectGeoPoint(body, *PlayerMapPoint(player));
    return picture.Pixel(static_cast<int>(p.x), static_cast<int>(p.y));
  };
  test::XwdImage map;
  game.WaitForShot(
      [&](const test::XwdImage& picture) {
        for (const OnlinePlayerSummary& player : players) {
          if (!test::PixelNear(dotAt(picture, player), style.accent, 3)) return false;
        }
        return true;
      },
      30s, &map);

  // Right to Chat: Enter focuses, the text, Enter sends; the next fetch asks after message 1.
  game.Key("Right");
  game.Key("Return");
  game.Type("hello hub");
  ASSERT_TRUE(backend.RetryUntilSeen([&] { game.Key("Return"); }, "\"/chat/send\"", 1)) << "no chat send";
  ASSERT_TRUE(backend.WaitForSeen("since=1", 1, 15s)) << "the sent message was not fetched";
  game.Key("Escape");
  test::XwdImage after;
  game.WaitForShot(firstRowSelected, 30s, &after);
  EXPECT_TRUE(game.Alive());  // Escape went to the overlay, not to the Main Menu
  EXPECT_EQ(game.Close(), 0) << game.errorText();

  // The backend got the typed text.
  std::string sent;
  for (const test::LoggedRequest& request : backend.Requests()) {
    if (request.path == "/chat/send") sent = request.body;
  }
  EXPECT_NE(sent.find("text=hello%20hub"), std::string::npos) << sent;

  ASSERT_EQ(map.width, 1920);
  for (const OnlinePlayerSummary& player : players) {
    SCOPED_TRACE(player.name);
    EXPECT_TRUE(test::PixelNear(dotAt(map, player), style.accent, 3)) << std::hex << dotAt(map, player);
  }

  // The Main Menu's first row keeps its accent bar before and after; the second row has none.
  for (const auto& [name, picture] : {std::pair{"before", &before}, std::pair{"after", &after}}) {
    SCOPED_TRACE(name);
    ASSERT_EQ(picture->width, 1920);
    EXPECT_TRUE(test::PixelNear(picture->Pixel(barX, rowMiddle(0)), style.accent, 3))
        << std::hex << picture->Pixel(barX, rowMiddle(0));
    EXPECT_FALSE(test::PixelNear(picture->Pixel(barX, rowMiddle(1)), style.accent, 3));
  }
}

}  // namespace
}  // namespace clankrow
