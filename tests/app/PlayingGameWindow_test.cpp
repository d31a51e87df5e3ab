// The real game executable on an X server of its own, played with xdotool: a solo run from the Main
// Menu to Results stores its score, replay and profile, and its replay plays back to the same
// Results; a press that leaves a scene is not seen again by the next one (Escape that resumes does
// not pause again, Enter that quits a match does not activate a Main Menu row).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "records/ProfileStore.h"
#include "records/ReplayStore.h"
#include "records/SongDatabase.h"
#include "support/GameUnderXvfb.h"
#include "support/TempDataDir.h"
#include "ui/MenuWidgets.h"
#include "ui/PauseScreens.h"
#include "ui/ResultsScreen.h"

namespace clankrow {
namespace {

namespace fs = std::filesystem;

bool Near(uint32_t pixel, Color colour, int tolerance = 2) {
  const auto off = [tolerance](uint32_t a, int b) { return std::abs(static_cast<int>(a & 0xFF) - b) > tolerance; };
  return !off(pixel >> 16, colour.r) && !off(pixel >> 8, colour.g) && !off(pixel, colour.b);
}

const MenuStyle kNeon = StyleForTheme(VisualTheme::Neon);

// Results at 1920x1080: the selected "Back to Songs" button, filled with panelAlt and outlined in
// accent along its top edge.
bool ShowsResults(const test::XwdImage& shot) {
  const Rectangle button = ResultsHitboxes(1920.0f, 1080.0f).front().rect;
  const int x = static_cast<int>(button.x + button.width / 2.0f);
  const int top = static_cast<int>(button.y);
  const bool outline = Near(shot.Pixel(x, top - 1), kNeon.accent) || Near(shot.Pixel(x, top), kNeon.accent);
  return outline && Near(shot.Pixel(static_cast<int>(button.x) + 7, top + 19), kNeon.panelAlt);
}

// The pause menu's selected first row (Resume), filled with panelAlt left of its label.
bool ShowsPauseMenu(const test::XwdImage& shot) {
  const Rectangle row = PauseHitboxes(1920.0f, 1080.0f).front().rect;
  return Near(shot.Pixel(static_cast<int>(row.x) + 9, static_cast<int>(row.y) + 19), kNeon.panelAlt);
}

// The Main Menu: its unselected Quit row fills (300, 600) with the panel colour.
bool ShowsMainMenu(const test::XwdImage& shot) { return Near(shot.Pixel(300, 600), kNeon.panel, 1); }

class PlayingGame : public ::testing::Test {
protected:
  void SetUp() override {
    if (std::system("command -v Xvfb >/dev/null && command -v xdotool >/dev/null && command -v xwd >/dev/null") != 0) {
      GTEST_SKIP() << "Xvfb, xdotool and xwd are needed (scripts/setup.sh installs them)";
    }
    dir_.CopyFixture("run-library/Run/run.sm", "charts/Run/run.sm");
    dir_.Write("data/settings.ini", "setupComplete=1\n");
  }

  // The keys start after two more seconds: a loaded machine may still be starting the game.
  test::GameRun Run(std::vector<std::string> keys) {
    keys.insert(keys.begin(), "sleep:2");
    return test::RunGameUnderXvfb(dir_.path(), {.args = {(dir_ / "charts").string()}, .keys = std::move(keys)});
  }

  test::TempDataDir dir_;
};

TEST_F(PlayingGame, SoloRunEndsInResultsWithItsRecordsAndItsReplayPlaysBackTheSame) {
  // Main Menu -> Song Select -> Run Song (2 s lead-in, notes from 2.0 s to 6.0 s, the end at 8.0 s);
  // four arrows pressed during the run; Results. Then Escape back to Song Select, P plays the replay.
  const test::GameRun run = Run({"Return", "Return", "sleep:1.2", "Left", "Down", "Up", "Right", "sleep:8",
                                 "shot:results", "Escape", "p", "sleep:11"});
  ASSERT_TRUE(run.windowSeen) << run.errorText;
  EXPECT_TRUE(run.aliveBeforeClose);
  EXPECT_EQ(run.exitCode, 0) << run.errorText;
  const test::XwdImage live = test::ReadShot(dir_.path(), "results");
  ASSERT_FALSE(live.empty());
  ASSERT_FALSE(run.shot.empty());
  EXPECT_TRUE(ShowsResults(live));
  EXPECT_TRUE(ShowsResults(run.shot));

  // The run's records: a score (thirteen notes cannot take the health below 35), the replay with its
  // index row, the profile's play. The replay stored nothing more.
  const fs::path data = dir_ / "data";
  SongDatabase library;
  library.Load(data);
  ASSERT_EQ(library.songs.size(), 1u);
  ASSERT_EQ(library.scores.size(), 1u);
  EXPECT_EQ(library.scores[0].chartId, library.songs[0].id);
  EXPECT_GE(library.scores[0].health, 35);
  ReplayStore replays;
  replays.Load(data);
  ASSERT_EQ(replays.replays.size(), 1u);
  EXPECT_EQ(test::FolderNames(data / "replays"), std::vector<std::string>{replays.replays[0].id + ".kwr"});
  const std::optional<ReplayRecord> replay = replays.LatestForChart(library.songs[0].id);
  ASSERT_TRUE(replay.has_value());
  EXPECT_EQ(replay->inputCount, 4);
  EXPECT_EQ(replay->score, library.scores[0].score);
  ProfileStore profiles;
  profiles.Load(data, "player");
  EXPECT_EQ(profiles.profiles.at(static_cast<size_t>(profiles.activeIndex)).totalPlays, 1);

  // The replay's Results panel (headline, grade, percent, metrics, judgement counts) is the live one.
  int differing = 0;
  for (int y = 126; y < 766; ++y) {
    for (int x = 400; x < 1520; ++x) differing += live.Pixel(x, y) != run.shot.Pixel(x, y) ? 1 : 0;
  }
  EXPECT_EQ(differing, 0);
}

TEST_F(PlayingGame, EscapeThatResumesDoesNotPauseAgain) {
  const test::GameRun run =
      Run({"Return", "Return", "sleep:1", "Escape", "shot:paused", "Escape", "shot:resumed", "sleep:9"});
  ASSERT_TRUE(run.windowSeen) << run.errorText;
  EXPECT_EQ(run.exitCode, 0) << run.errorText;
  const test::XwdImage paused = test::ReadShot(dir_.path(), "paused");
  const test::XwdImage resumed = test::ReadShot(dir_.path(), "resumed");
  ASSERT_FALSE(paused.empty());
  ASSERT_FALSE(resumed.empty());
  EXPECT_TRUE(ShowsPauseMenu(paused));
  EXPECT_FALSE(ShowsPauseMenu(resumed));
  EXPECT_TRUE(ShowsResults(run.shot));  // the resumed run played on to its end
}

TEST_F(PlayingGame, EnterThatQuitsAMatchDoesNotActOnTheMainMenu) {
  // Bot Battle (the Main Menu's second row) -> Song Select -> run; Escape asks to quit (battles do not
  // pause), Enter confirms "Quit Match". The Main Menu shows with Bot Battle selected; had it seen the
  // same Enter it would have opened Song Select again.
  const test::GameRun run = Run({"Down", "Return", "Return", "sleep:1.5", "Escape", "Return"});
  ASSERT_TRUE(run.windowSeen) << run.errorText;
  EXPECT_EQ(run.exitCode, 0) << run.errorText;
  ASSERT_FALSE(run.shot.empty());
  EXPECT_TRUE(ShowsMainMenu(run.shot));
  ReplayStore replays;
  replays.Load(dir_ / "data");
  EXPECT_TRUE(replays.replays.empty());  // a quit run stores nothing
  EXPECT_TRUE(replays.summaries.empty());
}

}  // namespace
}  // namespace clankrow
