// The chart reshaping of a run start: lane mods, pattern density, chart filters, rate and offset
// on small hand-made charts, and the whole chain through the settings.
//
// Charts are written as rows: row k sits at beat k and time 2 + 0.5 k (a 2 s lead-in, 120 BPM),
// and lists the lanes of its notes. Ids count 1.. in that order, as an importer leaves them.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "app/ChartReshape.h"
#include "records/AppSettings.h"

namespace clankrow {
namespace {

constexpr double kLeadIn = 2.0;
constexpr double kRowSeconds = 0.5;

ImportedChart ChartOfRows(const std::vector<std::vector<int>>& rows) {
  ImportedChart chart;
  chart.title = "Song";
  chart.artist = "Band";
  chart.difficulty = "Hard";
  chart.meter = 9;
  chart.audioLeadIn = kLeadIn;
  chart.minBpm = 120;
  chart.maxBpm = 120;
  int32_t id = 1;
  for (size_t k = 0; k < rows.size(); ++k) {
    for (int lane : rows[k]) {
      Note note;
      note.id = id++;
      note.lane = static_cast<Direction>(lane);
      note.beat = static_cast<double>(k);
      note.time = kLeadIn + kRowSeconds * static_cast<double>(k);
      chart.notes.push_back(note);
    }
  }
  FinishChartNotes(chart);
  return chart;
}

// The chart back as rows of lanes, rows found by time (0.5 s apart here).
std::vector<std::vector<int>> RowsOf(const std::vector<Note>& notes) {
  std::vector<std::vector<int>> rows;
  double rowTime = -1.0;
  for (const Note& note : notes) {
    if (rows.empty() || note.time - rowTime > 0.01) {
      rows.emplace_back();
      rowTime = note.time;
    }
    rows.back().push_back(static_cast<int>(note.lane));
  }
  return rows;
}

std::vector<int> Lanes(const std::vector<Note>& notes) {
  std::vector<int> lanes;
  for (const Note& note : notes) lanes.push_back(static_cast<int>(note.lane));
  return lanes;
}

TEST(ChartReshape, DefaultsKeepNotesAndOnlyRenumber) {
  ImportedChart chart = ChartOfRows({{0}, {1, 3}, {2}});
  chart.notes[1].id = 40;  // ids as a received chart may carry them
  chart.notes[2].judged = true;
  chart.notes[2].holding = true;
  chart.notes[0].holdDone = true;
  chart.notes[3].endTime = chart.notes[3].time + 1.0;
  chart.notes[3].endBeat = 4.0;
  chart.firstNoteTime = 0;
  chart.lastNoteTime = 0;
  const ImportedChart reshaped = ReshapeChartForRun(chart, AppSettings{});
  ASSERT_EQ(reshaped.notes.size(), 4u);
  for (size_t i = 0; i < reshaped.notes.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(reshaped.notes[i].id, static_cast<int32_t>(i) + 1);
    EXPECT_EQ(reshaped.notes[i].lane, chart.notes[i].lane);
    EXPECT_EQ(reshaped.notes[i].time, chart.notes[i].time);
    EXPECT_FALSE(reshaped.notes[i].judged || reshaped.notes[i].holding || reshaped.notes[i].holdDone);
  }
  EXPECT_DOUBLE_EQ(reshaped.firstNoteTime, 2.0);
  EXPECT_DOUBLE_EQ(reshaped.lastNoteTime, 4.0);  // the hold's end at 3 + 1
  EXPECT_EQ(reshaped.minBpm, 120);

  ImportedChart empty = ChartOfRows({});
  empty.firstNoteTime = 7;
  empty.lastNoteTime = 9;
  AppSettings rated;
  rated.playbackRate = 2.0f;
  const ImportedChart reshapedEmpty = ReshapeChartForRun(empty, rated);
  EXPECT_TRUE(reshapedEmpty.notes.empty());
  EXPECT_EQ(reshapedEmpty.firstNoteTime, 7);
  EXPECT_EQ(reshapedEmpty.lastNoteTime, 9);
  EXPECT_EQ(reshapedEmpty.maxBpm, 240);  // the BPM range follows the rate without notes too
}

TEST(ChartReshape, LaneMods) {
  // One note per row, so the lane order cannot change the note order.
  const ImportedChart chart = ChartOfRows({{0}, {1}, {2}, {3}, {0}, {1}, {2}, {3}});
  struct Row {
    const char* name;
    LaneMod mod;
    std::vector<int> lanes;
  };
  // The chart seed is FNV-1a 32 of "Song|Band|Hard|9" = 0xe637bf87. Shuffle's two LCG draws and
  // three swaps give the permutation [3, 0, 1, 2]; Super Shuffle is (((id x 747796405) xor seed)
  // + 1) mod 4 for ids 1..8. Worked out independently of this code.
  const std::vector<Row> rows = {
      {"off", LaneMod::Off, {0, 1, 2, 3, 0, 1, 2, 3}},
      {"mirror", LaneMod::Mirror, {3, 2, 1, 0, 3, 2, 1, 0}},
      {"left", LaneMod::Left, {3, 0, 1, 2, 3, 0, 1, 2}},
      {"right", LaneMod::Right, {1, 2, 3, 0, 1, 2, 3, 0}},
      {"shuffle", LaneMod::Shuffle, {3, 0, 1, 2, 3, 0, 1, 2}},
      {"super shuffle", LaneMod::SuperShuffle, {3, 2, 1, 0, 3, 2, 1, 0}},
      {"not a mod", static_cast<LaneMod>(17), {0, 1, 2, 3, 0, 1, 2, 3}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    AppSettings settings;
    settings.laneMod = row.mod;
    EXPECT_EQ(Lanes(ReshapeChartForRun(chart, settings).notes), row.lanes);
  }
}

TEST(ChartReshape, ShuffleIsOnePermutationPerChartOnEveryStart) {
  EXPECT_EQ(ChartSeed(ChartOfRows({})), 0xe637bf87u);
  ImportedChart negative = ChartOfRows({});
  negative.meter = -1;  // "Song|Band|Hard|-1"
  EXPECT_EQ(ChartSeed(negative), 0x27913b4eu);
  const std::array<Direction, 4> expected{Direction::Left, Direction::Up, Direction::Right, Direction::Down};
  EXPECT_EQ(ShufflePermutation(0x27913b4eu), expected);

  AppSettings settings;
  settings.laneMod = LaneMod::Shuffle;
  const ImportedChart chart = ChartOfRows({{0}, {1}, {2}, {3}, {3}, {2}});
  const ImportedChart first = ReshapeChartForRun(chart, settings);
  const ImportedChart again = ReshapeChartForRun(chart, settings);
  EXPECT_EQ(first.notes, again.notes);
  const std::array<Direction, 4> p = ShufflePermutation(ChartSeed(chart));
  for (size_t i = 0; i < chart.notes.size(); ++i) {
    EXPECT_EQ(first.notes[i].lane, p[static_cast<size_t>(chart.notes[i].lane)]);
  }
  // Every seed gives a permutation of the four lanes.
  for (uint32_t seed : {0u, 1u, 2u, 3u, 0xffffffffu, 0x80000000u, 12345u}) {
    std::array<Direction, 4> perm = ShufflePermutation(seed);
    std::sort(perm.begin(), perm.end());
    EXPECT_EQ(perm, kDirections) << seed;
  }
}

TEST(ChartReshape, SuperShuffleOfLargeIdsIsUnsignedArithmetic) {
  ImportedChart chart = ChartOfRows({{0}});
  chart.notes[0].id = 2147483647;  // id x 747796405 overflows 32 bits: must wrap, not trap
  std::vector<Note> notes = chart.notes;
  ApplyLaneMod(notes, LaneMod::SuperShuffle, 0xe637bf87u);
  EXPECT_EQ(notes[0].lane, Direction::Down);
  notes = chart.notes;
  ApplyLaneMod(notes, LaneMod::SuperShuffle, 0x27913b4eu);
  EXPECT_EQ(notes[0].lane, Direction::Up);
}

TEST(ChartReshape, PatternDensity) {
  const std::vector<std::vector<int>> seven = {{0}, {1}, {2}, {3}, {0}, {1}, {2}};
  struct Row {
    const char* name;
    std::vector<std::vector<int>> rows;
    float density;
    std::vector<std::vector<int>> expected;
  };
  const std::vector<Row> rows = {
      {"1.0005 is 1", seven, 1.0005f, seven},
      {"0.5 keeps rows 0, 2, 4 and the last", seven, 0.5f, {{0}, {2}, {0}, {2}}},
      {"0.5 with an even count keeps the last too", {{0}, {1}, {2}, {3}}, 0.5f, {{0}, {2}, {3}}},
      // 0.2 acts as 0.35: step 2.857, rows 0, 3 (3.0001 >= 2.857), 6 (last).
      {"0.2 acts as 0.35", seven, 0.2f, {{0}, {3}, {2}}},
      // 1.5: the counter reaches 1 after rows 1, 3, 5; the first free candidate lane from
      // (first id + row) mod 4 gets a copy of the row's first note.
      {"1.5 adds to rows 1, 3, 5",
       seven,
       1.5f,
       {{0}, {1, 3}, {2}, {3, 0}, {0}, {1, 3}, {2}}},
      // 3 acts as 1.75: the counter passes 1 after rows 1, 2, 3, 5, 6 (0.75 a row).
      {"3 acts as 1.75", {{0}, {1}, {2}, {3}, {0}, {1}, {2}}, 3.0f,
       {{0}, {1, 3}, {2, 1}, {3, 0}, {0}, {1, 3}, {2, 1}}},
      {"a full row gains nothing but uses the turn", {{0}, {0, 1, 2, 3}, {2}, {1}}, 1.5f,
       {{0}, {0, 1, 2, 3}, {2}, {1, 2}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    AppSettings settings;
    settings.patternDensity = row.density;
    const ImportedChart reshaped = ReshapeChartForRun(ChartOfRows(row.rows), settings);
    std::vector<std::vector<int>> got = RowsOf(reshaped.notes);
    for (auto& lanes : got) std::sort(lanes.begin(), lanes.end());
    std::vector<std::vector<int>> expected = row.expected;
    for (auto& lanes : expected) std::sort(lanes.begin(), lanes.end());
    EXPECT_EQ(got, expected);
  }
}

TEST(ChartReshape, ThickeningCopiesTheRowsFirstNote) {
  ImportedChart chart = ChartOfRows({{0}, {1}});
  chart.notes[1].kind = NoteKind::Attack;
  chart.notes[1].endTime = chart.notes[1].time + 2.0;
  chart.notes[1].endBeat = 5.0;
  std::vector<Note> notes = chart.notes;
  ApplyPatternDensity(notes, 1.5f);
  ASSERT_EQ(notes.size(), 3u);
  // Row 1, first id 2: candidates (2 + 1) mod 4 = 3 first.
  EXPECT_EQ(notes[2].lane, Direction::Right);
  EXPECT_EQ(notes[2].id, 2);
  EXPECT_EQ(notes[2].kind, NoteKind::Attack);
  EXPECT_EQ(notes[2].time, notes[1].time);
  EXPECT_EQ(notes[2].endTime, notes[1].endTime);
  EXPECT_EQ(notes[2].endBeat, 5.0);
}

TEST(ChartReshape, ChartFilters) {
  struct Row {
    const char* name;
    std::vector<std::vector<int>> rows;
    ChartFilter filter;
    float density;
    std::vector<std::vector<int>> expected;  // lanes in list order within each row
  };
  const std::vector<Row> rows = {
      // Row 1's lane 0 was used by row 0: it moves to 1. Row 2's lane 1 was row 1's final lane:
      // it moves to 2. Row 3's lane 1 is free after row 2 = {2}: it stays.
      {"no jacks", {{0}, {0}, {1}, {1}}, ChartFilter::NoJacks, 1.0f, {{0}, {1}, {2}, {1}}},
      // Row 1 = {0, 1} after row 0 = {0, 1}: 0 moves to 2, 1 moves to 3.
      {"no jacks in a chord", {{0, 1}, {0, 1}}, ChartFilter::NoJacks, 1.0f, {{0, 1}, {2, 3}}},
      // Every lane used by the previous row: the note keeps its lane.
      {"no jacks without a free lane", {{0, 1, 2, 3}, {2}}, ChartFilter::NoJacks, 1.0f, {{0, 1, 2, 3}, {2}}},
      {"no chords keeps one note per moment", {{0, 2}, {1}, {1, 2, 3}}, ChartFilter::NoChords, 1.0f,
       {{0}, {1}, {1}}},
      {"lighten drops odd rows", {{0}, {1}, {2}, {3}, {0}}, ChartFilter::Lighten, 1.0f, {{0}, {2}, {0}}},
      // Density 0.5 first keeps rows 0, 2, 4 and 5 of six; Lighten then counts those as 0..3.
      {"lighten counts rows after density", {{0}, {1}, {2}, {3}, {0}, {1}}, ChartFilter::Lighten, 0.5f,
       {{0}, {0}}},
      {"not a filter", {{0}, {0}}, static_cast<ChartFilter>(9), 1.0f, {{0}, {0}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    AppSettings settings;
    settings.chartFilter = row.filter;
    settings.patternDensity = row.density;
    std::vector<std::vector<int>> got = RowsOf(ReshapeChartForRun(ChartOfRows(row.rows), settings).notes);
    for (auto& lanes : got) std::sort(lanes.begin(), lanes.end());
    EXPECT_EQ(got, row.expected);
  }
}

TEST(ChartReshape, RowsJoinByTimeOrBeat) {
  std::vector<Note> notes(5);
  const double times[] = {1.0, 1.0004, 1.2, 1.3, 1.3006};
  const double beats[] = {0.0, 7.0, 1.0, 1.00005, 9.0};
  for (size_t i = 0; i < notes.size(); ++i) {
    notes[i].time = times[i];
    notes[i].beat = beats[i];
  }
  // 1.0004 is within 0.5 ms of 1.0 (beats apart); beat 1.00005 is within 0.0001 of beat 1.0, so
  // that note joins row 1 though 0.1 s later; 1.3006 is far from row 1's first note in time and
  // beat: a new row.
  EXPECT_EQ(NoteRows(notes), (std::vector<int32_t>{0, 0, 1, 1, 2}));
}

TEST(ChartReshape, RateAndOffset) {
  ImportedChart chart = ChartOfRows({{0}, {1}});
  chart.notes[0].time = 5.0;
  chart.notes[0].endTime = 8.0;  // a hold from 5 to 8
  chart.notes[1].time = 9.0;
  chart.notes[1].endTime = 9.0;  // a tap whose end equals its start, as a peer's chart may say
  AppSettings settings;
  settings.playbackRate = 1.5f;
  ImportedChart fast = ReshapeChartForRun(chart, settings);
  ASSERT_EQ(fast.notes.size(), 2u);
  EXPECT_DOUBLE_EQ(fast.notes[0].time, 4.0);     // 2 + 3 / 1.5
  EXPECT_DOUBLE_EQ(fast.notes[0].endTime, 6.0);  // 2 + 6 / 1.5
  EXPECT_DOUBLE_EQ(fast.notes[1].time, 2.0 + 7.0 / 1.5);
  EXPECT_EQ(fast.notes[1].endTime, 0.0);  // still a tap
  EXPECT_FALSE(IsHold(fast.notes[1]));
  EXPECT_DOUBLE_EQ(fast.minBpm, 180.0);
  EXPECT_DOUBLE_EQ(fast.maxBpm, 180.0);
  EXPECT_DOUBLE_EQ(fast.firstNoteTime, 4.0);
  EXPECT_DOUBLE_EQ(fast.lastNoteTime, 2.0 + 7.0 / 1.5);

  settings.playbackRate = 1.0f;
  settings.chartOffsetMs = 50.0f;
  ImportedChart later = ReshapeChartForRun(chart, settings);
  EXPECT_NEAR(later.notes[0].time, 5.05, 1e-9);
  EXPECT_NEAR(later.notes[0].endTime, 8.05, 1e-9);
  EXPECT_NEAR(later.notes[1].time, 9.05, 1e-9);
  EXPECT_EQ(later.minBpm, 120);

  // Out-of-range and unreadable values: the rate clamps to 0.5..2; NaN changes nothing.
  settings.chartOffsetMs = 0.0f;
  settings.playbackRate = 5.0f;
  EXPECT_DOUBLE_EQ(ReshapeChartForRun(chart, settings).notes[0].time, 3.5);  // rate 2
  settings.playbackRate = std::numeric_limits<float>::quiet_NaN();
  EXPECT_DOUBLE_EQ(ReshapeChartForRun(chart, settings).notes[0].time, 5.0);
}

}  // namespace
}  // namespace clankrow
