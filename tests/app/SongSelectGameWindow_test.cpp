// The real game executable on an X server of its own, with a small chart library given on the
// command line: Song Select is reached from the Main Menu, its mods panel saves a step at once, and
// a song picked with the keys starts a run (the scene leaves Song Select for Playing).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "records/AppSettings.h"
#include "support/GameScreens.h"
#include "support/RunningGame.h"
#include "support/Screenshot.h"
#include "support/TempDataDir.h"
#include "ui/MenuWidgets.h"
#include "ui/SongMods.h"
#include "ui/SongSelectScreen.h"

namespace clankrow {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::ShowsSongSelect;  // the first row (Another Tune, meter 5) selected

class SongSelectGame : public ::testing::Test {
protected:
  void SetUp() override {
    if (!test::GameToolsAvailable()) GTEST_SKIP() << test::kGameToolsMissing;
    for (const char* file : {"Duo/duo.sm", "Duo/duo.osu", "Case/upper.sm", "Case/lower.sm", "Other/other.sm"}) {
      dir_.CopyFixture(fs::path("browser-library") / file, fs::path("charts") / file);
    }
    dir_.Write("data/settings.ini", "setupComplete=1\n");
  }

  // Main Menu -> Song Select (the first frame there ignores Enter).
  void ToSongSelect(const test::RunningGame& game) {
    ASSERT_TRUE(game.windowSeen()) << game.errorText();
    ASSERT_TRUE(game.WaitForShot(test::ShowsMainMenu)) << "no Main Menu";
    ASSERT_TRUE(game.KeyUntilShows("Return", ShowsSongSelect)) << "no Song Select";
  }
  std::vector<std::string> Charts() const { return {(dir_ / "charts").string()}; }

  test::TempDataDir dir_;
};

TEST_F(SongSelectGame, ModsStepIsSavedAtOnce) {
  test::RunningGame game(dir_.path(), Charts());
  ToSongSelect(game);
  if (HasFatalFailure()) return;
  game.Key("m");
  game.Key("Right");
  // The focused first cell (Playback Rate) has its accent bar.
  const SongSelectLayout layout = MakeSongSelectLayout(1920, 1080);
  const Rectangle cell = SongModCellRects(layout.detail).front().rect;
  const auto cellFocused = [&cell](const test::XwdImage& shot) {
    return test::PixelNear(shot.Pixel(static_cast<int>(cell.x + 7), static_cast<int>(cell.y + 16)), test::Neon().accent);
  };
  test::XwdImage shot;
  game.WaitForShot(cellFocused, 10s, &shot);
  EXPECT_TRUE(game.Alive());
  EXPECT_EQ(game.Close(), 0) << game.errorText();
  ASSERT_FALSE(shot.empty());
  EXPECT_TRUE(ShowsSongSelect(shot));
  EXPECT_TRUE(cellFocused(shot));
  AppSettings saved;
  ASSERT_TRUE(saved.Load(dir_ / "data/settings.ini"));
  EXPECT_FLOAT_EQ(saved.playbackRate, 1.05f);
}

TEST_F(SongSelectGame, PickingASongStartsARun) {
  {
    // Two rows down, play.
    test::RunningGame game(dir_.path(), Charts());
    ToSongSelect(game);
    if (HasFatalFailure()) return;
    game.Key("Down", 2);
    game.Key("Return");
    const test::XwdImage shot = game.Shot();
    EXPECT_TRUE(game.Alive());
    EXPECT_EQ(game.Close(), 0) << game.errorText();
    ASSERT_FALSE(shot.empty());
    EXPECT_FALSE(ShowsSongSelect(shot));
    // Not the Main Menu either.
    EXPECT_FALSE(test::ShowsMainMenu(shot));
  }

  // Without a chart file to read, the same keys stay in Song Select with the loader's message.
  fs::remove(dir_ / "charts/Duo/duo.sm");
  fs::remove(dir_ / "charts/Case/upper.sm");
  fs::remove(dir_ / "charts/Case/lower.sm");
  fs::remove(dir_ / "charts/Duo/duo.osu");
  fs::remove(dir_ / "charts/Other/other.sm");
  fs::remove_all(dir_ / ".run");
  test::RunningGame failed(dir_.path(), Charts());
  ToSongSelect(failed);
  if (HasFatalFailure()) return;
  failed.Key("Return");
  const test::XwdImage shot = failed.Shot();
  ASSERT_FALSE(shot.empty()) << failed.errorText();
  EXPECT_TRUE(ShowsSongSelect(shot));
}

}  // namespace
}  // namespace clankrow
