// GameSimulation: options, notes per mode, round starts, win rules, no-fail and sets.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "charts/ChartModel.h"
#include "engine/GameSimulation.h"
#include "support/BoardTestNotes.h"
#include "support/TempDataDir.h"

namespace clankrow {
namespace {

using test::TapAt;

// 1/64 s is exact in binary, so frame times below are exact multiples of it.
constexpr double kFrame = 1.0 / 64.0;

ImportedChart ChartOf(std::vector<Note> notes) {
  ImportedChart chart;
  chart.title = "Round Test";
  chart.difficulty = "Hard";
  chart.meter = 7;
  chart.notes = std::move(notes);
  FinishChartNotes(chart);
  return chart;
}

struct Press {
  double time;
  PlayerSlot slot;
  Direction lane;
  NoteKind kind;
};

// The shell's frame: presses that are due go in first (at their own times), then Update.
void RunFrames(GameSimulation& sim, double until, const std::vector<Press>& presses = {}) {
  std::size_t next = 0;
  while (sim.matchState == MatchState::Running && sim.songTime < until) {
    while (next < presses.size() && presses[next].time <= sim.songTime) {
      const Press& press = presses[next++];
      sim.HitAtTime(press.slot, press.lane, press.kind, press.time);
    }
    sim.Update(kFrame);
  }
}

// ------------------------------------------------------------------ options and notes

TEST(GameSimulationRounds, ConstructionDefaults) {
  GameSimulation sim;
  EXPECT_EQ(sim.p2.name, "p2");
  EXPECT_EQ(sim.opponentMode, OpponentMode::BotBattle);
  EXPECT_FALSE(sim.chart.has_value());
  EXPECT_DOUBLE_EQ(sim.scrollTime, 2.4);
  EXPECT_DOUBLE_EQ(sim.botSkill, 0.76);
  EXPECT_EQ(sim.matchState, MatchState::Running);
  EXPECT_EQ(sim.roundNumber, 1);
  EXPECT_EQ(sim.playerMessage, "Ready");
  EXPECT_EQ(sim.opponentMessage, "Ready");
  EXPECT_TRUE(sim.p1.junkEnabled);
  EXPECT_EQ(sim.summary.roundNumber, 1);
  EXPECT_DOUBLE_EQ(sim.p1Generator.nextTime, 2.0);
}

TEST(GameSimulationRounds, NoteSpeedAndBotSkillAreClamped) {
  struct Row {
    const char* name;
    float speed;
    float expectedSpeed;
    double expectedScroll;
  };
  const Row rows[] = {
      {"below the range", 0.1f, 0.5f, 4.8},
      {"double speed", 2.0f, 2.0f, 1.2},
      {"above the range", 9.0f, 5.0f, 0.48},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    GameSimulation sim;
    sim.SetNoteSpeed(row.speed);
    EXPECT_FLOAT_EQ(sim.noteSpeed, row.expectedSpeed);
    EXPECT_DOUBLE_EQ(sim.scrollTime, row.expectedScroll);
  }
  GameSimulation sim;
  sim.SetBotSkill(1.7);
  EXPECT_DOUBLE_EQ(sim.botSkill, 1.0);
  sim.SetBotSkill(0.01);
  EXPECT_DOUBLE_EQ(sim.botSkill, 0.1);
}

// Values that are not numbers must not reach the clock or the procedural fill, where an endless
// target would never stop adding notes.
TEST(GameSimulationRounds, NonFiniteInputsAreRefused) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  GameSimulation sim;  // procedural bot battle
  sim.SetNoteSpeed(std::numeric_limits<float>::quiet_NaN());
  EXPECT_FLOAT_EQ(sim.noteSpeed, 0.5f);
  EXPECT_DOUBLE_EQ(sim.scrollTime, 4.8);
  sim.SetBotSkill(nan);
  EXPECT_DOUBLE_EQ(sim.botSkill, 0.1);
  sim.Update(0.5);
  sim.Update(inf);
  sim.Update(nan);
  EXPECT_DOUBLE_EQ(sim.songTime, 0.5);
  sim.SkipTo(nan);
  EXPECT_DOUBLE_EQ(sim.songTime, 0.5);
  EXPECT_EQ(sim.matchState, MatchState::Running);
}

// A press time that is not finite would be judged against the lane's first note (every comparison
// with the window is false) and stay in the press history for good; a lane or kind outside its
// enumeration would reach the event and the popup, which renderers index by. A negative frame step
// would move the clock back and make the message age negative. All are refused.
//   2.0 dance tap on Left | presses at 1.0 s with bad times, lanes and kinds
TEST(GameSimulationRounds, BadPressesAndNegativeStepsAreRefused) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const Direction farLane = static_cast<Direction>(1000);
  const NoteKind farKind = static_cast<NoteKind>(7);
  struct Row {
    const char* name;
    Direction lane;
    NoteKind kind;
    double time;
  };
  const Row rows[] = {
      {"time not a number", Direction::Left, NoteKind::Dance, nan},
      {"time infinite", Direction::Left, NoteKind::Dance, inf},
      {"time minus infinity", Direction::Left, NoteKind::Attack, -inf},
      {"lane 1000", farLane, NoteKind::Dance, 2.0},
      {"lane -1", static_cast<Direction>(-1), NoteKind::Attack, 2.0},
      {"kind 7", Direction::Left, farKind, 2.0},
  };
  GameSimulation sim;
  sim.SetOpponentMode(OpponentMode::Singleplayer);
  sim.SetImportedChart(ChartOf({TapAt(2.0, Direction::Left, 0)}));
  RunFrames(sim, 1.0);
  const std::string message = sim.playerMessage;
  const float age = sim.messageAge;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    for (const PlayerSlot slot : {PlayerSlot::P1, PlayerSlot::P2}) {
      const BoardEvent event = sim.HitAtTime(slot, row.lane, row.kind, row.time);
      EXPECT_EQ(event.rating, HitRating::Empty);
      EXPECT_EQ(event.lane, Direction::Left);
      EXPECT_EQ(event.kind, NoteKind::Attack);
      EXPECT_TRUE(event.label.empty());
    }
    const BoardEvent direct = sim.p1.Hit(row.lane, row.kind, row.time);
    EXPECT_TRUE(direct.label.empty());
    EXPECT_EQ(direct.lane, Direction::Left);
  }
  EXPECT_TRUE(sim.p1.keyPressTimes.empty());
  EXPECT_TRUE(sim.p2.keyPressTimes.empty());
  EXPECT_FALSE(sim.p1.notes[0].judged);
  EXPECT_EQ(sim.p1.totalJudgements(), 0);
  EXPECT_EQ(sim.playerMessage, message);
  EXPECT_TRUE(sim.feedback.empty());

  const double clock = sim.songTime;
  sim.Update(-0.5);
  EXPECT_EQ(sim.songTime, clock);
  EXPECT_GE(sim.messageAge, age);
  sim.UpdateMessages(-3.0);
  EXPECT_GE(sim.messageAge, age);
  sim.SkipTo(inf);
  EXPECT_EQ(sim.songTime, clock);
  EXPECT_EQ(sim.matchState, MatchState::Running);

  // The note is still there to be hit.
  EXPECT_EQ(sim.HitAtTime(PlayerSlot::P1, Direction::Left, NoteKind::Dance, 2.0).rating, HitRating::Marvelous);
}

TEST(GameSimulationRounds, BattleNotesTakeDefenseOnEveryFifthDistinctBeat) {
  GameSimulation sim;
  sim.SetOpponentMode(OpponentMode::LocalMultiplayer);
  // Beats 1 and 1.00005 count as one beat: the fifth distinct beat is beat 4.
  ImportedChart chart = ChartOf({TapAt(2.0, Direction::Left, 0), TapAt(2.5, Direction::Down, 1),
                                 TapAt(2.50002, Direction::Up, 1.00005), TapAt(3.0, Direction::Right, 2),
                                 TapAt(3.5, Direction::Left, 3), TapAt(4.0, Direction::Down, 4),
                                 TapAt(4.0, Direction::Up, 4), TapAt(4.5, Direction::Left, 5)});
  chart.notes[0].judged = true;  // play state in the chart never carries over
  sim.SetImportedChart(chart);
  const std::vector<NoteKind> expected = {NoteKind::Attack, NoteKind::Attack,  NoteKind::Attack,
                                          NoteKind::Attack, NoteKind::Attack,  NoteKind::Defense,
                                          NoteKind::Defense, NoteKind::Attack};
  for (const BattleBoard* board : {&sim.p1, &sim.p2}) {
    ASSERT_EQ(board->notes.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(board->notes[i].kind, expected[i]);
      EXPECT_FALSE(board->notes[i].judged);
    }
  }
  EXPECT_EQ(sim.playerMessage, "Loaded Round Test");
  EXPECT_EQ(sim.opponentMessage, "Hard 7");

  sim.SetOpponentMode(OpponentMode::Singleplayer);
  ASSERT_EQ(sim.p1.notes.size(), expected.size());
  for (const Note& note : sim.p1.notes) EXPECT_EQ(note.kind, NoteKind::Dance);
  EXPECT_TRUE(sim.p2.notes.empty());  // solo play gives the second board nothing
  EXPECT_FALSE(sim.p1.junkEnabled);
}

// Distinct beats are counted from the chart's first note, whatever beat it lies on: an osu!mania
// note one beat before the first timing point sits at beat -1 and must still open beat 1.
TEST(GameSimulationRounds, FifthDistinctBeatCountsFromTheFirstNote) {
  struct Row {
    const char* name;
    std::vector<double> beats;  // one tap per beat, 0.5 s apart from 2.0 s
    std::vector<NoteKind> expected;
  };
  const NoteKind A = NoteKind::Attack;
  const NoteKind D = NoteKind::Defense;
  const Row rows[] = {
      {"from beat 0", {0, 1, 1.00005, 2, 3, 4}, {A, A, A, A, A, D}},
      {"from beat -1", {-1, 0, 1, 2, 3, 4}, {A, A, A, A, D, A}},
      {"from just off beat -1", {-1.00005, 0, 1, 2, 3, 4}, {A, A, A, A, D, A}},
      {"from beat -2, two notes on -1", {-2, -1, -1, 0, 1, 2}, {A, A, A, A, A, D}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<Note> notes;
    for (std::size_t i = 0; i < row.beats.size(); ++i) {
      notes.push_back(TapAt(2.0 + 0.5 * static_cast<double>(i), kDirections[i % 4], row.beats[i]));
    }
    GameSimulation sim;  // bot battle
    sim.SetImportedChart(ChartOf(notes));
    ASSERT_EQ(sim.p2.notes.size(), row.expected.size());
    for (std::size_t i = 0; i < row.expected.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(sim.p1.notes[i].kind, row.expected[i]);
      EXPECT_EQ(sim.p2.notes[i].kind, row.expected[i]);
    }
  }
}

TEST(GameSimulationRounds, SkipToNeverMovesTheClockBack) {
  GameSimulation sim;
  sim.SetOpponentMode(OpponentMode::Singleplayer);
  sim.SkipTo(-3.0);
  EXPECT_DOUBLE_EQ(sim.songTime, 0.0);
  sim.SkipTo(7.0);
  sim.SkipTo(5.0);
  EXPECT_DOUBLE_EQ(sim.songTime, 7.0);
}

TEST(GameSimulationRounds, SoloWithoutChartOnlyRunsTheClock) {
  GameSimulation sim;
  sim.SetOpponentMode(OpponentMode::Singleplayer);
  sim.SetAutoplay(true);
  RunFrames(sim, 200.0);
  EXPECT_EQ(sim.matchState, MatchState::Running);
  EXPECT_DOUBLE_EQ(sim.songTime, 200.0);
  EXPECT_TRUE(sim.p1.notes.empty());
  EXPECT_TRUE(sim.p2.notes.empty());
  EXPECT_FLOAT_EQ(sim.messageAge, 10.0f);
}

TEST(GameSimulationRounds, ProceduralBattleFillsBothBoardsAheadOfTheWindow) {
  GameSimulation sim;
  sim.SetOpponentMode(OpponentMode::LocalMultiplayer);
  for (int frame = 0; frame < 200; ++frame) {
    sim.Update(kFrame);
    const double horizon = sim.songTime + sim.scrollTime + 1.2;
    for (const ChartGenerator* generator : {&sim.p1Generator, &sim.p2Generator}) {
      EXPECT_GT(generator->nextTime, horizon);
    }
    for (const BattleBoard* board : {&sim.p1, &sim.p2}) {
      ASSERT_FALSE(board->notes.empty());
      EXPECT_LE(board->notes.back().time, horizon);
    }
  }
}

// A clock that jumps far past the 120 s limit (an intro skip gone wrong, or one very long frame)
// ends the round in that frame, and the procedural sources make no note beyond what the round could
// show: SkipTo(16000) once had each side fill, and the bot judge, some 38,000 notes past the limit.
TEST(GameSimulationRounds, ClockJumpPastTheLimitFillsOnlyTheRound) {
  GameSimulation sim;  // procedural bot battle
  sim.SkipTo(2000.0);
  sim.Update(kFrame);
  EXPECT_NE(sim.matchState, MatchState::Running);
  EXPECT_DOUBLE_EQ(sim.summary.duration, 2000.0 + kFrame);
  const double lastFill = sim.roundTimeLimit + sim.scrollTime + 1.2;
  for (const ChartGenerator* generator : {&sim.p1Generator, &sim.p2Generator}) {
    EXPECT_GT(generator->nextTime, lastFill);
    EXPECT_LE(generator->nextTime, lastFill + generator->secondsPerBeat);
  }
  // 126 BPM from 2 s to 123.6 s with an extra note every eighth beat: under 300 notes, every one of
  // them due and judged by the bot in this frame.
  EXPECT_LT(sim.p2Generator.nextId - 1, 300);
  EXPECT_EQ(sim.p2.totalJudgements(), sim.p2Generator.nextId - 1);
}

// The bot's full meter fires in the frame that crosses the 120 s limit, and the burst's win check
// ends the round there. The first player's note at 119.5 s would be missed later in that frame;
// a finished round takes no miss, message or popup, so the summary and the boards agree.
//   119.5  note on both boards (attack, Left)
//   119.9  clock skipped here; P1 health 30, bot meter full
//   120.1  Update(0.2): bot hits its note dead on (Marvelous split: 2 units to P1), Steady bot
//          bursts as P1 health < 36 (5 units to P1), time limit -> round over | P1's miss: never
TEST(GameSimulationRounds, RoundEndedByTheBotsBurstTakesNothingMoreInThatFrame) {
  GameSimulation sim;
  sim.SetOpponentMode(OpponentMode::BotBattle);
  sim.SetImportedChart(ChartOf({TapAt(119.5, Direction::Left, 0), TapAt(125.0, Direction::Down, 1)}));
  sim.SetBotSkill(1.0);
  sim.SkipTo(119.9);
  sim.p1.health = 30;
  sim.p2.burst = 100.0f;
  const std::string playerMessage = sim.playerMessage;
  sim.Update(0.2);

  ASSERT_EQ(sim.matchState, MatchState::P2Won);
  EXPECT_EQ(sim.summary.reason, static_cast<int>(RoundEndReason::TimeLimit));
  EXPECT_EQ(sim.opponentMessage, "P2 burst queued 5 / clear 0");
  // P1: health 30, no score, no combo, 2 + 5 units queued.
  EXPECT_EQ(sim.summary.playerValue, 30 * 25 - 55 * 7);
  EXPECT_EQ(sim.summary.playerValue, GameSimulation::BattleTiebreakScore(sim.p1));
  EXPECT_EQ(sim.summary.opponentValue, GameSimulation::BattleTiebreakScore(sim.p2));
  EXPECT_EQ(sim.summary.playerPressure, sim.p1.pressure());
  EXPECT_EQ(sim.summary.playerPressure, 7);
  EXPECT_EQ(sim.p1.health, 30);
  EXPECT_EQ(sim.p1.missCount, 0);
  EXPECT_FALSE(sim.p1.notes[0].judged);
  EXPECT_EQ(sim.playerMessage, playerMessage);
  // The bot's hit and its burst, neither aged.
  ASSERT_EQ(sim.feedback.size(), 2u);
  EXPECT_EQ(sim.feedback[1].label, "Burst");
  for (const HitFeedback& popup : sim.feedback) EXPECT_EQ(popup.age, 0.0f);
}

// ------------------------------------------------------------------ solo rounds

// Four dance taps, every one hit dead on:
//   2.0 L   2.5 D   3.0 U   3.5 R   | last note 3.5, round may end once songTime > 5.5
TEST(GameSimulationRounds, SoloChartClearedEndsAfterTheLastNotePlusTwoSeconds) {
  GameSimulation sim;
  sim.SetOpponentMode(OpponentMode::Singleplayer);
  sim.SetImportedChart(ChartOf({TapAt(2.0, Direction::Left, 0), TapAt(2.5, Direction::Down, 1),
                                TapAt(3.0, Direction::Up, 2), TapAt(3.5, Direction::Right, 3)}));
  const std::vector<Press> presses = {{2.0, PlayerSlot::P1, Direction::Left, NoteKind::Dance},
                                      {2.5, PlayerSlot::P1, Direction::Down, NoteKind::Dance},
                                      {3.0, PlayerSlot::P1, Direction::Up, NoteKind::Dance},
                                      {3.5, PlayerSlot::P1, Direction::Right, NoteKind::Dance}};
  RunFrames(sim, 5.5, presses);
  EXPECT_EQ(sim.matchState, MatchState::Running) << "5.5 is not past the chart end yet";
  RunFrames(sim, 30.0);

  EXPECT_EQ(sim.matchState, MatchState::P1Won);
  EXPECT_EQ(sim.p1.marvelousCount, 4);
  const MatchSummary& s = sim.summary;
  EXPECT_DOUBLE_EQ(s.duration, 5.515625);  // first frame after 5.5
  EXPECT_EQ(s.reason, static_cast<int>(RoundEndReason::ChartComplete));
  EXPECT_EQ(s.winner, 1);
  EXPECT_EQ(s.roundNumber, 1);
  EXPECT_EQ(s.playerRoundsWon, 0);  // solo rounds count no wins
  EXPECT_FALSE(s.setComplete);
  EXPECT_EQ(s.playerScore, 1000000);
  EXPECT_EQ(s.playerMaxCombo, 4);
  EXPECT_EQ(s.playerValue, 100 * 25 + 1000000 + 4 * 12);
  EXPECT_EQ(s.opponentValue, 100 * 25);
  EXPECT_EQ(s.opponentScore, 0);

  // A finished round ignores the clock, presses and held keys.
  const std::string message = sim.playerMessage;
  sim.Update(1.0);
  EXPECT_DOUBLE_EQ(sim.songTime, 5.515625);
  const BoardEvent event = sim.HitAtTime(PlayerSlot::P1, Direction::Left, NoteKind::Dance, 5.6);
  EXPECT_EQ(event.rating, HitRating::Empty);
  EXPECT_EQ(event.kind, NoteKind::Attack);
  EXPECT_TRUE(event.label.empty());
  EXPECT_EQ(sim.p1.emptyCount, 0);
  EXPECT_EQ(sim.playerMessage, message);
  EXPECT_FALSE(sim.ActivateBurst());

  // Solo play: the next "round" is a new match on the same chart.
  sim.StartNextSetRound();
  EXPECT_EQ(sim.matchState, MatchState::Running);
  EXPECT_EQ(sim.p1.notes.size(), 4u);
  EXPECT_EQ(sim.summary.duration, 0.0);
}

// 25 dance taps every 0.25 s from 2.0 s, none pressed: each miss costs 5 health, so the 20th miss
// (note at 6.75 s, missed in the first frame after 6.93 s) empties the health.
TEST(GameSimulationRounds, SoloChartFailedAndNoFail) {
  std::vector<Note> notes;
  for (int i = 0; i < 25; ++i) notes.push_back(TapAt(2.0 + 0.25 * i, kDirections[i % 4], i));
  const ImportedChart chart = ChartOf(notes);

  GameSimulation sim;
  sim.SetOpponentMode(OpponentMode::Singleplayer);
  sim.SetImportedChart(chart);
  RunFrames(sim, 60.0);
  EXPECT_EQ(sim.matchState, MatchState::P2Won);
  EXPECT_EQ(sim.p1.missCount, 20);
  EXPECT_EQ(sim.p1.health, 0);
  EXPECT_DOUBLE_EQ(sim.summary.duration, 6.9375);
  EXPECT_EQ(sim.summary.reason, static_cast<int>(RoundEndReason::P1HealthDepleted));
  EXPECT_EQ(sim.summary.winner, 2);
  EXPECT_EQ(sim.summary.playerScore, 0);
  EXPECT_EQ(sim.playerMessage, "Miss Dance Right");  // note 20 is on lane 19 mod 4 = Right

  // No-fail: the run goes on to the chart end (last note 8.0 s + 2) and counts as cleared.
  sim.SetNoFail(true);
  sim.SetNoFailSlot(PlayerSlot::P1);
  sim.Reset();
  RunFrames(sim, 60.0);
  EXPECT_EQ(sim.matchState, MatchState::P1Won);
  EXPECT_EQ(sim.p1.missCount, 25);
  EXPECT_EQ(sim.p1.health, 0);
  EXPECT_DOUBLE_EQ(sim.summary.duration, 10.015625);
  EXPECT_EQ(sim.summary.reason, static_cast<int>(RoundEndReason::ChartComplete));
}

// ------------------------------------------------------------------ win rules

TEST(GameSimulationRounds, HealthRulesAndNoFailMatrix) {
  struct Row {
    const char* name;
    OpponentMode mode;
    bool noFail;
    PlayerSlot slot;
    int p1Health;
    int p2Health;
    MatchState expectedState;
    RoundEndReason expectedReason;
  };
  using M = OpponentMode;
  using S = MatchState;
  using R = RoundEndReason;
  const PlayerSlot P1 = PlayerSlot::P1;
  const PlayerSlot P2 = PlayerSlot::P2;
  const Row rows[] = {
      {"solo failed", M::Singleplayer, false, P1, 0, 100, S::P2Won, R::P1HealthDepleted},
      {"solo protected", M::Singleplayer, true, P1, 0, 100, S::Running, R::None},
      {"solo, no-fail on the other slot", M::Singleplayer, true, P2, 0, 100, S::P2Won, R::P1HealthDepleted},
      {"bot battle, player out", M::BotBattle, false, P1, 0, 40, S::P2Won, R::P1HealthDepleted},
      {"bot battle, bot out", M::BotBattle, false, P1, 40, 0, S::P1Won, R::OpponentHealthDepleted},
      {"bot battle, both out", M::BotBattle, false, P1, 0, 0, S::P1Won, R::OpponentHealthDepleted},
      {"a bot is never protected", M::BotBattle, true, P2, 40, 0, S::P1Won, R::OpponentHealthDepleted},
      {"bot battle, player protected", M::BotBattle, true, P1, 0, 40, S::Running, R::None},
      {"player protected, both out", M::BotBattle, true, P1, 0, 0, S::P1Won, R::OpponentHealthDepleted},
      {"two players, P2 protected", M::LocalMultiplayer, true, P2, 40, 0, S::Running, R::None},
      {"two players, P2 protected, P1 out", M::LocalMultiplayer, true, P2, 0, 40, S::P2Won, R::P1HealthDepleted},
      // Both out with the second player protected: the unprotected first player has lost.
      {"two players, P2 protected, both out", M::LocalMultiplayer, true, P2, 0, 0, S::P2Won,
       R::P1HealthDepleted},
      {"two players, P1 protected, both out", M::LocalMultiplayer, true, P1, 0, 0, S::P1Won,
       R::OpponentHealthDepleted},
      {"two players, nobody protected, both out", M::LocalMultiplayer, false, P1, 0, 0, S::P1Won,
       R::OpponentHealthDepleted},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    GameSimulation sim;
    sim.SetOpponentMode(row.mode);
    sim.SetNoFail(row.noFail);
    sim.SetNoFailSlot(row.slot);
    sim.p1.health = row.p1Health;
    sim.p2.health = row.p2Health;
    sim.ResolveWinState();
    EXPECT_EQ(sim.matchState, row.expectedState);
    EXPECT_EQ(sim.summary.reason, static_cast<int>(row.expectedReason));
    if (row.expectedState != MatchState::Running) {
      EXPECT_EQ(sim.summary.winner, static_cast<int>(row.expectedState));
    }
  }
}

// A two-player round whose only notes lie at 130 s: neither side scores, and the round runs into
// the 120 s limit, where the tie-break value decides (equal values go to the first player).
TEST(GameSimulationRounds, TimeLimitGoesToTheHigherTiebreakValue) {
  struct Row {
    const char* name;
    int p1Health;
    MatchState expected;
  };
  const Row rows[] = {
      {"equal values: first player", 100, MatchState::P1Won},
      {"first player lower", 90, MatchState::P2Won},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    GameSimulation sim;
    sim.SetOpponentMode(OpponentMode::LocalMultiplayer);
    sim.SetImportedChart(ChartOf({TapAt(130.0, Direction::Left, 0)}));
    sim.p1.health = row.p1Health;
    RunFrames(sim, 200.0);
    EXPECT_EQ(sim.matchState, row.expected);
    EXPECT_DOUBLE_EQ(sim.summary.duration, 120.0);
    EXPECT_EQ(sim.summary.reason, static_cast<int>(RoundEndReason::TimeLimit));
    EXPECT_EQ(sim.summary.playerValue, row.p1Health * 25);
    EXPECT_EQ(sim.summary.opponentValue, 2500);
    EXPECT_DOUBLE_EQ(sim.roundTimeRemaining(), 0.0);
  }
}

// The second player, protected, sits at 0 health and plays on; the round ends at the chart end.
TEST(GameSimulationRounds, ProtectedSecondPlayerPlaysOnToTheChartEnd) {
  GameSimulation sim;
  sim.SetOpponentMode(OpponentMode::LocalMultiplayer);
  sim.SetNoFail(true);
  sim.SetNoFailSlot(PlayerSlot::P2);
  sim.SetImportedChart(ChartOf({TapAt(2.0, Direction::Left, 0)}));
  sim.p2.health = 0;
  RunFrames(sim, 30.0, {{2.0, PlayerSlot::P1, Direction::Left, NoteKind::Attack},
                        {2.0, PlayerSlot::P2, Direction::Left, NoteKind::Attack}});
  EXPECT_EQ(sim.matchState, MatchState::P1Won);
  EXPECT_EQ(sim.summary.reason, static_cast<int>(RoundEndReason::ChartComplete));
  EXPECT_DOUBLE_EQ(sim.summary.duration, 4.015625);
}

// Two-note rounds (2.0 s Left, 2.5 s Right, both attack notes). The side that hits both dead on and
// lets the other side miss wins at the chart end (after 4.5 s) on the tie-break value.
TEST(GameSimulationRounds, TwoPlayerSetWonTwoToOne) {
  GameSimulation sim;
  sim.SetOpponentMode(OpponentMode::LocalMultiplayer);
  sim.SetImportedChart(ChartOf({TapAt(2.0, Direction::Left, 0), TapAt(2.5, Direction::Right, 1)}));
  auto roundWonBy = [&](PlayerSlot winner) {
    RunFrames(sim, 30.0, {{2.0, winner, Direction::Left, NoteKind::Attack},
                          {2.5, winner, Direction::Right, NoteKind::Attack}});
  };
  struct Row {
    const char* name;
    PlayerSlot winner;
    int expectedRound;
    int expectedP1Wins;
    int expectedP2Wins;
    bool expectedSetComplete;
  };
  const Row rows[] = {
      {"round 1 to P1", PlayerSlot::P1, 1, 1, 0, false},
      {"round 2 to P2", PlayerSlot::P2, 2, 1, 1, false},
      {"round 3 to P1", PlayerSlot::P1, 3, 2, 1, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(sim.roundNumber, row.expectedRound);
    EXPECT_EQ(sim.opponentMessage, "Hard 7");
    roundWonBy(row.winner);
    EXPECT_EQ(sim.matchState, row.winner == PlayerSlot::P1 ? MatchState::P1Won : MatchState::P2Won);
    const MatchSummary& s = sim.summary;
    EXPECT_EQ(s.reason, static_cast<int>(RoundEndReason::ChartComplete));
    EXPECT_DOUBLE_EQ(s.duration, 4.515625);
    EXPECT_EQ(s.roundNumber, row.expectedRound);
    EXPECT_EQ(s.playerRoundsWon, row.expectedP1Wins);
    EXPECT_EQ(s.opponentRoundsWon, row.expectedP2Wins);
    EXPECT_EQ(s.setComplete, row.expectedSetComplete);
    // The winner: two Marvelous attack hits (1000000, combo 2), none of its own junk.
    const int winnerValue = row.winner == PlayerSlot::P1 ? s.playerValue : s.opponentValue;
    EXPECT_EQ(winnerValue, 100 * 25 + 1000000 + 2 * 12);
    sim.StartNextSetRound();
  }
  // After the set, the next round starts a new match.
  EXPECT_EQ(sim.roundNumber, 1);
  EXPECT_EQ(sim.p1RoundsWon, 0);
  EXPECT_EQ(sim.p2RoundsWon, 0);
  EXPECT_FALSE(sim.setComplete);
  EXPECT_EQ(sim.summary.roundNumber, 1);
  EXPECT_EQ(sim.summary.reason, 0);
}

TEST(GameSimulationRounds, RoundStartReseedsTheMatchGeneratorButNotTheNoteSources) {
  GameSimulation sim;
  sim.rng();
  sim.p1Generator.rng();
  MatchRng fresh(20260514);
  MatchRng generatorCopy = sim.p1Generator.rng;
  sim.Reset();
  EXPECT_EQ(sim.rng, fresh);
  EXPECT_EQ(sim.p1Generator.rng, generatorCopy);
  EXPECT_DOUBLE_EQ(sim.p1Generator.nextTime, 2.0);
}

// ------------------------------------------------------------------ chart loading

TEST(GameSimulationRounds, FailedChartLoadKeepsTheChartAndShowsWhy) {
  test::TempDataDir dir;
  GameSimulation sim;
  sim.SetImportedChart(ChartOf({TapAt(2.0, Direction::Left, 0)}));
  const std::filesystem::path missing = dir.path() / "missing.sm";

  EXPECT_FALSE(sim.LoadImportedChart(missing));
  EXPECT_EQ(sim.playerMessage, "Import failed");
  EXPECT_EQ(sim.opponentMessage, "Unsupported chart");  // no error text asked for
  ASSERT_TRUE(sim.chart.has_value());
  EXPECT_EQ(sim.chart->title, "Round Test");

  std::string error;
  EXPECT_FALSE(sim.LoadImportedChart(missing, &error));
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(sim.opponentMessage, error);
  EXPECT_FLOAT_EQ(sim.messageAge, 0.0f);
}

TEST(GameSimulationRounds, LoadedChartStartsANewMatch) {
  test::TempDataDir dir;
  const std::filesystem::path file =
      dir.Write("song.sm",
                "#TITLE:Loaded Song;\n#BPMS:0.000=120.000;\n#OFFSET:0.000;\n"
                "#NOTES:\n     dance-single:\n     :\n     Hard:\n     5:\n     :\n"
                "1000\n0100\n0010\n0001\n;\n");
  GameSimulation sim;
  sim.SetOpponentMode(OpponentMode::Singleplayer);
  std::string error;
  ASSERT_TRUE(sim.LoadImportedChart(file, &error)) << error;
  ASSERT_TRUE(sim.chart.has_value());
  EXPECT_EQ(sim.chart->title, "Loaded Song");
  EXPECT_EQ(sim.p1.notes.size(), 4u);
  EXPECT_EQ(sim.playerMessage, "Loaded Loaded Song");
}

}  // namespace
}  // namespace clankrow
