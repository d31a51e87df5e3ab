// The real game executable on an X server of its own: a first start in an empty folder, the Main
// Menu once setup is complete, keys pressed as a player would, command-line imports, Quit, and a
// start without any display.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/wait.h>

#include "records/AppSettings.h"
#include "records/ProfileStore.h"
#include "records/SongDatabase.h"
#include "support/GameScreens.h"
#include "support/RunningGame.h"
#include "support/Screenshot.h"
#include "support/TempDataDir.h"
#include "ui/MenuWidgets.h"

namespace clankrow {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// `over` at its alpha on an opaque `under`.
Color Over(Color over, Color under) {
  const auto mix = [&](int o, int u) { return static_cast<unsigned char>((o * over.a + u * (255 - over.a) + 127) / 255); };
  return {mix(over.r, under.r), mix(over.g, under.g), mix(over.b, under.b), 255};
}

// Which screen a picture of the 1920x1080 window shows, told by two places where First Setup and
// the Main Menu differ: (680, 410) lies in Setup's scanner panel and in the Main Menu's gap between
// the rows and the setup panel; (300, 600) lies in the Main Menu's Quit row and in Setup's empty
// left column.
enum class Seen { Setup, MainMenu, Other };
Seen ScreenIn(const test::XwdImage& shot) {
  const MenuStyle neon = StyleForTheme(VisualTheme::Neon);
  const Color scanner = Over(WithAlpha(neon.panel, 244), neon.background);
  const uint32_t gap = shot.Pixel(680, 410);
  const uint32_t quitRow = shot.Pixel(300, 600);
  if (test::PixelNear(gap, scanner, 1) && test::PixelNear(quitRow, neon.background, 1)) return Seen::Setup;
  if (test::PixelNear(gap, neon.background, 1) && test::PixelNear(quitRow, neon.panel, 1)) return Seen::MainMenu;
  return Seen::Other;
}

class GameExecutable : public ::testing::Test {
protected:
  void SetUp() override {
    if (!test::GameToolsAvailable()) GTEST_SKIP() << test::kGameToolsMissing;
  }
  fs::path Data() const { return dir_ / "data"; }
  test::TempDataDir dir_;
};

// Waits for a picture of `screen`; the last picture taken either way.
test::XwdImage ShotOf(const test::RunningGame& game, Seen screen) {
  test::XwdImage shot;
  game.WaitForShot([screen](const test::XwdImage& picture) { return ScreenIn(picture) == screen; }, 30s, &shot);
  return shot;
}

TEST_F(GameExecutable, FirstStartShowsSetupAndWritesTheStores) {
  test::RunningGame game(dir_.path());
  ASSERT_TRUE(game.windowSeen()) << game.errorText();
  const test::XwdImage shot = ShotOf(game, Seen::Setup);
  EXPECT_TRUE(game.Alive());
  EXPECT_EQ(game.Close(), 0) << game.errorText();
  ASSERT_FALSE(shot.empty());
  EXPECT_EQ(shot.width, 1920);
  EXPECT_EQ(shot.height, 1080);
  EXPECT_EQ(ScreenIn(shot), Seen::Setup);

  // settings.ini with every key, one profile, the stores' files and folders.
  test::TempDataDir reference;
  ASSERT_TRUE(AppSettings().Save(reference / "settings.ini"));
  std::string expected = test::ReadFileText(reference / "settings.ini");
  EXPECT_EQ(test::ReadFileText(Data() / "settings.ini"), expected);
  ProfileStore profiles;
  profiles.Load(Data(), "x");
  EXPECT_EQ(profiles.profiles.size(), 1u);
  for (const char* file : {"profiles.tsv", "maps.tsv", "scores.tsv"}) EXPECT_TRUE(fs::is_regular_file(Data() / file)) << file;
  for (const char* folder : {"replays", "assets/sfx", "assets/themes"}) EXPECT_TRUE(fs::is_directory(Data() / folder)) << folder;
}

TEST_F(GameExecutable, SetupCompleteStartsInTheMainMenu) {
  dir_.Write("data/settings.ini", "setupComplete=1\n");
  test::RunningGame game(dir_.path());
  ASSERT_TRUE(game.windowSeen()) << game.errorText();
  const test::XwdImage shot = ShotOf(game, Seen::MainMenu);
  EXPECT_EQ(game.Close(), 0);
  EXPECT_EQ(ScreenIn(shot), Seen::MainMenu);
}

TEST_F(GameExecutable, ContinueFromSetupWithTheKeyboard) {
  // Down twice to "Continue", Enter: the Main Menu, and setup is stored as complete.
  test::RunningGame game(dir_.path());
  ASSERT_TRUE(game.windowSeen()) << game.errorText();
  ShotOf(game, Seen::Setup);
  game.Key("Down", 2);
  game.Key("Return");
  const test::XwdImage shot = ShotOf(game, Seen::MainMenu);
  EXPECT_EQ(game.Close(), 0);
  EXPECT_EQ(ScreenIn(shot), Seen::MainMenu);
  AppSettings saved;
  ASSERT_TRUE(saved.Load(Data() / "settings.ini"));
  EXPECT_TRUE(saved.setupComplete);
}

TEST_F(GameExecutable, EscapeNeverClosesQuitDoes) {
  dir_.Write("data/settings.ini", "setupComplete=1\n");
  {
    // Escape on the Main Menu does nothing; Up selects Quit, Enter ends the game by itself.
    test::RunningGame game(dir_.path());
    ASSERT_TRUE(game.windowSeen()) << game.errorText();
    ShotOf(game, Seen::MainMenu);
    game.Key("Escape");
    ASSERT_TRUE(game.KeyUntilShows("Up", [](const test::XwdImage& shot) { return test::OnMainMenuRow(shot, 6); }))
        << "no Quit row";
    game.Key("Return");
    EXPECT_EQ(game.WaitForExit(), 0) << game.errorText();
    EXPECT_TRUE(fs::is_regular_file(Data() / "maps.tsv"));  // shutdown saved the library
  }

  test::TempDataDir other;
  other.Write("data/settings.ini", "setupComplete=1\n");
  test::RunningGame escaped(other.path());
  ShotOf(escaped, Seen::MainMenu);
  escaped.Key("Escape", 2);
  EXPECT_TRUE(escaped.Alive());
  EXPECT_EQ(ScreenIn(escaped.Shot()), Seen::MainMenu);
}

TEST_F(GameExecutable, CommandLineChartsAreImported) {
  const fs::path alpha = dir_.CopyFixture("records-library/Alpha/alpha.sm", "in/alpha.sm");
  dir_.CopyFixture("records-library/Gamma/gamma-easy.osu", "in/gamma/gamma-easy.osu");
  // The game closes itself after 20 frames.
  test::RunningGame game(dir_.path(), {alpha.string(), (dir_ / "in/gamma").string()},
                         {.environment = {"CLANKROW_EXIT_AFTER_FRAMES=20"}});
  ASSERT_TRUE(game.windowSeen()) << game.errorText();
  EXPECT_EQ(game.WaitForExit(), 0);
  SongDatabase library;
  library.Load(Data());
  SongDatabase expected;
  test::TempDataDir other;
  expected.Load(other.path());
  expected.ImportPath(alpha);
  expected.ImportPath(dir_ / "in/gamma");
  EXPECT_EQ(library.songs.size(), expected.songs.size());
  EXPECT_GE(library.songs.size(), 2u);
}

TEST(GameWithoutDisplay, SaysSoAndFails) {
  test::TempDataDir dir;
  const std::string command = "cd '" + dir.path().string() +
                              "' && env -u DISPLAY -u WAYLAND_DISPLAY ASAN_OPTIONS=detect_leaks=0 '" CLANKROW_EXECUTABLE
                              "' 2>err.txt >/dev/null";
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_NE(WEXITSTATUS(status), 0);
  EXPECT_NE(test::ReadFileText(dir / "err.txt").find("Clankrow could not open its window"), std::string::npos)
      << test::ReadFileText(dir / "err.txt");
  EXPECT_FALSE(fs::exists(dir / "data"));  // nothing was started
}

}  // namespace
}  // namespace clankrow
