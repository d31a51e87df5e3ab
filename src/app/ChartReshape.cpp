/*
 * Reshapes an imported chart's notes for one run from the play options. Lane mods run first, then
 * pattern density, then a chart filter, then playback rate and offset; finally the notes are
 * sorted, renumbered and their time range is set. A row is a run of consecutive notes at the same
 * moment: RowSpans finds the rows and NoteRows numbers them, and thinning, thickening and the jack
 * and lighten filters work on those rows. Lane choices are deterministic, coming from a seed or
 * from note ids. The density and filter steps never leave an empty note list.
 */
#include "app/ChartReshape.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include "records/AppSettings.h"
#include "records/RecordTable.h"

namespace clankrow {

namespace {

// These dead zones make a change smaller than the stated amount count as no change, so tiny
// setting values leave the chart untouched.
constexpr double kDensityDeadZone = 0.001;     // |density - 1| within this is 1
constexpr double kRateDeadZone = 0.0001;       // |rate - 1| within this is 1
constexpr double kOffsetDeadZone = 0.000001;   // seconds
// The slack is added to the row index before it is compared with the thinning counter, so a row
// that lands exactly on a step is still kept despite rounding.
constexpr double kThinningSlack = 0.0001;      // rows
// The linear congruential step of the Shuffle permutation (Numerical Recipes' constants).
constexpr uint32_t kLcgMultiplier = 1664525u;
constexpr uint32_t kLcgIncrement = 1013904223u;
// This multiplier hashes each note id for SuperShuffle.
constexpr uint32_t kSuperShuffleMultiplier = 747796405u;

uint32_t LaneBit(Direction lane) { return 1u << static_cast<uint32_t>(lane); }
// Any value wraps into four lanes; for example, 5 gives lane 1.
Direction LaneOf(uint32_t value) { return static_cast<Direction>(value % 4u); }
// The mask keeps the result in 0..3; for example, a lane value of -1 gives 3.
uint32_t LaneNumber(Direction lane) { return static_cast<uint32_t>(static_cast<int32_t>(lane)) & 3u; }

// Either window is enough. Callers compare each note with the row's first note, so a row cannot
// chain wider than one window.
bool SameMoment(const Note& note, const Note& rowStart) {
  return std::abs(note.time - rowStart.time) <= kRowTimeWindow || std::abs(note.beat - rowStart.beat) <= kRowBeatWindow;
}

// [begin, end) of each row, in order.
std::vector<std::pair<size_t, size_t>> RowSpans(const std::vector<Note>& notes) {
  std::vector<std::pair<size_t, size_t>> spans;
  size_t start = 0;
  // The loop runs up to size() inclusive so that the last row is closed. An empty list yields no
  // spans, and a single note yields the span (0, 1).
  for (size_t i = 1; i <= notes.size(); ++i) {
    if (i == notes.size() || !SameMoment(notes[i], notes[start])) {
      if (start < notes.size()) spans.emplace_back(start, i);
      start = i;
    }
  }
  return spans;
}

std::vector<Note> ThinRows(const std::vector<Note>& notes, const std::vector<std::pair<size_t, size_t>>& rows,
                           double density) {
  const double step = 1.0 / density;
  std::vector<Note> kept;
  kept.reserve(notes.size());
  double counter = 0.0;
  for (size_t k = 0; k < rows.size(); ++k) {
    // The first and last rows are always kept. Any other row is kept once its index reaches the
    // counter, which advances by 1/density per kept row. At density 0.5 the step is 2, so rows 0,
    // 2, 4 and the last row are kept.
    const bool keep = k == 0 || k + 1 == rows.size() || static_cast<double>(k) + kThinningSlack >= counter;
    if (!keep) continue;
    kept.insert(kept.end(), notes.begin() + static_cast<std::ptrdiff_t>(rows[k].first),
                notes.begin() + static_cast<std::ptrdiff_t>(rows[k].second));
    counter += step;
  }
  return kept;
}

std::vector<Note> ThickenRows(const std::vector<Note>& notes, const std::vector<std::pair<size_t, size_t>>& rows,
                              double density) {
  std::vector<Note> thick;
  thick.reserve(static_cast<size_t>(static_cast<double>(notes.size()) * std::max(density, 1.0)) + 4);
  double counter = 0.0;
  for (size_t k = 0; k < rows.size(); ++k) {
    const auto [begin, end] = rows[k];
    uint32_t occupied = 0;
    for (size_t i = begin; i < end; ++i) {
      thick.push_back(notes[i]);
      occupied |= LaneBit(notes[i].lane);
    }
    // The counter adds density - 1 per row, and each time it reaches 1 that row gets one extra
    // note. At density 1.5 the counter goes 0.5, then 1 (extra, reset to 0), then 0.5, then 1, so
    // rows 1, 3, 5 and so on gain a note. A row never gets more than one.
    counter += density - 1.0;
    if (counter < 1.0) continue;
    counter -= 1.0;
    const Note& first = notes[begin];
    // The lane search starts at the first note's id plus the row index and goes round the four
    // lanes. The extra goes in the first free lane, and a row that already uses all four lanes
    // gets none. The extra copies the first note, including its id, until RecomputeChartRange
    // renumbers.
    const uint32_t start = static_cast<uint32_t>(first.id) + static_cast<uint32_t>(k);
    for (uint32_t offset = 0; offset < 4; ++offset) {
      const Direction lane = LaneOf(start + offset);
      if ((occupied & LaneBit(lane)) != 0) continue;
      Note extra = first;
      extra.lane = lane;
      thick.push_back(extra);
      break;
    }
  }
  return thick;
}

void FilterNoJacks(std::vector<Note>& notes) {
  const std::vector<int32_t> rows = NoteRows(notes);
  uint32_t previousRow = 0;  // final lanes of the previous row
  uint32_t currentRow = 0;   // final lanes of the notes of this row so far
  for (size_t i = 0; i < notes.size(); ++i) {
    if (i > 0 && rows[i] != rows[i - 1]) {
      previousRow = currentRow;
      currentRow = 0;
    }
    Direction lane = notes[i].lane;
    // A note on a lane the previous row used moves to the next lane round the four that is free in
    // both the previous row and this row so far; if none is free, it stays put. Row 0 has no
    // previous row.
    if (rows[i] != 0 && (previousRow & LaneBit(lane)) != 0) {
      for (uint32_t offset = 1; offset < 4; ++offset) {
        const Direction candidate = LaneOf(LaneNumber(lane) + offset);
        if (((previousRow | currentRow) & LaneBit(candidate)) == 0) {
          lane = candidate;
          break;
        }
      }
    }
    notes[i].lane = lane;
    currentRow |= LaneBit(lane);
  }
}

std::vector<Note> FilterNoChords(const std::vector<Note>& notes) {
  std::vector<Note> kept;
  kept.reserve(notes.size());
  for (const Note& note : notes) {
    // Only the first note of each moment is kept; each note is compared with the last kept note.
    if (!kept.empty() && SameMoment(note, kept.back())) continue;
    kept.push_back(note);
  }
  return kept;
}

std::vector<Note> FilterLighten(const std::vector<Note>& notes) {
  const std::vector<int32_t> rows = NoteRows(notes);
  std::vector<Note> kept;
  kept.reserve(notes.size());
  for (size_t i = 0; i < notes.size(); ++i) {
    // Even-numbered rows are kept whole and odd-numbered rows are dropped whole.
    if (rows[i] % 2 == 0) kept.push_back(notes[i]);
  }
  return kept;
}

}  // namespace

uint32_t ChartSeed(const ImportedChart& chart) {
  uint32_t seed = Fnv1a32(chart.title);
  // The separators keep field boundaries apart, so title "ab" with artist "c" seeds differently
  // from "a" with "bc".
  seed = Fnv1a32Update(seed, "|");
  seed = Fnv1a32Update(seed, chart.artist);
  seed = Fnv1a32Update(seed, "|");
  seed = Fnv1a32Update(seed, chart.difficulty);
  seed = Fnv1a32Update(seed, "|");
  return Fnv1a32Update(seed, std::to_string(chart.meter));
}

std::vector<int32_t> NoteRows(const std::vector<Note>& notes) {
  std::vector<int32_t> rows(notes.size(), 0);
  int32_t row = 0;
  for (const auto& [begin, end] : RowSpans(notes)) {
    for (size_t i = begin; i < end; ++i) rows[i] = row;
    ++row;
  }
  return rows;
}

std::array<Direction, 4> ShufflePermutation(uint32_t seed) {
  std::array<Direction, 4> p = kDirections;
  // Two LCG draws drive three swaps: r1 % 4 picks the entry for slot 3, r2 % 3 picks the entry for
  // slot 2, and (r2 + 1) % 2 picks the entry for slot 1. Because every step is a swap, the result
  // always holds the same four directions as kDirections.
  const uint32_t r1 = seed * kLcgMultiplier + kLcgIncrement;
  const uint32_t r2 = r1 * kLcgMultiplier + kLcgIncrement;
  std::swap(p[r1 % 4u], p[3]);
  std::swap(p[r2 % 3u], p[2]);
  std::swap(p[(r2 + 1u) % 2u], p[1]);
  return p;
}

void ApplyLaneMod(std::vector<Note>& notes, LaneMod mod, uint32_t seed) {
  if (notes.empty()) return;
  switch (mod) {
    case LaneMod::Mirror:
      // Mirror swaps 0 with 3 and 1 with 2. Left moves lane 0 to 3, and Right moves lane 3 to 0.
      for (Note& note : notes) note.lane = LaneOf(3u - LaneNumber(note.lane));
      break;
    case LaneMod::Left:
      for (Note& note : notes) note.lane = LaneOf(LaneNumber(note.lane) + 3u);
      break;
    case LaneMod::Right:
      for (Note& note : notes) note.lane = LaneOf(LaneNumber(note.lane) + 1u);
      break;
    case LaneMod::Shuffle: {
      const std::array<Direction, 4> permutation = ShufflePermutation(seed);
      for (Note& note : notes) note.lane = permutation[LaneNumber(note.lane)];
      break;
    }
    case LaneMod::SuperShuffle:
      for (Note& note : notes) {
        // Each note's new lane depends only on its id and the seed, not on its old lane.
        note.lane = LaneOf(((static_cast<uint32_t>(note.id) * kSuperShuffleMultiplier) ^ seed) + 1u);
      }
      break;
    default:
      break;
  }
}

void ApplyPatternDensity(std::vector<Note>& notes, float density) {
  if (notes.empty()) return;
  // A density that is not a number counts as 1. Any other density is clamped to
  // kPatternDensityRange before the dead zone is checked.
  const float clamped = std::isfinite(density) ? std::clamp(density, kPatternDensityRange.low, kPatternDensityRange.high) : 1.0f;
  const double d = clamped;
  if (std::abs(d - 1.0) <= kDensityDeadZone) return;
  const std::vector<std::pair<size_t, size_t>> rows = RowSpans(notes);
  std::vector<Note> reshaped = d < 1.0 ? ThinRows(notes, rows, d) : ThickenRows(notes, rows, d);
  // If reshaping left no notes, the original notes are kept.
  if (!reshaped.empty()) notes = std::move(reshaped);
}

void ApplyChartFilter(std::vector<Note>& notes, ChartFilter filter) {
  if (notes.empty()) return;
  switch (filter) {
    case ChartFilter::NoJacks:
      FilterNoJacks(notes);  // moves lanes only: never empties the list
      break;
    case ChartFilter::NoChords: {
      std::vector<Note> kept = FilterNoChords(notes);
      if (!kept.empty()) notes = std::move(kept);
      break;
    }
    case ChartFilter::Lighten: {
      std::vector<Note> kept = FilterLighten(notes);
      if (!kept.empty()) notes = std::move(kept);
      break;
    }
    default:
      break;
  }
}

void ApplyRateAndOffset(ImportedChart& chart, float playbackRate, float chartOffsetMs) {
  // The rate is clamped to 0.5..2, and a rate or offset that is not a number counts as none.
  const double rate = std::isfinite(playbackRate) ? std::clamp(static_cast<double>(playbackRate), 0.5, 2.0) : 1.0;
  const double offset = std::isfinite(chartOffsetMs) ? static_cast<double>(chartOffsetMs) / 1000.0 : 0.0;
  if (!(std::abs(rate - 1.0) > kRateDeadZone || std::abs(offset) > kOffsetDeadZone)) return;
  const double lead = chart.audioLeadIn;
  // Times are scaled around the audio lead-in, not around zero, and then shifted by the offset.
  // With a lead-in of 2 s, rate 2 and an offset of 10 ms, a note at 6 s moves to 2 + 4/2 + 0.01 =
  // 4.01 s.
  const auto moved = [&](double time) { return lead + (time - lead) / rate + offset; };
  for (Note& note : chart.notes) {
    const bool hold = IsHold(note);
    note.time = moved(note.time);
    // A tap's end stays 0: an old end left beside a moved start could read as a hold.
    note.endTime = hold ? moved(note.endTime) : 0.0;
  }
  // BPM scales with the rate: at rate 2, a 120 BPM chart plays as 240 BPM.
  chart.minBpm *= rate;
  chart.maxBpm *= rate;
}

void RecomputeChartRange(ImportedChart& chart) {
  if (chart.notes.empty()) return;
  // The notes are sorted after every step, so the ids 1, 2, 3 and so on follow the final order,
  // and the play-time flags start cleared.
  SortNotes(chart.notes);
  int32_t id = 1;
  for (Note& note : chart.notes) {
    note.id = id++;
    note.judged = false;
    note.holding = false;
    note.holdDone = false;
  }
  SetNoteTimeRange(chart);
}

ImportedChart ReshapeChartForRun(ImportedChart chart, const PlayOptions& options) {
  // An explicit shuffle seed wins; otherwise the chart's own seed is used, so the same chart
  // shuffles the same way on every run.
  const uint32_t seed = options.shuffleSeed.value_or(ChartSeed(chart));
  ApplyLaneMod(chart.notes, options.laneMod, seed);
  ApplyPatternDensity(chart.notes, options.patternDensity);
  ApplyChartFilter(chart.notes, options.chartFilter);
  // Rate and offset come last, so the density step and the filters group rows by the chart's
  // original times and beats.
  ApplyRateAndOffset(chart, options.playbackRate, options.chartOffsetMs);
  RecomputeChartRange(chart);
  return chart;
}

ImportedChart ReshapeChartForRun(ImportedChart chart, const AppSettings& settings) {
  return ReshapeChartForRun(std::move(chart), PlayOptionsOf(settings));
}

}  // namespace clankrow
