// The real game's window closed the way a window manager's close button closes it: a
// WM_DELETE_WINDOW request sent to the window (RunningGame::SendWindowClose). Every close ends
// the game, as SIGTERM does: the window goes, the settings are saved, the exit status is 0, in every
// scene the player can close it from and in whatever part of its frame the request comes.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "online/OnlineHubOverlay.h"
#include "support/GameScreens.h"
#include "support/RunningGame.h"
#include "support/TempDataDir.h"
#include "ui/MenuWidgets.h"

namespace clankrow {
namespace {

using namespace std::chrono_literals;

// First Setup: its scanner panel at (680, 410), where the Main Menu shows the background.
bool ShowsSetup(const test::XwdImage& shot) {
  const MenuStyle neon = StyleForTheme(VisualTheme::Neon);
  return !test::PixelNear(shot.Pixel(680, 410), neon.background, 1) &&
         test::PixelNear(shot.Pixel(300, 600), neon.background, 1);
}

// The online overlay: its panel's left edge, outlined in the theme's blue, where a run shows the dark
// background.
bool ShowsOverlay(const test::XwdImage& shot) {
  const Rectangle panel = LayoutOnlineHub(1920.0f, 1080.0f).panel;
  const uint32_t edge = shot.Pixel(static_cast<int>(panel.x), static_cast<int>(panel.y + panel.height / 2.0f));
  const auto channel = [edge](int shift) { return static_cast<int>((edge >> shift) & 0xFF); };
  return channel(0) > 120 && channel(0) > channel(16) + 80;
}

bool LeftSongSelect(const test::XwdImage& shot) { return !test::ShowsSongSelect(shot); }

class CloseRequest : public ::testing::Test {
protected:
  void SetUp() override {
    if (!test::GameToolsAvailable()) GTEST_SKIP() << test::kGameToolsMissing;
  }
};

TEST_F(CloseRequest, EveryCloseOfTheWindowEndsTheGame) {
  // How each scene is reached from the game's start (false: it was not).
  using Reach = std::function<bool(const test::RunningGame&)>;
  const Reach mainMenu = [](const test::RunningGame& game) { return game.WaitForShot(test::ShowsMainMenu); };
  // The Run Song's round lasts 8 s from its start: a close within a few seconds of it is mid-run.
  const Reach run = [mainMenu](const test::RunningGame& game) {
    return mainMenu(game) && game.KeyUntilShows("Return", test::ShowsSongSelect) &&
           game.KeyUntilShows("Return", LeftSongSelect);
  };
  struct Row {
    const char* name;
    bool setupDone;
    Reach reach;
  };
  const Row rows[] = {
      {"First Setup", false, [](const test::RunningGame& game) { return game.WaitForShot(ShowsSetup); }},
      {"Main Menu", true, mainMenu},
      {"a solo run", true, run},
      // A run of the player's own stands still behind the overlay, so this close is mid-run too.
      {"behind the online overlay", true,
       [run](const test::RunningGame& game) { return run(game) && game.KeyUntilShows("F9", ShowsOverlay); }},
  };
  // Each close comes this long after the scene showed, one more step later than the close before:
  // together they span more than a frame of the sanitizer build, at any moment of its frame.
  constexpr auto kFirstClose = 120ms;
  constexpr auto kStep = 17ms;
  constexpr int kClosesPerScene = 3;
  for (const Row& row : rows) {
    for (int close = 0; close < kClosesPerScene; ++close) {
      SCOPED_TRACE(std::string(row.name) + ", close " + std::to_string(close + 1));
      test::TempDataDir dir;
      dir.CopyFixture("run-library/Run/run.sm", "charts/Run/run.sm");
      if (row.setupDone) dir.Write("data/settings.ini", "setupComplete=1\n");
      test::RunningGame game(dir.path(), {(dir / "charts").string()});
      ASSERT_TRUE(game.ready()) << game.errorText();
      ASSERT_TRUE(row.reach(game)) << "the scene never showed";
      std::this_thread::sleep_for(kFirstClose + close * kStep);
      ASSERT_TRUE(game.SendWindowClose());
      // 0: the game ended by its own shutdown (a crash or a kill would say so).
      EXPECT_EQ(game.WaitForExit(30s), std::optional<int>(0)) << "the close was not acted on\n" << game.errorText();
    }
  }
}

}  // namespace
}  // namespace clankrow
