// BattleBoard misses, holds, pruning and automatic judging.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "engine/BattleBoard.h"
#include "support/BoardTestNotes.h"

namespace clankrow {
namespace {

constexpr uint32_t kMatchSeed = 20260514;  // the match's fixed seed
constexpr std::array<bool, 4> kNoneHeld{false, false, false, false};
constexpr std::array<bool, 4> kAllHeld{true, true, true, true};

using test::BoardWith;
using test::MakeNote;

TEST(BattleBoardMisses, MissedOnlyStrictlyAfterTheBadWindow) {
  // timeline: note at 1.0 | 1.18 still hittable | 1.1801 missed
  constexpr double kNote = 1.0;
  BattleBoard board = BoardWith({MakeNote(kNote, Direction::Left, NoteKind::Dance)});
  EXPECT_TRUE(board.UpdateMisses(1.18).empty());
  EXPECT_FALSE(board.notes[0].judged);
  const std::vector<BoardEvent> events = board.UpdateMisses(1.1801);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].rating, HitRating::Miss);
  EXPECT_DOUBLE_EQ(events[0].offset, 0.18);
  EXPECT_TRUE(board.UpdateMisses(5.0).empty());  // already judged
}

TEST(BattleBoardMisses, ExactlyTheBadWindowIsNotAMiss) {
  // timeline: note at 0.0 | 0.18 exactly (binary-exact difference): not missed, still hittable as Bad
  BattleBoard board = BoardWith({MakeNote(0.0, Direction::Left, NoteKind::Dance)});
  EXPECT_TRUE(board.UpdateMisses(0.18).empty());
  EXPECT_EQ(board.Hit(Direction::Left, NoteKind::Dance, 0.18).rating, HitRating::Bad);
}

TEST(BattleBoardMisses, PenaltiesByKindAndJunk) {
  // One note on Down at 1 s, missed at 2 s. Health starts at 100, burst at 10.
  struct Row {
    const char* name;
    NoteKind kind;
    int32_t junkBefore;  // landed on Down
    bool junkEnabled;
    int32_t health;
    int32_t junkAfter;
    int32_t healthDelta;
    std::string label;
  };
  const Row rows[] = {
      {"dance lands nothing", NoteKind::Dance, 0, true, 95, 0, -5, "Miss"},
      {"attack lands one unit", NoteKind::Attack, 0, true, 95, 1, -5, "Miss + junk"},
      {"defense costs 7", NoteKind::Defense, 3, true, 93, 4, -7, "Miss + junk"},
      // The unit overflows: 5 + 8 health; the event reports only the miss penalty.
      {"attack on a full lane", NoteKind::Attack, 8, true, 87, 8, -5, "Miss"},
      {"attack with junk off", NoteKind::Attack, 0, false, 95, 0, -5, "Miss"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    BattleBoard board = BoardWith({MakeNote(1.0, Direction::Down, row.kind)});
    board.junk[1] = row.junkBefore;
    board.junkEnabled = row.junkEnabled;
    board.burst = 10.0f;
    board.combo = 4;
    const std::vector<BoardEvent> events = board.UpdateMisses(2.0);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, row.kind);
    EXPECT_EQ(events[0].lane, Direction::Down);
    EXPECT_EQ(events[0].label, row.label);
    EXPECT_EQ(events[0].healthDelta, row.healthDelta);
    EXPECT_EQ(events[0].scoreDelta, 0);  // 0 -> 0
    EXPECT_EQ(board.health, row.health);
    EXPECT_EQ(board.junk[1], row.junkAfter);
    EXPECT_FLOAT_EQ(board.burst, 2.0f);
    EXPECT_EQ(board.combo, 0);
    EXPECT_EQ(board.missCount, 1);
    EXPECT_DOUBLE_EQ(board.wifePoints, -5.5);
    EXPECT_DOUBLE_EQ(board.wifeMaxPoints, 2.0);
    EXPECT_TRUE(board.notes[0].holdDone);
  }
}

TEST(BattleBoardMisses, MissesInListOrderWithScoreDelta) {
  BattleBoard board = BoardWith({MakeNote(1.0, Direction::Left, NoteKind::Dance),
                                 MakeNote(1.1, Direction::Right, NoteKind::Dance),
                                 MakeNote(3.0, Direction::Up, NoteKind::Dance)});
  board.Hit(Direction::Left, NoteKind::Dance, 1.0);  // Marvelous: score 1000000
  const std::vector<BoardEvent> events = board.UpdateMisses(2.0);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].lane, Direction::Right);
  EXPECT_EQ(events[0].scoreDelta, -1000000);  // (2 - 5.5) / 4 < 0
}

TEST(BattleBoardHolds, ReleaseGraceDropAndCompletion) {
  // timeline: hold on Left 2.0 -> 3.0, head hit at 2.0 (Marvelous hold)
  //   2.0 head | 2.05 released: forgiven | 2.085 grace ends | 2.5 released: dropped | 3.0 end
  constexpr double kHead = 2.0;
  constexpr double kEnd = 3.0;
  struct Row {
    const char* name;
    NoteKind kind;
    double checkTime;
    bool held;  // the key of the note's kind in its lane
    size_t events;
    std::string label;
    double offset;
    int32_t power;
    int32_t health;  // starts at 90
  };
  const Row rows[] = {
      {"released inside the grace", NoteKind::Attack, 2.05, false, 0, "", 0.0, 0, 90},
      {"released at 2.5", NoteKind::Attack, 2.5, false, 1, "Hold released", 0.5, 0, 90},
      {"still held at 2.5", NoteKind::Attack, 2.5, true, 0, "", 0.0, 0, 90},
      {"attack held to the end", NoteKind::Attack, kEnd, true, 1, "Hold OK", 0.0, 1, 90},
      {"released at the end still completes", NoteKind::Attack, kEnd, false, 1, "Hold OK", 0.0, 1, 90},
      // +1 for the Marvelous head, +1 for the completed hold.
      {"dance completes and heals", NoteKind::Dance, kEnd, true, 1, "Hold OK", 0.0, 0, 92},
      // +2 for the Marvelous head, +1 for the completed hold.
      {"defense completes and heals", NoteKind::Defense, kEnd, true, 1, "Hold OK", 0.0, 0, 93},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    BattleBoard board = BoardWith({MakeNote(kHead, Direction::Left, row.kind, kEnd)});
    board.health = 90;
    EXPECT_EQ(board.Hit(Direction::Left, row.kind, kHead).label, "Marvelous hold");
    const std::array<bool, 4>& keys = row.held ? kAllHeld : kNoneHeld;
    const std::vector<BoardEvent> events = board.UpdateHeldNotes(row.checkTime, keys, keys, keys);
    ASSERT_EQ(events.size(), row.events);
    EXPECT_EQ(board.health, row.health);
    if (row.events == 0) {
      EXPECT_TRUE(board.notes[0].holding);
      continue;
    }
    EXPECT_EQ(events[0].rating, HitRating::Empty);
    EXPECT_EQ(events[0].kind, row.kind);
    EXPECT_EQ(events[0].label, row.label);
    EXPECT_DOUBLE_EQ(events[0].offset, row.offset);
    EXPECT_EQ(events[0].power, row.power);
    EXPECT_FALSE(board.notes[0].holding);
    EXPECT_TRUE(board.notes[0].holdDone);
    EXPECT_FALSE(board.hasUnjudgedNotes());
  }
}

TEST(BattleBoardHolds, KeyMustBeOfTheNotesKindAfterOverride) {
  // timeline: attack hold on Up 2.0 -> 3.0; check at 2.1, after the 0.085 s grace.
  constexpr std::array<bool, 4> kUpHeld{false, false, true, false};
  BattleBoard danceKey = BoardWith({MakeNote(2.0, Direction::Up, NoteKind::Attack, 3.0)});
  danceKey.Hit(Direction::Up, NoteKind::Attack, 2.0);
  EXPECT_EQ(danceKey.UpdateHeldNotes(2.1, kUpHeld, kNoneHeld, kNoneHeld).size(), 1u);

  // Hit with the defense key: the note is now a defense hold, held by defense keys.
  BattleBoard overridden = BoardWith({MakeNote(2.0, Direction::Up, NoteKind::Attack, 3.0)});
  overridden.Hit(Direction::Up, NoteKind::Defense, 2.0);
  EXPECT_TRUE(overridden.UpdateHeldNotes(2.1, kNoneHeld, kNoneHeld, kUpHeld).empty());
  const std::vector<BoardEvent> dropped = overridden.UpdateHeldNotes(2.2, kNoneHeld, kUpHeld, kNoneHeld);
  ASSERT_EQ(dropped.size(), 1u);
  EXPECT_EQ(dropped[0].kind, NoteKind::Defense);
}

TEST(BattleBoardHolds, CompletedDefenseHoldClearsOneUnit) {
  BattleBoard board = BoardWith({MakeNote(2.0, Direction::Right, NoteKind::Defense, 3.0)});
  board.Hit(Direction::Right, NoteKind::Defense, 2.0);  // nothing to clear yet
  board.QueueJunkToLane(Direction::Down, 2, 2.0, 5.0, "Spike");
  const std::vector<BoardEvent> events = board.UpdateHeldNotes(3.0, kNoneHeld, kNoneHeld, kAllHeld);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].cleared, 1);
  EXPECT_EQ(board.totalQueuedJunk(), 1);
}

TEST(BattleBoardHolds, MissedHoldNeverStarts) {
  BattleBoard board = BoardWith({MakeNote(2.0, Direction::Left, NoteKind::Dance, 3.0)});
  ASSERT_EQ(board.UpdateMisses(2.2).size(), 1u);
  EXPECT_TRUE(board.notes[0].judged);
  EXPECT_FALSE(board.notes[0].holding);
  EXPECT_TRUE(board.notes[0].holdDone);
  EXPECT_TRUE(board.UpdateHeldNotes(2.5, kNoneHeld, kNoneHeld, kNoneHeld).empty());
  EXPECT_TRUE(board.UpdateHeldNotes(3.0, kAllHeld, kAllHeld, kAllHeld).empty());
  EXPECT_FALSE(board.hasUnjudgedNotes());
}

TEST(BattleBoardHolds, DropOffsetIsLimitedToTheHold) {
  BattleBoard board = BoardWith({MakeNote(2.0, Direction::Left, NoteKind::Dance, 3.0)});
  board.JudgeNote(0, 2.0, std::nullopt);
  EXPECT_DOUBLE_EQ(board.DropHoldNote(0, 4.0).offset, 1.0);
  board.notes[0].holdDone = false;
  EXPECT_DOUBLE_EQ(board.DropHoldNote(0, 1.5).offset, 0.0);
}

TEST(BattleBoardPrune, RemovesFinishedNotesOlderThanTwoSeconds) {
  // PruneOldNotes(10): the cut is "now - end > 2", so 8.0 stays and 7.9 goes.
  constexpr double kNow = 10.0;
  struct Row {
    const char* name;
    Note note;
    bool kept;
  };
  constexpr Direction kL = Direction::Left;
  constexpr NoteKind kD = NoteKind::Dance;
  auto judged = [](Note note, bool holding, bool holdDone) {
    note.judged = true;
    note.holding = holding;
    note.holdDone = holdDone;
    return note;
  };
  const Row rows[] = {
      {"judged tap at 7.9", judged(MakeNote(7.9, kL, kD), false, false), false},
      {"judged tap at 8.0", judged(MakeNote(8.0, kL, kD), false, false), true},
      {"finished hold ending 8.5", judged(MakeNote(5.0, kL, kD, 8.5), false, true), true},
      {"finished hold ending 7.5", judged(MakeNote(5.0, kL, kD, 7.5), false, true), false},
      {"hold in progress", judged(MakeNote(5.0, kL, kD, 7.5), true, false), true},
      {"unjudged old note", MakeNote(1.0, kL, kD), true},
  };
  BattleBoard board("p1");
  std::vector<int32_t> expectedIds;
  int32_t id = 0;
  for (const Row& row : rows) {
    Note note = row.note;
    note.id = ++id;
    board.notes.push_back(note);  // AddNote/SetNotes would clear the hold flags we set
    if (row.kept) expectedIds.push_back(note.id);
  }
  board.PruneOldNotes(kNow);
  std::vector<int32_t> keptIds;
  for (const Note& note : board.notes) keptIds.push_back(note.id);
  EXPECT_EQ(keptIds, expectedIds);  // order of the rest kept
}

TEST(BattleBoardPrune, InBatchesOnceTheOldNotesAtTheFrontAreMany) {
  // Judged taps at 1.0 s and later, pruned at 10 s (old: before 8 s). A batch is 256 notes, or a
  // quarter of the list when that is more; once one is due, every old note goes, not only those at
  // the front.
  constexpr double kNow = 10.0;
  struct Row {
    const char* name;
    bool holdAtFront;  // a hold in progress before the taps, ending at 20 s
    int oldTaps;       // judged taps 1.0, 1.001, ...
    int unjudged;      // unjudged notes at 9.0 after them
    bool oldAtEnd;     // one more judged tap at 1.0 after those
    size_t left;
  };
  const Row rows[] = {
      {"fewer than a batch stay", false, 255, 1, false, 256},
      {"a batch goes, and the old note behind it", false, 256, 1, true, 1},
      {"a hold in progress at the front holds them back", true, 300, 0, false, 301},
      {"under a quarter of a long list stay", false, 998, 3000, false, 3998},
      {"a quarter of a long list goes", false, 1000, 3000, false, 3000},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    BattleBoard board("p1");
    auto judgedTap = [](double time) {
      Note note = MakeNote(time, Direction::Left, NoteKind::Dance);
      note.judged = true;
      return note;
    };
    if (row.holdAtFront) {
      Note hold = MakeNote(1.0, Direction::Down, NoteKind::Dance, 20.0);
      hold.judged = true;
      hold.holding = true;
      board.notes.push_back(hold);
    }
    for (int i = 0; i < row.oldTaps; ++i) board.notes.push_back(judgedTap(1.0 + 0.001 * i));
    for (int i = 0; i < row.unjudged; ++i) board.notes.push_back(MakeNote(9.0, Direction::Up, NoteKind::Dance));
    if (row.oldAtEnd) board.notes.push_back(judgedTap(1.0));
    board.PruneOldNotesInBatches(kNow);
    EXPECT_EQ(board.notes.size(), row.left);
  }
}

TEST(BattleBoardAuto, NoDueNoteDrawsNothing) {
  BattleBoard board = BoardWith({MakeNote(1.0, Direction::Left, NoteKind::Attack)});
  MatchRng rng(kMatchSeed);
  const MatchRng before = rng;
  const BoardEvent event = board.AutoResolveDueNote(0.99, 0.5, rng, NoteKind::Defense);
  EXPECT_EQ(event.rating, HitRating::Empty);
  EXPECT_EQ(event.kind, NoteKind::Attack);
  EXPECT_EQ(event.label, "");
  EXPECT_TRUE(rng == before);
  EXPECT_TRUE(board.keyPressTimes.empty());
}

TEST(BattleBoardAuto, PerfectSkillHitsOnTimeAfterOneUniform) {
  // timeline: attack note on Down at 1.0, resolved late at 1.05. Skill >= 0.999 hits at 1.0 exactly.
  constexpr double kNote = 1.0;
  constexpr double kNow = 1.05;
  for (const double skill : {1.0, 0.999}) {
    SCOPED_TRACE(skill);
    BattleBoard board = BoardWith({MakeNote(kNote, Direction::Down, NoteKind::Attack)});
    MatchRng rng(kMatchSeed);
    MatchRng expected = rng;
    const double u = DrawUniform(expected);  // the only draw
    ASSERT_LE(u, 0.999) << "the fixed seed's first uniform decides this case";
    const BoardEvent event = board.AutoResolveDueNote(kNow, skill, rng, NoteKind::Defense);
    EXPECT_EQ(event.rating, HitRating::Marvelous);
    EXPECT_DOUBLE_EQ(event.offset, 0.0);
    EXPECT_EQ(event.kind, NoteKind::Defense);
    EXPECT_DOUBLE_EQ(board.wifePoints, 2.0);
    EXPECT_EQ(board.keyPressTimes, std::vector<double>{kNote});
    EXPECT_TRUE(rng == expected);
  }
}

TEST(BattleBoardAuto, DrawOrderUniformThenFreshNormal) {
  // timeline: dance notes at 1.0, 2.0, 3.0 ... resolved at note time + 0.01 with skill 0.3.
  // Each call: one uniform (2 outputs); if u <= skill a fresh polar normal (4 outputs per attempt).
  // With the fixed seed all three outcomes occur: outright miss, hit, and a draw beyond 0.18 s.
  constexpr double kSkill = 0.3;
  constexpr int kNotes = 200;
  constexpr double kLate = 0.01;
  const double sigma = (1.0 - kSkill) * 0.07 + 0.04;
  std::vector<Note> notes;
  for (int i = 1; i <= kNotes; ++i) notes.push_back(MakeNote(double(i), Direction::Right, NoteKind::Dance));
  BattleBoard board = BoardWith(notes);
  MatchRng rng(kMatchSeed);
  MatchRng expected = rng;
  int outright = 0, spread = 0, tooFar = 0;
  for (int i = 1; i <= kNotes; ++i) {
    SCOPED_TRACE(i);
    const double now = i + kLate;
    const size_t pressesBefore = board.keyPressTimes.size();
    const double u = DrawUniform(expected);
    const BoardEvent event = board.AutoResolveDueNote(now, kSkill, rng, NoteKind::Attack);
    EXPECT_EQ(event.kind, NoteKind::Dance);  // the override never applies to a dance note
    if (u > kSkill) {
      ++outright;
      EXPECT_EQ(event.rating, HitRating::Miss);
      EXPECT_EQ(board.keyPressTimes.size(), pressesBefore);  // an outright miss presses nothing
    } else {
      const double offset = DrawStandardNormal(expected) * sigma;
      EXPECT_EQ(board.keyPressTimes.back(), now);  // the current time, not the hit time
      if (std::abs(offset) > 0.18) {
        ++tooFar;
        EXPECT_EQ(event.rating, HitRating::Miss);
        EXPECT_DOUBLE_EQ(event.offset, 0.18);
      } else {
        ++spread;
        EXPECT_NE(event.rating, HitRating::Miss);
        EXPECT_NEAR(event.offset, offset, 1e-12);
      }
    }
    EXPECT_TRUE(rng == expected);
  }
  EXPECT_GT(outright, 0);
  EXPECT_GT(spread, 0);
  EXPECT_GT(tooFar, 0);
}

TEST(BattleBoardAuto, SkillOneAlwaysHitsAndHalfSkillMissesAboutHalf) {
  constexpr int kNotes = 2000;
  for (const double skill : {1.0, 0.5}) {
    SCOPED_TRACE(skill);
    std::vector<Note> notes;
    for (int i = 0; i < kNotes; ++i) {
      notes.push_back(MakeNote(1.0 + i * 0.25, kDirections[i % 4], NoteKind::Attack));
    }
    BattleBoard board = BoardWith(notes);
    MatchRng rng(kMatchSeed);
    for (int i = 0; i < kNotes; ++i) board.AutoResolveDueNote(1.0 + i * 0.25, skill, rng, std::nullopt);
    if (skill == 1.0) {
      EXPECT_EQ(board.marvelousCount, kNotes);
    } else {
      // 0.5 outright, plus P(|z| > 0.18 / 0.075 = 2.4) = 1.6 % of the rest.
      const double missRate = double(board.missCount) / kNotes;
      EXPECT_NEAR(missRate, 0.508, 0.04);
    }
  }
}

}  // namespace
}  // namespace clankrow
