// The real clankrow executable on a display of its own (a private Xvfb at 1920 x 1080), played with
// xdotool as a player would: Main Menu -> Settings -> Audio / Input -> Rebind Keys, capture a key
// and find its key. line in settings.ini; a pixel read of the selected row's accent bar; then the HUD
// editor, one mouse drag of the Health panel and its offset in the file, written only on release.
//
// Every key is held over several frames (keydown, a pause, keyup): a press and release inside one
// frame is never seen as pressed. The game ends with SIGTERM, the way a desktop closes it.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "support/GameScreens.h"
#include "support/RunningGame.h"
#include "support/Screenshot.h"
#include "support/TempDataDir.h"
#include "support/Waiting.h"

namespace clankrow {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr Color kNeonAccent{239, 74, 80, 255};

class GameWindow : public ::testing::Test {
protected:
  void SetUp() override {
    if (!test::GameToolsAvailable()) GTEST_SKIP() << test::kGameToolsMissing;
    dir_.Write("data/settings.ini", "setupComplete=1\n");
  }

  bool FileHas(const std::string& line) const {
    return test::ReadFileText(dir_ / "data/settings.ini").find("\n" + line + "\n") != std::string::npos;
  }
  bool Eventually(const std::function<bool()>& check) const { return test::WaitUntil(check, 10s, 50ms); }

  test::TempDataDir dir_;
};

TEST_F(GameWindow, RebindAKeyAndDragAHudElement) {
  test::RunningGame game(dir_.path());
  ASSERT_TRUE(game.windowSeen()) << game.errorText();
  // Start-up writes settings.ini back whole before the first frame.
  EXPECT_TRUE(FileHas("judgementVolume=0.35"));
  ASSERT_TRUE(game.WaitForShot(test::ShowsMainMenu)) << "no Main Menu";

  // Main Menu row 5 is Settings; Up from the first category is Audio / Input; its row 8 is
  // Rebind Keys.
  ASSERT_TRUE(test::MenuDownTo(game, 5, test::OnMainMenuRow)) << "no Settings row";
  game.Key("Return");
  game.Key("Up");
  game.Key("Return");
  game.Key("Down", 8);
  // The selected row is (522, 504, 876, 28): its accent bar (530, 510, 5, 16) in Neon's accent.
  test::XwdImage shot;
  game.WaitForShot([](const test::XwdImage& picture) { return test::PixelNear(picture.Pixel(532, 518), kNeonAccent, 3); },
                   10s, &shot);
  ASSERT_FALSE(shot.empty());
  EXPECT_TRUE(test::PixelNear(shot.Pixel(532, 518), kNeonAccent, 3)) << std::hex << shot.Pixel(532, 518);
  EXPECT_LT(shot.Pixel(532, 482) >> 16, 100u);  // the row above has no bar: little red

  // Keybinds: Up wraps to Skip Intro; Enter starts the capture; B binds.
  game.Key("Return");
  game.Key("Up");
  game.Key("Return");
  game.Key("b");
  EXPECT_TRUE(Eventually([this] { return FileHas("key.skip_intro=66"); })) << "the binding is saved at once";

  // Back to the categories, HUD, its HUD Layout Editor row.
  game.Key("Escape", 2);
  game.Key("Up", 2);
  game.Key("Return");
  game.Key("Down", 2);
  game.Key("Return");

  // Health is (798, 124.4, 324, 48) at 1920 x 1080, its bar 9 above its bottom in accentAlt:
  // grabbed at (900, 140), dropped 100 right and 60 down.
  const auto healthBarAt = [](int x, int y) {
    return [x, y](const test::XwdImage& picture) { return test::PixelNear(picture.Pixel(x, y), test::Neon().accentAlt, 3); };
  };
  ASSERT_TRUE(game.WaitForShot(healthBarAt(900, 165))) << "no HUD editor";
  game.MouseMove(900, 140);
  std::this_thread::sleep_for(test::RunningGame::kHold);
  game.MouseDown();
  std::this_thread::sleep_for(test::RunningGame::kHold);
  for (const int x : {930, 960, 990, 1000}) {
    game.MouseMove(x, 200);
    std::this_thread::sleep_for(80ms);
  }
  EXPECT_TRUE(game.WaitForShot(healthBarAt(1000, 225))) << "the panel did not follow the mouse";
  EXPECT_TRUE(FileHas("healthHudOffsetX=0")) << "nothing is written while dragging";
  game.MouseUp();
  EXPECT_TRUE(Eventually([this] { return FileHas("healthHudOffsetX=100") && FileHas("healthHudOffsetY=60"); }))
      << test::ReadFileText(dir_ / "data/settings.ini");

  // SIGTERM closes the game like its window's close button: settings saved, exit code 0.
  EXPECT_EQ(game.Close(), 0) << game.errorText();
  EXPECT_TRUE(FileHas("key.skip_intro=66"));
}

}  // namespace
}  // namespace clankrow
