// ChartGenerator: the procedural note source of chartless battles.
#include "engine/ChartGenerator.h"

#include <cmath>

#include "engine/BattleBoard.h"

namespace clankrow {

namespace {

constexpr double kAttackShare = 0.54;  // a note is an attack note when its draw is below this
constexpr int32_t kExtraNoteCycle = 8;  // beats per cycle of the off-beat extra note
constexpr int32_t kExtraNoteBeat = 6;   // its place in the cycle, from beat 14 on

}  // namespace

ChartGenerator::ChartGenerator(int32_t seed, double bpm)
    : rng(static_cast<uint32_t>(seed)), secondsPerBeat(60.0 / bpm) {}

void ChartGenerator::Reset(double startTime) {
  nextId = 1;
  beatIndex = 0;
  nextTime = startTime;
}

Note ChartGenerator::MakeNote(double time) {
  Note note;
  note.id = nextId++;
  note.lane = DrawLane(rng);
  note.kind = DrawUniform(rng) < kAttackShare ? NoteKind::Attack : NoteKind::Defense;
  note.beat = static_cast<double>(beatIndex);
  note.time = time;
  return note;
}

void ChartGenerator::FillUntil(BattleBoard& board, double untilTime) {
  // A beat that does not move the clock forward (a BPM of 0, below 0 or not finite) or an endless
  // target would never end the loop; such a source makes no notes.
  if (!(secondsPerBeat > 0.0) || !std::isfinite(secondsPerBeat) || !std::isfinite(untilTime)) return;
  while (nextTime <= untilTime) {
    board.AddNote(MakeNote(nextTime));
    if (beatIndex > kExtraNoteCycle && beatIndex % kExtraNoteCycle == kExtraNoteBeat) {
      board.AddNote(MakeNote(nextTime + 0.5 * secondsPerBeat));
    }
    ++beatIndex;
    nextTime += secondsPerBeat;
  }
}

}  // namespace clankrow
