// Charts built from fuzzer bytes for the round-trip targets: any texts and paths, any numbers
// (infinities, NaN, negative zero and the smallest subnormal among them), lanes and kinds of their
// enumerations.
#pragma once

#include <fuzzer/FuzzedDataProvider.h>

#include <limits>

#include "charts/ChartModel.h"

namespace clankrow::fuzz {

// Picks one of four ways to make a number and spends one byte-derived choice on it, so the same
// input bytes always give the same sequence of numbers.
inline double ConsumeDouble(FuzzedDataProvider& input) {
  // Edge values the snapshot writer and readers must handle: signed zeros, values near six-decimal
  // rounding, huge magnitudes, both infinities, NaN, the smallest subnormal and the double
  // extremes.
  static constexpr double kSpecial[] = {
      0.0, -0.0, 1.0, 2.0, 0.5, 1e-7, 5e-7, 0.0000005, 1e300, -1e300,
      std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
      std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::denorm_min(),
      std::numeric_limits<double>::max(), std::numeric_limits<double>::lowest(),
  };
  // Once the input is used up, the provider returns the range minimum, so case 0 and the first
  // entry, 0.0, come back.
  switch (input.ConsumeIntegralInRange<int>(0, 3)) {
    case 0:
      return input.PickValueInArray(kSpecial);
    case 1:
      return input.ConsumeFloatingPointInRange<double>(-1000.0, 1000.0);
    case 2:
      // Values with at most three decimals in -100..100, e.g. 12345 gives 12.345, which survive
      // six-decimal rounding exactly.
      return static_cast<double>(input.ConsumeIntegralInRange<int32_t>(-100000, 100000)) / 1000.0;
    default:
      // Values spread over the whole double range.
      return input.ConsumeFloatingPoint<double>();
  }
}

inline std::string ConsumeText(FuzzedDataProvider& input) { return input.ConsumeRandomLengthString(64); }

// Fields are consumed in this fixed order, so reordering them changes which chart a saved crash
// input rebuilds.
inline ImportedChart ConsumeChart(FuzzedDataProvider& input, size_t maxNotes = 64) {
  ImportedChart chart;
  chart.title = ConsumeText(input);
  chart.artist = ConsumeText(input);
  chart.stepType = ConsumeText(input);
  chart.difficulty = ConsumeText(input);
  chart.format = ConsumeText(input);
  chart.sourcePath = ConsumeText(input);
  chart.musicPath = ConsumeText(input);
  chart.bannerPath = ConsumeText(input);
  chart.backgroundPath = ConsumeText(input);
  chart.meter = input.ConsumeIntegral<int32_t>();
  chart.chartIndex = input.ConsumeIntegral<int32_t>();
  chart.audioLeadIn = ConsumeDouble(input);
  chart.minBpm = ConsumeDouble(input);
  chart.maxBpm = ConsumeDouble(input);
  chart.firstNoteTime = ConsumeDouble(input);
  chart.lastNoteTime = ConsumeDouble(input);
  chart.previewStart = ConsumeDouble(input);
  chart.previewLength = ConsumeDouble(input);
  // Zero is allowed, which gives the no-notes chart the round-trip target expects to be refused.
  const size_t notes = input.ConsumeIntegralInRange<size_t>(0, maxNotes);
  // Stops once the bytes run out, so a short input yields fewer notes rather than up to maxNotes
  // identical all-default ones.
  for (size_t i = 0; i < notes && input.remaining_bytes() > 0; ++i) {
    Note note;
    note.id = input.ConsumeIntegral<int32_t>();
    // Only values 0..3 are cast, so the lane is always one of the first four enumerator values.
    note.lane = static_cast<Direction>(input.ConsumeIntegralInRange<int32_t>(0, 3));
    note.kind = static_cast<NoteKind>(input.ConsumeIntegralInRange<int32_t>(0, 2));
    note.beat = ConsumeDouble(input);
    note.time = ConsumeDouble(input);
    note.endBeat = ConsumeDouble(input);
    note.endTime = ConsumeDouble(input);
    note.judged = input.ConsumeBool();
    note.holding = input.ConsumeBool();
    note.holdDone = input.ConsumeBool();
    chart.notes.push_back(note);
  }
  return chart;
}

}  // namespace clankrow::fuzz
