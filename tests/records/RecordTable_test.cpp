#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "records/ProfileStore.h"
#include "records/RecordTable.h"
#include "records/ReplayStore.h"
#include "records/SongDatabase.h"
#include "support/TempDataDir.h"

namespace clankrow {
namespace {

using test::ReadFileText;
using test::TempDataDir;

TEST(RecordHash, HashIdIsFnv1aInHexWithoutLeadingZeros) {
  struct Row {
    const char* name;
    std::string text;
    std::string expected;
  };
  const Row rows[] = {
      {"empty text gives the offset basis", "", "cbf29ce484222325"},
      {"one byte", "a", "af63dc4c8601ec8c"},
      {"fingerprint text of the library's example chart", "Song|Artist|Hard|9|1:2:0:4:3.5:0:0|",
       "778b41897d0b206e"},
      // This hash is below 2^60: its leading zero digit is not written.
      {"leading zero dropped", "chart-5500", "a6c06876707ff30"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(HashId(row.text), row.expected);
  }
  EXPECT_EQ(HexNoLeadingZeros(0), "0");
  EXPECT_EQ(HexNoLeadingZeros(0xabcULL), "abc");
}

TEST(RecordHash, Fnv1a32PublishedVectors) {
  EXPECT_EQ(Fnv1a32(""), 0x811c9dc5u);
  EXPECT_EQ(Fnv1a32("a"), 0xe40c292cu);
  EXPECT_EQ(Fnv1a32("foobar"), 0xbf9cf968u);
  // Bytes above 0x7f are xored in as unsigned values.
  EXPECT_EQ(Fnv1a32Update(Fnv1a32("foo"), "bar"), Fnv1a32("foobar"));
  EXPECT_EQ(Fnv1a32("\xff"), 0x7a0b824eu);
}

TEST(RecordHash, RecordIdsOfTheSameSecondDiffer) {
  const std::string stamp = TimestampNow();
  const std::string first = MakeRecordId("778b41897d0b206e", "Singleplayer", stamp);
  const std::string second = MakeRecordId("778b41897d0b206e", "Singleplayer", stamp);
  EXPECT_NE(first, second);
  EXPECT_THAT(first, testing::MatchesRegex("[0-9a-f]{1,16}"));
}

// Zero-padded, so that byte order is time order; the stores' newest-first lists rely on it (their
// tests order stamps across the hour, midnight and the year).
TEST(RecordTimestamp, IsZeroPaddedLocalTime) {
  const std::string stamp = TimestampNow();
  EXPECT_THAT(stamp, testing::MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}"));
}

TEST(RecordModeName, StoredTextsAndUnknownValues) {
  EXPECT_STREQ(ModeName(OpponentMode::Singleplayer), "Singleplayer");
  EXPECT_STREQ(ModeName(OpponentMode::BotBattle), "Bot Battle");
  EXPECT_STREQ(ModeName(OpponentMode::LocalMultiplayer), "Local Multiplayer");
  EXPECT_STREQ(ModeName(static_cast<OpponentMode>(3)), "Unknown");
  EXPECT_STREQ(ModeName(static_cast<OpponentMode>(-1)), "Unknown");
}

TEST(RecordTotals, SaturateAtTheIntLimits) {
  constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
  constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
  EXPECT_EQ(SaturatingAdd(5, 7), 12);
  EXPECT_EQ(SaturatingAdd(kMax - 10, 10), kMax);
  EXPECT_EQ(SaturatingAdd(kMax - 10, 1000000), kMax);
  EXPECT_EQ(SaturatingAdd(kMax, kMax), kMax);
  EXPECT_EQ(SaturatingAdd(kMin + 1, -5), kMin);
  EXPECT_EQ(SaturatingAdd(-5, 3), -2);
}

// ---------------------------------------------------------------------------------------------
// Writing

TEST(RecordRowWriter, WritesEachFieldKind) {
  struct Row {
    const char* name;
    std::string (*write)();
    std::string expected;
  };
  const Row rows[] = {
      {"quote and backslash get a backslash, TAB stays",
       [] { std::string out; RowWriter(out).Text("a\"b\\c\td").EndRow(); return out; }, "\"a\\\"b\\\\c\td\"\n"},
      {"empty text is two quotes", [] { std::string out; RowWriter(out).Text("").EndRow(); return out; }, "\"\"\n"},
      // A line break would split the record in two; it is stored as a blank.
      {"CR and LF become blanks",
       [] { std::string out; RowWriter(out).Text("one\r\ntwo\nthree").EndRow(); return out; },
       "\"one  two three\"\n"},
      {"bytes above 127 unchanged", [] { std::string out; RowWriter(out).Text("caf\xc3\xa9").EndRow(); return out; },
       "\"caf\xc3\xa9\"\n"},
      {"fields separated by single TABs",
       [] { std::string out; RowWriter(out).Text("id").Int(-12).Real(0.5).Path("/a b/c.sm").EndRow(); return out; },
       "\"id\"\t-12\t0.5\t\"/a b/c.sm\"\n"},
      {"two rows", [] { std::string out; RowWriter(out).Int(1).EndRow(); RowWriter(out).Int(2).EndRow(); return out; },
       "1\n2\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.write(), row.expected);
  }
}

TEST(RecordRowWriter, RealsUseSixSignificantDigits) {
  struct Row {
    const char* name;
    double value;
    std::string expected;
  };
  const Row rows[] = {
      {"plain decimal", 0.95, "0.95"},
      {"rounded to six digits", 97.123456, "97.1235"},
      {"whole number without point", 2.0, "2"},
      {"one third", 1.0 / 3.0, "0.333333"},
      {"million switches to exponent", 1e6, "1e+06"},
      {"large rounded", 1234567.0, "1.23457e+06"},
      {"small switches to exponent", 0.00001, "1e-05"},
      {"smallest plain", 0.0001, "0.0001"},
      {"negative", -0.5, "-0.5"},
      {"largest six-digit whole", 999999.0, "999999"},
      {"rounds up into the exponent form", 999999.5, "1e+06"},
      // "inf" and "nan" would not read back as numbers.
      {"NaN stored as 0", std::nan(""), "0"},
      {"infinity stored as 0", std::numeric_limits<double>::infinity(), "0"},
      {"minus infinity stored as 0", -std::numeric_limits<double>::infinity(), "0"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::string out;
    RowWriter(out).Real(row.value);
    EXPECT_EQ(out, row.expected);
  }
}

// The fast path must round exactly as printf does: ties of the exact binary value go to the even
// digit, and a value that rounds up into the next decade changes its notation.
TEST(RecordRowWriter, RealsMatchPrintfAtRoundingBoundaries) {
  const double values[] = {
      1.234375,        // 79/64: an exact tie, rounds up to the even 8
      1.015625,        // 65/64: an exact tie, stays at the even 2
      0.0001234375,    // plain notation down to 1e-4
      0.000099999995,  // rounds up to 0.0001
      9.9999996,       // rounds up to 10
      99999.95,        // the double lies just below the tie
      999999.4,
      999999.6,  // rounds into the exponent form
      123456.5,
      -0.333333333,
      std::nextafter(0.001, 0.0),
      std::nextafter(0.001, 1.0),
      std::nextafter(1e5, 0.0),
      2.0 + 37 * 60.0 / 137.0,  // a typical note time
      1e-300,
      1e300,
  };
  for (double value : values) {
    SCOPED_TRACE(value);
    char expected[64];
    std::snprintf(expected, sizeof expected, "%.6g", value);
    std::array<char, 32> buffer;
    EXPECT_EQ(FormatGeneralReal(value, buffer), expected);
  }
}

// ---------------------------------------------------------------------------------------------
// Reading

// One row read as (text, int, real, text); defaults "d", 7, 7.5, "d".
struct Parsed {
  std::string first = "d";
  int32_t number = 7;
  double real = 7.5;
  std::string last = "d";
  bool ok = false;
};

Parsed ReadRow(std::string_view line) {
  Parsed parsed;
  RowReader row(line);
  row.Text(parsed.first);
  row.Int(parsed.number);
  row.Real(parsed.real);
  row.Text(parsed.last);
  parsed.ok = !row.failed();
  return parsed;
}

TEST(RecordRowReader, ReadsWellFormedRows) {
  struct Row {
    const char* name;
    std::string line;
    std::string first;
    int32_t number;
    double real;
    std::string last;
  };
  const Row rows[] = {
      {"tab separated", "\"a b\"\t12\t0.25\t\"z\"", "a b", 12, 0.25, "z"},
      {"blank separated reads the same", "\"a b\" 12  0.25 \"z\"", "a b", 12, 0.25, "z"},
      {"escapes dropped, escaped character kept", R"("q\"x\\y\n" -3 1e-05 "")", "q\"x\\yn", -3, 1e-05, ""},
      {"TAB inside quotes is text", "\"a\tb\"\t1\t2\t\"c\td\"", "a\tb", 1, 2.0, "c\td"},
      {"unquoted texts are one word each", "abc 5 1.5 x\"y\\z", "abc", 5, 1.5, "x\"y\\z"},
      {"CR before the line feed is white space", "\"a\"\t1\t2.5\t\"b\"\r", "a", 1, 2.5, "b"},
      {"plus sign and exponent forms", "\"a\" +4 -2.5E+2 \"b\"", "a", 4, -250.0, "b"},
      {"point without digits after it", "\"a\" 4 3. \"b\"", "a", 4, 3.0, "b"},
      {"smallest int", "\"a\" -2147483648 .5 \"b\"", "a", std::numeric_limits<int32_t>::min(), 0.5, "b"},
      {"underflow reads as a tiny number", "\"a\" 0 1e-400 \"b\"", "a", 0, 0.0, "b"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Parsed parsed = ReadRow(row.line);
    EXPECT_TRUE(parsed.ok);
    EXPECT_EQ(parsed.first, row.first);
    EXPECT_EQ(parsed.number, row.number);
    EXPECT_DOUBLE_EQ(parsed.real, row.real);
    EXPECT_EQ(parsed.last, row.last);
  }
}

TEST(RecordRowReader, MalformedRowsKeepDefaultsAfterTheFault) {
  struct Row {
    const char* name;
    std::string line;
    std::string first;
    int32_t number;
    double real;
    std::string last;
  };
  const Row rows[] = {
      // The row ends after its first field: everything later keeps its default.
      {"cut short", "\"a\"", "a", 7, 7.5, "d"},
      {"empty line", "", "d", 7, 7.5, "d"},
      // A number field that holds no number becomes 0; later fields keep defaults.
      {"word where an int belongs", "\"a\" abc 1.5 \"b\"", "a", 0, 7.5, "d"},
      {"bare sign is no number", "\"a\" - 1.5 \"b\"", "a", 0, 7.5, "d"},
      {"inf is no number", "\"a\" 1 inf \"b\"", "a", 1, 0.0, "d"},
      {"exponent without digits", "\"a\" 1 1e \"b\"", "a", 1, 0.0, "d"},
      {"point alone", "\"a\" 1 . \"b\"", "a", 1, 0.0, "d"},
      // Out of range: the nearest limit, and the row stops there.
      {"int above the range", "\"a\" 99999999999 1.5 \"b\"", "a", std::numeric_limits<int32_t>::max(), 7.5, "d"},
      {"int below the range", "\"a\" -2147483649 1.5 \"b\"", "a", std::numeric_limits<int32_t>::min(), 7.5, "d"},
      {"real too large", "\"a\" 1 -1e999 \"b\"", "a", 1, -std::numeric_limits<double>::max(), "d"},
      // A quoted text without its closing quote runs to the end of the line.
      {"unterminated quote", "\"a b\t3 4", "a b\t3 4", 7, 7.5, "d"},
      {"backslash at the very end", "\"a\\", "a", 7, 7.5, "d"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Parsed parsed = ReadRow(row.line);
    EXPECT_FALSE(parsed.ok);
    EXPECT_EQ(parsed.first, row.first);
    EXPECT_EQ(parsed.number, row.number);
    EXPECT_EQ(parsed.real, row.real);
    EXPECT_EQ(parsed.last, row.last);
  }
}

TEST(RecordRowReader, IntStopsWhereTheNumberEnds) {
  // "2.5" read as an integer is 2; the next field starts at ".5".
  RowReader row("2.5 x");
  int32_t number = 0;
  double real = 0.0;
  std::string text;
  EXPECT_TRUE(row.Int(number));
  EXPECT_TRUE(row.Real(real));
  EXPECT_TRUE(row.Text(text));
  EXPECT_EQ(number, 2);
  EXPECT_DOUBLE_EQ(real, 0.5);
  EXPECT_EQ(text, "x");
}

TEST(RecordRowReader, WrittenTextsReadBackUnchanged) {
  const std::vector<std::string> texts = {"",  "plain", "with \"quotes\"", "back\\slash\\", "tab\there", "\\\"",
                                          " lead and trail ", "caf\xc3\xa9"};
  std::string line;
  RowWriter writer(line);
  for (const std::string& text : texts) writer.Text(text);
  writer.Real(12.5).Int(-4);
  RowReader reader(line);
  for (const std::string& text : texts) {
    std::string read = "default";
    EXPECT_TRUE(reader.Text(read));
    EXPECT_EQ(read, text);
  }
  double real = 0.0;
  int32_t number = 0;
  EXPECT_TRUE(reader.Real(real));
  EXPECT_TRUE(reader.Int(number));
  EXPECT_EQ(real, 12.5);
  EXPECT_EQ(number, -4);
}

TEST(RecordTableFile, RowsSkipTheHeaderAndEmptyLines) {
  struct Row {
    const char* name;
    std::string text;
    std::vector<std::string> expected;
  };
  const Row rows[] = {
      {"header only", "a\tb\n", {}},
      {"no header line end", "a\tb", {}},
      // The first line is the header whatever it holds: a data row there is lost.
      {"first line always the header", "\"x\"\t1\n\"y\"\t2\n", {"\"y\"\t2"}},
      {"empty lines skipped, last line without LF read", "h\n\n1\n\n\n2", {"1", "2"}},
      {"CR kept in the line", "h\r\n1\r\n", {"1\r"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<std::string> lines;
    ForEachTableRow(row.text, [&](std::string_view line) { lines.emplace_back(line); });
    EXPECT_EQ(lines, row.expected);
  }
}

TEST(RecordTableFile, WriteCreatesTheFolderAndReadsBack) {
  TempDataDir dir;
  const auto file = dir / "deeper/data/table.tsv";
  ASSERT_TRUE(WriteTableFile(file, "h\n\"a\"\t1\n"));
  EXPECT_EQ(ReadFileText(file), "h\n\"a\"\t1\n");
  EXPECT_EQ(ReadWholeFile(file), std::optional<std::string>("h\n\"a\"\t1\n"));
  EXPECT_FALSE(ReadWholeFile(dir / "missing.tsv").has_value());
  // A folder cannot be read as a table.
  EXPECT_FALSE(ReadWholeFile(dir / "deeper").has_value());
}

// A store must tell "no file yet" from "a file it could not read": only the second holds bytes
// that a save would destroy.
TEST(RecordTableFile, ReadFailuresTellMissingFromUnreadable) {
  TempDataDir dir;
  dir.Write("plain.tsv", "h\n");
  dir.Write("folder.tsv/inside", "x");
  struct Row {
    const char* name;
    std::filesystem::path path;
    int errorNumber;
    bool unreadable;
  };
  const Row rows[] = {
      {"readable", dir / "plain.tsv", 0, false},
      {"no such file", dir / "missing.tsv", ENOENT, false},
      {"a file where a folder belongs", dir / "plain.tsv/table.tsv", ENOTDIR, false},
      {"a folder where the table belongs", dir / "folder.tsv", EISDIR, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    int errorNumber = -1;
    EXPECT_EQ(ReadWholeFile(row.path, &errorNumber).has_value(), row.errorNumber == 0);
    EXPECT_EQ(errorNumber, row.errorNumber);
    EXPECT_EQ(IsUnreadableFileError(errorNumber), row.unreadable);
  }
}

TEST(RecordTableFile, SetFileAsideNeverReplacesAnEarlierOne) {
  struct Row {
    const char* name;
    bool isFolder;                          // the table is a folder (holding "inside")
    std::vector<std::string> takenNames;    // files already beside it, each holding "earlier"
    std::string expectedName;               // where the table goes; empty: nothing to move
  };
  const Row rows[] = {
      {"file", false, {}, "t.tsv.unreadable"},
      {"folder", true, {}, "t.tsv.unreadable"},
      {"first name taken", false, {"t.tsv.unreadable"}, "t.tsv.unreadable.1"},
      {"two names taken", true, {"t.tsv.unreadable", "t.tsv.unreadable.1"}, "t.tsv.unreadable.2"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempDataDir dir;
    const std::filesystem::path table = row.isFolder ? dir.Write("t.tsv/inside", "old").parent_path()
                                                     : dir.Write("t.tsv", "old");
    for (const std::string& name : row.takenNames) dir.Write(name, "earlier");
    std::filesystem::path movedTo;
    ASSERT_TRUE(SetFileAside(table, &movedTo));
    EXPECT_EQ(movedTo, dir / row.expectedName);
    EXPECT_FALSE(std::filesystem::exists(table));
    EXPECT_EQ(ReadFileText(row.isFolder ? movedTo / "inside" : movedTo), "old");
    for (const std::string& name : row.takenNames) EXPECT_EQ(ReadFileText(dir / name), "earlier");
  }

  // Nothing there: the name is free already.
  TempDataDir dir;
  std::filesystem::path movedTo = "untouched";
  EXPECT_TRUE(SetFileAside(dir / "none.tsv", &movedTo));
  EXPECT_TRUE(movedTo.empty());
  EXPECT_FALSE(std::filesystem::exists(dir / "none.tsv.unreadable"));

  // Every name taken: the table stays where it is, and the caller must not write over it.
  dir.Write("full.tsv", "old");
  dir.Write("full.tsv.unreadable", "earlier");
  for (int i = 1; i < 1000; ++i) dir.Write("full.tsv.unreadable." + std::to_string(i), "earlier");
  std::string error;
  EXPECT_FALSE(SetFileAside(dir / "full.tsv", &movedTo, &error));
  EXPECT_EQ(error, "Could not set full.tsv aside (File exists).");
  EXPECT_EQ(ReadFileText(dir / "full.tsv"), "old");
  EXPECT_FALSE(std::filesystem::exists(dir / "full.tsv.unreadable.1000"));
}

// A table that holds bytes but neither its header nor a row the store keeps is no empty table:
// saving over it would destroy what it holds. A header alone is an empty table.
TEST(RecordTableFile, FilesWithoutHeaderOrRowsCountAsUnreadable) {
  constexpr std::string_view kHeader = "id\ttitle\tartist\n";
  struct Row {
    const char* name;
    std::string text;
    size_t rowsKept;
    bool unreadable;
  };
  const Row rows[] = {
      {"rows kept", "anything\n\"a\"\t\"b\"\n", 1, false},
      {"the header alone", "id\ttitle\tartist\n", 0, false},
      {"the header and rows the store dropped", "id\ttitle\tartist\n\"\"\t\"x\"\n", 0, false},
      {"an older layout's header (first two columns)", "id\ttitle\tmeter\n", 0, false},
      {"the header with CR LF", "id\ttitle\tartist\r\n", 0, false},
      {"the header without a line end", "id title", 0, false},
      {"an empty file", "", 0, false},
      {"white space only", "\n \r\n\t\n", 0, false},
      // Bad tables: each holds bytes the player may want back.
      {"binary bytes", std::string("\x89PNG\r\n\x1a\n\0\0\xff", 12), 0, true},
      {"one line of text", "hello", 0, true},
      {"a data row where the header belongs", "\"a\"\t\"b\"\t\"c\"\n", 0, true},
      {"only the first column name", "id\n", 0, true},
      {"the columns swapped", "title\tid\n", 0, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::filesystem::path unreadable;
    std::string message = "Earlier.";
    CheckTableHadContent("/data/t.tsv", row.text, row.rowsKept, kHeader, "Starts empty", unreadable, message);
    if (row.unreadable) {
      EXPECT_EQ(unreadable, "/data/t.tsv");
      EXPECT_EQ(message,
                "Earlier. Could not read t.tsv (no header and no readable row). Starts empty; the old file will be "
                "kept as t.tsv.unreadable.");
    } else {
      EXPECT_TRUE(unreadable.empty());
      EXPECT_EQ(message, "Earlier.");
    }
  }
}

// Every store sets such a table aside before its next save writes the new list, as it does with a
// table it cannot open. One case per table: its file holds junk; the store loads, saves, and the
// junk is found beside the new table.
TEST(RecordTableFile, EveryStoreKeepsATableWithoutHeaderOrRowsAside) {
  const std::string junk("\x1f\x8b\x08\0 junk \xff\xfe\n", 13);  // one line: no header, no row
  struct Row {
    const char* table;
    const char* startsEmpty;
    std::function<std::string(const std::filesystem::path&)> loadAndSave;  // returns loadMessage
  };
  const Row rows[] = {
      {"profiles.tsv", "A new profile is used",
       [](const std::filesystem::path& root) {
         ProfileStore store;
         store.Load(root, "player");
         EXPECT_TRUE(store.Save());
         return store.loadMessage;
       }},
      {"maps.tsv", "The library starts empty",
       [](const std::filesystem::path& root) {
         SongDatabase db;
         db.Load(root);
         db.songs.push_back(SongRecord{.id = "1", .title = "One"});
         EXPECT_TRUE(db.Save());
         return db.loadMessage;
       }},
      {"scores.tsv", "Scores start empty",
       [](const std::filesystem::path& root) {
         SongDatabase db;
         db.Load(root);
         db.scores.push_back(ScoreRecord{"1", "Singleplayer", 5, 0, 0, ""});
         EXPECT_TRUE(db.SaveScores());
         return db.loadMessage;
       }},
      {"replays.tsv", "The replay list starts empty",
       [](const std::filesystem::path& root) {
         ReplayStore store;
         store.Load(root);
         store.replays.push_back(ReplayRecord{.id = "r1", .chartId = "1"});
         EXPECT_TRUE(store.SaveIndex());
         return store.loadMessage;
       }},
      {"match_summaries.tsv", "Match summaries start empty",
       [](const std::filesystem::path& root) {
         ReplayStore store;
         store.Load(root);
         store.summaries.push_back(MatchSummaryRecord{.id = "s1", .chartId = "1"});
         EXPECT_TRUE(store.SaveMatchSummaryIndex());
         return store.loadMessage;
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.table);
    TempDataDir dir;
    dir.Write(std::filesystem::path("data") / row.table, junk);
    const std::string message = row.loadAndSave(dir / "data");
    const std::string name = row.table;
    EXPECT_EQ(message, "Could not read " + name + " (no header and no readable row). " + row.startsEmpty +
                           "; the old file will be kept as " + name + ".unreadable.");
    EXPECT_EQ(ReadFileText(dir / "data" / (name + ".unreadable")), junk);
    // The new table reads back whole: the next load keeps its row and sets nothing aside.
    const std::string again = row.loadAndSave(dir / "data");
    EXPECT_EQ(again, "");
    EXPECT_FALSE(std::filesystem::exists(dir / "data" / (name + ".unreadable.1")));
  }
}

}  // namespace
}  // namespace clankrow
