#include <gtest/gtest.h>

#include <algorithm>

#include "charts/ChartModel.h"
#include "charts/TextParse.h"

namespace clankrow {
namespace {

Note At(double time, int lane, double endTime = 0.0) {
  Note note;
  note.time = time;
  note.lane = ClampDirection(lane);
  note.endTime = endTime;
  return note;
}

TEST(ChartModel, HoldNeedsMoreThanATenthOfAMillisecond) {
  EXPECT_FALSE(IsHold(At(1.0, 0, 1.0001)));
  EXPECT_TRUE(IsHold(At(1.0, 0, 1.00011)));
  EXPECT_FALSE(IsHold(At(1.0, 0, 0.0)));
}

TEST(ChartModel, NearSimultaneousNotesOrderByLane) {
  struct Row {
    const char* name;
    std::vector<Note> notes;
    std::vector<int> expectedLanes;
  };
  const Row rows[] = {
      {"half a microsecond apart counts as equal", {At(1.0, 3), At(1.0000005, 0)}, {0, 3}},
      {"two microseconds apart keeps time order", {At(1.0, 3), At(1.000002, 0)}, {3, 0}},
      {"exact ties order by lane", {At(2.0, 2), At(2.0, 1), At(1.0, 3)}, {3, 1, 2}},
      // A run ends a microsecond after its first note, however close the next neighbour is.
      {"chained neighbours", {At(1.0, 3), At(1.0000008, 2), At(1.0000016, 0)}, {2, 3, 0}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ImportedChart chart;
    chart.notes = row.notes;
    FinishChartNotes(chart);
    ASSERT_EQ(chart.notes.size(), row.expectedLanes.size());
    for (size_t i = 0; i < chart.notes.size(); ++i) {
      EXPECT_EQ(static_cast<int>(chart.notes[i].lane), row.expectedLanes[i]);
      EXPECT_EQ(chart.notes[i].id, static_cast<int>(i) + 1);
    }
  }
}

// 1,000 notes 0.9 us apart, lanes falling: every neighbour pair counts as simultaneous, yet no note
// may end up more than a microsecond out of time order, and the first note stays within a
// microsecond of the earliest.
TEST(ChartModel, LongNearEqualChainKeepsTimeOrder) {
  constexpr int kNotes = 1000;
  constexpr double kGap = 0.0000009;
  ImportedChart chart;
  for (int i = 0; i < kNotes; ++i) chart.notes.push_back(At(1.0 + i * kGap, 3 - i % 4));
  FinishChartNotes(chart);
  ASSERT_EQ(chart.notes.size(), static_cast<size_t>(kNotes));
  EXPECT_LT(chart.firstNoteTime - 1.0, kSimultaneousNotes);
  double latestSoFar = chart.notes.front().time;
  for (size_t i = 1; i < chart.notes.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_LT(latestSoFar - chart.notes[i].time, kSimultaneousNotes);
    latestSoFar = std::max(latestSoFar, chart.notes[i].time);
    EXPECT_EQ(chart.notes[i].id, static_cast<int>(i) + 1);
  }
}

// Two notes on one lane at one time (a reshaped chart can hold them) keep their order, so every
// machine sorts a list the same way; the list is long enough that an unstable sort would reorder.
TEST(ChartModel, EqualNotesKeepTheirOrder) {
  std::vector<Note> notes;
  for (int i = 0; i < 64; ++i) {
    Note note = At(static_cast<double>((i * 7) % 5), (i * 3) % 2);
    note.id = i;
    notes.push_back(note);
  }
  SortNotes(notes);
  for (size_t i = 1; i < notes.size(); ++i) {
    const Note& a = notes[i - 1];
    const Note& b = notes[i];
    ASSERT_TRUE(a.time < b.time || (a.time == b.time && a.lane <= b.lane)) << i;
    if (a.time == b.time && a.lane == b.lane) {
      EXPECT_LT(a.id, b.id) << i;
    }
  }
}

TEST(ChartModel, FirstAndLastNoteTimeUseHoldEnds) {
  ImportedChart chart;
  chart.notes = {At(3.0, 1), At(1.0, 0), At(1.5, 2, 4.0)};
  FinishChartNotes(chart);
  EXPECT_DOUBLE_EQ(chart.firstNoteTime, 1.0);
  EXPECT_DOUBLE_EQ(chart.lastNoteTime, 4.0);

  chart.notes = {At(1.0, 0), At(1.5, 2, 1.5 + 0.00005), At(3.0, 1)};
  FinishChartNotes(chart);
  EXPECT_DOUBLE_EQ(chart.lastNoteTime, 3.0);
}

TEST(ChartModel, DefaultsOfAnUntouchedChart) {
  ImportedChart chart;
  EXPECT_EQ(chart.audioLeadIn, 2.0);
  EXPECT_EQ(chart.format, "StepMania");
  EXPECT_EQ(chart.chartIndex, 0);
  EXPECT_TRUE(chart.musicPath.empty());
  EXPECT_TRUE(chart.notes.empty());
}

TEST(TextParse, NumbersReadOrFallBack) {
  struct Row {
    const char* text;
    std::optional<int32_t> asInt;
    std::optional<double> asDouble;
  };
  const Row rows[] = {
      {"12abc", 12, 12.0},
      {"-2147483648", INT32_MIN, -2147483648.0},
      {"2147483648", std::nullopt, 2147483648.0},  // one past int32 max
      {"+5", std::nullopt, 5.0},
      {" 5", std::nullopt, 5.0},
      {"1.5x", 1, 1.5},
      {"nan", std::nullopt, std::nullopt},
      {"inf", std::nullopt, std::nullopt},
      {"-Infinity", std::nullopt, std::nullopt},
      {"1e400", 1, std::nullopt},
      {"1e-400", 1, std::nullopt},
      {"0x10", 0, 16.0},
      {"", std::nullopt, std::nullopt},
      {"abc", std::nullopt, std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(ReadLeadingInt(row.text), row.asInt);
    EXPECT_EQ(ReadLeadingDouble(row.text), row.asDouble);
  }
}

TEST(TextParse, SixtyFourBitIntegers) {
  struct Row {
    const char* text;
    std::optional<int64_t> value;
  };
  const Row rows[] = {
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", std::nullopt},    // one past the largest
      {"-9223372036854775809", std::nullopt},   // one past the smallest
      {"99999999999999999999", std::nullopt},   // far past, must not wrap
      {"4294967296x", int64_t{4294967296}},
      {"-", std::nullopt},
      {"+1", std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(ReadLeadingInt64(row.text), row.value);
  }
}

TEST(TextParse, TrimAndSplit) {
  EXPECT_EQ(Trim(" \t\r\n a b \v\f"), "a b");
  EXPECT_EQ(Trim(" \t "), "");
  EXPECT_EQ(SplitOn("a,,b", ','), (std::vector<std::string>{"a", "", "b"}));
  EXPECT_EQ(SplitOn("a,", ','), (std::vector<std::string>{"a"}));
  EXPECT_EQ(SplitOn(",a", ','), (std::vector<std::string>{"", "a"}));
  EXPECT_TRUE(SplitOn("", ',').empty());
}

}  // namespace
}  // namespace clankrow
