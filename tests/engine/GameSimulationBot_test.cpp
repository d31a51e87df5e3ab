// GameSimulation bot and autoplay: battle choices, skill per personality, burst decisions, and the
// loops that judge due notes.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "charts/ChartModel.h"
#include "engine/GameSimulation.h"
#include "support/BoardTestNotes.h"
#include "engine/RandomDraws.h"

namespace clankrow {
namespace {

using test::TapAt;

ImportedChart ChartOf(std::vector<Note> notes) {
  ImportedChart chart;
  chart.title = "Bot Test";
  chart.notes = std::move(notes);
  FinishChartNotes(chart);
  return chart;
}

// Pressure made of landed junk on Left plus queued junk on Right.
void GivePressure(BattleBoard& board, int landed, int queued) {
  board.junk[static_cast<std::size_t>(Direction::Left)] = landed;
  if (queued > 0) board.QueueJunkToLane(Direction::Right, queued, 0.0, 50.0, "Great tap");
}

constexpr BotPersonality kUnknownPersonality = static_cast<BotPersonality>(9);

TEST(GameSimulationBot, BattleChoiceTable) {
  struct Row {
    const char* name;
    BotPersonality personality;
    int landed;
    int queued;
    int health;
    NoteKind kind;
    std::optional<NoteKind> expected;
  };
  using P = BotPersonality;
  const NoteKind A = NoteKind::Attack;
  const NoteKind D = NoteKind::Defense;
  const Row rows[] = {
      {"steady, pressure 1, health 60", P::Steady, 1, 0, 60, A, A},
      {"steady, pressure 1, health 55", P::Steady, 1, 0, 55, A, D},
      {"steady, pressure 2 (queued)", P::Steady, 0, 2, 100, A, D},
      {"steady, no pressure, low health", P::Steady, 0, 0, 10, A, A},
      {"steady attacks a defense note when calm", P::Steady, 0, 0, 100, D, A},
      {"aggressive, pressure 3, health 80", P::Aggressive, 2, 1, 80, A, A},
      {"aggressive, pressure 4", P::Aggressive, 4, 0, 100, A, D},
      {"aggressive, pressure 3, health 55", P::Aggressive, 3, 0, 55, A, D},
      {"defensive, any pressure", P::Defensive, 0, 1, 100, A, D},
      {"chaotic, pressure 2", P::Chaotic, 2, 0, 100, A, A},
      {"chaotic, pressure 3", P::Chaotic, 3, 0, 100, A, D},
      {"unknown personality defends like steady", kUnknownPersonality, 2, 0, 100, A, D},
      {"unknown personality, pressure 1", kUnknownPersonality, 1, 0, 100, A, A},
      {"a dance note has no choice", P::Defensive, 5, 0, 10, NoteKind::Dance, std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    GameSimulation sim;
    sim.SetBotPersonality(row.personality);
    GivePressure(sim.p2, row.landed, row.queued);
    sim.p2.health = row.health;
    EXPECT_EQ(sim.BotBattleChoice(sim.p2, row.kind), row.expected);
  }
}

TEST(GameSimulationBot, AutoplayChoice) {
  GameSimulation sim;
  EXPECT_EQ(sim.AutoplayBattleChoice(sim.p1), NoteKind::Attack);
  GivePressure(sim.p1, 0, 1);
  EXPECT_EQ(sim.AutoplayBattleChoice(sim.p1), NoteKind::Defense);
  sim.SetOpponentMode(OpponentMode::Singleplayer);
  sim.p1.junk[0] = 3;
  EXPECT_FALSE(sim.AutoplayBattleChoice(sim.p1).has_value());
}

TEST(GameSimulationBot, SkillPerPersonality) {
  struct Row {
    const char* name;
    BotPersonality personality;
    double skill;
    NoteKind kind;
    double expected;
  };
  using P = BotPersonality;
  const Row rows[] = {
      {"steady keeps its skill", P::Steady, 0.76, NoteKind::Defense, 0.76},
      {"aggressive attacking, clamped", P::Aggressive, 0.95, NoteKind::Attack, 1.0},
      {"aggressive defending", P::Aggressive, 0.95, NoteKind::Defense, 0.8899999999999999},
      {"aggressive on a dance note", P::Aggressive, 0.5, NoteKind::Dance, 0.5 - 0.06},
      {"defensive attacking, clamped at 0.1", P::Defensive, 0.1, NoteKind::Attack, 0.1},
      {"defensive defending", P::Defensive, 0.5, NoteKind::Defense, 0.5 + 0.12},
      {"unknown personality keeps its skill", kUnknownPersonality, 0.3, NoteKind::Attack, 0.3},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    GameSimulation sim;
    sim.SetBotPersonality(row.personality);
    sim.SetBotSkill(row.skill);
    const MatchRng before = sim.rng;
    EXPECT_EQ(sim.BotSkillFor(row.kind), row.expected);
    EXPECT_EQ(sim.rng, before) << "only a chaotic bot draws";
  }

  // Chaotic: one fresh uniform (two outputs) per call, spread -0.22 .. +0.18.
  GameSimulation sim;
  sim.SetBotPersonality(BotPersonality::Chaotic);
  for (int i = 0; i < 50; ++i) {
    MatchRng copy = sim.rng;
    const double u = DrawUniform(copy);
    EXPECT_DOUBLE_EQ(sim.BotSkillFor(NoteKind::Attack), std::clamp(0.76 + (u * 0.4 - 0.22), 0.1, 1.0));
    EXPECT_EQ(sim.rng, copy);
  }
}

TEST(GameSimulationBot, BurstDecisionTable) {
  struct Row {
    const char* name;
    BotPersonality personality;
    float burst;
    int pressure;  // landed on the bot's Left lane
    int p1Health;
    int botHealth;
    int botCombo;
    bool expected;
  };
  using P = BotPersonality;
  const Row rows[] = {
      {"steady, pressure 4", P::Steady, 100, 4, 100, 100, 0, true},
      {"steady, first player at 35", P::Steady, 100, 0, 35, 100, 0, true},
      {"steady, pressure 3 and first player at 36", P::Steady, 100, 3, 36, 100, 0, false},
      {"steady, meter not full", P::Steady, 99.9f, 8, 10, 100, 0, false},
      {"aggressive, first player at 80", P::Aggressive, 100, 0, 80, 100, 0, true},
      {"aggressive, combo 11", P::Aggressive, 100, 0, 81, 100, 11, false},
      {"aggressive, combo 12", P::Aggressive, 100, 0, 81, 100, 12, true},
      {"defensive, pressure 2", P::Defensive, 100, 2, 100, 100, 0, true},
      {"defensive, own health 70", P::Defensive, 100, 1, 100, 70, 0, true},
      {"defensive, pressure 1 and own health 71", P::Defensive, 100, 1, 100, 71, 0, false},
      {"chaotic, pressure 5", P::Chaotic, 100, 5, 100, 100, 0, true},
      {"chaotic, first player at 45", P::Chaotic, 100, 0, 45, 100, 0, true},
      {"unknown personality never bursts", kUnknownPersonality, 100, 8, 10, 10, 50, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    GameSimulation sim;
    sim.SetBotPersonality(row.personality);
    sim.p2.burst = row.burst;
    sim.p2.junk[0] = row.pressure;
    sim.p1.health = row.p1Health;
    sim.p2.health = row.botHealth;
    sim.p2.combo = row.botCombo;
    const MatchRng before = sim.rng;
    EXPECT_EQ(sim.BotShouldBurst(), row.expected);
    EXPECT_EQ(sim.rng, before) << "the chaotic draw comes only when nothing else decides";
  }

  // Chaotic with nothing else deciding: one draw, below 0.16 bursts.
  GameSimulation sim;
  sim.SetBotPersonality(BotPersonality::Chaotic);
  sim.p2.burst = 100;
  int bursts = 0;
  for (int i = 0; i < 400; ++i) {
    MatchRng copy = sim.rng;
    const bool expected = DrawUniform(copy) < 0.16;
    EXPECT_EQ(sim.BotShouldBurst(), expected);
    EXPECT_EQ(sim.rng, copy);
    bursts += expected ? 1 : 0;
  }
  EXPECT_GT(bursts, 30);
  EXPECT_LT(bursts, 100);

  // Never while the round is over or battle junk is off; then nothing is drawn either.
  sim.SetBattleJunkEnabled(false);
  const MatchRng before = sim.rng;
  EXPECT_FALSE(sim.BotShouldBurst());
  sim.SetBattleJunkEnabled(true);
  sim.FinishRound(MatchState::P1Won, RoundEndReason::TimeLimit);
  EXPECT_FALSE(sim.BotShouldBurst());
  EXPECT_EQ(sim.rng, before);
}

// Four bot notes at 1.1, 1.3, 1.5, 1.7 s; two 1 s frames: the second judges all four at once,
// in list order, each dead on (skill 1); the first player, pressing nothing, misses all four.
TEST(GameSimulationBot, SlowFrameJudgesEveryDueNote) {
  GameSimulation sim;
  sim.SetOpponentMode(OpponentMode::BotBattle);
  sim.SetImportedChart(ChartOf({TapAt(1.1, Direction::Left, 0), TapAt(1.3, Direction::Down, 1),
                                TapAt(1.5, Direction::Up, 2), TapAt(1.7, Direction::Right, 3)}));
  sim.SetBotSkill(1.0);
  sim.Update(1.0);
  EXPECT_EQ(sim.p2.totalJudgements(), 0);
  sim.Update(1.0);
  EXPECT_EQ(sim.p2.marvelousCount, 4);
  EXPECT_EQ(sim.p1.missCount, 4);
  // Dead-on bot presses are recorded at the note times, in the order judged.
  EXPECT_EQ(sim.p2.keyPressTimes, (std::vector<double>{1.1, 1.3, 1.5, 1.7}));
  EXPECT_EQ(sim.p2.combo, 4);
  // The popups of this frame are already older than their 0.65 s life.
  EXPECT_TRUE(sim.feedback.empty());
  EXPECT_EQ(sim.opponentMessage, "Bot Marvelous queued 2");
}

// A chart may stack thousands of notes on one lane at one time. Timeline: 2,000 taps on Left at
// 2.0 s (all attack notes: one beat); one 2.5 s frame of a bot battle. The bot judges every note of
// its stack in that frame, dead on, and each hit sends junk to the first board, whose queue takes
// its bounded number of deliveries and refuses the rest; the first player, pressing nothing,
// misses the whole stack.
TEST(GameSimulationBot, StackedNotesAreAllJudgedAndTheJunkQueueStaysBounded) {
  constexpr int kStack = 2000;
  GameSimulation sim;
  sim.SetOpponentMode(OpponentMode::BotBattle);
  sim.SetBotSkill(1.0);
  sim.SetNoFail(true);
  sim.SetImportedChart(ChartOf(std::vector<Note>(kStack, TapAt(2.0, Direction::Left, 4.0))));
  sim.Update(2.5);
  EXPECT_EQ(sim.matchState, MatchState::Running);
  EXPECT_EQ(sim.p2.marvelousCount, kStack);
  EXPECT_EQ(sim.p2.keyPressTimes.size(), static_cast<size_t>(kStack));
  EXPECT_EQ(sim.p1.missCount, kStack);
  EXPECT_EQ(sim.p1.incomingJunk.size(), BattleBoard::kMaxQueuedJunkEntries);
}

// A bot with a full meter under pressure fires it after judging.
TEST(GameSimulationBot, BotFiresItsBurstAfterItsNotes) {
  GameSimulation sim;  // procedural bot battle
  sim.p2.junk = {3, 3, 3, 3};
  sim.p2.burst = 100.0f;
  sim.Update(1.0 / 64.0);
  EXPECT_FLOAT_EQ(sim.p2.burst, 0.0f);
  EXPECT_EQ(sim.opponentMessage, "P2 burst queued 5 / clear 3");
  EXPECT_EQ(sim.p1.totalQueuedJunk(), 5);
}

// Solo autoplay: every note Marvelous as a dance note, one uniform (two outputs) per note.
TEST(GameSimulationBot, SoloAutoplayHitsEveryNoteDeadOn) {
  std::vector<Note> notes;
  for (int i = 0; i < 12; ++i) notes.push_back(TapAt(2.0 + 0.125 * i, kDirections[i % 4], i * 0.25));
  GameSimulation sim;
  sim.SetOpponentMode(OpponentMode::Singleplayer);
  sim.SetAutoplay(true);
  sim.SetImportedChart(ChartOf(notes));
  for (int frame = 0; frame < 1000 && sim.matchState == MatchState::Running; ++frame) sim.Update(1.0 / 64.0);
  EXPECT_EQ(sim.matchState, MatchState::P1Won);
  EXPECT_EQ(sim.summary.reason, static_cast<int>(RoundEndReason::ChartComplete));
  EXPECT_EQ(sim.p1.marvelousCount, 12);
  EXPECT_EQ(sim.p1.score, 1000000);
  MatchRng expected(GameSimulation::kMatchSeed);
  expected.discard(2 * 12);
  EXPECT_EQ(sim.rng, expected);
}

// Two-player autoplay on the first board: a battle note is defended while the own pressure is
// positive and attacked otherwise.
TEST(GameSimulationBot, BattleAutoplayDefendsUnderPressure) {
  GameSimulation sim;
  sim.SetOpponentMode(OpponentMode::LocalMultiplayer);
  sim.SetAutoplay(true);
  sim.SetImportedChart(ChartOf({TapAt(2.0, Direction::Left, 0), TapAt(2.5, Direction::Down, 1)}));
  sim.p1.junk[static_cast<std::size_t>(Direction::Right)] = 1;
  for (int frame = 0; frame < 200; ++frame) sim.Update(1.0 / 64.0);
  ASSERT_EQ(sim.p1.notes.size(), 2u);
  EXPECT_EQ(sim.p1.notes[0].kind, NoteKind::Defense);
  EXPECT_EQ(sim.p1.notes[1].kind, NoteKind::Attack);
  EXPECT_EQ(sim.p1.totalJunk(), 0);
  EXPECT_EQ(sim.p1.marvelousCount, 2);
  // On the second board (clock 3.125 s): the counter of the calm defense (1, lands at 3.892) and
  // the attack's split (2, from 4.65) are queued; its own two misses have landed.
  EXPECT_EQ(sim.p2.totalQueuedJunk(), 1 + 2);
  EXPECT_EQ(sim.p2.totalJunk(), 2);
}

// Bot battle with autoplay: both sides judge side by side, the first board first in each pass.
TEST(GameSimulationBot, AutomatedBattleJudgesBothSidesNoteByNote) {
  GameSimulation sim;
  sim.SetOpponentMode(OpponentMode::BotBattle);
  sim.SetAutoplay(true);
  sim.SetImportedChart(ChartOf({TapAt(1.5, Direction::Left, 0), TapAt(1.75, Direction::Up, 1)}));
  sim.SetBotSkill(1.0);
  sim.SkipTo(2.0);
  sim.Update(0.0);  // both notes of both sides due in one update; popups not aged
  ASSERT_EQ(sim.feedback.size(), 4u);
  const PlayerSlot expectedSlots[] = {PlayerSlot::P1, PlayerSlot::P2, PlayerSlot::P1, PlayerSlot::P2};
  const Direction expectedLanes[] = {Direction::Left, Direction::Left, Direction::Up, Direction::Up};
  for (std::size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(sim.feedback[i].slot, expectedSlots[i]);
    EXPECT_EQ(sim.feedback[i].lane, expectedLanes[i]);
    EXPECT_EQ(sim.feedback[i].rating, HitRating::Marvelous);
  }
  // Each side drew one uniform per note (skill 1 hits dead on with no normal draw).
  MatchRng expected(GameSimulation::kMatchSeed);
  expected.discard(2 * 4);
  EXPECT_EQ(sim.rng, expected);
  // Pass 1: both attack (no pressure), each queuing a split on the other. Pass 2: both chose on the
  // state before the pass, pressure 2 each, so both defend; each clears 2 and counters with 1.
  EXPECT_EQ(sim.playerMessage, "Marvelous clear 2 / counter 1");
  EXPECT_EQ(sim.opponentMessage, "Bot Marvelous clear / counter 1");
  EXPECT_EQ(sim.p1.totalQueuedJunk(), 1);
  EXPECT_EQ(sim.p2.totalQueuedJunk(), 1);
}

}  // namespace
}  // namespace clankrow
