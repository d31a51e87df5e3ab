// A board's note lookups against the rule they keep, checked by walking the whole list after each
// of thousands of steps: presses, misses, pruning, appended notes, notes judged behind the board's
// back and boards put back to an earlier copy. The layouts are the ones a search by time gets
// wrong: stacks of notes at one time, notes 1 ms apart, a list out of time order, note times whose
// distances to a press round to one value, equally near notes on both sides. The same for the scans
// that follow the holds in progress and the due note (the bot's and autoplay's), and for pruning in
// batches, with many holds at once, held across a prune, appended in progress or out of order.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "engine/BattleBoard.h"
#include "support/BoardTestNotes.h"

namespace clankrow {
namespace {

using test::MakeNote;

constexpr double kWindow = BattleBoard::kHitWindow;

bool IsBattle(NoteKind kind) { return kind == NoteKind::Attack || kind == NoteKind::Defense; }

// The rule as the board states it: the nearest unjudged note of the lane (dance notes for a dance
// press, attack and defense notes for a battle press) within 0.18 s; of equally near notes the
// later position, or for `earlierWins` the earlier.
std::optional<size_t> WalkNearest(const BattleBoard& board, Direction lane, double time, bool battle,
                                  bool earlierWins) {
  std::optional<size_t> best;
  double bestDistance = 0.0;
  for (size_t i = 0; i < board.notes.size(); ++i) {
    const Note& note = board.notes[i];
    if (note.judged || note.lane != lane || (battle ? !IsBattle(note.kind) : note.kind != NoteKind::Dance)) continue;
    const double distance = std::abs(time - note.time);
    if (distance > kWindow) continue;
    if (!best || (earlierWins ? distance < bestDistance : distance <= bestDistance)) {
      best = i;
      bestDistance = distance;
    }
  }
  return best;
}

std::vector<size_t> WalkDueMisses(const BattleBoard& board, double time) {
  std::vector<size_t> due;
  for (size_t i = 0; i < board.notes.size(); ++i) {
    if (!board.notes[i].judged && time - board.notes[i].time > kWindow) due.push_back(i);
  }
  return due;
}

std::vector<bool> JudgedFlags(const BattleBoard& board) {
  std::vector<bool> flags;
  for (const Note& note : board.notes) flags.push_back(note.judged);
  return flags;
}

NoteKind KindAt(uint32_t draw) { return static_cast<NoteKind>(draw % 3); }

struct Layout {
  const char* name;
  std::vector<Note> notes;
  double from, to;  // where presses go
};

std::vector<Layout> Layouts() {
  std::vector<Layout> layouts;
  std::mt19937 random(20260514u);
  {
    Layout stacked{"stacks of notes at one time", {}, 4.7, 5.3};
    for (int i = 0; i < 600; ++i) {
      const Direction lane = i % 5 == 0 ? static_cast<Direction>(random() % 4) : Direction::Left;
      stacked.notes.push_back(MakeNote(i % 7 == 0 ? 5.1 : 5.0, lane, i % 2 ? NoteKind::Attack : NoteKind::Defense));
    }
    for (int i = 0; i < 200; ++i) stacked.notes.push_back(MakeNote(5.0, Direction::Left, NoteKind::Dance));
    layouts.push_back(std::move(stacked));
  }
  {
    Layout stream{"notes 1 ms apart", {}, 1.8, 4.2};
    for (int i = 0; i < 2000; ++i) {
      stream.notes.push_back(MakeNote(2.0 + 0.001 * i, static_cast<Direction>(i % 4), KindAt(random())));
    }
    layouts.push_back(std::move(stream));
  }
  {
    Layout shuffled{"a list out of time order", {}, 1.8, 4.2};
    for (int i = 0; i < 700; ++i) {
      const double time = 2.0 + 2.0 * (random() % 10000) / 10000.0;
      shuffled.notes.push_back(MakeNote(time, static_cast<Direction>(random() % 4), KindAt(random()),
                                        random() % 9 == 0 ? time + 0.3 : 0.0));
    }
    layouts.push_back(std::move(shuffled));
  }
  {
    // Consecutive doubles above 0.02 are closer than the rounding step of a distance near 0.18,
    // so presses near 0.2 find several note times at one distance; 1.0 and 1.25 are exactly as far
    // from 1.125.
    Layout rounding{"distances that round to one value", {}, 0.15, 1.3};
    double time = 0.02;
    for (int i = 0; i < 60; ++i) {
      rounding.notes.push_back(MakeNote(time, static_cast<Direction>(i % 2), i % 3 ? NoteKind::Attack : NoteKind::Dance));
      time = std::nextafter(time, 1.0);
    }
    for (int i = 0; i < 30; ++i) {
      rounding.notes.push_back(MakeNote(i % 2 ? 1.0 : 1.25, Direction::Left, i % 4 ? NoteKind::Defense : NoteKind::Dance));
    }
    std::shuffle(rounding.notes.begin(), rounding.notes.end(), random);
    layouts.push_back(std::move(rounding));
  }
  {
    Layout started{"some notes judged before the round", {}, 1.8, 3.2};
    for (int i = 0; i < 400; ++i) {
      Note note = MakeNote(2.0 + 0.0025 * i, static_cast<Direction>(random() % 4), KindAt(random()));
      note.judged = random() % 4 == 0;
      started.notes.push_back(note);
    }
    layouts.push_back(std::move(started));
  }
  return layouts;
}

TEST(BattleBoardLookups, AgreeWithAWalkOverTheWholeList) {
  for (const Layout& layout : Layouts()) {
    SCOPED_TRACE(layout.name);
    std::mt19937 random(1337u);
    const auto uniform = [&](double lo, double hi) {
      return lo + (hi - lo) * static_cast<double>(random() % 1000001) / 1000000.0;
    };
    BattleBoard board("p1");
    board.SetNotes(layout.notes);
    std::optional<BattleBoard> saved;
    double clock = layout.from - 0.3;  // misses are settled up to here
    for (int step = 0; step < 4000; ++step) {
      SCOPED_TRACE(step);
      const Direction lane = static_cast<Direction>(random() % 4);
      const double time = uniform(layout.from, layout.to);
      switch (random() % 16) {
        case 0: {  // the clock moves on: misses in list order
          clock += uniform(0.0, 0.05);
          const std::vector<size_t> due = WalkDueMisses(board, clock);
          const std::vector<BoardEvent> missed = board.UpdateMisses(clock);
          ASSERT_EQ(missed.size(), due.size());
          for (size_t i = 0; i < due.size(); ++i) {
            EXPECT_TRUE(board.notes[due[i]].judged);
            EXPECT_EQ(missed[i].lane, board.notes[due[i]].lane);
            EXPECT_EQ(missed[i].kind, board.notes[due[i]].kind);
          }
          break;
        }
        case 1:  // old finished notes leave the list
          board.PruneOldNotes(clock + uniform(1.9, 2.6));
          break;
        case 2: {  // a note appended, now and then earlier than the last
          const double at = uniform(layout.from, layout.to + 0.5);
          board.AddNote(MakeNote(at, lane, KindAt(random())));
          break;
        }
        case 3:  // judged behind the board's back
          if (!board.notes.empty()) board.notes[random() % board.notes.size()].judged = true;
          break;
        case 4:  // a copy kept, or the board put back to it
          if (saved && random() % 2 == 0) {
            board = *saved;
          } else {
            saved = board;
          }
          break;
        case 5:
        case 6:
        case 7:
        case 8: {  // a press: exactly the note the rule names becomes judged
          const NoteKind kind = KindAt(random());
          const std::optional<size_t> expected = WalkNearest(board, lane, time, IsBattle(kind), false);
          std::vector<bool> judged = JudgedFlags(board);
          const BoardEvent event = board.Hit(lane, kind, time);
          if (expected) judged[*expected] = true;
          EXPECT_EQ(JudgedFlags(board), judged);
          EXPECT_EQ(event.rating == HitRating::Empty, !expected.has_value());
          break;
        }
        default: {  // the lookups, judging nothing
          EXPECT_EQ(board.FindNearestNote(lane, NoteKind::Dance, time), WalkNearest(board, lane, time, false, false));
          EXPECT_EQ(board.FindNearestBattleNote(lane, time), WalkNearest(board, lane, time, true, false));
          const std::optional<size_t> first = WalkNearest(board, lane, time, true, true);
          EXPECT_EQ(board.nearestBattleNoteKind(lane, time),
                    first ? std::optional<NoteKind>(board.notes[*first].kind) : std::nullopt);
          break;
        }
      }
      if (HasFailure()) return;
    }
  }
}

// ---- Holds in progress, due notes and pruning in batches

constexpr double kHoldGrace = 0.085;  // seconds after the head in which a release is forgiven

bool InProgress(const Note& note) { return note.holding && !note.holdDone; }

// The first unjudged note in list order from `from` on with note time <= time.
std::optional<size_t> WalkDueNote(const BattleBoard& board, double time, size_t from) {
  for (size_t i = from; i < board.notes.size(); ++i) {
    if (!board.notes[i].judged && board.notes[i].time <= time) return i;
  }
  return std::nullopt;
}

std::optional<double> WalkNextHoldEnd(const BattleBoard& board) {
  std::optional<double> earliest;
  for (const Note& note : board.notes) {
    if (InProgress(note) && !std::isnan(note.endTime) && (!earliest || note.endTime < *earliest)) {
      earliest = note.endTime;
    }
  }
  return earliest;
}

struct HoldOutcome {
  size_t position;
  std::string label;
};

// What UpdateHeldNotes(time, held) does, in list order: a hold in progress completes at its end,
// and after the grace is dropped when the key of its kind in its lane is up.
std::vector<HoldOutcome> WalkHeldNotes(const BattleBoard& board, double time,
                                       const std::array<std::array<bool, 4>, 3>& held) {
  std::vector<HoldOutcome> outcomes;
  for (size_t i = 0; i < board.notes.size(); ++i) {
    const Note& note = board.notes[i];
    if (!InProgress(note)) continue;
    if (time >= note.endTime) {
      outcomes.push_back({i, "Hold OK"});
    } else if (time > note.time + kHoldGrace &&
               !held[static_cast<size_t>(note.kind)][static_cast<size_t>(note.lane)]) {
      outcomes.push_back({i, "Hold released"});
    }
  }
  return outcomes;
}

// judged, holding, holdDone of every note.
std::vector<std::array<bool, 3>> PlayState(const BattleBoard& board) {
  std::vector<std::array<bool, 3>> state;
  for (const Note& note : board.notes) state.push_back({note.judged, note.holding, note.holdDone});
  return state;
}

std::vector<int32_t> Ids(const BattleBoard& board) {
  std::vector<int32_t> ids;
  for (const Note& note : board.notes) ids.push_back(note.id);
  return ids;
}

std::vector<Layout> HoldLayouts() {
  std::vector<Layout> layouts;
  std::mt19937 random(4242u);
  {
    // Up to a dozen holds running at once on every lane and kind, long ones reaching far past the
    // taps judged and pruned around them; some were started before the board got them.
    Layout many{"many holds at once", {}, 1.8, 9.0};
    for (int i = 0; i < 900; ++i) {
      const double time = 2.0 + 0.006 * i;
      const double length = i % 2 ? 0.0 : 0.2 + 0.01 * (random() % 300);
      many.notes.push_back(MakeNote(time, static_cast<Direction>(random() % 4), KindAt(random()),
                                    length > 0.0 ? time + length : 0.0));
      if (length > 0.0 && i % 7 == 0) many.notes.back().judged = many.notes.back().holding = true;
    }
    layouts.push_back(std::move(many));
  }
  {
    Layout shuffled{"holds out of time order", {}, 1.8, 6.0};
    for (int i = 0; i < 600; ++i) {
      const double time = 2.0 + 3.0 * (random() % 10000) / 10000.0;
      shuffled.notes.push_back(MakeNote(time, static_cast<Direction>(random() % 4), KindAt(random()),
                                        random() % 3 == 0 ? time + 0.05 + 0.002 * (random() % 500) : 0.0));
    }
    layouts.push_back(std::move(shuffled));
  }
  for (Layout& layout : Layouts()) layouts.push_back(std::move(layout));
  return layouts;
}

TEST(BattleBoardLookups, HoldsDueNotesAndPruningAgreeWithAWalkOverTheWholeList) {
  bool appended = false;
  for (Layout layout : HoldLayouts()) {
    SCOPED_TRACE(layout.name);
    appended = !appended;  // every other board gets its notes appended, hold flags and all
    SCOPED_TRACE(appended ? "appended" : "SetNotes");
    int32_t nextId = 0;
    for (Note& note : layout.notes) note.id = ++nextId;
    std::mt19937 random(2026u);
    const auto uniform = [&](double lo, double hi) {
      return lo + (hi - lo) * static_cast<double>(random() % 1000001) / 1000000.0;
    };
    const auto anyPosition = [&](const BattleBoard& board) {
      return static_cast<size_t>(random() % (board.notes.size() + 2));  // now and then past the end
    };
    BattleBoard board("p1");
    if (appended) {
      board.notes = layout.notes;
    } else {
      board.SetNotes(layout.notes);
    }
    std::optional<BattleBoard> saved;
    MatchRng rng(20260514u);  // the match's fixed seed
    double clock = layout.from - 0.3;
    for (int step = 0; step < 3000; ++step) {
      SCOPED_TRACE(step);
      const Direction lane = static_cast<Direction>(random() % 4);
      switch (random() % 16) {
        case 0:  // the clock moves on
          clock += uniform(0.0, 0.06);
          board.UpdateMisses(clock);
          break;
        case 1:
        case 2: {  // pruning in batches: nothing, or exactly what a walk removes
          const double now = clock + uniform(1.9, 3.0);
          BattleBoard walked = board;
          walked.PruneOldNotes(now);
          const std::vector<int32_t> before = Ids(board);
          board.PruneOldNotesInBatches(now);
          const std::vector<int32_t> after = Ids(board);
          EXPECT_TRUE(after == before || after == Ids(walked));
          break;
        }
        case 3: {  // appended: a tap or a hold, now and then already in progress or without a time
          const double at = uniform(layout.from, layout.to + 0.5);
          Note note = MakeNote(random() % 8 == 0 ? std::numeric_limits<double>::quiet_NaN() : at, lane,
                               KindAt(random()), random() % 2 ? at + uniform(0.05, 1.0) : 0.0);
          note.id = ++nextId;
          if (random() % 3 == 0) {
            note.judged = true;
            note.holding = true;
          }
          board.notes.push_back(note);
          break;
        }
        case 4:  // judged behind the board's back
          if (!board.notes.empty()) board.notes[random() % board.notes.size()].judged = true;
          break;
        case 5:  // a copy kept, or the board put back to it
          if (saved && random() % 2 == 0) {
            board = *saved;
          } else {
            saved = board;
          }
          break;
        case 6:
        case 7:  // a press near the clock: hold heads start holds
          board.Hit(lane, KindAt(random()), clock + uniform(-0.1, 0.2));
          break;
        case 8: {  // a note judged, missed, completed or dropped by position, judged ones too
          if (board.notes.empty()) break;
          const size_t position = random() % board.notes.size();
          switch (random() % 4) {
            case 0: board.JudgeNote(position, clock, std::nullopt); break;
            case 1: board.MissNote(position); break;
            case 2: board.CompleteHoldNote(position); break;
            default: board.DropHoldNote(position, clock); break;
          }
          break;
        }
        case 9:
        case 10: {  // held keys: exactly the holds the walk names end, in list order
          const double time = clock + uniform(-0.05, 0.3);
          std::array<std::array<bool, 4>, 3> held{};
          for (auto& kind : held) {
            for (bool& key : kind) key = random() % 3 != 0;
          }
          const std::vector<HoldOutcome> expected = WalkHeldNotes(board, time, held);
          std::vector<std::array<bool, 3>> state = PlayState(board);
          for (const HoldOutcome& outcome : expected) state[outcome.position] = {true, false, true};
          const std::vector<BoardEvent> events = board.UpdateHeldNotes(time, held[0], held[1], held[2]);
          ASSERT_EQ(events.size(), expected.size());
          for (size_t i = 0; i < events.size(); ++i) {
            const Note& note = board.notes[expected[i].position];
            EXPECT_EQ(events[i].label, expected[i].label);
            EXPECT_EQ(events[i].lane, note.lane);
            EXPECT_EQ(events[i].kind, note.kind);
          }
          EXPECT_EQ(PlayState(board), state);
          break;
        }
        case 11:
          EXPECT_EQ(board.NextHoldEnd(), WalkNextHoldEnd(board));
          break;
        case 12:
        case 13: {  // the due note, from any position
          const double time = clock + uniform(-0.2, 0.3);
          const size_t from = random() % 2 ? 0 : anyPosition(board);
          EXPECT_EQ(board.FindDueNote(time, from), WalkDueNote(board, time, from));
          break;
        }
        default: {  // automatic judging: exactly the due note the walk names
          const double time = clock + uniform(-0.2, 0.3);
          const std::optional<size_t> due = WalkDueNote(board, time, 0);
          std::vector<bool> judged = JudgedFlags(board);
          board.AutoResolveDueNote(time, 0.8, rng, std::nullopt);
          if (due) judged[*due] = true;
          EXPECT_EQ(JudgedFlags(board), judged);
          break;
        }
      }
      if (HasFailure()) return;
    }
  }
}

}  // namespace
}  // namespace clankrow
