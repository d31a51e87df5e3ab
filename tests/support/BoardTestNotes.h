// Note and board builders shared by the board tests.
#pragma once

#include <utility>
#include <vector>

#include "engine/BattleBoard.h"

namespace clankrow::test {

inline Note MakeNote(double time, Direction lane, NoteKind kind, double endTime = 0.0) {
  Note note;
  note.time = time;
  note.lane = lane;
  note.kind = kind;
  note.endTime = endTime;
  return note;
}

// A tap at `time` seconds (match clock) on `beat`, in `lane` (Left when not given).
inline Note TapAt(double time, Direction lane, double beat) {
  Note note;
  note.time = time;
  note.lane = lane;
  note.beat = beat;
  return note;
}
inline Note TapAt(double time, double beat) { return TapAt(time, Direction::Left, beat); }

inline BattleBoard BoardWith(std::vector<Note> notes) {
  BattleBoard board("p1");
  board.SetNotes(std::move(notes));
  return board;
}

}  // namespace clankrow::test
