// The real game executable on an X server of its own, with a small chart library given on the
// command line: Song Select is reached from the Main Menu, its mods panel saves a step at once, and
// a song picked with the keys starts a run (the scene leaves Song Select for Playing).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "records/AppSettings.h"
#include "support/GameUnderXvfb.h"
#include "support/TempDataDir.h"
#include "ui/MenuWidgets.h"
#include "ui/SongMods.h"
#include "ui/SongSelectScreen.h"

namespace clankrow {
namespace {

namespace fs = std::filesystem;

class SongSelectGame : public ::testing::Test {
protected:
  void SetUp() override {
    if (std::system("command -v Xvfb >/dev/null && command -v xdotool >/dev/null && command -v xwd >/dev/null") != 0) {
      GTEST_SKIP() << "Xvfb, xdotool and xwd are needed (scripts/setup.sh installs them)";
    }
    for (const char* file : {"Duo/duo.sm", "Duo/duo.osu", "Case/upper.sm", "Case/lower.sm", "Other/other.sm"}) {
      dir_.CopyFixture(fs::path("browser-library") / file, fs::path("charts") / file);
    }
    dir_.Write("data/settings.ini", "setupComplete=1\n");
  }

  test::GameRun Run(std::vector<std::string> keys) {
    return test::RunGameUnderXvfb(dir_.path(), {.args = {(dir_ / "charts").string()}, .keys = std::move(keys)});
  }

  // Song Select at 1920x1080 shows the first row (Another Tune, meter 5) selected with a stripe in
  // accentAlt, and the mods panel's first cell.
  static bool ShowsSongSelect(const test::XwdImage& shot) {
    const MenuStyle neon = StyleForTheme(VisualTheme::Neon);
    const SongSelectLayout layout = MakeSongSelectLayout(1920, 1080);
    const Rectangle row = SongListRowRects(layout, 0, 4).front().rect;
    return test::PixelNear(shot.Pixel(static_cast<int>(row.x + 3), static_cast<int>(row.y + 28)), neon.accentAlt);
  }

  test::TempDataDir dir_;
};

TEST_F(SongSelectGame, ModsStepIsSavedAtOnce) {
  const test::GameRun run = Run({"Return", "m", "Right"});
  ASSERT_TRUE(run.windowSeen) << run.errorText;
  EXPECT_TRUE(run.aliveBeforeClose);
  EXPECT_EQ(run.exitCode, 0) << run.errorText;
  ASSERT_FALSE(run.shot.empty());
  EXPECT_TRUE(ShowsSongSelect(run.shot));
  // The focused first cell (Playback Rate) has its accent bar.
  const SongSelectLayout layout = MakeSongSelectLayout(1920, 1080);
  const Rectangle cell = SongModCellRects(layout.detail).front().rect;
  EXPECT_TRUE(test::PixelNear(run.shot.Pixel(static_cast<int>(cell.x + 7), static_cast<int>(cell.y + 16)),
                   StyleForTheme(VisualTheme::Neon).accent));
  AppSettings saved;
  ASSERT_TRUE(saved.Load(dir_ / "data/settings.ini"));
  EXPECT_FLOAT_EQ(saved.playbackRate, 1.05f);
}

TEST_F(SongSelectGame, PickingASongStartsARun) {
  // Main Menu -> Song Select (the first frame there ignores Enter) -> two rows down -> play.
  const test::GameRun run = Run({"Return", "Down", "Down", "Return"});
  ASSERT_TRUE(run.windowSeen) << run.errorText;
  EXPECT_TRUE(run.aliveBeforeClose);
  EXPECT_EQ(run.exitCode, 0) << run.errorText;
  ASSERT_FALSE(run.shot.empty());
  EXPECT_FALSE(ShowsSongSelect(run.shot));
  // Not the Main Menu either: its Quit row would fill (300, 600) with the panel colour.
  EXPECT_FALSE(test::PixelNear(run.shot.Pixel(300, 600), StyleForTheme(VisualTheme::Neon).panel, 1));

  // Without a chart file to read, the same keys stay in Song Select with the loader's message.
  fs::remove(dir_ / "charts/Duo/duo.sm");
  fs::remove(dir_ / "charts/Case/upper.sm");
  fs::remove(dir_ / "charts/Case/lower.sm");
  fs::remove(dir_ / "charts/Duo/duo.osu");
  fs::remove(dir_ / "charts/Other/other.sm");
  fs::remove_all(dir_ / ".run");
  const test::GameRun failed = Run({"Return", "Return"});
  ASSERT_FALSE(failed.shot.empty()) << failed.errorText;
  EXPECT_TRUE(ShowsSongSelect(failed.shot));
}

}  // namespace
}  // namespace clankrow
