// The Playing and Paused scenes driven frame by frame without a window: the kind a battle press
// makes, when the intro may be skipped, pausing and the quit confirmation (the match stands in the
// frame that opens them), which runs go on behind the online overlay, restart and skip outside and
// inside LAN play, the metronome, and a live run with taps and a hold whose replay, played back at
// other frame rates, scores exactly the same.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/FrameLoop.h"
#include "app/GameplayScene.h"
#include "app/ReplayPlayback.h"
#include "app/RunStart.h"
#include "app/SongSelectScene.h"
#include "support/BoardResults.h"
#include "support/RunShell.h"
#include "ui/PauseScreens.h"
#include "ui/ResultsScreen.h"

namespace clankrow {
namespace {

using test::Frame;

constexpr int32_t kNoBeat = std::numeric_limits<int32_t>::min();
// Runs of the player's own advance the match in whole steps of the clock grid.
constexpr double kStep = 1.0 / kMatchStepsPerSecond;

// Hold Song, 120 BPM from 2.0 s: Left at 2.0, Down at 2.5, a Left hold from 3.0 to 4.0 with a Right
// tap at 4.0; the run ends at 6.0.
constexpr const char* kHoldChart =
    "#TITLE:Hold Song;\n#ARTIST:Tester;\n#OFFSET:0;\n#BPMS:0=120;\n"
    "#NOTES:\n     dance-single:\n     :\n     Easy:\n     2:\n     0,0,0,0,0:\n"
    "1000\n0100\n2000\n0000\n,\n3001\n0000\n0000\n0000\n;\n";

class GameplayScene : public test::RunShell {
protected:
  std::vector<std::pair<std::string, std::string>> ExtraCharts() const override {
    return {{"Hold/hold.sm", kHoldChart}};
  }
};

// A chart whose first note is at `firstNote` seconds (one tap on Left).
ImportedChart OneNoteChart(double firstNote) {
  ImportedChart chart;
  chart.title = "Late";
  chart.minBpm = chart.maxBpm = 120.0;
  Note note;
  note.id = 1;
  note.lane = Direction::Left;
  note.beat = 8.0;
  note.time = firstNote;
  chart.notes.push_back(note);
  chart.firstNoteTime = chart.lastNoteTime = firstNote;
  return chart;
}

TEST(GameplayRules, BattlePressKinds) {
  constexpr auto kNone = std::nullopt;
  struct Row {
    const char* name;
    PlayerSlot slot;
    bool attack, defense, dance, junk;
    std::optional<NoteKind> expected;
    std::optional<NoteKind> kind;
  };
  const Row rows[] = {
      {"attack key", PlayerSlot::P1, true, false, false, true, NoteKind::Defense, NoteKind::Attack},
      {"defense key", PlayerSlot::P2, false, true, false, false, NoteKind::Attack, NoteKind::Defense},
      {"both with own junk defends", PlayerSlot::P1, true, true, false, true, NoteKind::Attack, NoteKind::Defense},
      {"both without junk: expected kind", PlayerSlot::P2, true, true, false, false, NoteKind::Defense,
       NoteKind::Defense},
      {"both, nothing expected: attack", PlayerSlot::P1, true, true, false, false, kNone, NoteKind::Attack},
      {"P1 dance key: expected kind", PlayerSlot::P1, false, false, true, false, NoteKind::Attack, NoteKind::Attack},
      {"P1 dance key, nothing expected: no hit", PlayerSlot::P1, false, false, true, true, kNone, kNone},
      {"P2 has no dance key", PlayerSlot::P2, false, false, true, false, NoteKind::Attack, kNone},
      {"no key", PlayerSlot::P1, false, false, false, false, NoteKind::Attack, kNone},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(ChooseBattleInputKind(row.slot, row.attack, row.defense, row.dance, row.junk, row.expected), row.kind);
  }
}

TEST(GameplayRules, WhenTheIntroMayBeSkipped) {
  struct Row {
    const char* name;
    std::optional<double> firstNote;  // none: no chart
    double songTime;
    MatchState state;
    bool canSkip;
  };
  const Row rows[] = {
      {"first note at 5 s", 5.0, 0.0, MatchState::Running, true},
      {"first note at 1.8 s", 1.8, 0.0, MatchState::Running, false},
      {"first note at exactly 2 s", 2.0, 0.0, MatchState::Running, false},
      {"0.75 s or less ahead", 5.0, 4.25, MatchState::Running, false},
      {"just over 0.75 s ahead", 5.0, 4.2, MatchState::Running, true},
      {"match over", 5.0, 0.0, MatchState::P1Won, false},
      {"no chart", std::nullopt, 0.0, MatchState::Running, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    GameSimulation match;
    if (row.firstNote) match.SetImportedChart(OneNoteChart(*row.firstNote));
    match.songTime = row.songTime;
    match.matchState = row.state;
    EXPECT_EQ(CanSkipIntro(match), row.canSkip);
  }
  GameSimulation match;
  match.SetImportedChart(OneNoteChart(5.0));
  EXPECT_DOUBLE_EQ(IntroSkipTarget(match), 3.8);
  match.SetImportedChart(OneNoteChart(0.5));
  EXPECT_DOUBLE_EQ(IntroSkipTarget(match), 0.0);
  EXPECT_TRUE(GameplayPauseAllowed(OpponentMode::Singleplayer, false, false));
  EXPECT_FALSE(GameplayPauseAllowed(OpponentMode::BotBattle, false, false));
  EXPECT_FALSE(GameplayPauseAllowed(OpponentMode::Singleplayer, true, false));
  EXPECT_FALSE(GameplayPauseAllowed(OpponentMode::Singleplayer, false, true));
}

TEST_F(GameplayScene, PauseStopsTheMatchAndTheMenuLeadsOn) {
  StartRun(OpponentMode::Singleplayer);
  Frames(30, Frame());
  const double before = state_->simulation.songTime;
  EXPECT_GT(before, 0.4);

  // The frame of the pause request does not advance the match, and neither do Paused frames.
  StepPlayingScene(*state_, Frame().Press(InputAction::MenuBack));
  EXPECT_EQ(state_->scene, AppScene::Paused);
  EXPECT_EQ(state_->statusText, "Paused.");
  EXPECT_EQ(state_->pauseIndex, 0);
  StepPausedScene(*state_, Frame().Press(InputAction::MenuDown));
  EXPECT_EQ(state_->pauseIndex, 1);
  EXPECT_DOUBLE_EQ(state_->simulation.songTime, before);

  // MenuBack resumes, whatever row is selected.
  StepPausedScene(*state_, Frame().Press(InputAction::MenuBack));
  EXPECT_EQ(state_->scene, AppScene::Playing);
  EXPECT_EQ(state_->statusText, "Resumed.");
  Frames(1, Frame());
  EXPECT_GT(state_->simulation.songTime, before);

  // Restart from the pause menu: the match from its start, a new capture.
  StepPlayingScene(*state_, Frame().Press(InputAction::MenuBack));
  state_->replayStore.RecordInput(PlayerSlot::P1, Direction::Left, NoteKind::Dance, 0.5);
  StepPausedScene(*state_, Frame().Press(InputAction::MenuDown).Press(InputAction::MenuSelect));
  EXPECT_EQ(state_->scene, AppScene::Playing);
  EXPECT_EQ(state_->statusText, "Restarted.");
  EXPECT_DOUBLE_EQ(state_->simulation.songTime, 0.0);
  ASSERT_TRUE(state_->replayStore.capture.has_value());
  EXPECT_TRUE(state_->replayStore.capture->inputs.empty());

  // Song Select: the run is dropped, nothing recorded.
  StepPlayingScene(*state_, Frame().Press(InputAction::MenuBack));
  state_->pauseIndex = static_cast<int32_t>(PauseRow::SongSelect);
  StepPausedScene(*state_, Frame().Press(InputAction::MenuSelect));
  EXPECT_EQ(state_->scene, AppScene::SongSelect);
  EXPECT_TRUE(state_->songSelect.justEntered);
  EXPECT_EQ(state_->statusText, "Back to song select.");
  EXPECT_FALSE(state_->replayStore.capture.has_value());

  // Main Menu, and a paused run that may no longer pause goes back to playing.
  StartRun(OpponentMode::Singleplayer);
  StepPlayingScene(*state_, Frame().Press(InputAction::MenuBack));
  state_->run.kind = RunKind::Lan;
  StepPausedScene(*state_, Frame().Press(InputAction::MenuSelect));
  EXPECT_EQ(state_->scene, AppScene::Playing);
  EXPECT_EQ(state_->statusText, "Pause is disabled in bot battles and multiplayer.");
  state_->run.kind = RunKind::Solo;
  StepPlayingScene(*state_, Frame().Press(InputAction::MenuBack));
  state_->pauseIndex = static_cast<int32_t>(PauseRow::MainMenu);
  StepPausedScene(*state_, Frame().Press(InputAction::MenuSelect));
  EXPECT_EQ(state_->scene, AppScene::MainMenu);
  EXPECT_EQ(state_->statusText, "Returned to main menu.");
  EXPECT_FALSE(state_->replayStore.capture.has_value());
}

TEST_F(GameplayScene, BattlesConfirmQuittingWhileTheMatchRuns) {
  StartRun(OpponentMode::BotBattle);
  Frames(10, Frame());
  const double before = state_->simulation.songTime;
  StepPlayingScene(*state_, Frame().Press(InputAction::MenuBack));
  EXPECT_EQ(state_->scene, AppScene::Playing);
  EXPECT_TRUE(state_->run.quitConfirm.has_value());
  EXPECT_EQ(state_->run.quitConfirm.value_or(-1), 0);
  EXPECT_EQ(state_->statusText, "Confirm quit match.");
  EXPECT_DOUBLE_EQ(state_->simulation.songTime, before);  // not in the frame that opened it

  // Under the confirmation the match runs on; a frame that begins with it open never pauses.
  Frames(5, Frame());
  EXPECT_GT(state_->simulation.songTime, before);
  StepPlayingScene(*state_, Frame().Press(InputAction::MenuBack));
  EXPECT_FALSE(state_->run.quitConfirm.has_value());
  EXPECT_EQ(state_->statusText, "Quit cancelled.");
  EXPECT_EQ(state_->scene, AppScene::Playing);

  // Keep Playing closes it; Quit Match leaves for the Main Menu and drops the run.
  StepPlayingScene(*state_, Frame().Press(InputAction::MenuBack));
  StepPlayingScene(*state_, Frame().Press(InputAction::MenuRight).Press(InputAction::MenuSelect));
  EXPECT_FALSE(state_->run.quitConfirm.has_value());
  EXPECT_EQ(state_->statusText, "Quit cancelled.");
  StepPlayingScene(*state_, Frame().Press(InputAction::MenuBack));
  state_->run.kind = RunKind::Lan;  // a LAN run: the link goes down with the quit
  const std::vector<UiRect> buttons = QuitConfirmHitboxes(1920.0f, 1080.0f);
  StepPlayingScene(*state_, Frame().Click(buttons[0].rect.x + 10.0f, buttons[0].rect.y + 10.0f));
  EXPECT_EQ(state_->scene, AppScene::MainMenu);
  EXPECT_EQ(state_->statusText, "Match quit.");
  EXPECT_FALSE(state_->run.quitConfirm.has_value());
  EXPECT_FALSE(LanPlay(state_->run));
  EXPECT_FALSE(state_->replayStore.capture.has_value());
  EXPECT_EQ(state_->lan.role(), LanMultiplayer::Role::Offline);
}

// Behind the online overlay a round whose other game goes on (LAN, online) runs on without the
// player's keys, which went to the overlay; the player's own runs stand still.
TEST_F(GameplayScene, BehindTheOnlineOverlayOnlyARoundBesideAnotherGameRunsOn) {
  struct Row {
    RunKind kind;
    OpponentMode mode;
    bool runsOn;
  };
  const Row rows[] = {
      {RunKind::Solo, OpponentMode::Singleplayer, false},
      {RunKind::BotBattle, OpponentMode::BotBattle, false},
      {RunKind::LocalVersus, OpponentMode::LocalMultiplayer, false},
      {RunKind::ReplayPlayback, OpponentMode::Singleplayer, false},
      {RunKind::Lan, OpponentMode::LocalMultiplayer, true},
      {RunKind::Online, OpponentMode::LocalMultiplayer, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(static_cast<int>(row.kind));
    StartRun(row.mode);
    if (HasFatalFailure()) return;
    state_->run.kind = row.kind;
    const double before = state_->simulation.songTime;
    const int32_t pressesBefore = state_->simulation.p1.ratingCount(HitRating::Empty);
    // Every frame the player presses the P1 keys of each lane: they go to the overlay.
    Frame frame;
    for (const InputAction action : {InputAction::P1DanceLeft, InputAction::P1AttackDown, InputAction::P1DefenseUp,
                                     InputAction::P1Burst}) {
      frame.Press(action);
    }
    for (int i = 0; i < 30; ++i) StepSceneBehindOverlay(*state_, frame);
    EXPECT_EQ(state_->scene, AppScene::Playing);
    if (row.runsOn) {
      EXPECT_NEAR(state_->simulation.songTime, before + 30.0 / 60.0, 1e-6);
    } else {
      EXPECT_EQ(state_->simulation.songTime, before);
    }
    EXPECT_EQ(state_->simulation.p1.ratingCount(HitRating::Empty), pressesBefore);
    EXPECT_EQ(state_->simulation.p1.totalJudgements(), 0);
  }
}

TEST_F(GameplayScene, RestartAndIntroSkipOutsideAndInsideLanPlay) {
  StartRun(OpponentMode::Singleplayer);
  Frames(20, Frame());
  StepPlayingScene(*state_, Frame().Press(InputAction::Restart));
  // From 0, then this frame's time in whole steps of the clock grid.
  EXPECT_NEAR(state_->simulation.songTime, 1.0 / 60.0, kStep);

  state_->run.kind = RunKind::Lan;
  Frames(20, Frame());
  const double lanTime = state_->simulation.songTime;
  StepPlayingScene(*state_, Frame().Press(InputAction::Restart));
  EXPECT_GT(state_->simulation.songTime, lanTime);  // no restart in LAN play

  // A chart whose first note is at 5 s: the skip lands 1.2 s before it, then the frame's update.
  StartLoadedChart(state_->simulation, state_->audio, state_->settings, OneNoteChart(5.0),
                   OpponentMode::Singleplayer, PlayerSlot::P1);
  state_->run.metronomeLastBeat = 3;
  StepPlayingScene(*state_, Frame().Press(InputAction::SkipIntro));
  EXPECT_NEAR(state_->simulation.songTime, 1.0 / 60.0, 1e-6);  // LAN play: the key does nothing
  state_->run.kind = RunKind::Solo;
  StepPlayingScene(*state_, Frame().Press(InputAction::SkipIntro));
  EXPECT_NEAR(state_->simulation.songTime, 3.8 + 1.0 / 60.0, kStep);
  EXPECT_EQ(state_->statusText, "Skipped intro.");
  EXPECT_EQ(state_->run.metronomeLastBeat, kNoBeat);

  // The button takes a click even while it is not drawn, but only while the intro can be skipped.
  StartLoadedChart(state_->simulation, state_->audio, state_->settings, OneNoteChart(5.0),
                   OpponentMode::Singleplayer, PlayerSlot::P1);
  const Rectangle button = SkipIntroButtonRect(1920.0f);
  StepPlayingScene(*state_, Frame().Click(button.x + 5.0f, button.y + 5.0f));
  EXPECT_NEAR(state_->simulation.songTime, 3.8 + 1.0 / 60.0, kStep);
  state_->statusText = "before";
  state_->simulation.songTime = 4.3;  // the first note only 0.7 s ahead: too late
  StepPlayingScene(*state_, Frame().Click(button.x + 5.0f, button.y + 5.0f));
  EXPECT_NEAR(state_->simulation.songTime, 4.3 + 1.0 / 60.0, kStep);
  EXPECT_EQ(state_->statusText, "before");
}

TEST_F(GameplayScene, MetronomeSoundsEachBeatOnce) {
  state_->settings.metronomeEnabled = true;
  StartRun(OpponentMode::Singleplayer);
  Frames(100, Frame());  // 1.67 s: still in the 2 s lead-in
  EXPECT_EQ(state_->run.metronomeLastBeat, kNoBeat);
  int32_t beatsSeen = 0;
  int32_t last = kNoBeat;
  for (int i = 0; i < 120; ++i) {  // through 3.67 s: beats 0 to 3 at 120 BPM
    Frames(1, Frame());
    if (state_->run.metronomeLastBeat != last) {
      ++beatsSeen;
      last = state_->run.metronomeLastBeat;
      EXPECT_EQ(last, static_cast<int32_t>(std::floor(state_->simulation.songBeat() + 0.0001)));
    }
  }
  EXPECT_EQ(beatsSeen, 4);
  EXPECT_EQ(last, 3);
}

// One key press of a live run: pressed in the first frame whose song time reaches `time`, held
// down until `release` (0 for a tap).
struct LivePress {
  double time;
  Direction lane;
  double release = 0.0;
};

// Frame inputs of a live run of the presses at 60 frames per second.
class LivePlayer {
public:
  explicit LivePlayer(std::vector<LivePress> presses) : presses_(std::move(presses)), done_(presses_.size()) {}

  FrameInput Next(double songTime) {
    Frame frame;
    for (size_t i = 0; i < presses_.size(); ++i) {
      const auto action = static_cast<InputAction>(static_cast<int32_t>(InputAction::P1DanceLeft) +
                                                   static_cast<int32_t>(presses_[i].lane));
      if (!done_[i] && songTime >= presses_[i].time) {
        frame.Press(action);
        done_[i] = true;
      } else if (done_[i] && songTime < presses_[i].release) {
        frame.Held(action);
      }
    }
    return frame;
  }

private:
  std::vector<LivePress> presses_;
  std::vector<bool> done_;
};

// Results' view of a board. The wife score is compared as shown (a replay keeps press times in whole
// microseconds, so its wife points may differ from the live run's in the last bits).
using test::BoardResult;
using test::ResultOf;

TEST_F(GameplayScene, ALiveRunAndItsReplayScoreTheSame) {
  // Presses a little early and late; the hold is held to its end; the Right tap is left out (a miss).
  const std::vector<LivePress> presses = {
      {2.0 - 0.03, Direction::Left}, {2.5 + 0.015, Direction::Down}, {3.0 - 0.008, Direction::Left, 4.05},
      {3.6, Direction::Up},  // an empty press between notes
  };
  StartRun(OpponentMode::Singleplayer, "Hold Song");
  LivePlayer player(presses);
  for (int frame = 0; frame < 1000 && state_->scene == AppScene::Playing; ++frame) {
    StepPlayingScene(*state_, player.Next(state_->simulation.songTime));
  }
  ASSERT_EQ(state_->scene, AppScene::Results);
  EXPECT_EQ(state_->statusText, "Score and replay saved.");
  const BoardResult live = ResultOf(state_->simulation.p1);
  const double liveWife = state_->simulation.p1.wifeScore();
  EXPECT_EQ(live.ratings[static_cast<size_t>(HitRating::Miss)], 1);
  EXPECT_EQ(live.ratings[static_cast<size_t>(HitRating::Empty)], 1);
  EXPECT_GT(live.score, 0);
  ASSERT_EQ(state_->replayStore.replays.size(), 1u);
  EXPECT_EQ(state_->replayStore.replays[0].inputCount, 4);
  const size_t scores = state_->songDatabase.scores.size();

  // Played back at other frame rates: the same judgements, score and health; nothing stored.
  for (const float dt : {1.0f / 144.0f, 1.0f / 31.0f}) {
    SCOPED_TRACE(dt);
    state_->scene = AppScene::SongSelect;
    ASSERT_TRUE(test::StartReplayAndWait(*state_, IndexOf("Hold Song")));
    ASSERT_EQ(state_->scene, AppScene::Playing);
    Frame frame;
    frame.Delta(dt);
    Frames(5000, frame);
    ASSERT_EQ(state_->scene, AppScene::Results);
    EXPECT_EQ(state_->statusText, "Replay complete.");
    EXPECT_EQ(ResultOf(state_->simulation.p1), live);
    EXPECT_NEAR(state_->simulation.p1.wifeScore(), liveWife, 1e-6);
    EXPECT_EQ(state_->songDatabase.scores.size(), scores);
    EXPECT_EQ(state_->replayStore.replays.size(), 1u);
    EXPECT_FALSE(FeedsReplay(state_->run));
  }
}

// The autoplay setting plays runs of the player's own, never a replay's playback: the recorded
// presses are what the playback shows.
TEST_F(GameplayScene, AReplayPlaysBackItsPressesWithAutoplayOn) {
  StartRun(OpponentMode::Singleplayer, "Hold Song");
  LivePlayer player({{2.0, Direction::Left}, {3.6, Direction::Up}});  // Down, the hold and Right missed
  for (int frame = 0; frame < 1000 && state_->scene == AppScene::Playing; ++frame) {
    StepPlayingScene(*state_, player.Next(state_->simulation.songTime));
  }
  ASSERT_EQ(state_->scene, AppScene::Results);
  const BoardResult live = ResultOf(state_->simulation.p1);
  ASSERT_GT(live.ratings[static_cast<size_t>(HitRating::Miss)], 0);

  state_->settings.autoplay = true;
  state_->scene = AppScene::SongSelect;
  ASSERT_TRUE(test::StartReplayAndWait(*state_, IndexOf("Hold Song")));
  ASSERT_EQ(state_->scene, AppScene::Playing);
  EXPECT_FALSE(state_->simulation.autoplay);
  Frames(1000, Frame());
  ASSERT_EQ(state_->scene, AppScene::Results);
  EXPECT_EQ(state_->statusText, "Replay complete.");
  EXPECT_EQ(ResultOf(state_->simulation.p1), live);
}

}  // namespace
}  // namespace clankrow
