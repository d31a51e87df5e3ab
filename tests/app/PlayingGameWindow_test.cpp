// The real game executable on an X server of its own, played with xdotool: a solo run from the Main
// Menu to Results stores its score, replay and profile, and its replay plays back to the same
// Results; a press that leaves a scene is not seen again by the next one (Escape that resumes does
// not pause again, Enter that quits a match does not activate a Main Menu row).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "records/ProfileStore.h"
#include "records/ReplayStore.h"
#include "records/SongDatabase.h"
#include "support/GameScreens.h"
#include "support/RunningGame.h"
#include "support/Screenshot.h"
#include "support/TempDataDir.h"

namespace clankrow {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::ShowsMainMenu;
using test::ShowsPauseMenu;
using test::ShowsResults;
using test::ShowsSongSelect;

// Song Select has made way for the run.
bool LeftSongSelect(const test::XwdImage& shot) { return !ShowsSongSelect(shot); }

class PlayingGame : public ::testing::Test {
protected:
  void SetUp() override {
    if (!test::GameToolsAvailable()) GTEST_SKIP() << test::kGameToolsMissing;
    dir_.CopyFixture("run-library/Run/run.sm", "charts/Run/run.sm");
    dir_.Write("data/settings.ini", "setupComplete=1\n");
  }

  // The game on the Main Menu, with the run library on its command line.
  std::unique_ptr<test::RunningGame> Start() {
    auto game = std::make_unique<test::RunningGame>(dir_.path(), std::vector<std::string>{(dir_ / "charts").string()});
    EXPECT_TRUE(game->windowSeen()) << game->errorText();
    EXPECT_TRUE(game->WaitForShot(ShowsMainMenu)) << "no Main Menu";
    return game;
  }
  // Enter on the Main Menu's selected row, Enter on Song Select's first song: the run starts.
  static void StartTheSong(const test::RunningGame& game) {
    ASSERT_TRUE(game.KeyUntilShows("Return", ShowsSongSelect)) << "no Song Select";
    ASSERT_TRUE(game.KeyUntilShows("Return", LeftSongSelect)) << "the run did not start";
  }

  test::TempDataDir dir_;
};

TEST_F(PlayingGame, SoloRunEndsInResultsWithItsRecordsAndItsReplayPlaysBackTheSame) {
  // Main Menu -> Song Select -> Run Song (2 s lead-in, notes from 2.0 s to 6.0 s, the end at 8.0 s);
  // four arrows pressed during the run; Results. Then Escape back to Song Select, P plays the replay.
  const auto game = Start();
  ASSERT_TRUE(game->ready()) << game->errorText();
  StartTheSong(*game);
  if (HasFatalFailure()) return;
  for (const char* arrow : {"Left", "Down", "Up", "Right"}) game->Key(arrow);
  test::XwdImage live;
  EXPECT_TRUE(game->WaitForShot(ShowsResults, 30s, &live));
  ASSERT_TRUE(game->KeyUntilShows("Escape", ShowsSongSelect)) << "Escape did not leave Results";
  ASSERT_TRUE(game->KeyUntilShows("p", LeftSongSelect)) << "the replay did not start";
  test::XwdImage replayed;
  EXPECT_TRUE(game->WaitForShot(ShowsResults, 30s, &replayed));
  EXPECT_TRUE(game->Alive());
  EXPECT_EQ(game->Close(), 0) << game->errorText();
  ASSERT_FALSE(live.empty());
  ASSERT_FALSE(replayed.empty());
  EXPECT_TRUE(ShowsResults(live));
  EXPECT_TRUE(ShowsResults(replayed));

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
    for (int x = 400; x < 1520; ++x) differing += live.Pixel(x, y) != replayed.Pixel(x, y) ? 1 : 0;
  }
  EXPECT_EQ(differing, 0);
}

TEST_F(PlayingGame, EscapeThatResumesDoesNotPauseAgain) {
  const auto game = Start();
  ASSERT_TRUE(game->ready()) << game->errorText();
  StartTheSong(*game);
  if (HasFatalFailure()) return;
  EXPECT_TRUE(game->KeyUntilShows("Escape", ShowsPauseMenu));
  const test::XwdImage paused = game->Shot();
  game->Key("Escape");
  const test::XwdImage resumed = game->Shot();
  // The resumed run plays on to its end.
  test::XwdImage end;
  EXPECT_TRUE(game->WaitForShot(ShowsResults, 30s, &end));
  EXPECT_EQ(game->Close(), 0) << game->errorText();
  ASSERT_FALSE(paused.empty());
  ASSERT_FALSE(resumed.empty());
  EXPECT_TRUE(ShowsPauseMenu(paused));
  EXPECT_FALSE(ShowsPauseMenu(resumed));
  EXPECT_TRUE(ShowsResults(end));
}

TEST_F(PlayingGame, EnterThatQuitsAMatchDoesNotActOnTheMainMenu) {
  // Bot Battle (the Main Menu's second row) -> Song Select -> run; Escape asks to quit (battles do not
  // pause), Enter confirms "Quit Match". The Main Menu shows with Bot Battle selected; had it seen the
  // same Enter it would have opened Song Select again.
  const auto game = Start();
  ASSERT_TRUE(game->ready()) << game->errorText();
  ASSERT_TRUE(test::MenuDownTo(*game, 1, test::OnMainMenuRow)) << "no Bot Battle row";
  StartTheSong(*game);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(game->KeyUntilShows("Escape", test::ShowsQuitConfirm)) << "no quit confirmation";
  game->Key("Return");
  const test::XwdImage shot = game->Shot();
  EXPECT_EQ(game->Close(), 0) << game->errorText();
  ASSERT_FALSE(shot.empty());
  EXPECT_TRUE(ShowsMainMenu(shot));
  ReplayStore replays;
  replays.Load(dir_ / "data");
  EXPECT_TRUE(replays.replays.empty());  // a quit run stores nothing
  EXPECT_TRUE(replays.summaries.empty());
}

}  // namespace
}  // namespace clankrow
