// A board's note lookups against the rule they keep, checked by walking the whole list after each
// of thousands of steps: presses, misses, pruning, appended notes, notes judged behind the board's
// back and boards put back to an earlier copy. The layouts are the ones a search by time gets
// wrong: stacks of notes at one time, notes 1 ms apart, a list out of time order, note times whose
// distances to a press round to one value, equally near notes on both sides.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <random>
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

}  // namespace
}  // namespace clankrow
