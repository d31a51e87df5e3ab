// GameSimulation battle rules: attack patterns, defense counters, bursts, holds, and a whole bot
// battle round checked against values worked out by hand.
#include <gtest/gtest.h>

#include <array>
#include <iterator>
#include <string>
#include <vector>

#include "charts/ChartModel.h"
#include "engine/GameSimulation.h"

namespace clankrow {
namespace {

constexpr double kFrame = 1.0 / 64.0;  // exact in binary
constexpr std::array<bool, 4> kNoneHeld{false, false, false, false};

Note NoteAt(double time, Direction lane, NoteKind kind, double endTime = 0.0, double beat = 0.0) {
  Note note;
  note.time = time;
  note.lane = lane;
  note.kind = kind;
  note.beat = beat;
  note.endTime = endTime;
  return note;
}

std::array<bool, 4> HeldOn(Direction lane) {
  std::array<bool, 4> held = kNoneHeld;
  held[static_cast<std::size_t>(lane)] = true;
  return held;
}

// A two-player match without chart, clock at `time`, first board holding exactly `notes`.
void StartAt(GameSimulation& sim, double time, std::vector<Note> notes,
             OpponentMode mode = OpponentMode::LocalMultiplayer) {
  sim.SetOpponentMode(mode);
  sim.p1.SetNotes(std::move(notes));
  sim.SkipTo(time);
}

struct Expected {
  Direction lane;
  int count;
  double landTime;
  std::string label;
};

void ExpectQueue(const BattleBoard& board, const std::vector<Expected>& expected) {
  ASSERT_EQ(board.incomingJunk.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(board.incomingJunk[i].lane, expected[i].lane);
    EXPECT_EQ(board.incomingJunk[i].count, expected[i].count);
    EXPECT_DOUBLE_EQ(board.incomingJunk[i].landTime, expected[i].landTime);
    EXPECT_EQ(board.incomingJunk[i].label, expected[i].label);
  }
}

// ------------------------------------------------------------------ attacks

// One attack tap at 10.0 s on Down, pressed at 10.0 + offset with the clock at 10.0.
TEST(GameSimulationBattle, AttackPatterns) {
  const double kSplitLand = 10.0 + (2.15 + 0.3);  // 12.4499999999999997, not 12.45
  struct Row {
    const char* name;
    double offset;
    int comboBefore;
    bool junkOn;
    HitRating expectedRating;
    int expectedPower;
    std::vector<Expected> expectedQueue;
    int expectedHealth;  // from 90
  };
  const Row rows[] = {
      {"great tap", 0.06, 0, true, HitRating::Great, 1, {{Direction::Down, 1, 12.15, "Great tap"}}, 90},
      {"perfect split heals", 0.03, 5, true, HitRating::Perfect, 2,
       {{Direction::Down, 1, 12.15, "Perfect split"}, {Direction::Up, 1, kSplitLand, "Perfect split"}}, 91},
      {"perfect at combo 12 stacks", 0.03, 11, true, HitRating::Perfect, 2,
       {{Direction::Down, 2, 12.2575, "Chain stack"}}, 91},
      {"marvelous at combo 12 stacks", 0.0, 11, true, HitRating::Marvelous, 2,
       {{Direction::Down, 2, 12.2575, "Chain stack"}}, 91},
      // Good resets the combo before the pattern is chosen.
      {"good after a long combo is a tap", 0.12, 11, true, HitRating::Good, 1,
       {{Direction::Down, 1, 12.15, "Good tap"}}, 90},
      {"junk off sends nothing and heals nothing", 0.03, 5, false, HitRating::Perfect, 0, {}, 90},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    GameSimulation sim;
    sim.SetBattleJunkEnabled(row.junkOn);
    StartAt(sim, 10.0, {NoteAt(10.0, Direction::Down, NoteKind::Attack)});
    sim.p1.combo = row.comboBefore;
    sim.p1.health = 90;
    const BoardEvent event = sim.HitAtTime(PlayerSlot::P1, Direction::Down, NoteKind::Attack, 10.0 + row.offset);
    EXPECT_EQ(event.rating, row.expectedRating);
    EXPECT_EQ(event.power, row.expectedPower);
    ExpectQueue(sim.p2, row.expectedQueue);
    EXPECT_EQ(sim.p1.health, row.expectedHealth);
    EXPECT_EQ(sim.playerMessage,
              std::string(HitRatingName(row.expectedRating)) + " attack queued " + std::to_string(row.expectedPower));
  }
}

// A battle press takes the kind of the key, not of the note: a defense key on an attack note
// defends, so nothing is sent.
TEST(GameSimulationBattle, BattlePressTakesThePressedKind) {
  GameSimulation sim;
  StartAt(sim, 10.0, {NoteAt(10.0, Direction::Left, NoteKind::Attack)});
  EXPECT_EQ(sim.expectedBattleKind(PlayerSlot::P1, Direction::Left, 10.0), NoteKind::Attack);
  EXPECT_FALSE(sim.expectedBattleKind(PlayerSlot::P2, Direction::Left, 10.0).has_value());
  const BoardEvent event = sim.HitAtTime(PlayerSlot::P1, Direction::Left, NoteKind::Defense, 10.0);
  EXPECT_EQ(event.kind, NoteKind::Defense);
  EXPECT_EQ(event.power, 0);
  EXPECT_TRUE(sim.p2.incomingJunk.empty());
  EXPECT_EQ(sim.playerMessage, "Marvelous clear 0");
}

// ------------------------------------------------------------------ defense counters

TEST(GameSimulationBattle, DefenseCounterRules) {
  struct Row {
    const char* name;
    HitRating rating;
    NoteKind kind;
    int cleared;
    int pressureAfter;  // landed junk left on the defender
    int health;
    bool junkOn;
    int expectedUnits;
    int expectedPower;  // the event starts with power 9
  };
  using H = HitRating;
  const NoteKind D = NoteKind::Defense;
  const Row rows[] = {
      {"marvelous, 2 cleared, 3 left: 2 back", H::Marvelous, D, 2, 3, 100, true, 2, 2},
      {"perfect, 2 cleared, calm: 1 back", H::Perfect, D, 2, 2, 41, true, 1, 1},
      {"marvelous, 1 cleared, stressed: 1 back", H::Marvelous, D, 1, 3, 100, true, 1, 1},
      {"great, 2 cleared, stressed by pressure", H::Great, D, 2, 3, 100, true, 1, 1},
      {"good, 2 cleared, stressed by health", H::Good, D, 2, 0, 40, true, 1, 1},
      // Weaker hits send nothing unless stressed and clearing 2; the event stays as it was.
      {"great, 1 cleared, stressed", H::Great, D, 1, 3, 100, true, 0, 9},
      {"bad, 2 cleared, calm", H::Bad, D, 2, 0, 100, true, 0, 9},
      {"a miss never counters", H::Miss, D, 2, 3, 100, true, 0, 9},
      {"an attack event never counters", H::Marvelous, NoteKind::Attack, 2, 3, 100, true, 0, 9},
      {"nothing cleared", H::Marvelous, D, 0, 3, 100, true, 0, 9},
      {"a completed hold (Empty) never counters", H::Empty, D, 1, 3, 30, true, 0, 9},
      {"junk off: the counter it would send is 0", H::Marvelous, D, 2, 0, 100, false, 0, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    GameSimulation sim;
    sim.SetOpponentMode(OpponentMode::LocalMultiplayer);
    sim.SetBattleJunkEnabled(row.junkOn);
    sim.SkipTo(10.0);
    sim.p1.junk[static_cast<std::size_t>(Direction::Right)] = row.pressureAfter;
    sim.p1.health = row.health;
    BoardEvent event;
    event.rating = row.rating;
    event.kind = row.kind;
    event.lane = Direction::Left;
    event.cleared = row.cleared;
    event.power = 9;
    EXPECT_EQ(sim.ApplyDefenseCounter(sim.p1, sim.p2, event), row.expectedUnits);
    EXPECT_EQ(event.power, row.expectedPower);
    if (row.expectedUnits > 0) {
      ExpectQueue(sim.p2, {{Direction::Left, row.expectedUnits, 10.0 + 1.892, "Counter clear"}});
    } else {
      EXPECT_TRUE(sim.p2.incomingJunk.empty());
    }
  }
}

// Two units queued on Left (landing later) and 3 landed on Right; a Marvelous defense press on Left
// clears the two queued units and, with 3 units of pressure left, sends 2 back.
TEST(GameSimulationBattle, DefenseHitUnderPressureCounters) {
  GameSimulation sim;
  StartAt(sim, 10.0, {NoteAt(10.0, Direction::Left, NoteKind::Defense)});
  sim.p1.QueueJunkToLane(Direction::Left, 2, 10.0, 1.0, "Great tap");
  sim.p1.junk[static_cast<std::size_t>(Direction::Right)] = 3;
  sim.p1.health = 50;
  const BoardEvent event = sim.HitAtTime(PlayerSlot::P1, Direction::Left, NoteKind::Defense, 10.0);
  EXPECT_EQ(event.cleared, 2);
  EXPECT_EQ(event.power, 2);
  EXPECT_EQ(sim.p1.health, 52);
  EXPECT_TRUE(sim.p1.incomingJunk.empty());
  ExpectQueue(sim.p2, {{Direction::Left, 2, 11.892, "Counter clear"}});
  EXPECT_EQ(sim.playerMessage, "Marvelous clear 2 / counter 2");
}

// ------------------------------------------------------------------ burst

TEST(GameSimulationBattle, BurstNeedsAFullMeterAndFiresOnce) {
  GameSimulation sim;
  sim.SetOpponentMode(OpponentMode::LocalMultiplayer);
  sim.SkipTo(10.0);
  sim.p1.junk = {3, 3, 3, 3};  // every random lane draw finds junk: exactly 3 are cleared
  sim.messageAge = 4.0f;

  sim.p1.burst = 99.9f;
  EXPECT_FALSE(sim.ActivateBurst());
  EXPECT_FLOAT_EQ(sim.p1.burst, 99.9f);
  EXPECT_TRUE(sim.p2.incomingJunk.empty());
  EXPECT_EQ(sim.playerMessage, "Ready");

  sim.p1.burst = 100.0f;
  EXPECT_TRUE(sim.ActivateBurst());
  EXPECT_FALSE(sim.ActivateBurst()) << "the meter is spent";
  EXPECT_FLOAT_EQ(sim.p1.burst, 0.0f);
  EXPECT_EQ(sim.p1.totalJunk(), 9);
  ExpectQueue(sim.p2, {{Direction::Left, 1, 11.65, "Burst sweep"},
                       {Direction::Down, 1, 10.0 + (1.65 + 0.16), "Burst sweep"},
                       {Direction::Up, 1, 10.0 + (1.65 + 0.16 * 2), "Burst sweep"},
                       {Direction::Right, 1, 10.0 + (1.65 + 0.16 * 3), "Burst sweep"},
                       {Direction::Left, 1, 10.0 + (1.65 + 0.16 * 4), "Burst sweep"}});
  EXPECT_EQ(sim.playerMessage, "Burst queued 5 / clear 3");
  EXPECT_FLOAT_EQ(sim.messageAge, 0.0f);
  ASSERT_EQ(sim.feedback.size(), 1u);
  const HitFeedback& popup = sim.feedback[0];
  EXPECT_EQ(popup.slot, PlayerSlot::P1);
  EXPECT_EQ(popup.rating, HitRating::Marvelous);
  EXPECT_EQ(popup.lane, Direction::Up);
  EXPECT_EQ(popup.power, 5);
  EXPECT_EQ(popup.label, "Burst");
  EXPECT_TRUE(popup.isBurst);

  // The second side's burst talks on the opponent line and still resets the message age.
  sim.messageAge = 4.0f;
  sim.p2.burst = 100.0f;
  EXPECT_TRUE(sim.ActivateBurst(PlayerSlot::P2));
  EXPECT_EQ(sim.opponentMessage, "P2 burst queued 5 / clear 0");
  EXPECT_FLOAT_EQ(sim.messageAge, 0.0f);
  EXPECT_EQ(sim.p1.totalQueuedJunk(), 5);
}

TEST(GameSimulationBattle, BurstInSoloPlayAndWithJunkOff) {
  GameSimulation solo;
  solo.SetOpponentMode(OpponentMode::Singleplayer);
  solo.p1.burst = 100.0f;
  EXPECT_TRUE(solo.ActivateBurst());
  EXPECT_EQ(solo.playerMessage, "Burst queued 0 / clear 0");
  EXPECT_FLOAT_EQ(solo.p1.burst, 0.0f);

  GameSimulation off;
  off.SetBattleJunkEnabled(false);
  off.p1.burst = 100.0f;
  EXPECT_FALSE(off.ActivateBurst());
  EXPECT_FLOAT_EQ(off.p1.burst, 100.0f);
}

// ------------------------------------------------------------------ holds

// Holds from 2.0 s to 3.0 s, heads hit dead on at 2.0 s:
//   2.0 head | 2.085 end of the release grace | 2.5 release | 3.0 end
TEST(GameSimulationBattle, HoldsCompleteOrDrop) {
  struct Row {
    const char* name;
    OpponentMode mode;
    PlayerSlot slot;
    NoteKind kind;
    bool junkOn;
    double checkTime;
    bool held;
    std::string expectedMessage;
    bool expectedPopup;
    int expectedQueued;  // on the opponent, from the completed hold only
  };
  using M = OpponentMode;
  const PlayerSlot P1 = PlayerSlot::P1;
  const PlayerSlot P2 = PlayerSlot::P2;
  const Row rows[] = {
      {"attack hold completes", M::LocalMultiplayer, P1, NoteKind::Attack, true, 3.0, true, "Hold queued 1", false, 1},
      {"bot attack hold", M::BotBattle, P2, NoteKind::Attack, true, 3.0, true, "Bot hold queued 1", false, 1},
      {"second player attack hold", M::LocalMultiplayer, P2, NoteKind::Attack, true, 3.0, true, "P2 hold queued 1",
       false, 1},
      {"attack hold with junk off", M::LocalMultiplayer, P1, NoteKind::Attack, false, 3.0, true, "unchanged", false,
       0},
      // The completed defense hold clears one unit and, rated Empty, sends no counter junk.
      {"defense hold clears", M::LocalMultiplayer, P1, NoteKind::Defense, true, 3.0, true, "Hold clear 1", false, 0},
      {"second player defense hold", M::LocalMultiplayer, P2, NoteKind::Defense, true, 3.0, true, "P2 hold clear 1",
       false, 0},
      {"dance hold changes no line", M::Singleplayer, P1, NoteKind::Dance, true, 3.0, true, "unchanged", false, 0},
      {"release after the grace drops", M::LocalMultiplayer, P1, NoteKind::Attack, true, 2.5, false, "Hold released",
       true, 0},
      {"release within the grace is forgiven", M::LocalMultiplayer, P1, NoteKind::Attack, true, 2.05, false,
       "unchanged", false, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    GameSimulation sim;
    sim.SetBattleJunkEnabled(row.junkOn);
    sim.SetOpponentMode(row.mode);
    sim.SkipTo(2.0);
    BattleBoard& board = row.slot == P1 ? sim.p1 : sim.p2;
    BattleBoard& opponent = row.slot == P1 ? sim.p2 : sim.p1;
    board.SetNotes({NoteAt(2.0, Direction::Down, row.kind, 3.0)});
    sim.HitAtTime(row.slot, Direction::Down, row.kind, 2.0);
    ASSERT_TRUE(board.notes[0].holding);
    // Only what the hold's end does counts: drop what the head sent, give a defense hold one unit.
    opponent.incomingJunk.clear();
    if (row.junkOn && row.mode != M::Singleplayer) board.junk[static_cast<std::size_t>(Direction::Up)] = 1;
    const std::string messageBefore = row.slot == P1 ? sim.playerMessage : sim.opponentMessage;
    const std::size_t popupsBefore = sim.feedback.size();

    sim.SkipTo(row.checkTime);
    const std::array<bool, 4> held = row.held ? HeldOn(Direction::Down) : kNoneHeld;
    const std::array<bool, 4>& danceHeld = row.kind == NoteKind::Dance ? held : kNoneHeld;
    const std::array<bool, 4>& attackHeld = row.kind == NoteKind::Attack ? held : kNoneHeld;
    const std::array<bool, 4>& defenseHeld = row.kind == NoteKind::Defense ? held : kNoneHeld;
    sim.UpdateHeldNotes(row.slot, danceHeld, attackHeld, defenseHeld);

    const std::string& message = row.slot == P1 ? sim.playerMessage : sim.opponentMessage;
    EXPECT_EQ(message, row.expectedMessage == "unchanged" ? messageBefore : row.expectedMessage);
    EXPECT_EQ(sim.feedback.size(), popupsBefore + (row.expectedPopup ? 1 : 0));
    if (row.expectedPopup) {
      EXPECT_EQ(sim.feedback.back().label, row.expectedMessage);
    }
    EXPECT_EQ(opponent.totalQueuedJunk(), row.expectedQueued);
    if (row.expectedQueued > 0) {
      ExpectQueue(opponent, {{Direction::Down, 1, row.checkTime + 2.15, "Hold stack"}});
    }
  }
}

TEST(GameSimulationBattle, FinishedRoundIgnoresHeldKeys) {
  GameSimulation sim;
  StartAt(sim, 2.0, {NoteAt(2.0, Direction::Down, NoteKind::Attack, 3.0)});
  sim.HitAtTime(PlayerSlot::P1, Direction::Down, NoteKind::Attack, 2.0);
  sim.FinishRound(MatchState::P1Won, RoundEndReason::TimeLimit);
  sim.SkipTo(3.0);
  EXPECT_DOUBLE_EQ(sim.songTime, 2.0);
  sim.UpdateHeldNotes(PlayerSlot::P1, kNoneHeld, HeldOn(Direction::Down), kNoneHeld);
  EXPECT_TRUE(sim.p1.notes[0].holding);
}

// ------------------------------------------------------------------ a whole bot battle round

// Bot battle, Steady bot at skill 1 (every note dead on, whatever the draws), five taps; the fifth
// distinct beat makes n5 a defense note. Frames of 1/64 s; a press goes in at the first frame
// whose clock has reached it, the bot judges a note in the first update that reaches it.
//
//   note  time lane  kind | bot (p2)                               | player (p1)
//   n1    2.0  L     A    | 2.0 Marv attack: split on p1 L 4.15,   | 2.03 Perfect (in at 2.03125):
//                         |   R 4.45                               |   split on p2 L 4.18125, R 4.48125
//   n2    2.5  D     A    | 2.5 pressure 4 -> defends: clears      | 2.46 Perfect (in at 2.46875):
//                         |   D 4.61875 and L 4.18125, 2 left,     |   split on p2 D 4.61875, U 4.91875
//                         |   calm -> counter p1 D 4.392           |
//   n3    3.0  U     A    | 3.0 pressure 2 -> defends: clears U,   | no press: missed at 3.1875,
//                         |   R; counter p1 U 4.892                |   -5 health, junk lands on U
//   n4    3.5  R     A    | 3.5 pressure 0 -> attacks: split on p1 | 3.5 Marvelous (in at 3.5): split on
//                         |   R 5.65, L 5.95                       |   p2 R 5.65, L 5.95; heals 1
//   n5    4.0  L     D    | 4.0 pressure 2 -> defends: clears L    | 4.05 Great defense (in at 4.0625):
//                         |   5.95, R 5.65; counter p1 L 5.892     |   clears L 4.15; heals 1; stressed
//                         |                                        |   but cleared 1: no counter
//
// p1 then takes D 4.392, R 4.45, U 4.892, R 5.65, L 5.892, L 5.95: 7 units landed, none queued.
// p2 takes nothing. The chart ends after 4.0 + 2: first frame 6.015625.
TEST(GameSimulationBattle, BotBattleRoundSummaryWorkedByHand) {
  ImportedChart chart;
  chart.title = "Duel";
  const Direction lanes[] = {Direction::Left, Direction::Down, Direction::Up, Direction::Right, Direction::Left};
  for (int i = 0; i < 5; ++i) chart.notes.push_back(NoteAt(2.0 + 0.5 * i, lanes[i], NoteKind::Dance, 0.0, i));
  FinishChartNotes(chart);

  GameSimulation sim;
  sim.SetOpponentMode(OpponentMode::BotBattle);
  sim.SetImportedChart(chart);
  sim.SetBotSkill(1.0);
  sim.SetBotPersonality(BotPersonality::Steady);

  struct Press {
    double time;
    Direction lane;
    NoteKind kind;
  };
  const Press presses[] = {{2.03, Direction::Left, NoteKind::Attack},
                           {2.46, Direction::Down, NoteKind::Attack},
                           {3.5, Direction::Right, NoteKind::Attack},
                           {4.05, Direction::Left, NoteKind::Defense}};
  std::size_t next = 0;
  for (int frame = 0; frame < 2000 && sim.matchState == MatchState::Running; ++frame) {
    while (next < std::size(presses) && presses[next].time <= sim.songTime) {
      sim.HitAtTime(PlayerSlot::P1, presses[next].lane, presses[next].kind, presses[next].time);
      ++next;
    }
    sim.Update(kFrame);
  }

  // Wife points of p1 in judging order, offsets in ms: 30 (erf part, 1.9415601811838958),
  // 40 (1.7612981698862558), the miss (-5.5), 0 (2), 50 (1.2999104192169626); sum 1.50276877
  // over 10: score floor(0.150276877 * 1e6) = 150276.
  const int kP1Score = 150276;
  // Health: 100, heals capped at 100, miss 95, Marvelous attack 96, Great defense 97.
  // Combo: 1, 2, 0 (miss), 1, 2 -> max 2. Pressure: 7 landed.
  const int kP1Value = 97 * 25 + kP1Score + 2 * 12 - 55 * 7;
  // Bot: five Marvelous (score 1000000, combo 5), health 100, no junk.
  const int kP2Value = 100 * 25 + 1000000 + 5 * 12;

  EXPECT_EQ(sim.matchState, MatchState::P2Won);
  const MatchSummary& s = sim.summary;
  EXPECT_DOUBLE_EQ(s.duration, 6.015625);
  EXPECT_EQ(s.reason, static_cast<int>(RoundEndReason::ChartComplete));
  EXPECT_EQ(s.winner, 2);
  EXPECT_EQ(s.roundNumber, 1);
  EXPECT_EQ(s.playerRoundsWon, 0);
  EXPECT_EQ(s.opponentRoundsWon, 1);
  EXPECT_FALSE(s.setComplete);
  EXPECT_EQ(s.playerScore, kP1Score);
  EXPECT_EQ(s.opponentScore, 1000000);
  EXPECT_EQ(s.playerMaxCombo, 2);
  EXPECT_EQ(s.opponentMaxCombo, 5);
  EXPECT_EQ(s.playerPressure, 7);
  EXPECT_EQ(s.opponentPressure, 0);
  EXPECT_EQ(s.playerValue, kP1Value);
  EXPECT_EQ(s.opponentValue, kP2Value);

  EXPECT_EQ(sim.p1.health, 97);
  EXPECT_EQ(sim.p1.perfectCount, 2);
  EXPECT_EQ(sim.p1.marvelousCount, 1);
  EXPECT_EQ(sim.p1.greatCount, 1);
  EXPECT_EQ(sim.p1.missCount, 1);
  EXPECT_EQ(sim.p1.junk, (std::array<int32_t, 4>{2, 1, 2, 2}));
  // Burst: p1 9 + 9 - 8 + 10 + 5; bot 10 (attack) + 8 + 8 (defense) + 10 + 8.
  EXPECT_FLOAT_EQ(sim.p1.burst, 25.0f);
  EXPECT_FLOAT_EQ(sim.p2.burst, 44.0f);
  EXPECT_EQ(sim.playerMessage, "Marvelous split landed +1");
  EXPECT_EQ(sim.opponentMessage, "Bot Marvelous clear / counter 1");
}

}  // namespace
}  // namespace clankrow
