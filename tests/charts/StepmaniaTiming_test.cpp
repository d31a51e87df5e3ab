// The StepMania timing model: tag values, tempo lists, the time of a beat, spans, and the note reader.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "charts/StepmaniaTiming.h"

namespace clankrow::stepmania {
namespace {

constexpr double kLeadIn = 2.0;  // seconds, as the loader uses it

std::vector<std::pair<double, double>> Pairs(const std::vector<BeatValue>& values) {
  std::vector<std::pair<double, double>> out;
  for (const BeatValue& v : values) out.emplace_back(v.beat, v.value);
  return out;
}

using PairList = std::vector<std::pair<double, double>>;

TEST(StepmaniaTiming, ParseBeatValues) {
  struct Row {
    const char* name;
    std::string text;
    PairList expected;
  };
  const Row rows[] = {
      {"pairs", "0=120,4=140", {{0, 120}, {4, 140}}},
      {"a pair after many blank lines", "0=120,\n" + std::string(600, ' ') + "4=140", {{0, 120}, {4, 140}}},
      {"blanks and line feeds around numbers", "\n0.000=100 ,\n 0.250 = 200\n", {{0, 100}, {0.25, 200}}},
      {"stable sort by beat", "4=1,2=3,4=2", {{2, 3}, {4, 1}, {4, 2}}},
      {"trailing letters after a number", "4=120abc", {{4, 120}}},
      {"only the first '=' splits", "1=2=3", {{1, 2}}},
      {"negative beats are kept", "-1=100", {{-1, 100}}},
      // Left out: the whole piece is skipped, the rest is read.
      {"value zero", "4=0,8=1", {{8, 1}}},
      {"negative value (no warp is made of it)", "4=-1,8=1", {{8, 1}}},
      {"no '='", "120,8=1", {{8, 1}}},
      {"empty pieces", ",,8=1,", {{8, 1}}},
      {"unreadable beat", "x=120,8=1", {{8, 1}}},
      {"unreadable value", "4=,8=1", {{8, 1}}},
      {"infinite value", "4=inf,8=1", {{8, 1}}},
      {"not-a-number beat", "nan=120,8=1", {{8, 1}}},
      {"beat overflows a double", "1e999=120,8=1", {{8, 1}}},
      {"value underflows a double", "4=1e-400,8=1", {{8, 1}}},
      {"empty text", "", {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(Pairs(ParseBeatValues(row.text)), row.expected);
  }
}

TEST(StepmaniaTiming, NormalizeBpms) {
  struct Row {
    const char* name;
    std::vector<BeatValue> input;
    PairList expected;
  };
  const Row rows[] = {
      {"empty becomes 60", {}, {{0, 60}}},
      {"single entry at 0", {{0, 120}}, {{0, 120}}},
      {"last entry at or before 0 is the start tempo", {{-1, 100}, {0, 150}, {4, 200}}, {{0, 150}, {4, 200}}},
      {"first entry later than 0 is copied to 0", {{4, 140}}, {{0, 140}, {4, 140}}},
      {"unsorted input", {{4, 200}, {0, 150}}, {{0, 150}, {4, 200}}},
      {"near-duplicate beat keeps the first", {{0, 120}, {4, 120}, {4.0000005, 130}}, {{0, 120}, {4, 120}}},
      {"entries two epsilons apart both stay", {{0, 120}, {4, 120}, {4.000002, 130}},
       {{0, 120}, {4, 120}, {4.000002, 130}}},
      {"an entry within epsilon of beat 0", {{0, 120}, {0.0000005, 130}}, {{0, 120}}},
      {"zero tempos are skipped", {{0, 0}, {4, 0}}, {{0, 60}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<BeatValue> bpms = row.input;
    NormalizeBpms(bpms);
    EXPECT_EQ(Pairs(bpms), row.expected);
  }
}

TEST(StepmaniaTiming, BuildTimingModelLooksUpChartThenFile) {
  struct Row {
    const char* name;
    TagTable file;
    TagTable chart;
    double offset;
    PairList bpms;
    PairList stops;
  };
  const Row rows[] = {
      {"nothing given", {}, {}, 0.0, {{0, 60}}, {}},
      {"file-level values", {{"OFFSET", "0.5"}, {"BPMS", "0=120"}, {"STOPS", "4=1"}}, {}, 0.5, {{0, 120}}, {{4, 1}}},
      {"empty STOPS uses FREEZES", {{"STOPS", ""}, {"FREEZES", "4=1"}}, {}, 0.0, {{0, 60}}, {{4, 1}}},
      {"non-empty STOPS ignores FREEZES", {{"STOPS", "2=1"}, {"FREEZES", "4=1"}}, {}, 0.0, {{0, 60}}, {{2, 1}}},
      {"the chart's own BPMS wins", {{"BPMS", "0=120"}}, {{"BPMS", "0=180"}}, 0.0, {{0, 180}}, {}},
      {"the chart's own empty BPMS is still its own", {{"BPMS", "0=120"}}, {{"BPMS", ""}}, 0.0, {{0, 60}}, {}},
      {"the chart's own OFFSET", {{"OFFSET", "0.5"}}, {{"OFFSET", "0.1"}}, 0.1, {{0, 60}}, {}},
      {"the chart's empty STOPS goes to its own FREEZES",
       {{"STOPS", "8=1"}, {"FREEZES", "6=1"}}, {{"STOPS", ""}, {"FREEZES", "4=1"}}, 0.0, {{0, 60}}, {{4, 1}}},
      {"the chart's empty STOPS goes to the file's FREEZES, not the file's STOPS",
       {{"STOPS", "8=1"}, {"FREEZES", "6=1"}}, {{"STOPS", ""}}, 0.0, {{0, 60}}, {{6, 1}}},
      // Unreadable numbers on every tag: the fallbacks apply.
      {"non-finite numbers",
       {{"OFFSET", "nan"}, {"BPMS", "0=inf,inf=100"}, {"STOPS", "4=nan"}}, {}, 0.0, {{0, 60}}, {}},
      {"offset overflowing a double", {{"OFFSET", "-1e999"}}, {}, 0.0, {{0, 60}}, {}},
      {"two stops on one beat both count", {{"STOPS", "4=1,4=0.5"}}, {}, 0.0, {{0, 60}}, {{4, 1}, {4, 0.5}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ChartCandidate candidate;
    candidate.tags = row.chart;
    TimingModel model = BuildTimingModel(row.file, candidate);
    EXPECT_DOUBLE_EQ(model.offset, row.offset);
    EXPECT_EQ(Pairs(model.bpms), row.bpms);
    EXPECT_EQ(Pairs(model.stops), row.stops);
  }

  TagTable file{{"DELAYS", "1=0.5,x"}, {"WARPS", "2=1,3=-1"}, {"FAKES", "5=inf,6=2"}};
  TimingModel model = BuildTimingModel(file, ChartCandidate{});
  EXPECT_EQ(Pairs(model.delays), (PairList{{1, 0.5}}));
  EXPECT_EQ(Pairs(model.warps), (PairList{{2, 1}}));
  EXPECT_EQ(Pairs(model.fakes), (PairList{{6, 2}}));
}

// FileTiming must give what BuildTimingModel gives for every mix of the block's own timing tags and
// the file's: each tag absent, empty or with a value, on either side. STOPS and FREEZES fall back
// to each other, so those two go through every combination together; the others one at a time.
TEST(StepmaniaTiming, FileTimingMatchesBuildTimingModel) {
  enum Given { kAbsent, kEmpty, kValue };
  auto add = [](TagTable& tags, const char* name, Given given, const char* value) {
    if (given == kEmpty) tags[name] = "";
    if (given == kValue) tags[name] = value;
  };
  auto same = [](std::span<const BeatValue> view, const std::vector<BeatValue>& model) {
    std::vector<BeatValue> copy(view.begin(), view.end());
    return Pairs(copy) == Pairs(model);
  };
  struct Mix {
    std::string name;
    TagTable file;
    TagTable own;
  };
  std::vector<Mix> mixes;
  const Given all[] = {kAbsent, kEmpty, kValue};
  for (Given fileStops : all) {
    for (Given fileFreezes : all) {
      for (Given ownStops : all) {
        for (Given ownFreezes : all) {
          Mix mix;
          mix.name = "stops/freezes " + std::to_string(fileStops) + std::to_string(fileFreezes) +
                     std::to_string(ownStops) + std::to_string(ownFreezes);
          add(mix.file, "STOPS", fileStops, "8=1");
          add(mix.file, "FREEZES", fileFreezes, "6=1.5");
          add(mix.own, "STOPS", ownStops, "4=0.25");
          add(mix.own, "FREEZES", ownFreezes, "2=0.75");
          mixes.push_back(mix);
        }
      }
    }
  }
  struct Other {
    const char* name;
    const char* fileValue;
    const char* ownValue;
  };
  const Other others[] = {{"OFFSET", "0.125", "-0.5"},
                          {"BPMS", "0=90,16=180", "0=200,8=100"},
                          {"DELAYS", "3=0.5", "1=3"},
                          {"WARPS", "5=1", "1=3"},
                          {"FAKES", "7=2", "1=3"}};
  for (const Other& other : others) {
    for (Given file : all) {
      for (Given own : all) {
        Mix mix;
        mix.name = std::string(other.name) + " " + std::to_string(file) + std::to_string(own);
        // Header lists the block has no tag for must come through untouched.
        mix.file = {{"BPMS", "0=150"}, {"STOPS", "9=1"}};
        mix.file.erase(other.name);
        add(mix.file, other.name, file, other.fileValue);
        add(mix.own, other.name, own, other.ownValue);
        mixes.push_back(mix);
      }
    }
  }
  for (const Mix& mix : mixes) {
    SCOPED_TRACE(mix.name);
    ChartCandidate candidate;
    candidate.tags = mix.own;
    const TimingModel expected = BuildTimingModel(mix.file, candidate);
    const FileTiming fileTiming(mix.file);
    TimingModel own;
    const FileTiming::Chart chart = fileTiming.For(candidate, own);
    EXPECT_EQ(chart.timing.offset, expected.offset);
    EXPECT_TRUE(same(chart.timing.bpms, expected.bpms));
    EXPECT_TRUE(same(chart.timing.stops, expected.stops));
    EXPECT_TRUE(same(chart.timing.delays, expected.delays));
    EXPECT_TRUE(same(chart.timing.warps, expected.warps));
    EXPECT_TRUE(same(chart.timing.fakes, expected.fakes));
    const TempoRange tempo = TempoRangeOf(expected.bpms);
    EXPECT_EQ(chart.tempo.minBpm, tempo.minBpm);
    EXPECT_EQ(chart.tempo.maxBpm, tempo.maxBpm);
  }
}

// A header with long lists and many blocks that each carry one timing tag of their own: every block
// must time its notes by the header's lists as they were parsed once, not parse them again (a
// crafted file of 4,000 such blocks and a 100,000-pair BPMS took minutes that way).
TEST(StepmaniaTiming, FileTimingParsesTheHeaderOnce) {
  const TagTable file{{"BPMS", "0=120,4=140,8=160"}, {"STOPS", "2=1"}, {"WARPS", "6=1"}, {"OFFSET", "0.25"}};
  const FileTiming fileTiming(file);
  ChartCandidate plain;
  TimingModel unused;
  const FileTiming::Chart shared = fileTiming.For(plain, unused);

  ChartCandidate offsetOnly;
  offsetOnly.tags = {{"OFFSET", "0.5"}};
  TimingModel own;
  const FileTiming::Chart chart = fileTiming.For(offsetOnly, own);
  EXPECT_EQ(chart.timing.offset, 0.5);
  EXPECT_EQ(chart.timing.bpms.data(), shared.timing.bpms.data());
  EXPECT_EQ(chart.timing.stops.data(), shared.timing.stops.data());
  EXPECT_EQ(chart.timing.warps.data(), shared.timing.warps.data());
  EXPECT_EQ(chart.tempo.minBpm, 120.0);
  EXPECT_EQ(chart.tempo.maxBpm, 160.0);
  EXPECT_TRUE(own.bpms.empty() && own.stops.empty() && own.warps.empty());
}

// Every time includes the 2 s lead-in.
TEST(StepmaniaTiming, TimeOfBeat) {
  struct Row {
    const char* name;
    TagTable tags;
    double beat;
    double expected;  // seconds
  };
  const Row rows[] = {
      {"no BPMS: 60 BPM", {}, 4, 6.0},
      {"beat 0", {{"BPMS", "0=120"}}, 0, 2.0},
      {"120 BPM", {{"BPMS", "0=120"}}, 4, 4.0},
      {"tempo change: 2 s then 4 s", {{"BPMS", "0=120,4=60"}}, 8, 8.0},
      {"tempo change takes effect at its beat", {{"BPMS", "0=120,4=60"}}, 4, 4.0},
      {"first tempo later than 0 starts the chart", {{"BPMS", "4=240"}}, 4, 3.0},
      {"tempo change inside a measure", {{"BPMS", "0=100,0.25=200"}}, 1, 2.0 + 0.15 + 0.225},
      // stop of 1.5 s at beat 4, 120 BPM: counted after the notes of beat 4.
      {"stop: its own beat is before it", {{"BPMS", "0=120"}, {"STOPS", "4=1.5"}}, 4, 4.0},
      {"stop: later beats are after it", {{"BPMS", "0=120"}, {"STOPS", "4=1.5"}}, 4.25, 5.625},
      {"stop within epsilon of the beat", {{"BPMS", "0=120"}, {"STOPS", "4.0000005=1.5"}}, 4, 4.0},
      {"two stops on one beat add up", {{"BPMS", "0=120"}, {"STOPS", "4=1,4=0.5"}}, 5, 6.0},
      // delay of 1.5 s at beat 4: counted before the notes of beat 4.
      {"delay: its own beat is after it", {{"BPMS", "0=120"}, {"DELAYS", "4=1.5"}}, 4, 5.5},
      {"delay: later beats too", {{"BPMS", "0=120"}, {"DELAYS", "4=1.5"}}, 4.25, 5.625},
      {"delay just before the beat", {{"BPMS", "0=120"}, {"DELAYS", "3.9999995=1.5"}}, 4, 5.5},
      {"delay and stop on one beat: the delay only", {{"BPMS", "0=120"}, {"DELAYS", "4=1"}, {"STOPS", "4=1"}}, 4, 5.0},
      {"delay and stop on one beat: both later", {{"BPMS", "0=120"}, {"DELAYS", "4=1"}, {"STOPS", "4=1"}}, 5, 6.5},
      {"tempo change and stop on one beat", {{"BPMS", "0=120,4=60"}, {"STOPS", "4=1"}}, 5, 6.0},
      {"FREEZES as stops", {{"BPMS", "0=120"}, {"STOPS", ""}, {"FREEZES", "4=1.5"}}, 4.25, 5.625},
      // warp of 2 beats at beat 4, 120 BPM: beats 4..6 take no time.
      {"warp: inside, time stands", {{"BPMS", "0=120"}, {"WARPS", "4=2"}}, 5, 4.0},
      {"warp: its end", {{"BPMS", "0=120"}, {"WARPS", "4=2"}}, 6, 4.0},
      {"warp: after it", {{"BPMS", "0=120"}, {"WARPS", "4=2"}}, 7, 4.5},
      {"stop inside a warp still counts", {{"BPMS", "0=120"}, {"WARPS", "4=2"}, {"STOPS", "5=1"}}, 6, 5.0},
      {"delay inside a warp still counts", {{"BPMS", "0=120"}, {"WARPS", "4=2"}, {"DELAYS", "5=1"}}, 6, 5.0},
      {"overlapping warps merge", {{"BPMS", "0=120"}, {"WARPS", "4=2,5=3"}}, 9, 4.5},
      {"tempo change inside a warp", {{"BPMS", "0=120,5=60"}, {"WARPS", "4=2"}}, 7, 5.0},
      {"fakes take time as usual", {{"BPMS", "0=120"}, {"FAKES", "4=2"}}, 7, 5.5},
      {"OFFSET makes every time earlier", {{"BPMS", "0=120"}, {"OFFSET", "0.1"}}, 4, 3.9},
      {"negative OFFSET makes every time later", {{"BPMS", "0=120"}, {"OFFSET", "-0.1"}}, 4, 4.1},
      {"negative tempos are dropped, not warps", {{"BPMS", "0=120,4=-120,8=120"}}, 12, 8.0},
      {"negative stops are dropped", {{"BPMS", "0=120"}, {"STOPS", "4=-1"}}, 8, 6.0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TimingModel model = BuildTimingModel(row.tags, ChartCandidate{});
    EXPECT_NEAR(TimeOfBeat(model, row.beat, kLeadIn), row.expected, 1e-9);
    BeatClock clock(model, kLeadIn);
    EXPECT_NEAR(clock.TimeAt(row.beat), row.expected, 1e-9);
  }
}

TEST(StepmaniaTiming, SpanTest) {
  const std::vector<BeatValue> spans{{4, 2}};
  struct Row {
    const char* name;
    double beat;
    bool inside;
  };
  const Row rows[] = {
      {"first beat", 4, true},
      {"just before, within epsilon", 3.9999995, true},
      {"before", 3.99, false},
      {"middle", 5, true},
      {"just before the end, within epsilon", 5.9999995, false},
      {"end beat", 6, false},
      {"after", 7, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(InBeatSpan(spans, row.beat), row.inside);
  }
  EXPECT_FALSE(InBeatSpan({}, 4));
}

// BeatClock must give exactly TimeOfBeat's bits. Its shortcut is most at risk where events lie
// within an epsilon of each other and of the rows, so events and rows sit on a few anchor beats,
// nudged in half-epsilon steps, and the rows step through each anchor in such steps.
TEST(StepmaniaTiming, BeatClockMatchesTheWalkFromBeatZero) {
  std::mt19937 random(20240611u);
  auto pick = [&](int n) { return static_cast<int>(random() % static_cast<uint32_t>(n)); };
  auto unit = [&]() { return random() / 4294967296.0; };
  constexpr double kHalfEpsilon = 0.5e-6;
  auto nearAnchor = [&]() { return pick(6) + kHalfEpsilon * (pick(9) - 4); };
  auto list = [&](int maxCount, double minValue, double maxValue) {
    std::vector<BeatValue> values(static_cast<size_t>(pick(maxCount + 1)));
    for (BeatValue& v : values) v = {nearAnchor(), minValue + (maxValue - minValue) * unit()};
    std::stable_sort(values.begin(), values.end(), [](auto& a, auto& b) { return a.beat < b.beat; });
    return values;
  };
  for (int trial = 0; trial < 3000; ++trial) {
    TimingModel model;
    model.offset = (pick(3) - 1) * 0.05;
    model.bpms = list(5, 37.0, 301.0);
    NormalizeBpms(model.bpms);
    model.stops = list(4, 0.01, 1.7);
    model.delays = list(3, 0.01, 1.3);
    model.warps = list(3, kHalfEpsilon, 2.5);
    BeatClock clock(model, kLeadIn);
    for (int anchor = 0; anchor < 7; ++anchor) {
      for (int step = -4; step <= 4; ++step) {
        if (pick(3) == 0) continue;
        const double beat = anchor + kHalfEpsilon * step;
        SCOPED_TRACE("trial " + std::to_string(trial) + " beat " + std::to_string(beat));
        ASSERT_EQ(clock.TimeAt(beat), TimeOfBeat(model, beat, kLeadIn));
      }
    }
    // Going backwards starts the clock again.
    ASSERT_EQ(clock.TimeAt(1.25), TimeOfBeat(model, 1.25, kLeadIn));
    ASSERT_EQ(clock.TimeAt(3.5), TimeOfBeat(model, 3.5, kLeadIn));
  }
}

// ---- Notes ---------------------------------------------------------------------------------------

// The candidate points into noteData: use it within the expression that made it.
ChartCandidate Candidate(std::string_view noteData) {
  ChartCandidate candidate;
  candidate.stepType = "dance-single";
  candidate.noteData = noteData;
  return candidate;
}

TimingModel Model(TagTable tags) { return BuildTimingModel(tags, ChartCandidate{}); }

// One measure of `rows` rows with a tap on row `noteRow` in lane Up.
std::string MeasureWithTapAt(int rows, int noteRow) {
  std::string text;
  for (int r = 0; r < rows; ++r) text += r == noteRow ? "0010\n" : "0000\n";
  return text;
}

TEST(StepmaniaNotes, RowSpacingFrom4thTo192nd) {
  struct Row {
    const char* name;
    int rows;
    int noteRow;
    double beat;
  };
  const Row rows[] = {
      {"4th", 4, 3, 3.0},         {"8th", 8, 3, 1.5},          {"12th", 12, 4, 4.0 / 3.0},
      {"16th", 16, 5, 1.25},      {"24th", 24, 7, 7.0 / 6.0},  {"32nd", 32, 31, 3.875},
      {"48th", 48, 1, 1.0 / 12.0}, {"64th", 64, 33, 2.0625},   {"96th", 96, 95, 3.0 + 23.0 / 24.0},
      {"192nd", 192, 1, 1.0 / 48.0}, {"3 rows: thirds", 3, 2, 8.0 / 3.0},
  };
  const TimingModel model = Model({{"BPMS", "0=120"}});
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The note sits in the second measure, after an empty first one.
    std::vector<Note> notes =
        ParseNotes(Candidate("0000\n,\n" + MeasureWithTapAt(row.rows, row.noteRow)), model, kLeadIn, nullptr, nullptr);
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_DOUBLE_EQ(notes[0].beat, 4.0 + row.beat);
    EXPECT_DOUBLE_EQ(notes[0].time, kLeadIn + (4.0 + row.beat) * 0.5);
    EXPECT_EQ(notes[0].lane, Direction::Up);
  }
}

TEST(StepmaniaNotes, QuarterRowsAt60Bpm) {
  double first = -1.0;
  double last = -1.0;
  std::vector<Note> notes = ParseNotes(Candidate("1000\n0100\n0010\n0001\n"), Model({}), kLeadIn, &first, &last);
  ASSERT_EQ(notes.size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(notes[i].id, static_cast<int32_t>(i) + 1);
    EXPECT_EQ(notes[i].lane, kDirections[i]);
    EXPECT_EQ(notes[i].kind, NoteKind::Dance);
    EXPECT_DOUBLE_EQ(notes[i].beat, static_cast<double>(i));
    EXPECT_DOUBLE_EQ(notes[i].time, 2.0 + static_cast<double>(i));
    EXPECT_EQ(notes[i].endTime, 0.0);
    EXPECT_EQ(notes[i].endBeat, 0.0);
    EXPECT_FALSE(notes[i].judged || notes[i].holding || notes[i].holdDone);
  }
  EXPECT_DOUBLE_EQ(first, 2.0);
  EXPECT_DOUBLE_EQ(last, 5.0);
}

struct HoldNote {
  Direction lane;
  double beat;
  double endBeat;  // 0 for a tap
};

TEST(StepmaniaNotes, HoldsRollsAndOtherCharacters) {
  struct Row {
    const char* name;
    TagTable tags;
    const char* noteData;
    std::vector<HoldNote> expected;
  };
  const Row rows[] = {
      {"hold head and tail", {}, "0200\n0000\n0300\n0000\n", {{Direction::Down, 0, 2}}},
      {"roll head and tail", {}, "0004\n0003\n0000\n0000\n", {{Direction::Right, 0, 1}}},
      {"hold across a measure", {}, "2000\n,\n3000\n", {{Direction::Left, 0, 4}}},
      {"head without tail stays a tap", {}, "0200\n0000\n", {{Direction::Down, 0, 0}}},
      {"tail without head does nothing", {}, "0300\n1000\n", {{Direction::Left, 2, 0}}},
      {"a tap keeps the lane's hold open", {}, "2000\n1000\n3000\n0000\n",
       {{Direction::Left, 0, 2}, {Direction::Left, 1, 0}}},
      {"a second head replaces the open hold", {}, "2000\n2000\n3000\n0000\n",
       {{Direction::Left, 0, 0}, {Direction::Left, 1, 2}}},
      {"a tail closes only its lane", {}, "2200\n0300\n3000\n0000\n",
       {{Direction::Left, 0, 2}, {Direction::Down, 0, 1}}},
      {"mines, lifts, fakes and keysounds give nothing", {}, "MLFK\n0000\n", {}},
      // Bytes one bit away from '1'..'4' (high bit, 0x40, 0x20, 0x10) are no note characters.
      {"bytes close to the note digits give nothing", {},
       "\xb1\x71\x21\x11\n\xb2\x72\x22\x12\n\xb4\x74\x24\x14\n0\xb3\x73\x23\n", {}},
      {"a near-digit byte beside a note", {}, "\xb2" "1q4\n0000\n0003\n0000\n",
       {{Direction::Down, 0, 0}, {Direction::Right, 0, 2}}},
      {"tail in a fake span does not close, a later one does", {{"FAKES", "1=1"}},
       "2000\n3000\n3000\n0000\n", {{Direction::Left, 0, 2}}},
      {"a head in a fake span is no note", {{"FAKES", "0=1"}}, "2000\n3000\n0000\n0000\n", {}},
      {"rows in a warp give nothing", {{"WARPS", "1=2"}}, "1000\n0100\n0010\n0001\n",
       {{Direction::Left, 0, 0}, {Direction::Right, 3, 0}}},
      {"a row at a warp's end is played", {{"WARPS", "1=1"}}, "0000\n1000\n0100\n0000\n", {{Direction::Down, 2, 0}}},
      // A span is found by the greatest end among those started before the row, not the last started.
      {"a long warp hides rows past a shorter later one", {{"WARPS", "0.5=3,1=0.5"}}, "1000\n0100\n0010\n0001\n",
       {{Direction::Left, 0, 0}}},
      {"warps and fakes together", {{"WARPS", "3=1,1=0.5"}, {"FAKES", "2=0.5,0=0.5"}}, "1000\n0100\n0010\n0001\n",
       {}},
      {"five characters: the fifth is ignored", {}, "10001\n", {{Direction::Left, 0, 0}}},
      {"three characters give nothing but count for spacing", {}, "111\n0100\n", {{Direction::Down, 2, 0}}},
      {"blank lines are not rows", {}, "1000\n\n  \n0100\n", {{Direction::Left, 0, 0}, {Direction::Down, 2, 0}}},
      {"an empty measure still counts", {}, "1000\n,,0001\n", {{Direction::Left, 0, 0}, {Direction::Right, 8, 0}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<Note> notes = ParseNotes(Candidate(row.noteData), Model(row.tags), kLeadIn, nullptr, nullptr);
    ASSERT_EQ(notes.size(), row.expected.size());
    for (size_t i = 0; i < notes.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(notes[i].lane, row.expected[i].lane);
      EXPECT_DOUBLE_EQ(notes[i].beat, row.expected[i].beat);
      EXPECT_DOUBLE_EQ(notes[i].endBeat, row.expected[i].endBeat);
      // 60 BPM: a beat is a second.
      const double expectedEnd = row.expected[i].endBeat > 0 ? kLeadIn + row.expected[i].endBeat : 0.0;
      EXPECT_DOUBLE_EQ(notes[i].endTime, expectedEnd);
    }
  }
}

TEST(StepmaniaNotes, HoldTimesAndLastNoteTime) {
  // 120 BPM: '2' in Down at beat 0, '3' at beat 2.
  double first = 0.0;
  double last = 0.0;
  std::vector<Note> notes =
      ParseNotes(Candidate("0200\n0000\n0300\n0000\n"), Model({{"BPMS", "0=120"}}), kLeadIn, &first, &last);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_DOUBLE_EQ(notes[0].time, 2.0);
  EXPECT_DOUBLE_EQ(notes[0].endBeat, 2.0);
  EXPECT_DOUBLE_EQ(notes[0].endTime, 3.0);
  EXPECT_DOUBLE_EQ(first, 2.0);
  EXPECT_DOUBLE_EQ(last, 3.0);

  // At 1e9 BPM four beats last 0.24 microseconds: a tail that close to its head leaves a tap.
  notes = ParseNotes(Candidate("2000\n0000\n0000\n0000\n,\n3000\n"), Model({{"BPMS", "0=1e9"}}), kLeadIn, &first,
                     &last);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].endTime, 0.0);
  EXPECT_EQ(notes[0].endBeat, 0.0);
  EXPECT_DOUBLE_EQ(last, 2.0);
}

TEST(StepmaniaNotes, FirstAndLastNoteTime) {
  struct Row {
    const char* name;
    TagTable tags;
    const char* noteData;
    double firstBeat;  // the beat whose time is the first note time
    double lastBeat;   // the beat whose time is the last note time
  };
  const Row rows[] = {
      {"a hold ends after a later tap", {}, "2000\n0100\n0000\n3000\n", 0, 3},
      {"a tap after the hold's end", {}, "2000\n3000\n0000\n0010\n", 0, 3},
      // At 1e6 BPM a beat lasts 60 microseconds: the tail ends the note, but no hold is that short.
      {"a tail too close for a hold does not count", {{"BPMS", "0=1e6"}}, "2100\n3000\n0000\n0000\n", 0, 0},
      {"a tail far enough for a hold counts", {{"BPMS", "0=1e6"}}, "2100\n0000\n3000\n0000\n", 0, 2},
      // At 1e9 BPM the rows count as simultaneous, so the sort puts the later row's Left note first.
      {"sorted notes: the first in the list, not the earliest", {{"BPMS", "0=1e9"}}, "0001\n1000\n", 2, 2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const TimingModel model = Model(row.tags);
    double first = 0.0;
    double last = 0.0;
    std::vector<Note> notes = ParseNotes(Candidate(row.noteData), model, kLeadIn, &first, &last);
    ASSERT_FALSE(notes.empty());
    EXPECT_EQ(first, notes.front().time);
    EXPECT_EQ(first, TimeOfBeat(model, row.firstBeat, kLeadIn));
    EXPECT_EQ(last, TimeOfBeat(model, row.lastBeat, kLeadIn));
  }
}

TEST(StepmaniaNotes, OrderAndIdsAfterSorting) {
  // Within a row, lanes ascend.
  std::vector<Note> notes = ParseNotes(Candidate("1001\n0110\n"), Model({}), kLeadIn, nullptr, nullptr);
  ASSERT_EQ(notes.size(), 4u);
  const Direction lanes[] = {Direction::Left, Direction::Right, Direction::Down, Direction::Up};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(notes[i].lane, lanes[i]);
    EXPECT_EQ(notes[i].id, static_cast<int32_t>(i) + 1);
  }

  // At 1e9 BPM beats 0 and 1 are 0.06 microseconds apart, so they count as simultaneous: the later
  // row's Left note comes first and takes id 1.
  notes = ParseNotes(Candidate("0001\n1000\n"), Model({{"BPMS", "0=1e9"}}), kLeadIn, nullptr, nullptr);
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_EQ(notes[0].lane, Direction::Left);
  EXPECT_DOUBLE_EQ(notes[0].beat, 2.0);
  EXPECT_EQ(notes[0].id, 1);
  EXPECT_EQ(notes[1].lane, Direction::Right);
  EXPECT_EQ(notes[1].id, 2);
}

TEST(StepmaniaNotes, RowsWhoseTimeOverflowsAreLeftOut) {
  // Two stops of 1e308 s overflow a double: every later row would be due at infinity.
  std::vector<Note> notes = ParseNotes(Candidate("1000\n0100\n0010\n0001\n"),
                                       Model({{"STOPS", "0.5=1e308,1.5=1e308"}}), kLeadIn, nullptr, nullptr);
  ASSERT_EQ(notes.size(), 2u);
  for (const Note& note : notes) EXPECT_TRUE(std::isfinite(note.time));
  EXPECT_EQ(notes[1].lane, Direction::Down);

  // A hold whose tail would land at infinity stays a tap.
  notes = ParseNotes(Candidate("2000\n3000\n"), Model({{"STOPS", "0.5=1e308,1=1e308"}}), kLeadIn, nullptr, nullptr);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].endTime, 0.0);
}

TEST(StepmaniaNotes, NoNotesLeavesTheTimesUntouched) {
  double first = 7.0;
  double last = 8.0;
  EXPECT_TRUE(ParseNotes(Candidate("0000\nMMMM\n"), Model({}), kLeadIn, &first, &last).empty());
  EXPECT_EQ(first, 7.0);
  EXPECT_EQ(last, 8.0);
}

}  // namespace
}  // namespace clankrow::stepmania
