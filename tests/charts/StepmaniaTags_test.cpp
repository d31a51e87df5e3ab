// Tags, the file-level table and chart candidates of .sm/.ssc text, and the number readers they use.
#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "charts/StepmaniaTags.h"

namespace clankrow::stepmania {
namespace {

using TagList = std::vector<std::pair<std::string, std::string>>;

// Runs text through the same two steps a loader uses, PrepareChartText then ParseTags, and copies
// each name and value into owned strings so the returned list does not depend on the local
// prepared text.
TagList TagsOf(std::string_view fileText) {
  const std::string text = PrepareChartText(std::string(fileText));
  TagList out;
  for (const RawTag& tag : ParseTags(text)) out.emplace_back(tag.name, std::string(tag.value));
  return out;
}

// ParseIntOrZero reads blanks, an optional minus and the leading digits, then stops at the first
// other character, so "3.9" gives 3 and "12abc" gives 12. Anything it cannot read as an int32_t
// gives 0 rather than an error. That covers a leading '+', no digits, and a value past the range,
// which is not clamped.
TEST(StepmaniaText, ParseIntOrZero) {
  struct Row {
    const char* name;
    const char* text;
    int32_t expected;
  };
  // The two range rows mark the edges. -2147483648, the smallest int32_t, is read exactly, while
  // 2147483648, one above the largest, already gives 0.
  const Row rows[] = {
      {"plain", "12", 12},
      {"blanks around", " \t12\r\n", 12},
      {"fraction is cut", "3.9", 3},
      {"letters after digits", "12abc", 12},
      {"negative", "-7", -7},
      {"smallest int", "-2147483648", std::numeric_limits<int32_t>::min()},
      {"leading plus", "+5", 0},
      {"no digits", "abc", 0},
      {"empty", "", 0},
      {"above int range", "2147483648", 0},
      {"far above int range", "99999999999", 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(ParseIntOrZero(row.text), row.expected);
  }
}

// ParseDouble reads the number at the start of the text after any blanks and ignores what follows,
// so "1.5abc" gives 1.5. It accepts exponents ("1e3" is 1000), hexadecimal ("0x10" is 16) and a
// missing integer part.
TEST(StepmaniaText, ParseDoubleReadsLeadingNumbers) {
  struct Row {
    const char* name;
    std::string text;
    double expected;
  };
  const Row rows[] = {
      {"plain", "1.5", 1.5},
      {"after many blank lines", std::string(600, '\n') + "  1.5", 1.5},
      {"trailing letters", "1.5abc", 1.5},
      {"blanks and sign", "  -2.25 \n", -2.25},
      {"exponent", "1e3", 1000.0},
      {"hexadecimal", "0x10", 16.0},
      {"no integer part", ".5", 0.5},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::optional<double> value = ParseDouble(row.text);
    // ASSERT ends the row before *value could be read from an empty optional.
    ASSERT_TRUE(value.has_value());
    EXPECT_DOUBLE_EQ(*value, row.expected);
  }
}

// Every row here gives an empty optional, never 0. That covers NaN and infinity in any spelling
// and case, and numbers a double cannot hold, whether too large (1e999) or too small but non-zero
// (1e-400).
TEST(StepmaniaText, ParseDoubleRejectsUnreadableNumbers) {
  struct Row {
    const char* name;
    const char* text;
  };
  const Row rows[] = {
      {"empty", ""},
      {"no number", "abc"},
      {"not a number", "nan"},
      {"not a number, upper case with payload", "NAN(123)"},
      {"infinity", "inf"},
      {"negative infinity spelt out", "-Infinity"},
      {"overflows a double", "1e999"},
      {"underflows a double", "1e-400"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_FALSE(ParseDouble(row.text).has_value());
  }
}

// ForEachMeasure walks the same comma-separated pieces that Split returns, so each text must give
// equal lists both ways. Split keeps an empty piece between two commas but drops a trailing one,
// so "a,,b" has three pieces, "a,b," has two and "" has none.
TEST(StepmaniaText, MeasuresAreSplitsPieces) {
  const char* texts[] = {"", "a", "a,b", "a,,b", "a,b,", ",a", ",", ",,", " a , b ", "1000\n0100\n,\n0010\n"};
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    std::vector<std::string> measures;
    // The callback receives a view, so each measure is copied into an owned string before the next
    // call.
    ForEachMeasure(text, [&](std::string_view measure) {
      measures.emplace_back(measure);
      return true;
    });
    EXPECT_EQ(measures, Split(text));
  }
  EXPECT_EQ(Split("a,,b"), (std::vector<std::string>{"a", "", "b"}));
  EXPECT_EQ(Split("a,b,"), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(Split("").empty());
}

// ParseTags takes a name from '#' to the next ':' and a value from there to the next ';',
// upper-cases the name and trims blanks, CR and LF from both ends of each. A '#' with no later
// ':', or a value with no later ';', ends the whole scan instead of skipping one tag, and a name
// can span lines.
TEST(StepmaniaTags, ParseTagsOfPreparedText) {
  struct Row {
    const char* name;
    const char* text;
    TagList expected;
  };
  const Row rows[] = {
      {"name upper-cased, name and value trimmed", "#  title : My Song ;", {{"TITLE", "My Song"}}},
      {"value keeps its case and inner blanks", "#ARTIST:Some Band  Live;", {{"ARTIST", "Some Band  Live"}}},
      {"carriage returns are trimmed", "#TITLE:A;\r\n#ARTIST:\r\nB\r\n;\r\n", {{"TITLE", "A"}, {"ARTIST", "B"}}},
      {"text outside tags is ignored", "junk\n\n#TITLE:A; more junk\n#MUSIC:a.ogg;", {{"TITLE", "A"}, {"MUSIC", "a.ogg"}}},
      {"comment removed", "#TITLE:A; // the title\n// whole line\n#ARTIST:B;", {{"TITLE", "A"}, {"ARTIST", "B"}}},
      // The comment cut takes the ';' with it, so CREDIT's value runs to TITLE's ';'.
      {"comment before the ';' merges the next tag", "#CREDIT:x // note;\n#TITLE:T;\n", {{"CREDIT", "x \n#TITLE:T"}}},
      {"a tag without ';' ends the scan", "#TITLE:A;\n#MUSIC:song.ogg\n#ARTIST:B\n", {{"TITLE", "A"}}},
      {"a name runs to the next ':' across lines", "#A\n#B:1;", {{"A\n#B", "1"}}},
      {"a '#' with no ':' after it ends the scan", "#TITLE:A;#ARTIST", {{"TITLE", "A"}}},
      {"a '#' as the last character ends the scan", "#TITLE:A;#", {{"TITLE", "A"}}},
      {"empty value", "#MUSIC:;", {{"MUSIC", ""}}},
      {"value with ':' inside", "#NOTES:a:b;", {{"NOTES", "a:b"}}},
      {"empty text", "", {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // TagsOf prepares the text first, so the comment rows go through PrepareChartText just as a
    // loaded file would.
    EXPECT_EQ(TagsOf(row.text), row.expected);
  }
}

// PrepareChartText cuts each line from its first "//" to the line feed, keeping that line feed and
// any CR before it, and ends non-empty text with a line feed. A single '/' stays, and empty text
// stays empty.
TEST(StepmaniaTags, PrepareChartTextCutsCommentsPerLine) {
  EXPECT_EQ(PrepareChartText("a//b\nc\n"), "a\nc\n");
  EXPECT_EQ(PrepareChartText("a\r\nb"), "a\r\nb\n");  // CR stays; a missing last line feed is added
  EXPECT_EQ(PrepareChartText("x//y"), "x\n");
  EXPECT_EQ(PrepareChartText("a/b/c\n"), "a/b/c\n");
  // Trace: "a//b//c" keeps "a", "d//e" keeps "d", "//f" keeps only its line feed, and the last
  // line "g" gains one, giving "a\nd\n\ng\n".
  EXPECT_EQ(PrepareChartText("a//b//c\nd//e\n//f\ng"), "a\nd\n\ng\n");
  EXPECT_EQ(PrepareChartText("\n\n"), "\n\n");
  EXPECT_EQ(PrepareChartText(""), "");
}

// BuildTagTable keeps the first value seen for each name and leaves out NOTES and NOTEDATA, so a
// later tag, even one inside a .ssc block, does not replace an earlier value. GlobalDoubleOr reads
// an entry with ParseDouble and gives 0.0 when the name is missing or its value is not a number.
TEST(StepmaniaTags, FileTableKeepsFirstOccurrenceAndSkipsNoteTags) {
  const std::string text = PrepareChartText(
      "#TITLE:A;\n#NOTES:dance-single::Hard:1::1000;\n#TITLE:B;\n#NOTEDATA:;\n#OFFSET:0.1;\n#OFFSET:0.2;\n");
  std::vector<RawTag> tags = ParseTags(text);
  TagTable table = BuildTagTable(tags);
  EXPECT_EQ(table.at("TITLE"), "A");
  EXPECT_EQ(table.at("OFFSET"), "0.1");  // also from inside a .ssc block
  EXPECT_EQ(table.count("NOTES"), 0u);
  EXPECT_EQ(table.count("NOTEDATA"), 0u);
  EXPECT_DOUBLE_EQ(GlobalDoubleOr(table, "OFFSET"), 0.1);
  EXPECT_DOUBLE_EQ(GlobalDoubleOr(table, "TITLE"), 0.0);    // unreadable
  EXPECT_DOUBLE_EQ(GlobalDoubleOr(table, "MISSING"), 0.0);  // absent
}

// ParseSmCandidates splits each NOTES value on ':' into six fields: step type, description,
// difficulty, meter, a fifth field and the notes. A value with fewer fields, like the second tag's
// four, gives no candidate. Step type and difficulty are trimmed, and the meter goes through
// ParseIntOrZero, so " 3x " gives 3.
TEST(StepmaniaTags, SmCandidatesFromNotesTags) {
  const std::string text = PrepareChartText(
      "#NOTES:\n     dance-single:\n     a description:\n     Hard:\n     9:\n     0.1,0.2,0.3,0.4,0.5:\n"
      "1000\n0100\n,\n0000\n;\n"
      "#NOTES:dance-single:only:four:colons;\n"
      "#NOTES: pump-single : : Easy : 3x : : 0001 ;\n");
  std::vector<ChartCandidate> candidates = ParseSmCandidates(ParseTags(text));
  ASSERT_EQ(candidates.size(), 2u);
  EXPECT_EQ(candidates[0].stepType, "dance-single");
  EXPECT_EQ(candidates[0].difficulty, "Hard");
  EXPECT_EQ(candidates[0].meter, 9);
  EXPECT_EQ(candidates[0].noteData, "\n1000\n0100\n,\n0000");  // the tag value is trimmed at its end
  EXPECT_TRUE(candidates[0].tags.empty());
  EXPECT_EQ(candidates[1].stepType, "pump-single");
  EXPECT_EQ(candidates[1].difficulty, "Easy");
  EXPECT_EQ(candidates[1].meter, 3);
  EXPECT_EQ(candidates[1].noteData, " 0001");  // the sixth field is not trimmed
}

// Only NOTES tags that make a candidate are counted. The first tag here has four fields and is
// dropped, so the Easy chart sits at index 0, not 1.
TEST(StepmaniaTags, SkippedNotesTagTakesNoIndex) {
  const std::string text = PrepareChartText("#NOTES:dance-single:x:Hard:1;\n#NOTES:dance-single::Easy:2::1000;\n");
  std::vector<ChartCandidate> candidates = PickCandidates(ParseTags(text), "a.sm");
  ASSERT_EQ(candidates.size(), 1u);
  EXPECT_EQ(candidates[0].difficulty, "Easy");
}

// A header with its own OFFSET and BPMS, then three NOTEDATA blocks. The first has timing tags of
// its own, including two BPMS, SCROLLS and an empty STOPS. The second has no NOTES, and the third
// has notes but no timing tags.
constexpr const char* kSscFile =
    "#TITLE:Song;\n#OFFSET:0.5;\n#BPMS:0=120;\n"
    "#NOTEDATA:;\n#STEPSTYPE:dance-single;\n#DESCRIPTION:ignored;\n#DIFFICULTY:Hard;\n#METER:9;\n"
    "#OFFSET:0.1;\n#BPMS:0=100;\n#BPMS:0=150;\n#STOPS:;\n#FREEZES:4=1;\n#DELAYS:1=1;\n#WARPS:2=1;\n"
    "#FAKES:3=1;\n#SCROLLS:0=1;\n#NOTES:\n1000\n;\n"
    "#NOTEDATA:;\n#STEPSTYPE:dance-double;\n#DIFFICULTY:Easy;\n#METER:2;\n"  // no NOTES: no candidate
    "#NOTEDATA:;\n#STEPSTYPE:dance-single;\n#DIFFICULTY:Beginner;\n#METER:1;\n#NOTES:\n0100\n;\n";

// ParseSscCandidates makes one candidate per NOTEDATA block that has a NOTES tag, reading
// STEPSTYPE, DIFFICULTY, METER and NOTES from that block. Of the block's other tags, only OFFSET,
// BPMS, STOPS, FREEZES, DELAYS, WARPS and FAKES go into its tags table. A later duplicate replaces
// an earlier one, and an empty STOPS is kept as an empty value.
TEST(StepmaniaTags, SscCandidatesPerBlock) {
  const std::string text = PrepareChartText(kSscFile);
  std::vector<RawTag> tags = ParseTags(text);
  std::vector<ChartCandidate> candidates = ParseSscCandidates(tags);
  ASSERT_EQ(candidates.size(), 2u);
  const ChartCandidate& first = candidates[0];
  EXPECT_EQ(first.stepType, "dance-single");
  EXPECT_EQ(first.difficulty, "Hard");
  EXPECT_EQ(first.meter, 9);
  EXPECT_EQ(first.noteData, "1000");
  TagTable expectedTags{{"OFFSET", "0.1"}, {"BPMS", "0=150"}, {"STOPS", ""},   {"FREEZES", "4=1"},
                        {"DELAYS", "1=1"}, {"WARPS", "2=1"},  {"FAKES", "3=1"}};
  EXPECT_EQ(first.tags, expectedTags);  // a later BPMS in the block wins; SCROLLS is not kept
  EXPECT_EQ(candidates[1].difficulty, "Beginner");
  EXPECT_TRUE(candidates[1].tags.empty());
  EXPECT_EQ(BuildTagTable(tags).at("OFFSET"), "0.5");  // the header's, not the block's

  // The candidate list and so the chartIndex only count blocks with notes.
  EXPECT_EQ(PickCandidates(tags, "dir/song.SSC").size(), 2u);
  // Read as .sm, the same tags have no NOTES tag in the .sm layout.
  EXPECT_TRUE(PickCandidates(tags, "dir/song.sm").empty());
}

// When no block of a .ssc file has a NOTES tag, PickCandidates reads the tags in the .sm layout
// instead. The header's six-field NOTES tag then gives the only candidate, and the block's Hard
// difficulty goes unused.
TEST(StepmaniaTags, SscWithoutBlockNotesFallsBackToSmLayout) {
  const std::string text = PrepareChartText(
      "#TITLE:Song;\n#NOTES:dance-single::Medium:5::\n1000\n;\n"
      "#NOTEDATA:;\n#STEPSTYPE:dance-single;\n#DIFFICULTY:Hard;\n");
  std::vector<ChartCandidate> candidates = PickCandidates(ParseTags(text), "x.ssc");
  ASSERT_EQ(candidates.size(), 1u);
  EXPECT_EQ(candidates[0].difficulty, "Medium");
  EXPECT_EQ(candidates[0].meter, 5);
}

// MeasureRows splits a measure on line feeds, trims spaces, tabs and CRs from both ends of each
// line, and drops lines left empty. Blanks inside a row and other control bytes stay, and rows of
// any length come back unchanged.
TEST(StepmaniaTags, MeasureRowsAreTrimmedNonEmptyLines) {
  using Rows = std::vector<std::string_view>;
  struct Row {
    const char* name;
    const char* measure;
    Rows expected;
  };
  const Row rows[] = {
      {"plain rows", "1000\n0100\n", {"1000", "0100"}},
      {"blanks around and blank lines", "\n  1000 \n\n0100\r\n\t\n0010", {"1000", "0100", "0010"}},
      {"last row without line feed", "1000\n0001", {"1000", "0001"}},
      {"longer and shorter rows", "10000\n100\n1\n", {"10000", "100", "1"}},
      {"blanks inside a row stay", "1 0 0\n", {"1 0 0"}},
      {"carriage returns", "1000\r\n0100\r\n", {"1000", "0100"}},
      {"leading blanks before a four-character row", "  1000\n", {"1000"}},
      {"other control characters are not blank", "\x01" "000\n", {"\x01" "000"}},
      {"blank only", " \n \r\n", {}},
      {"empty", "", {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(MeasureRows(row.measure), row.expected);
  }
}

// IsPlayableCandidate compares the step type without regard to case; among the types here it
// passes dance-single, pump-single and an empty one. It then takes the first non-blank row, past
// an empty first measure, and passes only if that row has exactly four characters. Later rows are
// not checked, and notes with no rows fail.
TEST(StepmaniaTags, PlayableTest) {
  struct Row {
    const char* name;
    const char* stepType;
    const char* noteData;
    bool playable;
  };
  const Row rows[] = {
      {"dance-single", "dance-single", "\n1000\n0000\n", true},
      {"case of the step type does not matter", "Dance-Single", "1000", true},
      {"pump-single passes", "pump-single", "1000", true},
      {"empty step type passes", "", "0000", true},
      {"empty first measure, four lanes in the second", "dance-single", " \n,\n0000\n", true},
      {"only the first row counts", "dance-single", "1000\n10000", true},
      {"dance-double", "dance-double", "00000000", false},
      {"four-lane rows under a double step type", "dance-double", "1000", false},
      {"lights-cabinet", "lights-cabinet", "1000", false},
      {"five lanes", "dance-single", "10001", false},
      {"eight lanes", "dance-single", "10000000", false},
      {"three lanes", "dance-single", "100\n1000", false},
      {"no rows at all", "dance-single", " \n , \n", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ChartCandidate candidate;
    candidate.stepType = row.stepType;
    candidate.noteData = row.noteData;
    EXPECT_EQ(IsPlayableCandidate(candidate), row.playable);
  }
}

// ResolveTaggedAssetPath trims the tag's value and gives an empty path when the tag is absent,
// empty or blank. An absolute value comes back as is. A relative one is joined to the chart file's
// folder without resolving "..", and a chart file with no folder gives the value alone.
TEST(StepmaniaTags, ResolveTaggedAssetPath) {
  struct Row {
    const char* name;
    const char* chartFile;
    std::optional<const char*> music;  // no tag when empty
    const char* expected;
  };
  const Row rows[] = {
      {"relative to the chart's folder", "/charts/pack/x.sm", "song.ogg", "/charts/pack/song.ogg"},
      {"absolute kept unchanged", "/charts/pack/x.sm", "/music/song.ogg", "/music/song.ogg"},
      {"trimmed", "/charts/pack/x.sm", " song.ogg ", "/charts/pack/song.ogg"},
      {"not normalised", "/charts/pack/x.sm", "../shared/song.ogg", "/charts/pack/../shared/song.ogg"},
      {"bare chart file name", "x.sm", "song.ogg", "song.ogg"},
      {"empty value", "/charts/pack/x.sm", "", ""},
      {"blank value", "/charts/pack/x.sm", "   ", ""},
      {"no tag", "/charts/pack/x.sm", std::nullopt, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TagTable table;
    // Only rows with a value get a MUSIC entry, so "no tag" and "empty value" differ in the table,
    // yet both give an empty path.
    if (row.music) table.emplace("MUSIC", *row.music);
    EXPECT_EQ(ResolveTaggedAssetPath(row.chartFile, table, "MUSIC"), std::filesystem::path(row.expected));
  }
}

}  // namespace
}  // namespace clankrow::stepmania
