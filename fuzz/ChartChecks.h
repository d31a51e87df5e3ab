// Properties of charts that the chart targets share: what any reader's chart must satisfy, and
// what a chart must look like after its snapshot text was written and read back.
#pragma once

#include <cmath>
#include <string>

#include "FuzzSupport.h"
#include "charts/ChartModel.h"
#include "charts/ChartSnapshot.h"
#include "charts/TextParse.h"

namespace clankrow::fuzz {

// Values of one note as any reader leaves them: finite numbers, a lane and a kind of their
// enumerations, no play state.
inline void CheckNoteValues(const Note& note) {
  FUZZ_CHECK(std::isfinite(note.beat) && std::isfinite(note.time));
  FUZZ_CHECK(std::isfinite(note.endBeat) && std::isfinite(note.endTime));
  const auto lane = static_cast<int32_t>(note.lane);
  const auto kind = static_cast<int32_t>(note.kind);
  FUZZ_CHECK(lane >= 0 && lane <= 3);
  FUZZ_CHECK(kind >= 0 && kind <= 2);
  FUZZ_CHECK(!note.judged && !note.holding && !note.holdDone);
}

inline void CheckChartNumbers(const ImportedChart& chart) {
  for (double value : {chart.audioLeadIn, chart.minBpm, chart.maxBpm, chart.firstNoteTime, chart.lastNoteTime,
                       chart.previewStart, chart.previewLength}) {
    FUZZ_CHECK(std::isfinite(value));
  }
  FUZZ_CHECK(!chart.notes.empty());
  for (const Note& note : chart.notes) CheckNoteValues(note);
}

// A chart as the importers deliver it: notes in time order (near-equal times may stand in lane
// order), numbered 1..N, holds only where they last, the time range taken from the notes.
inline void CheckImportedChart(const ImportedChart& chart) {
  CheckChartNumbers(chart);
  FUZZ_CHECK(chart.minBpm > 0.0 && chart.minBpm <= chart.maxBpm);
  for (size_t i = 0; i < chart.notes.size(); ++i) {
    const Note& note = chart.notes[i];
    FUZZ_CHECK(note.id == static_cast<int32_t>(i + 1));
    FUZZ_CHECK(note.endTime == 0.0 || note.endTime > note.time);
    if (i > 0) FUZZ_CHECK(note.time >= chart.notes[i - 1].time - kSimultaneousNotes);
  }
  FUZZ_CHECK(chart.firstNoteTime == chart.notes.front().time);
  FUZZ_CHECK(chart.lastNoteTime >= chart.firstNoteTime);
}

// A text or path META value comes back as written, except that an empty one is not written at all
// and the field keeps its default.
inline void CheckMetaText(const std::string& written, const std::string& read, const std::string& fallback) {
  FUZZ_CHECK(read == (written.empty() ? fallback : written));
}

// A META number is written with six decimals and read back from that text; one that does not
// read (inf, nan) leaves the default.
inline void CheckMetaDouble(double written, double read, double fallback) {
  const double expected = ReadLeadingDouble(FixedSix(written)).value_or(fallback);
  FUZZ_CHECK(read == expected);
}

// A NOTE double comes back bit for bit when finite, else as 0. A subnormal one (below 2.2e-308) is
// written exactly too, but the reader counts its text as an underflow and takes 0.
inline void CheckNoteDouble(double written, double read) {
  if (std::isfinite(written) && std::fpclassify(written) != FP_SUBNORMAL) {
    FUZZ_CHECK(read == written && std::signbit(read) == std::signbit(written));
  } else {
    FUZZ_CHECK(read == 0.0);
  }
}

// Notes as a snapshot gives them back: in the same order, numbers as CheckNoteDouble says, no
// play state.
inline void CheckSnapshotNotes(const std::vector<Note>& written, const std::vector<Note>& read) {
  FUZZ_CHECK(read.size() == written.size());
  for (size_t i = 0; i < read.size(); ++i) {
    const Note& w = written[i];
    const Note& r = read[i];
    FUZZ_CHECK(r.id == w.id && r.lane == w.lane && r.kind == w.kind);
    CheckNoteDouble(w.beat, r.beat);
    CheckNoteDouble(w.time, r.time);
    CheckNoteDouble(w.endBeat, r.endBeat);
    CheckNoteDouble(w.endTime, r.endTime);
    FUZZ_CHECK(!r.judged && !r.holding && !r.holdDone);
  }
}

// `read` is what DeserializeChartSnapshot made of SerializeChartSnapshot(`written`).
inline void CheckSnapshotRoundTrip(const ImportedChart& written, const ImportedChart& read) {
  const ImportedChart defaults;
  CheckMetaText(written.title, read.title, defaults.title);
  CheckMetaText(written.artist, read.artist, defaults.artist);
  CheckMetaText(written.stepType, read.stepType, defaults.stepType);
  CheckMetaText(written.difficulty, read.difficulty, defaults.difficulty);
  CheckMetaText(written.format, read.format, defaults.format);
  CheckMetaText(written.sourcePath.native(), read.sourcePath.native(), {});
  CheckMetaText(written.musicPath.native(), read.musicPath.native(), {});
  CheckMetaText(written.bannerPath.native(), read.bannerPath.native(), {});
  CheckMetaText(written.backgroundPath.native(), read.backgroundPath.native(), {});
  FUZZ_CHECK(read.meter == written.meter);
  FUZZ_CHECK(read.chartIndex == written.chartIndex);
  CheckMetaDouble(written.audioLeadIn, read.audioLeadIn, defaults.audioLeadIn);
  CheckMetaDouble(written.minBpm, read.minBpm, 0.0);
  CheckMetaDouble(written.maxBpm, read.maxBpm, 0.0);
  CheckMetaDouble(written.previewStart, read.previewStart, 0.0);
  CheckMetaDouble(written.previewLength, read.previewLength, 0.0);

  CheckSnapshotNotes(written.notes, read.notes);
  // The time range is the notes' own, whatever the META lines said.
  ImportedChart ranged = read;
  SetNoteTimeRange(ranged);
  FUZZ_CHECK(read.firstNoteTime == ranged.firstNoteTime && read.lastNoteTime == ranged.lastNoteTime);
}

}  // namespace clankrow::fuzz
