// The end of a run on real stores in a temporary folder: which files each kind of run changes and
// what the status line says, a data folder that cannot be written (the run still reaches Results,
// the failure is on the status line, no file changes), and what the Results buttons lead to.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "app/OnlineMatchHooks.h"
#include "app/RunFinish.h"
#include "app/SongSelectScene.h"
#include "support/ChildProcess.h"
#include "support/RunShell.h"
#include "ui/ResultsScreen.h"

namespace clankrow {
namespace {

namespace fs = std::filesystem;
using test::Frame;

// What the data folder holds, read back from disk by fresh stores.
struct Stored {
  int scores = 0;        // rows of scores.tsv
  int replayFiles = 0;   // .kwr files in replays/
  int replayIndex = 0;   // rows of replays.tsv
  int summaries = 0;     // rows of match_summaries.tsv
  int plays = 0;         // the active profile's play count
  bool operator==(const Stored&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Stored& s) {
  return out << "{scores " << s.scores << ", replay files " << s.replayFiles << ", replay index " << s.replayIndex
             << ", summaries " << s.summaries << ", plays " << s.plays << "}";
}

Stored ReadStored(const fs::path& data) {
  Stored stored;
  SongDatabase library;
  library.Load(data);
  stored.scores = static_cast<int>(library.scores.size());
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(data / "replays", ec)) {
    if (entry.path().extension() == ".kwr") ++stored.replayFiles;
  }
  ReplayStore replays;
  replays.Load(data);
  stored.replayIndex = static_cast<int>(replays.replays.size());
  stored.summaries = static_cast<int>(replays.summaries.size());
  ProfileStore profiles;
  profiles.Load(data, "player");
  stored.plays = profiles.profiles.at(static_cast<size_t>(profiles.activeIndex)).totalPlays;
  return stored;
}

Stored Added(const Stored& after, const Stored& before) {
  return {after.scores - before.scores, after.replayFiles - before.replayFiles,
          after.replayIndex - before.replayIndex, after.summaries - before.summaries, after.plays - before.plays};
}

// Ends the running match by hand: the state the match would leave, and P1's result.
void EndMatch(ShellState& state, MatchState result, int32_t p1Health, int32_t p1Score = 400000) {
  GameSimulation& match = state.simulation;
  match.matchState = result;
  match.p1.health = p1Health;
  match.p1.score = p1Score;
  match.summary.winner = result == MatchState::P1Won ? 1 : 2;
  match.summary.roundNumber = 1;
  match.summary.reason = static_cast<int32_t>(RoundEndReason::ChartComplete);
}

void StartSongRun(ShellState& state, OpponentMode mode) {
  state.opponentMode = mode;
  state.scene = AppScene::SongSelect;
  StartSelectedChart(state, 0);
  ASSERT_EQ(state.scene, AppScene::Playing) << state.statusText;
}

TEST(RunFinish, WhatEachKindOfRunStores) {
  struct Row {
    const char* name;
    std::function<void(ShellState&)> start;   // starts the run
    std::function<void(ShellState&)> finish;  // leaves the match as it ended
    Stored added;
    const char* status;
  };
  const auto song = [](OpponentMode mode) { return [mode](ShellState& s) { StartSongRun(s, mode); }; };
  const auto autoplaySong = [](OpponentMode mode) {
    return [mode](ShellState& s) {
      s.settings.autoplay = true;
      StartSongRun(s, mode);
    };
  };
  const auto ended = [](MatchState result, int32_t health) {
    return [result, health](ShellState& s) { EndMatch(s, result, health); };
  };
  const Row rows[] = {
      {"cleared", song(OpponentMode::Singleplayer), ended(MatchState::P1Won, 80), {1, 1, 1, 0, 1},
       "Score and replay saved."},
      {"failed", song(OpponentMode::Singleplayer), ended(MatchState::P2Won, 0), {0, 1, 1, 0, 1},
       "Failed run saved with replay."},
      {"no fail at health 0 has not cleared", song(OpponentMode::Singleplayer), ended(MatchState::P1Won, 0),
       {0, 1, 1, 0, 1}, "Failed run saved with replay."},
      {"autoplay", autoplaySong(OpponentMode::Singleplayer), ended(MatchState::P1Won, 90), {0, 0, 0, 0, 0},
       "Autoplay run not saved."},
      {"replay playback",
       [](ShellState& s) {
         ASSERT_TRUE(test::StoreReplayOf(s, s.songDatabase.songs[0], OpponentMode::Singleplayer,
                                         {{2.0, PlayerSlot::P1, Direction::Left, NoteKind::Dance}}));
         s.scene = AppScene::SongSelect;
         ASSERT_TRUE(test::StartReplayAndWait(s, 0));
         ASSERT_EQ(s.scene, AppScene::Playing);
       },
       ended(MatchState::P1Won, 90), {0, 0, 0, 0, 0}, "Replay complete."},
      {"no library song", song(OpponentMode::Singleplayer),
       [](ShellState& s) {
         EndMatch(s, MatchState::P1Won, 90);
         s.run.song.reset();
         s.statusText = "kept";
       },
       {0, 0, 0, 0, 0}, "kept"},
      {"already recorded", song(OpponentMode::Singleplayer),
       [](ShellState& s) {
         EndMatch(s, MatchState::P1Won, 90);
         s.run.phase = RunPhase::Finished;
         s.statusText = "kept";
       },
       {0, 0, 0, 0, 0}, "kept"},
      {"bot battle round", song(OpponentMode::BotBattle), ended(MatchState::P1Won, 60), {0, 1, 1, 1, 1},
       "Player 1 Wins Round. Match summary saved."},
      {"autoplayed bot battle", autoplaySong(OpponentMode::BotBattle), ended(MatchState::P2Won, 0), {0, 0, 0, 0, 0},
       "Bot Wins Round. Autoplay play not saved."},
      {"local two-player set", song(OpponentMode::LocalMultiplayer),
       [](ShellState& s) {
         EndMatch(s, MatchState::P2Won, 10);
         s.simulation.setComplete = true;
       },
       {0, 1, 1, 1, 1}, "Player 2 Wins Set. Match summary saved."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    test::TempDataDir dir;
    std::unique_ptr<ShellState> state = test::StartRunShell(dir);
    row.start(*state);
    row.finish(*state);
    const Stored before = ReadStored(dir / "data");
    state->resultsIndex = 2;
    state->run.quitConfirm = 0;  // a battle may end while its quit confirmation is up
    RecordRunFinish(*state);
    EXPECT_EQ(state->scene, AppScene::Results);
    EXPECT_EQ(state->resultsIndex, 0);
    EXPECT_FALSE(state->run.quitConfirm.has_value());
    EXPECT_FALSE(FeedsReplay(state->run));
    EXPECT_EQ(state->statusText, row.status);
    EXPECT_EQ(Added(ReadStored(dir / "data"), before), row.added);
  }
}

TEST(RunFinish, VersusRunsRecordTheLocalBoard) {
  test::TempDataDir dir;
  std::unique_ptr<ShellState> state = test::StartRunShell(dir);
  StartSongRun(*state, OpponentMode::LocalMultiplayer);
  // A LAN match in which this side plays P2 and wins.
  state->run.kind = RunKind::Lan;
  state->run.localBoard = PlayerSlot::P2;
  state->localSlot = PlayerSlot::P2;
  EndMatch(*state, MatchState::P2Won, 20, 111);
  state->simulation.p2.score = 321;
  state->simulation.p2.maxCombo = 7;
  state->simulation.p2.health = 64;
  RecordRunFinish(*state);
  EXPECT_EQ(state->statusText, "Player 2 Wins Round. Match summary saved.");
  EXPECT_FALSE(ResultsRetryAllowed(*state));
  const LocalProfile& profile = state->profileStore.profiles.at(static_cast<size_t>(state->profileStore.activeIndex));
  EXPECT_EQ(profile.bestScore, 321);
  EXPECT_EQ(profile.bestHealth, 64);
  EXPECT_EQ(profile.lastMode, "Local Multiplayer");
  EXPECT_EQ(profile.lastChartTitle, "Tester - Run Song [Easy] 3");
  ASSERT_EQ(state->replayStore.replays.size(), 1u);
  EXPECT_EQ(state->replayStore.replays[0].score, 321);
  ASSERT_EQ(state->replayStore.summaries.size(), 1u);
  EXPECT_EQ(state->replayStore.summaries[0].chartId, state->songDatabase.songs[0].id);
  EXPECT_EQ(state->replayStore.summaries[0].chartTitle, "Tester - Run Song [Easy] 3");

  // A battle without a library record (a received chart that gave none): the chart label names it.
  StartSongRun(*state, OpponentMode::BotBattle);
  state->run.song.reset();
  EndMatch(*state, MatchState::P1Won, 50);
  RecordRunFinish(*state);
  const std::string label = state->simulation.chartLabel();
  ASSERT_EQ(state->replayStore.summaries.size(), 2u);
  // Both summaries carry the same second; find the new one by its chart.
  const auto labelled = std::find_if(state->replayStore.summaries.begin(), state->replayStore.summaries.end(),
                                     [&](const MatchSummaryRecord& record) { return record.chartId == label; });
  ASSERT_NE(labelled, state->replayStore.summaries.end());
  EXPECT_EQ(labelled->chartTitle, label);
  EXPECT_EQ(state->profileStore.profiles.at(0).lastChartId, label);
  EXPECT_EQ(OnlineChartTitle(SongRecord{}), "");
}

// Every file below `folder` with its bytes (folders with an empty text).
std::map<std::string, std::string> Snapshot(const fs::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    files[fs::relative(entry.path(), folder).string()] =
        entry.is_regular_file() ? test::ReadFileText(entry.path()) : std::string();
  }
  return files;
}

TEST(RunFinish, ReadOnlyDataFolderStillReachesResults) {
  struct Row {
    const char* name;
    OpponentMode mode;
    const char* statusStart;
    std::vector<const char*> mentions;
  };
  const Row rows[] = {
      {"cleared singleplayer run", OpponentMode::Singleplayer, "Run not fully saved. ",
       {"The score could not be saved: ", "The profile could not be saved: ", "The replay could not be saved: "}},
      {"bot battle", OpponentMode::BotBattle, "Player 1 Wins Round. ",
       {"The profile could not be saved: ", "The replay could not be saved: ",
        "The match summary could not be saved."}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    test::TempDataDir dir;
    std::unique_ptr<ShellState> state = test::StartRunShell(dir);
    StartSongRun(*state, row.mode);
    EndMatch(*state, MatchState::P1Won, 70);
    const fs::path data = dir / "data";
    const auto before = Snapshot(data);
    const size_t listedReplays = state->replayStore.replays.size();
    const size_t listedSummaries = state->replayStore.summaries.size();
    ASSERT_EQ(::chmod(data.c_str(), 0555), 0);
    ASSERT_EQ(::chmod((data / "replays").c_str(), 0555), 0);
    // Root writes anywhere: the finish runs in a child as the unprivileged user; each failed
    // expectation sets one bit of the exit code.
    const test::ChildEnd end = test::RunInChild(
        [&] {
          int failed = 0;
          RecordRunFinish(*state);
          if (state->scene != AppScene::Results) failed |= 1;
          if (state->statusText.rfind(row.statusStart, 0) != 0) failed |= 2;
          for (const char* mention : row.mentions) {
            if (state->statusText.find(mention) == std::string::npos) failed |= 4;
          }
          // Nothing listed that is not on disk.
          if (state->replayStore.replays.size() != listedReplays) failed |= 8;
          if (state->replayStore.summaries.size() != listedSummaries) failed |= 16;
          return failed;
        },
        {.asNobody = true});
    ::chmod(data.c_str(), 0755);
    ::chmod((data / "replays").c_str(), 0755);
    ASSERT_TRUE(end.exited);
    EXPECT_EQ(end.exitCode, 0);
    EXPECT_EQ(Snapshot(data), before);
  }
}

class ResultsButtons : public test::RunShell {
protected:
  void Finish(OpponentMode mode, MatchState result) {
    StartRun(mode);
    EndMatch(*state_, result, 50);
    RecordRunFinish(*state_);
    ASSERT_EQ(state_->scene, AppScene::Results);
  }
  void Activate(ResultsButton button) {
    state_->resultsIndex = static_cast<int32_t>(button);
    StepResultsScene(*state_, Frame().Press(InputAction::MenuSelect));
  }
};

TEST_F(ResultsButtons, BackToSongsAndMainMenu) {
  Finish(OpponentMode::Singleplayer, MatchState::P1Won);
  StepResultsScene(*state_, Frame().Press(InputAction::MenuLeft));  // a move only
  EXPECT_EQ(state_->resultsIndex, 2);
  EXPECT_EQ(state_->scene, AppScene::Results);
  StepResultsScene(*state_, Frame().Press(InputAction::MenuBack));
  EXPECT_EQ(state_->scene, AppScene::SongSelect);
  EXPECT_TRUE(state_->songSelect.justEntered);
  EXPECT_EQ(state_->statusText, "Back to song select.");

  // After a LAN match the link goes down and the Main Menu shows.
  Finish(OpponentMode::LocalMultiplayer, MatchState::P1Won);
  state_->run.kind = RunKind::Lan;
  StepResultsScene(*state_, Frame().Press(InputAction::MenuBack));
  EXPECT_EQ(state_->scene, AppScene::MainMenu);
  EXPECT_EQ(state_->statusText, "Match ended.");
  EXPECT_FALSE(LanPlay(state_->run));

  Finish(OpponentMode::Singleplayer, MatchState::P2Won);
  Activate(ResultsButton::MainMenu);
  EXPECT_EQ(state_->scene, AppScene::MainMenu);
  EXPECT_EQ(state_->statusText, "Returned to main menu.");
}

TEST_F(ResultsButtons, RetryNextRoundAndNewSet) {
  // A song-less run cannot be retried.
  Finish(OpponentMode::Singleplayer, MatchState::P2Won);
  state_->run.song.reset();
  Activate(ResultsButton::Retry);
  EXPECT_EQ(state_->scene, AppScene::Results);
  EXPECT_EQ(state_->statusText, "This match cannot be retried from results.");

  // Retry: the song again as an ordinary run, recorded at its end.
  Finish(OpponentMode::Singleplayer, MatchState::P2Won);
  Activate(ResultsButton::Retry);
  EXPECT_EQ(state_->scene, AppScene::Playing);
  // The fixture names music that is not there: the run says so.
  EXPECT_EQ(state_->statusText, "Playing Run Song - music not played: run.ogg was not found");
  EXPECT_EQ(state_->run.kind, RunKind::Solo);  // its result is recorded at its end
  EXPECT_EQ(state_->run.phase, RunPhase::Playing);
  ASSERT_TRUE(state_->replayStore.capture.has_value());
  EXPECT_EQ(state_->run.metronomeLastBeat, std::numeric_limits<int32_t>::min());

  // A bot battle that is not decided: the next round with the set score kept.
  Finish(OpponentMode::BotBattle, MatchState::P1Won);
  state_->simulation.p1RoundsWon = 1;
  Activate(ResultsButton::Retry);
  EXPECT_EQ(state_->scene, AppScene::Playing);
  EXPECT_EQ(state_->statusText, "Round 2. Set P1 1 - Opponent 0.");
  EXPECT_EQ(RecordsOf(state_->run.kind), RunRecords::Versus);  // a battle round: no singleplayer records
  EXPECT_FALSE(state_->replayStore.capture.has_value());

  // A decided set: a new set from round 1.
  EndMatch(*state_, MatchState::P2Won, 0);
  state_->simulation.setComplete = true;
  RecordRunFinish(*state_);
  Activate(ResultsButton::Retry);
  EXPECT_EQ(state_->scene, AppScene::Playing);
  EXPECT_EQ(state_->simulation.roundNumber, 1);
  EXPECT_EQ(state_->simulation.p1RoundsWon, 0);
  EXPECT_FALSE(state_->simulation.setComplete);

  // After a replay, Retry plays the song as an ordinary run in the chosen mode.
  // The runs above stored their replays within this second, and of one second the first stays the
  // newest: this one is made the only one listed.
  state_->replayStore.replays.clear();
  ASSERT_TRUE(test::StoreReplayOf(*state_, state_->songDatabase.songs[0], OpponentMode::Singleplayer, {}));
  state_->scene = AppScene::SongSelect;
  state_->opponentMode = OpponentMode::Singleplayer;
  ASSERT_TRUE(test::StartReplayAndWait(*state_, 0));
  EndMatch(*state_, MatchState::P1Won, 90);
  RecordRunFinish(*state_);
  EXPECT_EQ(state_->statusText, "Replay complete.");
  EXPECT_TRUE(ResultsRetryAllowed(*state_));
  Activate(ResultsButton::Retry);
  EXPECT_EQ(state_->scene, AppScene::Playing);
  EXPECT_FALSE(FeedsReplay(state_->run));
  EXPECT_FALSE(state_->run.playbackReplay.has_value());
  EXPECT_TRUE(state_->replayStore.capture.has_value());
}

}  // namespace
}  // namespace clankrow
