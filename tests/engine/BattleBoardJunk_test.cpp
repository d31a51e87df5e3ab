// BattleBoard junk: lane caps and overflow, the queue, landing, pressure clearing and
// the random-lane operations.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/BattleBoard.h"

namespace clankrow {
namespace {

constexpr uint32_t kMatchSeed = 20260514;  // the match's fixed seed
constexpr double kNow = 10.0;              // match clock of the queueing calls

size_t Lane(Direction lane) { return static_cast<size_t>(lane); }

TEST(BattleBoardJunk, LandingCapsLanesAtEight) {
  // timeline: a delivery queued at 10.0 with delay 1.5 on Up; lands at 11.5.
  constexpr double kDelay = 1.5;
  constexpr double kLand = kNow + kDelay;
  struct Row {
    const char* name;
    int32_t laneBefore;
    int32_t units;
    int32_t laneAfter;
    int32_t power;
    std::string label;
    int32_t health;
  };
  const Row rows[] = {
      {"empty lane takes all", 0, 3, 3, 3, "Spike landed +3", 100},
      {"lane at 6 takes 2, third overflows", 6, 3, 8, 2, "Spike landed +2", 92},
      {"full lane: every unit overflows", 8, 2, 8, 0, "Spike overflow", 84},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    BattleBoard board("p2");
    board.junk[Lane(Direction::Up)] = row.laneBefore;
    EXPECT_EQ(board.QueueJunkToLane(Direction::Up, row.units, kNow, kDelay, "Spike"), row.units);
    EXPECT_TRUE(board.ResolveQueuedJunk(kLand - 0.001).empty());
    const std::vector<BoardEvent> events = board.ResolveQueuedJunk(kLand);  // due exactly at its land time
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].rating, HitRating::Empty);
    EXPECT_EQ(events[0].kind, NoteKind::Attack);
    EXPECT_EQ(events[0].lane, Direction::Up);
    EXPECT_EQ(events[0].power, row.power);
    EXPECT_EQ(events[0].healthDelta, 0);  // overflow damage is not reported here
    EXPECT_EQ(events[0].label, row.label);
    EXPECT_EQ(board.junk[Lane(Direction::Up)], row.laneAfter);
    EXPECT_EQ(board.health, row.health);
    EXPECT_TRUE(board.incomingJunk.empty());
  }
}

TEST(BattleBoardJunk, AddJunkToLaneOverflow) {
  BattleBoard board("p1");
  EXPECT_EQ(board.AddJunkToLane(Direction::Right, 10), 8);  // 2 units overflow: 16 health
  EXPECT_EQ(board.junk[Lane(Direction::Right)], 8);
  EXPECT_EQ(board.health, 84);
  EXPECT_EQ(board.AddJunkToLane(Direction::Right, 0), 0);
  EXPECT_EQ(board.AddJunkToLane(Direction::Right, 1000000000), 0);  // no overflow of the arithmetic
  EXPECT_EQ(board.health, 0);
  EXPECT_EQ(board.ClearJunk(Direction::Right, 3), 3);
  EXPECT_EQ(board.ClearJunk(Direction::Right, -1), 0);
  EXPECT_EQ(board.ClearJunk(Direction::Right, 99), 5);
}

TEST(BattleBoardJunk, QueueOrderAndNegativeDelay) {
  // timeline: A (delay 0.5), B (delay -1 -> lands at 10.0), C (delay 0.5, queued after A)
  //   10.0 B | 10.5 A, C in queueing order
  BattleBoard board("p1");
  board.QueueJunkToLane(Direction::Left, 1, kNow, 0.5, "A");
  board.QueueJunkToLane(Direction::Down, 1, kNow, -1.0, "B");
  board.QueueJunkToLane(Direction::Up, 2, kNow, 0.5, "C");
  ASSERT_EQ(board.incomingJunk.size(), 3u);
  EXPECT_EQ(board.incomingJunk[0].label, "B");
  EXPECT_DOUBLE_EQ(board.incomingJunk[0].landTime, kNow);
  EXPECT_EQ(board.totalQueuedJunk(), 4);
  EXPECT_EQ(board.QueuedJunkInLane(Direction::Up), 2);

  std::vector<BoardEvent> events = board.ResolveQueuedJunk(kNow);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].label, "B landed +1");
  events = board.ResolveQueuedJunk(kNow + 0.5);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].label, "A landed +1");
  EXPECT_EQ(events[1].label, "C landed +2");
  EXPECT_EQ(board.totalJunk(), 4);
  EXPECT_EQ(board.pressure(), 4);
}

// A chart that stacks hundreds of attack notes at one time sends a delivery per hit; the queue
// takes kMaxQueuedJunkEntries of them and refuses the rest (nothing queued, nothing sent), so its
// length, and the cost of every insert and pressure reading, stays bounded.
TEST(BattleBoardJunk, QueueHoldsABoundedNumberOfDeliveries) {
  BattleBoard board("p1");
  const size_t bound = BattleBoard::kMaxQueuedJunkEntries;
  for (size_t i = 0; i < bound; ++i) {
    // Alternating land times, so that half of the inserts go before queued entries.
    ASSERT_EQ(board.QueueJunkToLane(Direction::Left, 1, kNow, i % 2 == 0 ? 2.45 : 2.15, "Tap"), 1);
  }
  EXPECT_EQ(board.QueueJunkToLane(Direction::Up, 3, kNow, 0.5, "Late"), 0);
  MatchRng rng(kMatchSeed);
  EXPECT_EQ(board.QueueJunk(2, kNow, 1.0, rng, "Burst"), 0);
  ASSERT_EQ(board.incomingJunk.size(), bound);
  EXPECT_EQ(board.totalQueuedJunk(), static_cast<int32_t>(bound));
  EXPECT_EQ(board.QueuedJunkInLane(Direction::Up), 0);
  for (size_t i = 1; i < bound; ++i) ASSERT_LE(board.incomingJunk[i - 1].landTime, board.incomingJunk[i].landTime);

  // Once deliveries land there is room again.
  const std::vector<BoardEvent> landed = board.ResolveQueuedJunk(kNow + 2.15);
  EXPECT_EQ(landed.size(), bound / 2);
  EXPECT_EQ(board.QueueJunkToLane(Direction::Up, 3, kNow, 0.5, "Late"), 3);
}

TEST(BattleBoardJunk, QueueJunkDrawsOneLanePerUnit) {
  BattleBoard board("p1");
  MatchRng rng(kMatchSeed);
  MatchRng expected = rng;
  EXPECT_EQ(board.QueueJunk(3, kNow, 1.0, rng, "Burst"), 3);
  ASSERT_EQ(board.incomingJunk.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(board.incomingJunk[i].lane, DrawLane(expected));  // top two bits of one output
    EXPECT_EQ(board.incomingJunk[i].count, 1);
    EXPECT_NEAR(board.incomingJunk[i].landTime, kNow + 1.0 + 0.08 * i, 1e-12);
  }
  EXPECT_TRUE(rng == expected);
}

TEST(BattleBoardJunk, ClearPressureTakesQueuedBeforeLanded) {
  // Board: queued 1 on Left, 3 on Up; landed 2 on Left, 3 on Right. ClearPressure(Left, n).
  struct Row {
    const char* name;
    int32_t count;
    int32_t cleared;
    int32_t queuedLeft;
    int32_t queuedUp;
    int32_t landedLeft;
    int32_t landedRight;
  };
  const Row rows[] = {
      {"nothing to clear", 0, 0, 1, 3, 2, 3},
      {"own queue first, then the fullest queue", 2, 2, 0, 2, 2, 3},
      {"all queues before any landed", 4, 4, 0, 0, 2, 3},
      {"own landed lane before the fuller Right", 5, 5, 0, 0, 1, 3},
      {"then the fullest landed lane", 7, 7, 0, 0, 0, 2},
      {"everything", 10, 9, 0, 0, 0, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    BattleBoard board("p1");
    board.QueueJunkToLane(Direction::Up, 3, kNow, 2.0, "Up");
    board.QueueJunkToLane(Direction::Left, 1, kNow, 1.0, "Left");
    board.junk[Lane(Direction::Left)] = 2;
    board.junk[Lane(Direction::Right)] = 3;
    EXPECT_EQ(board.ClearPressure(Direction::Left, row.count), row.cleared);
    EXPECT_EQ(board.QueuedJunkInLane(Direction::Left), row.queuedLeft);
    EXPECT_EQ(board.QueuedJunkInLane(Direction::Up), row.queuedUp);
    EXPECT_EQ(board.junk[Lane(Direction::Left)], row.landedLeft);
    EXPECT_EQ(board.junk[Lane(Direction::Right)], row.landedRight);
    for (const IncomingJunk& entry : board.incomingJunk) EXPECT_GT(entry.count, 0);
  }
}

TEST(BattleBoardJunk, ClearPressureTakesOtherQueuesFullestFirst) {
  // Nothing on Left. Queued (land time): Down 1 (10.5), Right 2 (11.0), Up `queuedUp` (12.0).
  // ClearPressure(Left, n) goes by queued amount, not by land time; ties go to the first lane.
  constexpr double kDownDelay = 0.5;
  constexpr double kRightDelay = 1.0;
  constexpr double kUpDelay = 2.0;
  struct Row {
    const char* name;
    int32_t queuedUp;
    int32_t count;
    int32_t cleared;
    int32_t downAfter;
    int32_t rightAfter;
    int32_t upAfter;
  };
  const Row rows[] = {
      {"fullest queue first, though it lands later", 0, 1, 1, 1, 1, 0},
      {"Right emptied before Down is touched", 0, 2, 2, 1, 0, 0},
      {"then the next fullest", 0, 3, 3, 0, 0, 0},
      // Up and Right both hold 2: Up comes first in Left, Down, Up, Right order.
      {"tie between Up and Right: Up first", 2, 2, 2, 1, 2, 0},
      {"after Up, Right is the fullest", 2, 4, 4, 1, 0, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    BattleBoard board("p1");
    board.QueueJunkToLane(Direction::Down, 1, kNow, kDownDelay, "Down");
    board.QueueJunkToLane(Direction::Right, 2, kNow, kRightDelay, "Right");
    board.QueueJunkToLane(Direction::Up, row.queuedUp, kNow, kUpDelay, "Up");
    EXPECT_EQ(board.ClearPressure(Direction::Left, row.count), row.cleared);
    EXPECT_EQ(board.QueuedJunkInLane(Direction::Down), row.downAfter);
    EXPECT_EQ(board.QueuedJunkInLane(Direction::Right), row.rightAfter);
    EXPECT_EQ(board.QueuedJunkInLane(Direction::Up), row.upAfter);
  }
}

TEST(BattleBoardJunk, QueueJunkClampsEachUnitsDelay) {
  // timeline: QueueJunk(3) at 10.0 with delay -0.1; unit i asks for -0.1 + 0.08 * i.
  //   unit 0: -0.1 -> 10.0 | unit 1: -0.02 -> 10.0 | unit 2: +0.06 -> 10.06
  constexpr double kDelay = -0.1;
  BattleBoard board("p1");
  MatchRng rng(kMatchSeed);
  EXPECT_EQ(board.QueueJunk(3, kNow, kDelay, rng, "Burst"), 3);
  ASSERT_EQ(board.incomingJunk.size(), 3u);
  EXPECT_DOUBLE_EQ(board.incomingJunk[0].landTime, kNow);
  EXPECT_DOUBLE_EQ(board.incomingJunk[1].landTime, kNow);
  EXPECT_NEAR(board.incomingJunk[2].landTime, kNow + 0.06, 1e-12);
  EXPECT_EQ(board.totalQueuedJunk(), 3);
}

TEST(BattleBoardJunk, ClearPressureOnOtherLanesPicksTheFullestFirstLaneOnTies) {
  BattleBoard board("p1");
  board.junk = {0, 2, 2, 1};
  EXPECT_EQ(board.MostLandedJunkDirection(), Direction::Down);  // Down and Up tie: first lane
  // Left has none; Down (2 of 3) is emptied, then Up, now the fullest, gives the last unit.
  EXPECT_EQ(board.ClearPressure(Direction::Left, 3), 3);
  EXPECT_EQ(board.junk, (std::array<int32_t, 4>{0, 0, 1, 1}));
  EXPECT_EQ(BattleBoard("x").MostLandedJunkDirection(), std::nullopt);
  EXPECT_EQ(BattleBoard("x").MostQueuedJunkDirection(), std::nullopt);
}

TEST(BattleBoardJunk, ClearQueuedJunkDropsEmptyEntriesOfEveryLane) {
  BattleBoard board("p1");
  board.QueueJunkToLane(Direction::Left, 2, kNow, 1.0, "a");
  board.QueueJunkToLane(Direction::Left, 2, kNow, 2.0, "b");
  board.QueueJunkToLane(Direction::Down, 1, kNow, 1.5, "c");
  board.incomingJunk[1].count = 0;  // the Down entry, emptied elsewhere
  EXPECT_EQ(board.ClearQueuedJunk(Direction::Left, 3), 3);
  ASSERT_EQ(board.incomingJunk.size(), 1u);
  EXPECT_EQ(board.incomingJunk[0].label, "b");
  EXPECT_EQ(board.incomingJunk[0].count, 1);
  EXPECT_EQ(board.ClearQueuedJunk(Direction::Left, -4), 0);
}

TEST(BattleBoardJunk, ClearRandomJunkStopsWhenNothingIsLeft) {
  // One landed unit on Down; ClearRandomJunk(3). Each unit draws up to 8 lanes; once the unit is
  // gone the next unit draws nothing.
  BattleBoard board("p1");
  board.junk[Lane(Direction::Down)] = 1;
  MatchRng rng(kMatchSeed);
  MatchRng expected = rng;
  int32_t expectedCleared = 0;
  for (int unit = 0; unit < 3 && expectedCleared == 0; ++unit) {
    for (int draw = 0; draw < 8; ++draw) {
      if (DrawLane(expected) == Direction::Down) {
        expectedCleared = 1;
        break;
      }
    }
  }
  EXPECT_EQ(board.ClearRandomJunk(3, rng), expectedCleared);
  EXPECT_EQ(expectedCleared, 1) << "the fixed seed reaches Down within 24 draws";
  EXPECT_EQ(board.totalJunk(), 0);
  EXPECT_TRUE(rng == expected);
  EXPECT_EQ(board.ClearRandomJunk(0, rng), 0);
}

TEST(BattleBoardJunk, AddJunkOverflowsAfterEightTries) {
  BattleBoard board("p1");
  board.junk = {8, 8, 8, 8};
  MatchRng rng(kMatchSeed);
  MatchRng expected = rng;
  expected.discard(16);  // 2 units x 8 lane draws
  EXPECT_EQ(board.AddJunk(2, rng), 2);
  EXPECT_EQ(board.health, 84);
  EXPECT_TRUE(rng == expected);

  board.junk = {0, 0, 0, 0};
  EXPECT_EQ(board.AddJunk(5, rng), 0);
  EXPECT_EQ(board.totalJunk(), 5);
}

TEST(BattleBoardJunk, DisabledJunkAddsNothing) {
  BattleBoard board("p1");
  board.QueueJunkToLane(Direction::Up, 2, kNow, 1.0, "Spike");
  board.junk[Lane(Direction::Left)] = 3;
  board.SetJunkEnabled(false);  // mid-round: queue and lanes emptied
  EXPECT_TRUE(board.incomingJunk.empty());
  EXPECT_EQ(board.totalJunk(), 0);

  MatchRng rng(kMatchSeed);
  const MatchRng before = rng;
  EXPECT_EQ(board.QueueJunkToLane(Direction::Up, 2, kNow, 1.0, "Spike"), 0);
  EXPECT_EQ(board.QueueJunk(3, kNow, 1.0, rng, "Spike"), 0);
  EXPECT_EQ(board.AddJunkToLane(Direction::Up, 2), 0);
  EXPECT_EQ(board.AddJunk(2, rng), 0);
  EXPECT_TRUE(rng == before);
  EXPECT_EQ(board.pressure(), 0);
  EXPECT_EQ(board.health, 100);

  Note attack;
  attack.time = 1.0;
  attack.kind = NoteKind::Attack;
  board.AddNote(attack);
  ASSERT_EQ(board.UpdateMisses(2.0).size(), 1u);
  EXPECT_EQ(board.totalJunk(), 0);

  board.SetJunkEnabled(true);  // does not restore what was cleared
  EXPECT_EQ(board.pressure(), 0);
}

}  // namespace
}  // namespace clankrow
