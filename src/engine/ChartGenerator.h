// The endless procedural note source of a battle without a chart: one attack or defense note per
// beat on a random lane. GameSimulation owns one per board and fills it every frame.
#pragma once

#include <cstdint>

#include "charts/ChartModel.h"
#include "engine/RandomDraws.h"

namespace clankrow {

class BattleBoard;

class ChartGenerator {
 public:
  MatchRng rng;                  // own random source, seeded once at construction only
  double secondsPerBeat = 0.0;   // 60 / BPM
  double nextTime = 2.0;         // match clock of the next beat note
  int32_t nextId = 1;            // id of the next note, from 1
  int32_t beatIndex = 0;         // number of the next beat, from 0

  ChartGenerator(int32_t seed, double bpm);

  // Restarts ids, beats and the clock at startTime; the random sequence goes on where it was.
  void Reset(double startTime);
  // One random tap at `time` carrying the current beat number; advances nextId only.
  // Draws: one output for the lane, then two for the kind (Attack below 0.54, else Defense).
  Note MakeNote(double time);
  // Appends the notes of every beat with nextTime <= untilTime, in time order. Beats 14, 22, 30, ...
  // get a second note half a beat later.
  void FillUntil(BattleBoard& board, double untilTime);
};

}  // namespace clankrow
