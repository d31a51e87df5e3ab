// BattleBoard judging and scoring: windows, wife points, score, combo, health, burst,
// nearest-note ties and the read-only values.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "engine/BattleBoard.h"
#include "support/BoardTestNotes.h"

namespace clankrow {
namespace {

using test::BoardWith;
using test::MakeNote;

// A note at 0 s makes the press time the exact offset, so the window bounds are hit exactly.
constexpr double kNoteAtZero = 0.0;

TEST(BattleBoardJudging, WindowBoundsAreInclusive) {
  // timeline: one dance note on Left at 0 s; one press on Left (Dance) at `press`.
  //   -0.18 ........ 0 ........ +0.0225 +0.045 +0.09 +0.135 +0.18 | +0.1801 (out of reach)
  struct Row {
    const char* name;
    double press;
    HitRating rating;
    int32_t combo;
    std::string label;
  };
  const Row rows[] = {
      {"dead on", 0.0, HitRating::Marvelous, 1, "Marvelous"},
      {"marvelous bound late", 0.0225, HitRating::Marvelous, 1, "Marvelous"},
      {"marvelous bound early", -0.0225, HitRating::Marvelous, 1, "Marvelous"},
      {"just past marvelous", 0.02251, HitRating::Perfect, 1, "Perfect"},
      {"perfect bound", 0.045, HitRating::Perfect, 1, "Perfect"},
      {"just past perfect", 0.04501, HitRating::Great, 1, "Great"},
      {"great bound", 0.09, HitRating::Great, 1, "Great"},
      {"just past great", 0.09001, HitRating::Good, 0, "Good"},
      {"good bound", 0.135, HitRating::Good, 0, "Good"},
      {"just past good", 0.13501, HitRating::Bad, 0, "Bad"},
      {"bad bound late", 0.18, HitRating::Bad, 0, "Bad"},
      {"bad bound early", -0.18, HitRating::Bad, 0, "Bad"},
      {"out of reach", 0.1801, HitRating::Empty, 0, "Empty"},
      {"out of reach early", -0.1801, HitRating::Empty, 0, "Empty"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    BattleBoard board = BoardWith({MakeNote(kNoteAtZero, Direction::Left, NoteKind::Dance)});
    const BoardEvent event = board.Hit(Direction::Left, NoteKind::Dance, row.press);
    EXPECT_EQ(event.rating, row.rating);
    EXPECT_EQ(event.label, row.label);
    EXPECT_EQ(board.combo, row.combo);
    EXPECT_EQ(board.ratingCount(row.rating), 1);
    EXPECT_EQ(board.totalJudgements(), 1);
    EXPECT_EQ(board.keyPressTimes.size(), 1u);
    if (row.rating == HitRating::Empty) {
      EXPECT_FALSE(board.notes[0].judged);
      EXPECT_DOUBLE_EQ(event.offset, 0.0);
      EXPECT_DOUBLE_EQ(board.wifeMaxPoints, 0.0);
    } else {
      EXPECT_TRUE(board.notes[0].judged);
      EXPECT_DOUBLE_EQ(event.offset, row.press);
      EXPECT_DOUBLE_EQ(board.wifeMaxPoints, 2.0);
    }
  }
}

TEST(BattleBoardJudging, WifePointsFollowTheCurve) {
  // JudgeNote on a note at 0 s with the hit at `offset`; e = |1000 * offset| ms.
  struct Row {
    const char* name;
    double offset;
    double points;
    double tolerance;
  };
  const Row rows[] = {
      {"flat part ends at 5 ms", 0.005, 2.0, 0.0},
      {"just beyond 5 ms", 0.0050001, 1.99963, 1e-5},
      {"erf residue at 65 ms", 0.065, 2e-9, 1e-12},
      {"linear part midway", 0.1225, -2.75, 1e-12},
      {"linear part ends at 180 ms", 0.18, -5.5, 1e-12},
      {"early counts the same", -0.1225, -2.75, 1e-12},
      {"beyond 180 ms through JudgeNote", 0.25, -5.5, 0.0},
      // Exact values: the approximation's terms multiplied left to right as written, then by
      // exp(-x^2) (grouping t with exp gives 1.4208938238454938, std::erf gives 1.42089394978).
      {"erf part at 48 ms, exact", 0.048, 1.4208938238454936, 0.0},
      // (e - 65) * -5.5 first, then / 115 (dividing first gives -2.1521739130434785).
      {"linear part at 110 ms, exact", 0.11, -2.152173913043478, 0.0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    BattleBoard board = BoardWith({MakeNote(kNoteAtZero, Direction::Up, NoteKind::Dance)});
    board.JudgeNote(0, row.offset, std::nullopt);
    EXPECT_NEAR(board.wifePoints, row.points, row.tolerance);
    EXPECT_DOUBLE_EQ(board.wifeMaxPoints, 2.0);
  }
}

TEST(BattleBoardJudging, ScoreAccuracyAndWifeScore) {
  // Each row judges dance notes at 0, 1, 2 ... s with the given offsets (seconds) in turn.
  struct Row {
    const char* name;
    std::vector<double> offsets;
    int32_t score;
    double accuracy;
    double wifeScore;
  };
  const Row rows[] = {
      {"fresh board", {}, 0, 1.0, 1.0},
      {"one marvelous", {0.0}, 1000000, 1.0, 1.0},
      // 2 - 5.5 = -3.5 over 4.
      {"marvelous then bad at 180 ms", {0.0, 0.18}, 0, 0.0, -0.875},
      // (2 + 2e-9) / 4 floors to half.
      {"marvelous then 65 ms", {0.0, 0.065}, 500000, 0.5000000005, 0.5000000005},
      // 100 ms: (100 - 65) * -5.5 / 115 = -1.673913...; (4 - 1.673913) / 6 = 0.387681...
      {"two marvelous then 100 ms", {0.0, 0.0, 0.1}, 387681, 0.38768115942, 0.38768115942},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<Note> notes;
    for (size_t i = 0; i < row.offsets.size(); ++i) {
      notes.push_back(MakeNote(double(i), Direction::Down, NoteKind::Dance));
    }
    BattleBoard board = BoardWith(notes);
    int32_t deltas = 0;
    for (size_t i = 0; i < row.offsets.size(); ++i) {
      deltas += board.JudgeNote(i, double(i) + row.offsets[i], std::nullopt).scoreDelta;
    }
    EXPECT_EQ(board.score, row.score);
    EXPECT_EQ(deltas, row.score);  // score starts at 0, each event carries its change
    EXPECT_NEAR(board.accuracy(), row.accuracy, 1e-9);
    EXPECT_NEAR(board.wifeScore(), row.wifeScore, 1e-9);
  }
}

TEST(BattleBoardJudging, RefreshScoreEdges) {
  BattleBoard board("p1");
  board.RefreshScore();
  EXPECT_EQ(board.score, 1000000);  // no maximum yet
  board.wifeMaxPoints = 2.0;
  board.wifePoints = 2.5;
  board.RefreshScore();
  EXPECT_EQ(board.score, 1000000);  // ratio above 1
  board.wifePoints = -0.1;
  board.RefreshScore();
  EXPECT_EQ(board.score, 0);
  board.wifePoints = 1.0;
  board.RefreshScore();
  EXPECT_EQ(board.score, 500000);
}

TEST(BattleBoardJudging, RefreshScoreFloorsWithTheEpsilonTerm) {
  // score = floor((wifePoints / wifeMaxPoints + 2.220446049250313e-16) * 1000000).
  struct Row {
    const char* name;
    double wifePoints;
    double wifeMaxPoints;
    int32_t score;
  };
  const Row rows[] = {
      // 41 / 80 * 1000000 is 512499.99999999994 in doubles; the term lifts it to the intended value.
      {"ratio just below a whole score", 41.0, 80.0, 512500},
      // The term goes on the ratio, not on the product: 82 / 160 is the same case.
      {"same ratio, other maximum", 82.0, 160.0, 512500},
      {"floors, never rounds up", 4.0, 6.0, 666666},
      {"ratio exactly 1", 6.0, 6.0, 1000000},
      {"ratio above 1", 7.0, 6.0, 1000000},
      {"negative ratio", -0.5, 6.0, 0},
      {"not a number", std::nan(""), 6.0, 0},
      {"no maximum yet", -3.0, 0.0, 1000000},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    BattleBoard board("p1");
    board.wifePoints = row.wifePoints;
    board.wifeMaxPoints = row.wifeMaxPoints;
    board.RefreshScore();
    EXPECT_EQ(board.score, row.score);
  }
}

TEST(BattleBoardJudging, ComboAcrossRatingsEmptyPressesAndMisses) {
  // timeline: dance notes on Right at 1, 2, 3, 4, 5 s.
  //   1.0 Marvelous  2.05 Great  3.1 Good  4.03 Perfect  4.5 empty press  5 missed at 5.2
  constexpr double kBeat = 1.0;
  std::vector<Note> notes;
  for (int i = 1; i <= 5; ++i) notes.push_back(MakeNote(i * kBeat, Direction::Right, NoteKind::Dance));
  BattleBoard board = BoardWith(notes);
  struct Step {
    double press;
    HitRating rating;
    int32_t combo;
    int32_t maxCombo;
  };
  const Step steps[] = {
      {1.0, HitRating::Marvelous, 1, 1}, {2.05, HitRating::Great, 2, 2},   {3.1, HitRating::Good, 0, 2},
      {4.03, HitRating::Perfect, 1, 2},  {4.5, HitRating::Empty, 0, 2},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.press);
    EXPECT_EQ(board.Hit(Direction::Right, NoteKind::Dance, step.press).rating, step.rating);
    EXPECT_EQ(board.combo, step.combo);
    EXPECT_EQ(board.maxCombo, step.maxCombo);
  }
  board.combo = 3;
  board.UpdateMisses(5.2);
  EXPECT_EQ(board.combo, 0);
  EXPECT_EQ(board.missCount, 1);
}

TEST(BattleBoardJudging, HealthBurstPowerAndClearingByKind) {
  // One note on Left at 0 s judged at `offset`, pressed with the note's kind. Health starts at 90
  // and burst at 0; defense rows start with 3 landed junk units on Left.
  struct Row {
    const char* name;
    NoteKind kind;
    double offset;
    HitRating rating;
    int32_t health;
    float burst;
    int32_t power;
    int32_t cleared;
  };
  const Row rows[] = {
      {"dance marvelous", NoteKind::Dance, 0.0, HitRating::Marvelous, 91, 5, 0, 0},
      {"dance perfect", NoteKind::Dance, 0.03, HitRating::Perfect, 91, 4, 0, 0},
      {"dance great", NoteKind::Dance, 0.06, HitRating::Great, 90, 3, 0, 0},
      {"dance good", NoteKind::Dance, 0.1, HitRating::Good, 90, 1, 0, 0},
      {"dance bad", NoteKind::Dance, 0.15, HitRating::Bad, 90, 0, 0, 0},
      {"attack marvelous", NoteKind::Attack, 0.0, HitRating::Marvelous, 90, 10, 2, 0},
      {"attack perfect", NoteKind::Attack, 0.03, HitRating::Perfect, 90, 9, 2, 0},
      {"attack great", NoteKind::Attack, 0.06, HitRating::Great, 90, 6, 1, 0},
      {"attack good", NoteKind::Attack, 0.1, HitRating::Good, 90, 3, 1, 0},
      {"attack bad", NoteKind::Attack, 0.15, HitRating::Bad, 90, 1, 1, 0},
      {"defense marvelous", NoteKind::Defense, 0.0, HitRating::Marvelous, 92, 8, 0, 2},
      {"defense perfect", NoteKind::Defense, 0.03, HitRating::Perfect, 92, 7, 0, 2},
      {"defense great", NoteKind::Defense, 0.06, HitRating::Great, 91, 5, 0, 1},
      {"defense good", NoteKind::Defense, 0.1, HitRating::Good, 91, 2, 0, 1},
      {"defense bad", NoteKind::Defense, 0.15, HitRating::Bad, 91, 1, 0, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    BattleBoard board = BoardWith({MakeNote(kNoteAtZero, Direction::Left, row.kind)});
    board.health = 90;
    if (row.kind == NoteKind::Defense) board.junk[0] = 3;
    const BoardEvent event = board.Hit(Direction::Left, row.kind, row.offset);
    EXPECT_EQ(event.rating, row.rating);
    EXPECT_EQ(event.kind, row.kind);
    EXPECT_EQ(board.health, row.health);
    EXPECT_FLOAT_EQ(board.burst, row.burst);
    EXPECT_EQ(event.power, row.power);
    EXPECT_EQ(event.cleared, row.cleared);
    EXPECT_EQ(event.healthDelta, 0);
    if (row.kind == NoteKind::Defense) {
      EXPECT_EQ(board.junk[0], 3 - row.cleared);
    }
  }
}

TEST(BattleBoardJudging, ClampsHealthAndBurst) {
  BattleBoard board = BoardWith({MakeNote(kNoteAtZero, Direction::Left, NoteKind::Defense)});
  board.burst = 95.0f;
  board.Hit(Direction::Left, NoteKind::Defense, 0.0);  // +2 health, +8 burst
  EXPECT_EQ(board.health, 100);
  EXPECT_FLOAT_EQ(board.burst, 100.0f);

  board.burst = 2.0f;
  board.Hit(Direction::Down, NoteKind::Dance, 1.0);  // empty press: -3 burst
  EXPECT_FLOAT_EQ(board.burst, 0.0f);
  EXPECT_EQ(board.emptyCount, 1);

  board.Damage(250);
  EXPECT_EQ(board.health, 0);
  board.Damage(-5);
  EXPECT_EQ(board.health, 0);
  board.Heal(1000);
  EXPECT_EQ(board.health, 100);
  board.AddBurst(-50.0f);
  EXPECT_FLOAT_EQ(board.burst, 0.0f);
  board.AddBurst(60.0f);
  board.SpendBurst();
  EXPECT_FLOAT_EQ(board.burst, 0.0f);
}

TEST(BattleBoardJudging, EqualDistanceTies) {
  // timeline: two notes on Left; press at 1.125, exactly 0.125 s from both.
  //   1.0 ---- 1.125 (press) ---- 1.25
  constexpr double kEarly = 1.0;
  constexpr double kLate = 1.25;
  constexpr double kPress = 1.125;

  BattleBoard dance = BoardWith({MakeNote(kEarly, Direction::Left, NoteKind::Dance),
                                 MakeNote(kLate, Direction::Left, NoteKind::Dance)});
  dance.Hit(Direction::Left, NoteKind::Dance, kPress);
  EXPECT_FALSE(dance.notes[0].judged);
  EXPECT_TRUE(dance.notes[1].judged);  // later position wins

  BattleBoard battle = BoardWith({MakeNote(kEarly, Direction::Left, NoteKind::Attack),
                                  MakeNote(kLate, Direction::Left, NoteKind::Defense)});
  EXPECT_EQ(battle.nearestBattleNoteKind(Direction::Left, kPress), NoteKind::Attack);  // earlier keeps it
  EXPECT_EQ(battle.FindNearestBattleNote(Direction::Left, kPress), 1u);
  const BoardEvent event = battle.Hit(Direction::Left, NoteKind::Attack, kPress);
  EXPECT_TRUE(battle.notes[1].judged);
  EXPECT_EQ(battle.notes[1].kind, NoteKind::Attack);  // the note takes the pressed kind
  EXPECT_EQ(event.kind, NoteKind::Attack);
}

TEST(BattleBoardJudging, PressKindDecidesWhichNotesAreInReach) {
  // An attack press on a defense note judges it as an attack: power, no clear, no heal.
  BattleBoard board = BoardWith({MakeNote(kNoteAtZero, Direction::Up, NoteKind::Defense)});
  board.health = 90;
  board.junk[2] = 2;
  BoardEvent event = board.Hit(Direction::Up, NoteKind::Attack, 0.0);
  EXPECT_EQ(event.kind, NoteKind::Attack);
  EXPECT_EQ(event.power, 2);
  EXPECT_EQ(event.cleared, 0);
  EXPECT_EQ(board.health, 90);
  EXPECT_EQ(board.junk[2], 2);

  // A dance press never hits a battle note, a battle press never a dance note.
  BattleBoard attackOnly = BoardWith({MakeNote(kNoteAtZero, Direction::Up, NoteKind::Attack)});
  EXPECT_EQ(attackOnly.Hit(Direction::Up, NoteKind::Dance, 0.0).rating, HitRating::Empty);
  EXPECT_FALSE(attackOnly.notes[0].judged);
  BattleBoard danceOnly = BoardWith({MakeNote(kNoteAtZero, Direction::Up, NoteKind::Dance)});
  event = danceOnly.Hit(Direction::Up, NoteKind::Defense, 0.0);
  EXPECT_EQ(event.rating, HitRating::Empty);
  EXPECT_EQ(event.kind, NoteKind::Defense);
  EXPECT_EQ(event.lane, Direction::Up);
  EXPECT_EQ(event.label, "Empty");

  // An override never changes a dance note.
  BattleBoard dance = BoardWith({MakeNote(kNoteAtZero, Direction::Up, NoteKind::Dance)});
  EXPECT_EQ(dance.JudgeNote(0, 0.0, NoteKind::Attack).kind, NoteKind::Dance);
}

TEST(BattleBoardJudging, HoldHeadStartsTheHold) {
  BattleBoard board = BoardWith({MakeNote(2.0, Direction::Down, NoteKind::Dance, 3.0)});
  const BoardEvent event = board.Hit(Direction::Down, NoteKind::Dance, 2.03);
  EXPECT_EQ(event.label, "Perfect hold");
  EXPECT_TRUE(board.notes[0].judged);
  EXPECT_TRUE(board.notes[0].holding);
  EXPECT_FALSE(board.notes[0].holdDone);
  EXPECT_TRUE(board.hasUnjudgedNotes());  // the hold is not finished
}

TEST(BattleBoardJudging, KeyPressHistory) {
  BattleBoard board("p1");
  for (const double t : {1.9, 2.0, 9.0, 9.5}) board.RecordKeyPress(t);
  board.RecordKeyPress(10.0);  // drops 1.9 (older than 10 - 8), keeps exactly 2.0
  EXPECT_EQ(board.keyPressTimes, (std::vector<double>{2.0, 9.0, 9.5, 10.0}));
  EXPECT_DOUBLE_EQ(board.keysPerSecond(10.0), 3.0);  // 9.0, 9.5, 10.0: both ends included
  EXPECT_DOUBLE_EQ(board.keysPerSecond(9.9), 2.0);

  // Presses that arrive late (a peer's, judged at their own times) join in time order, and the
  // presses that age out are always the oldest.
  board.RecordKeyPress(9.7);
  board.RecordKeyPress(2.0);
  EXPECT_EQ(board.keyPressTimes, (std::vector<double>{2.0, 2.0, 9.0, 9.5, 9.7, 10.0}));
  board.RecordKeyPress(10.2);  // 2.2 - 8: both 2.0 go
  EXPECT_EQ(board.keyPressTimes, (std::vector<double>{9.0, 9.5, 9.7, 10.0, 10.2}));
  EXPECT_DOUBLE_EQ(board.keysPerSecond(10.2), 4.0);
}

TEST(BattleBoardJudging, LookupsAndCounters) {
  BattleBoard board = BoardWith({MakeNote(1.0, Direction::Left, NoteKind::Dance),
                                 MakeNote(1.5, Direction::Right, NoteKind::Defense)});
  EXPECT_EQ(board.FindDueNote(0.99), std::nullopt);
  EXPECT_EQ(board.FindDueNote(1.0), 0u);
  board.notes[0].judged = true;
  EXPECT_EQ(board.FindDueNote(1.4), std::nullopt);
  EXPECT_EQ(board.dueNoteKind(2.0), NoteKind::Defense);

  board.RecordRating(HitRating::Great);
  board.RecordRating(static_cast<HitRating>(9));  // outside 0..6: nothing
  EXPECT_EQ(board.greatCount, 1);
  EXPECT_EQ(board.totalJudgements(), 1);
  EXPECT_EQ(board.ratingCount(static_cast<HitRating>(-1)), 0);
}

TEST(BattleBoardJudging, ResetAndSetNotes) {
  BattleBoard board("p2");
  board.SetJunkEnabled(false);
  board.score = 5;
  board.health = 3;
  board.burst = 40.0f;
  board.AddNote(MakeNote(1.0, Direction::Left, NoteKind::Dance));
  board.Reset();
  EXPECT_EQ(board.name, "p2");
  EXPECT_FALSE(board.junkEnabled);  // Reset keeps the flag
  EXPECT_TRUE(board.notes.empty());
  EXPECT_EQ(board.score, 0);
  EXPECT_EQ(board.health, 100);
  EXPECT_FLOAT_EQ(board.burst, 0.0f);
  EXPECT_DOUBLE_EQ(board.accuracy(), 1.0);

  Note started = MakeNote(1.0, Direction::Left, NoteKind::Dance, 2.0);
  started.judged = true;
  started.holding = true;
  started.holdDone = true;
  board.SetNotes({started});
  EXPECT_TRUE(board.notes[0].judged);  // left as given
  EXPECT_FALSE(board.notes[0].holding);
  EXPECT_FALSE(board.notes[0].holdDone);
}

TEST(BattleBoardJudging, BadIndexChangesNothing) {
  BattleBoard board = BoardWith({MakeNote(1.0, Direction::Left, NoteKind::Dance)});
  EXPECT_EQ(board.JudgeNote(5, 1.0, std::nullopt).label, "");
  EXPECT_EQ(board.MissNote(1).label, "");
  EXPECT_EQ(board.totalJudgements(), 0);
  EXPECT_FALSE(board.notes[0].judged);
}

}  // namespace
}  // namespace clankrow
