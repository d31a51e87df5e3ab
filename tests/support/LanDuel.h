// Two started shells with the same short chart, for LAN tests that play a whole round over
// loopback: the chart, a player that hits its own board's notes as its side shows them, and what
// two sides compare of a round (each board's judgement counts and notes).
#pragma once

#include <cmath>
#include <cstdint>
#include <memory>
#include <ostream>
#include <tuple>
#include <vector>

#include "app/ShellState.h"
#include "support/FrameInputs.h"
#include "support/RunShell.h"
#include "support/TempDataDir.h"

namespace clankrow::test {

// Duel Tune: 120 BPM from 2.0 s, four measures of quarter notes (one every 0.5 s) over the four lanes
// with one jump; the last note at 9.5 s, so the round ends at 11.5 s. In a battle every fifth beat
// is a defense beat, the rest attack beats, so both players send and clear junk.
inline constexpr const char* kDuelChart =
    "#TITLE:Duel Tune;\n#ARTIST:Host;\n#OFFSET:0;\n#BPMS:0=120;\n#NOTES:\n     dance-single:\n     :\n"
    "     Medium:\n     5:\n     0,0,0,0,0:\n"
    "1000\n0100\n0010\n0001\n,\n0100\n1001\n0010\n0100\n,\n0001\n0010\n0100\n1000\n,\n"
    "0010\n0001\n1000\n0100\n;\n";
inline constexpr double kDuelChartEnd = 11.5;  // seconds: the last note at 9.5 s, and 2 s

inline InputAction LaneKey(InputAction first, Direction lane) {
  return static_cast<InputAction>(static_cast<int32_t>(first) + static_cast<int32_t>(lane));
}

// One side's player: hits the notes of its own board as this side shows them (its own lane mod and
// offset), each a little early or late, and leaves every `skip`th out; both the attack and the
// defense key, so the press takes the kind the note needs.
class DuelPlayer {
 public:
  explicit DuelPlayer(int skip) : skip_(skip) {}

  Frame Next(const ShellState& shell) {
    Frame frame;
    const PlayerSlot board = shell.run.localBoard;
    const std::vector<Note>& notes = board == PlayerSlot::P2 ? shell.simulation.p2.notes : shell.simulation.p1.notes;
    const double now = shell.simulation.songTime;
    for (const Note& note : notes) {
      const int id = note.id;
      if (id <= lastId_ || note.judged) continue;
      const double offset = static_cast<double>((id * 29) % 7 - 3) * 0.011;
      if (now < note.time + offset) break;
      lastId_ = id;
      if (id % skip_ == 0) continue;
      const bool p2 = board == PlayerSlot::P2;
      frame.Press(LaneKey(p2 ? InputAction::P2AttackLeft : InputAction::P1AttackLeft, note.lane));
      frame.Press(LaneKey(p2 ? InputAction::P2DefenseLeft : InputAction::P1DefenseLeft, note.lane));
    }
    return frame;
  }

 private:
  int skip_;
  int lastId_ = 0;
};

// A host and a guest shell, each with Duel Tune in its library.
struct DuelShells {
  TempDataDir hostDir;
  TempDataDir guestDir;
  std::unique_ptr<ShellState> hostShell = StartRunShell(hostDir, {{"Duel/duel.sm", kDuelChart}});
  std::unique_ptr<ShellState> guestShell = StartRunShell(guestDir, {{"Duel/duel.sm", kDuelChart}});
  ShellState& host = *hostShell;
  ShellState& guest = *guestShell;
};

// A board's notes as lane, kind and time (micro-seconds), in order.
inline std::vector<std::tuple<int, int, long long>> NotesOf(const BattleBoard& board) {
  std::vector<std::tuple<int, int, long long>> notes;
  for (const Note& note : board.notes) {
    notes.emplace_back(static_cast<int>(note.lane), static_cast<int>(note.kind), std::llround(note.time * 1e6));
  }
  return notes;
}

// A board's count of each rating, Empty to Marvelous.
struct Judged {
  std::vector<int32_t> ratings;
  bool operator==(const Judged&) const = default;
};
inline std::ostream& operator<<(std::ostream& out, const Judged& judged) {
  for (const int32_t count : judged.ratings) out << count << " ";
  return out;
}
inline Judged JudgedOn(const BattleBoard& board) {
  Judged judged;
  for (int32_t rating = 0; rating <= 6; ++rating) judged.ratings.push_back(board.ratingCount(static_cast<HitRating>(rating)));
  return judged;
}

}  // namespace clankrow::test
