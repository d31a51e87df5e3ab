// The song mods of a run start applied to a copy of the chart: lane mod, pattern density, chart
// filter, playback rate and chart offset, then the note list sorted, renumbered and its time range
// recomputed. A pure function of the chart and the settings, in unsigned 32-bit arithmetic where
// it draws lanes, so the same chart and settings give the same notes on every machine (a LAN peer
// and a replay of the run rely on that). Run start calls ReshapeChartForRun; the steps are public
// for their tests.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "charts/ChartModel.h"
#include "records/PlayOptions.h"
#include "records/SettingEnums.h"

namespace clankrow {

struct AppSettings;

// A row is a run of consecutive notes that belong to one moment: a note joins the current row when
// its time lies within this of the row's first note's time, or its beat within kRowBeatWindow.
inline constexpr double kRowTimeWindow = 0.0005;  // seconds
inline constexpr double kRowBeatWindow = 0.0001;  // beats

// 32-bit FNV-1a of title + "|" + artist + "|" + difficulty + "|" + the decimal meter.
uint32_t ChartSeed(const ImportedChart& chart);

// The row number (0-based) of each note, in the list's order.
std::vector<int32_t> NoteRows(const std::vector<Note>& notes);

// The Shuffle permutation of a chart: new lane = permutation[old lane].
std::array<Direction, 4> ShufflePermutation(uint32_t seed);
// Mirror, Left, Right, Shuffle or Super Shuffle on every note's lane; Off (or another value) keeps
// them. Super Shuffle draws each lane from the note's id, so ids must still be the chart's own.
void ApplyLaneMod(std::vector<Note>& notes, LaneMod mod, uint32_t seed);
// Thins (density below 1) or thickens (above 1) whole rows; density is clamped to 0.35..1.75 and
// within 0.001 of 1 changes nothing. A result without notes keeps the list as it was.
void ApplyPatternDensity(std::vector<Note>& notes, float density);
// No Jacks, No Chords or Lighten; Off or another value keeps every note. A filter that would leave
// no note keeps the list as it was.
void ApplyChartFilter(std::vector<Note>& notes, ChartFilter filter);
// time' = lead + (time - lead) / rate + offset for every note and hold end, the BPM range times the
// rate; rate clamped to 0.5..2, offset in milliseconds. Nothing when the rate is within 0.0001 of
// 1 and the offset within 0.001 ms of 0.
void ApplyRateAndOffset(ImportedChart& chart, float playbackRate, float chartOffsetMs);
// Sorted by time (then lane), ids 1..n, judging state cleared, first and last note times set; a
// chart without notes keeps its times.
void RecomputeChartRange(ImportedChart& chart);

// Every step in order with the options' laneMod, patternDensity, chartFilter, playbackRate and
// chartOffsetMs, the lane mods drawing from the options' seed (or, without one, the chart's).
ImportedChart ReshapeChartForRun(ImportedChart chart, const PlayOptions& options);
// The same with the settings' options and the chart's seed.
ImportedChart ReshapeChartForRun(ImportedChart chart, const AppSettings& settings);

}  // namespace clankrow
