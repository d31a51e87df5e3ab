/*
 * Tests the chart snapshot text format. SerializeChartSnapshot writes a header line, a META line
 * for each chart field and one tab-separated NOTE line for each note. DeserializeChartSnapshot
 * reads that text back, keeping defaults, falling back on unreadable values and recomputing the
 * first and last note times. Table-driven tests pair input text with the expected chart fields or
 * error messages. Later tests pin the Escape/Unescape, EncodeHex/DecodeHex and SplitTab helpers
 * that these texts are built from.
 */
#include "charts/ChartSnapshot.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace clankrow {
namespace {

// Leaves the play-state flags at their defaults, so the notes compare equal to what the reader
// returns. The lane goes through ClampDirection, as the reader's lanes do. The kind is cast
// unchecked, and callers here pass only 0 to 2.
Note MakeNote(int id, int lane, int kind, double beat, double time, double endBeat = 0.0,
              double endTime = 0.0) {
  Note note;
  note.id = id;
  note.lane = ClampDirection(lane);
  note.kind = static_cast<NoteKind>(kind);
  note.beat = beat;
  note.time = time;
  note.endBeat = endBeat;
  note.endTime = endTime;
  return note;
}

// A snapshot text from lines, each ended by LF.
std::string Lines(std::initializer_list<std::string> lines) {
  std::string text;
  // Every line gets its LF, the last one included, and an empty list gives an empty text.
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// A well-formed note with beat 4 and time 3. Rows that add it avoid the "no notes" failure and
// expect a first and last note time of 3.
const std::string kNoteLine = "NOTE\t1\t0\t0\t4\t3\t0\t0";

TEST(ChartSnapshot, WritesTheDocumentedText) {
  ImportedChart chart;
  chart.title = "";  // written with an empty value field
  chart.artist = "a\tb%c";
  chart.stepType = "dance-single";
  chart.difficulty = "Hard";
  chart.format = "osu!mania";
  chart.sourcePath = "/songs/x.sm";
  chart.meter = -3;
  chart.audioLeadIn = 2.0;
  chart.minBpm = -0.5;
  chart.maxBpm = 12.3456789;
  // The writer prints both note times as stored, even though they disagree with the notes, as the
  // expected text below shows.
  chart.firstNoteTime = 1e9;
  chart.lastNoteTime = 0.0000004;
  chart.previewStart = 45.5;
  chart.previewLength = 12.0;
  chart.chartIndex = 2;
  chart.notes = {MakeNote(1, 0, 0, 1.5, 2.0, 0.25, 0.00001), MakeNote(7, 3, 2, -1.0, 0.1 + 0.2)};
  chart.notes[0].judged = true;  // play state is not written

  // META doubles use six decimals, so 12.3456789 gives 12.345679 and 0.0000004 gives 0.000000.
  // NOTE doubles use the shortest exact form, so 0.1 + 0.2 gives 0.30000000000000004 and 0.00001
  // gives 1e-05. Field order is fixed, and unset texts still get a line with an empty value.
  const std::string expected =
      "CLANKROW_CHART\t1\n"
      "META\ttitle\t\n"
      "META\tartist\ta%09b%25c\n"
      "META\tstepType\tdance-single\n"
      "META\tdifficulty\tHard\n"
      "META\tformat\tosu!mania\n"
      "META\tsourcePath\t/songs/x.sm\n"
      "META\tmusicPath\t\n"
      "META\tbannerPath\t\n"
      "META\tbackgroundPath\t\n"
      "META\tmeter\t-3\n"
      "META\taudioLeadIn\t2.000000\n"
      "META\tminBpm\t-0.500000\n"
      "META\tmaxBpm\t12.345679\n"
      "META\tfirstNoteTime\t1000000000.000000\n"
      "META\tlastNoteTime\t0.000000\n"
      "META\tpreviewStart\t45.500000\n"
      "META\tpreviewLength\t12.000000\n"
      "META\tchartIndex\t2\n"
      "NOTE\t1\t0\t0\t1.5\t2\t0.25\t1e-05\n"
      "NOTE\t7\t3\t2\t-1\t0.30000000000000004\t0\t0\n";
  EXPECT_EQ(SerializeChartSnapshot(chart), expected);
}

TEST(ChartSnapshot, RoundTripKeepsTextsAndNotesExactly) {
  ImportedChart chart;
  chart.title = "Tab\there, 100% \r\n new line";
  std::string allBytes;
  // Every byte value from 1 to 255 goes in the artist, so TAB, CR, LF and % all appear among other
  // bytes.
  for (int b = 1; b < 256; ++b) allBytes += static_cast<char>(b);
  chart.artist = allBytes;
  chart.stepType = "mania-single";
  chart.difficulty = "Insane";
  chart.format = "LAN";
  chart.sourcePath = "/songs/Pack/Song %41/chart.osu";
  chart.musicPath = "/songs/Pack/Song %41/audio\t.mp3";
  chart.bannerPath = "relative/banner.png";
  chart.backgroundPath = "/bg.jpg";
  // Both int32 extremes must survive writing and reading.
  chart.meter = std::numeric_limits<int32_t>::min();
  chart.chartIndex = std::numeric_limits<int32_t>::max();
  chart.audioLeadIn = 2.1234567;
  chart.minBpm = 120.0;
  chart.maxBpm = 180.0000004;
  chart.firstNoteTime = 99.0;  // stale values: the reader recomputes both
  chart.lastNoteTime = -1.0;
  chart.previewStart = 45.5;
  chart.previewLength = 1e-7;
  chart.notes = {
      MakeNote(1, 0, 0, 0.1 + 0.2, 2.0 + 1.0 / 3.0),
      MakeNote(2, 1, 1, 1e-300, 3.141592653589793, 7.25, 9.000000000000002),
      MakeNote(3, 2, 2, -0.0, 1e15 + 0.5, -2.5, 1e-5),
      MakeNote(5, 3, 0, 123456789.125, 4.0, 0.0, 4.00005),
  };
  // Play-state flags are set here only to show they are dropped.
  chart.notes[1].holding = true;
  chart.notes[2].holdDone = true;

  // A successful read must leave the error string alone.
  std::string error = "untouched";
  std::optional<ImportedChart> read =
      DeserializeChartSnapshot(SerializeChartSnapshot(chart), &error);
  ASSERT_TRUE(read.has_value()) << error;
  EXPECT_EQ(error, "untouched");

  ImportedChart expected = chart;
  // META doubles lose what six decimals cannot hold: 2.1234567 becomes 2.123457, 180.0000004
  // becomes 180.0 and 1e-7 becomes 0.0.
  expected.audioLeadIn = 2.123457;
  expected.maxBpm = 180.0;
  expected.previewLength = 0.0;
  // firstNoteTime is the first note's time in line order (2 + 1/3). lastNoteTime is the largest of
  // all times and hold ends: 1e15 + 0.5 beats 9.000000000000002 and 4.00005.
  expected.firstNoteTime = chart.notes[0].time;
  expected.lastNoteTime = 1e15 + 0.5;
  // judged, holding and holdDone are not written, so they always read back false.
  for (Note& note : expected.notes) note.judged = note.holding = note.holdDone = false;
  EXPECT_EQ(*read, expected);
  // == treats -0 and 0 alike; the doubles must come back bit for bit.
  for (size_t i = 0; i < chart.notes.size(); ++i) {
    SCOPED_TRACE(i);
    // A pointer to member walks the four double fields. Comparing bit patterns catches a lost sign
    // on -0.0 or a rounded 1e-300.
    for (auto field : {&Note::beat, &Note::time, &Note::endBeat, &Note::endTime}) {
      EXPECT_EQ(std::bit_cast<uint64_t>(read->notes[i].*field),
                std::bit_cast<uint64_t>(chart.notes[i].*field));
    }
  }
}

TEST(ChartSnapshot, ReadingRules) {
  struct Row {
    const char* name;
    std::string text;
    std::string title;
    std::vector<Note> notes;
    double firstNoteTime, lastNoteTime;
  };
  // In the last-note row, a hold end of 4 outranks a later note's hold end of 3.00005. In the
  // lanes row, lane 9 clamps to 3 and -1 to 0, and kinds 5 and -3 both become 1. The ids "x" and
  // "" become 2 and 4, the notes' 1-based places, so id 4 appears twice. The notes row shows that
  // NOTE fields are read raw, so a lane of %32 is unreadable and falls to 0.
  const Row rows[] = {
      {"header may come last; version not looked at",
       Lines({"META\ttitle\tT", kNoteLine, "CLANKROW_CHART\t7"}),
       "T",
       {MakeNote(1, 0, 0, 4, 3)},
       3,
       3},
      {"CR LF endings and no final LF",
       "CLANKROW_CHART\t1\r\nMETA\ttitle\tT\r\n\r\n" + kNoteLine + "\r\n" + kNoteLine,
       "T",
       {MakeNote(1, 0, 0, 4, 3), MakeNote(1, 0, 0, 4, 3)},
       3,
       3},
      {"later META wins; unknown keys and extra fields ignored",
       Lines({"CLANKROW_CHART", "META\ttitle\tA", "META\ttitle\tB\textra", "META\tcolour\tred",
              "META\tTitle\tC", kNoteLine}),
       "B",
       {MakeNote(1, 0, 0, 4, 3)},
       3,
       3},
      {"empty value leaves the field",
       Lines({"CLANKROW_CHART", "META\ttitle\tA", "META\ttitle\t", kNoteLine}),
       "A",
       {MakeNote(1, 0, 0, 4, 3)},
       3,
       3},
      {"value unescaped, %zz and trailing % kept",
       Lines({"CLANKROW_CHART", "META\ttitle\ta%09b%zz%4", kNoteLine}),
       "a\tb%zz%4",
       {MakeNote(1, 0, 0, 4, 3)},
       3,
       3},
      {"notes keep line order; first note gives firstNoteTime",
       Lines({"CLANKROW_CHART", "NOTE\t1\t0\t0\t0\t5\t0\t0", "NOTE\t2\t1\t0\t0\t1\t0\t0"}),
       "",
       {MakeNote(1, 0, 0, 0, 5), MakeNote(2, 1, 0, 0, 1)},
       5,
       5},
      {"last note time is the latest hold end",
       Lines({"CLANKROW_CHART", "NOTE\t1\t0\t0\t0\t1\t0\t4", "NOTE\t2\t0\t0\t0\t3\t0\t3.00005"}),
       "",
       {MakeNote(1, 0, 0, 0, 1, 0, 4), MakeNote(2, 0, 0, 0, 3, 0, 3.00005)},
       1,
       4},
      {"lanes clamped, kinds normalised, unreadable id numbered",
       Lines({"CLANKROW_CHART", "NOTE\t9\t9\t5\t0\t1\t0\t0", "NOTE\tx\t-1\t-3\t0\t1\t0\t0",
              "NOTE\t4\t2\t2\t0\t1\t0\t0", "NOTE\t\t1\t0\t0\t1\t0\t0"}),
       "",
       {MakeNote(9, 3, 1, 0, 1), MakeNote(2, 0, 1, 0, 1), MakeNote(4, 2, 2, 0, 1),
        MakeNote(4, 1, 0, 0, 1)},
       1,
       1},
      {"short NOTE lines skipped; fields past the eighth ignored; NOTE fields not unescaped",
       Lines({"CLANKROW_CHART", "NOTE\t1\t0\t0\t0\t1\t0", "NOTE\t2\t1\t0\t0\t2\t0\t0\textra\tmore",
              "NOTE\t3\t%32\t0\t0\t3\t0\t0"}),
       "",
       {MakeNote(2, 1, 0, 0, 2), MakeNote(3, 0, 0, 0, 3)},
       2,
       3},
      // Times that are not finite would make notes that are never due: they read as 0.
      {"non-finite and out-of-range note numbers fall back to 0",
       Lines({"CLANKROW_CHART", "NOTE\t1\t0\t0\tnan\tinf\t-infinity\t1e999",
              "NOTE\t2\t0\t0\t0\t2\t0\t0"}),
       "",
       {MakeNote(1, 0, 0, 0, 0), MakeNote(2, 0, 0, 0, 2)},
       0,
       2},
      {"header line lookalikes and lowercase keys are ignored",
       Lines({"CLANKROW_CHART", "meta\ttitle\tX", "note\t1\t0\t0\t0\t1\t0\t0", kNoteLine}),
       "",
       {MakeNote(1, 0, 0, 4, 3)},
       3,
       3},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::string error;
    std::optional<ImportedChart> chart = DeserializeChartSnapshot(row.text, &error);
    // ASSERT ends this row at once, so a failed read does not lead to dereferencing an empty
    // optional.
    ASSERT_TRUE(chart.has_value()) << error;
    EXPECT_EQ(chart->title, row.title);
    EXPECT_EQ(chart->notes, row.notes);
    // EXPECT_DOUBLE_EQ allows a few units in the last place, unlike the exact round-trip test.
    EXPECT_DOUBLE_EQ(chart->firstNoteTime, row.firstNoteTime);
    EXPECT_DOUBLE_EQ(chart->lastNoteTime, row.lastNoteTime);
    EXPECT_EQ(chart->format, "StepMania");  // defaults stay where no line sets a field
    EXPECT_DOUBLE_EQ(chart->audioLeadIn, 2.0);
  }
}

// A bad text must give no chart and exactly the listed message. The header check comes before the
// note count.
TEST(ChartSnapshot, BadTextsFail) {
  struct Row {
    const char* name;
    std::string text;
    const char* message;
  };
  const Row rows[] = {
      // Nothing at all.
      {"empty text", "", "Chart snapshot header missing."},
      // META and NOTE lines are fine, but the header line is absent.
      {"no header", Lines({"META\ttitle\tT", kNoteLine}), "Chart snapshot header missing."},
      // The first field must be exactly CLANKROW_CHART.
      {"header lookalike", Lines({"CLANKROW_CHART2\t1", kNoteLine}),
       "Chart snapshot header missing."},
      {"lowercase header", Lines({"clankrow_chart\t1", kNoteLine}),
       "Chart snapshot header missing."},
      // Both faults: the header message wins.
      {"neither header nor notes", Lines({"META\ttitle\tT"}), "Chart snapshot header missing."},
      {"header only", Lines({"CLANKROW_CHART\t1"}), "Chart snapshot had no notes."},
      // Seven fields are one too few for a note.
      {"only a short note", Lines({"CLANKROW_CHART\t1", "NOTE\t1\t0\t0\t0\t1\t0"}),
       "Chart snapshot had no notes."},
      // A NOTE line ending in a TAB has no empty eighth field.
      {"trailing tab is no field", Lines({"CLANKROW_CHART\t1", "NOTE\t1\t0\t0\t0\t1\t0\t"}),
       "Chart snapshot had no notes."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::string error;
    EXPECT_FALSE(DeserializeChartSnapshot(row.text, &error).has_value());
    EXPECT_EQ(error, row.message);
    // The one-argument call must fail the same way without an error string to fill.
    EXPECT_FALSE(DeserializeChartSnapshot(row.text).has_value());
  }
}

TEST(ChartSnapshot, MetaIntegersReadWithFallback) {
  // An earlier line sets meter to 7, so the fallback is visible.
  struct Row {
    const char* value;
    int32_t meter;
  };
  // A value is read as an optional minus and then decimal digits, stopping at the first other
  // character, so "12abc" gives 12 and "1.9" gives 1. A leading blank or plus, no digits at all,
  // or a value outside int32 such as 2147483648 keeps the earlier 7.
  const Row rows[] = {
      {"12", 12},
      {"12abc", 12},
      {"-3", -3},
      {"0", 0},
      {"abc", 7},
      {" 5", 7},
      {"+5", 7},
      {"-", 7},
      {"1.9", 1},
      {"-2147483648", std::numeric_limits<int32_t>::min()},
      {"2147483647", std::numeric_limits<int32_t>::max()},
      {"2147483648", 7},
      {"-2147483649", 7},
      {"99999999999", 7},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.value);
    const std::string text = Lines(
        {"CLANKROW_CHART", "META\tmeter\t7", std::string("META\tmeter\t") + row.value, kNoteLine});
    std::optional<ImportedChart> chart = DeserializeChartSnapshot(text);
    ASSERT_TRUE(chart.has_value());
    EXPECT_EQ(chart->meter, row.meter);
  }
}

TEST(ChartSnapshot, MetaDoublesReadWithFallback) {
  // audioLeadIn starts at 2.0, which is the fallback.
  struct Row {
    std::string value;
    double leadIn;
  };
  // Doubles accept leading blanks, a plus sign, hexadecimal ("0x10" gives 16) and exponents. An
  // underflow such as 1e-400 is rejected like an overflow and keeps 2.0, as does text with no
  // digits. In the long rows, "0." followed by 600 zeros, a 1 and e601 is exactly 1.
  const Row rows[] = {
      {"1.5", 1.5},
      {"1.5x", 1.5},
      {" 3", 3.0},
      {"+4", 4.0},
      {"-0.25", -0.25},
      {"0x10", 16.0},
      {"1e3", 1000.0},
      {"abc", 2.0},
      {".", 2.0},
      {"1e-400", 2.0},
      {"1e400", 2.0},
      {"-1e400", 2.0},
      // Not finite: unreadable, like an overflow.
      {"nan", 2.0},
      {"NaN", 2.0},
      {"inf", 2.0},
      {"-Infinity", 2.0},
      {"-nan", 2.0},
      // Long number texts are read whole, however many characters come before the value ends.
      {std::string(600, '0') + "1.5", 1.5},
      {std::string(600, ' ') + "3", 3.0},
      {"0." + std::string(600, '0') + "1e601", 1.0},
      {"1" + std::string(600, '0') + "e-600", 1.0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.value.substr(0, 40));
    const std::string text =
        Lines({"CLANKROW_CHART", "META\taudioLeadIn\t" + row.value, kNoteLine});
    std::optional<ImportedChart> chart = DeserializeChartSnapshot(text);
    ASSERT_TRUE(chart.has_value());
    EXPECT_DOUBLE_EQ(chart->audioLeadIn, row.leadIn);
  }
}

TEST(ChartSnapshot, NonFiniteMetaValuesWriteAndReadBack) {
  // "%f" prints infinities; reading them back keeps the field's default.
  ImportedChart chart;
  chart.minBpm = std::numeric_limits<double>::infinity();
  // Without a note the read would fail with "no notes" before minBpm could be checked.
  chart.notes = {MakeNote(1, 0, 0, 0, 1)};
  const std::string text = SerializeChartSnapshot(chart);
  EXPECT_NE(text.find("META\tminBpm\tinf\n"), std::string::npos);
  std::optional<ImportedChart> read = DeserializeChartSnapshot(text);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->minBpm, 0.0);
}

TEST(ChartSnapshotValues, EscapeAndUnescape) {
  struct Row {
    std::string raw;
    std::string escaped;
  };
  // TAB, CR, LF and % become %09, %0D, %0A and %25, using uppercase hex. Letters and bytes above
  // 127 stay as they are.
  const Row escapes[] = {
      {"plain", "plain"}, {"a\tb%c", "a%09b%25c"},          {"cr\r lf\n", "cr%0D lf%0A"},
      {"%%", "%25%25"},   {"\xc3\xa9\xff", "\xc3\xa9\xff"},  // bytes above 127 copied
      {"", ""},
  };
  for (const Row& row : escapes) {
    SCOPED_TRACE(row.escaped);
    EXPECT_EQ(Escape(row.raw), row.escaped);
    EXPECT_EQ(Unescape(row.escaped), row.raw);
  }

  // Either case of hex decodes ("%6a" gives j). Only two digits are taken ("%411" gives A1), and
  // "%00" yields a NUL byte. A % not followed by two hex digits is kept, so "%%41" keeps the first
  // % and decodes the second.
  const Row unescapes[] = {
      {"A", "%41"}, {"j", "%6a"},   {"%A", "%%41"}, {"%4", "%4"},   {"%zz", "%zz"},
      {"%", "%"},   {"%g1", "%g1"}, {"x%", "x%"},   {"A1", "%411"}, {std::string(1, '\0'), "%00"},
  };
  for (const Row& row : unescapes) {
    SCOPED_TRACE(row.escaped);
    EXPECT_EQ(Unescape(row.escaped), row.raw);
  }

  // The view ends after "%4": the digit after it in memory is not part of the text.
  EXPECT_EQ(Unescape(std::string_view("%41").substr(0, 2)), "%4");

  std::string everyByte;
  for (int b = 0; b < 256; ++b) everyByte += static_cast<char>(b);
  // All 256 byte values, NUL included, must survive Escape and then Unescape.
  EXPECT_EQ(Unescape(Escape(everyByte)), everyByte);
  // A fixed seed makes the 200 rounds the same on every run.
  std::mt19937 random(12345);
  const char alphabet[] = "%\t\r\n0aAfFgz";
  for (int round = 0; round < 200; ++round) {
    std::string text;
    // sizeof counts the array's closing NUL, so the -1 limits picks to the 11 visible characters,
    // which are heavy in % and hex-looking letters.
    for (int i = 0; i < 12; ++i) text += alphabet[random() % (sizeof(alphabet) - 1)];
    ASSERT_EQ(Unescape(Escape(text)), text) << text;
  }
}

// EncodeHex writes two lowercase digits per byte. DecodeHex accepts either case, but any odd
// length, blank, sign, prefix or non-hex digit gives nullopt. An empty text decodes to an empty
// string, which is not the same as nullopt.
TEST(ChartSnapshotValues, Hex) {
  EXPECT_EQ(EncodeHex(""), "");
  EXPECT_EQ(EncodeHex(std::string("\x00\x0f\xa5\xff J", 6)), "000fa5ff204a");

  struct Row {
    const char* text;
    std::optional<std::string> bytes;
  };
  const Row rows[] = {
      {"", std::string()},
      {"4A6b", std::string("\x4a\x6b")},
      {"00ff", std::string("\x00\xff", 2)},
      {"0g", std::nullopt},    // g is no hex digit
      {"abc", std::nullopt},   // odd length
      {" 4a", std::nullopt},   // odd, and a blank
      {" 4a ", std::nullopt},  // even, but blanks
      {"-1", std::nullopt},
      {"0x", std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(DecodeHex(row.text), row.bytes);
  }

  std::string everyByte;
  for (int b = 0; b < 256; ++b) everyByte += static_cast<char>(b);
  EXPECT_EQ(DecodeHex(EncodeHex(everyByte)), everyByte);
}

// A TAB ends the field before it and starts a new one only if something follows. So "a\t\t" gives
// two fields, "\t" gives one empty field and an empty line gives none.
TEST(ChartSnapshotValues, SplitTab) {
  struct Row {
    const char* name;
    std::string line;
    std::vector<std::string> fields;
  };
  const Row rows[] = {
      {"two fields", "a\tb", {"a", "b"}},
      {"empty middle field", "a\t\tb", {"a", "", "b"}},
      {"trailing tab gives no field", "a\t", {"a"}},
      {"two trailing tabs give one empty field", "a\t\t", {"a", ""}},
      {"leading tab", "\ta", {"", "a"}},
      {"only a tab", "\t", {""}},
      {"empty line", "", {}},
      {"no tab", "abc", {"abc"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(SplitTab(row.line), row.fields);
  }
}

}  // namespace
}  // namespace clankrow
