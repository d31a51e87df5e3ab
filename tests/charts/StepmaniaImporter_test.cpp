// LoadStepmaniaCharts / LoadStepmaniaChart on real files in temp folders: file choice, failures and
// their messages, chart fields, and note times under mixed and per-chart timing.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "charts/StepmaniaImporter.h"
#include "support/TempDataDir.h"

namespace clankrow {
namespace {

namespace fs = std::filesystem;
using test::TempDataDir;

constexpr const char* kNoChartFile = "No .sm or .ssc chart file found.";
constexpr const char* kEmptyFile = "Chart file is empty or could not be read.";
constexpr const char* kNoPlayableChart = "No playable dance-single four-lane chart found.";

// A .sm file with one chart per (step type, difficulty, note data).
std::string SmFile(const std::string& header, const std::vector<std::array<std::string, 3>>& charts) {
  std::string text = header;
  for (const auto& [stepType, difficulty, notes] : charts) {
    text += "#NOTES:\n     " + stepType + ":\n     :\n     " + difficulty + ":\n     5:\n     :\n" + notes + ";\n";
  }
  return text;
}

const std::string kQuarterNotes = "1000\n0100\n0010\n0001\n";

struct TimedNote {
  Direction lane;
  double time;
  double endTime;  // 0 for a tap
};

void ExpectNotes(const std::vector<Note>& notes, const std::vector<TimedNote>& expected) {
  ASSERT_EQ(notes.size(), expected.size());
  for (size_t i = 0; i < notes.size(); ++i) {
    SCOPED_TRACE("note " + std::to_string(i));
    EXPECT_EQ(notes[i].id, static_cast<int32_t>(i) + 1);
    EXPECT_EQ(notes[i].lane, expected[i].lane);
    EXPECT_NEAR(notes[i].time, expected[i].time, 1e-9);
    EXPECT_NEAR(notes[i].endTime, expected[i].endTime, 1e-9);
  }
}

TEST(StepmaniaImporter, FailuresAndTheirMessages) {
  struct Row {
    const char* name;
    std::function<fs::path(const TempDataDir&)> setUp;  // returns the path to load
    const char* message;
  };
  const Row rows[] = {
      {"path that does not exist", [](const TempDataDir& dir) { return dir / "missing.sm"; }, kNoChartFile},
      {"empty folder",
       [](const TempDataDir& dir) {
         fs::create_directories(dir / "empty");
         return dir / "empty";
       },
       kNoChartFile},
      {"folder with only .osu files",
       [](const TempDataDir& dir) {
         dir.Write("osu/a.osu", "osu file format v14\n");
         return dir / "osu";
       },
       kNoChartFile},
      {"folder whose .sm is a folder",
       [](const TempDataDir& dir) {
         fs::create_directories(dir / "pack/inner.sm");
         return dir / "pack";
       },
       kNoChartFile},
      {"folder whose .sm is a dangling link",
       [](const TempDataDir& dir) {
         fs::create_directories(dir / "links");
         fs::create_symlink(dir / "nowhere.sm", dir / "links/dangling.sm");
         return dir / "links";
       },
       kNoChartFile},
      {"zero-byte file", [](const TempDataDir& dir) { return dir.Write("empty.sm", ""); }, kEmptyFile},
      {"folder with a zero-byte .ssc", [](const TempDataDir& dir) {
         dir.Write("blank/blank.ssc", "");
         return dir / "blank";
       },
       kEmptyFile},
      {"only comments and blank lines",
       [](const TempDataDir& dir) { return dir.Write("c.sm", "// nothing\n\n   \n// here\n"); }, kNoPlayableChart},
      {"tags but no NOTES", [](const TempDataDir& dir) { return dir.Write("t.sm", "#TITLE:A;\n#BPMS:0=120;\n"); },
       kNoPlayableChart},
      {"only a dance-double chart",
       [](const TempDataDir& dir) {
         return dir.Write("d.sm", SmFile("", {{"dance-double", "Hard", "10000000\n"}}));
       },
       kNoPlayableChart},
      {"only mines and lifts",
       [](const TempDataDir& dir) {
         return dir.Write("m.sm", SmFile("", {{"dance-single", "Hard", "M000\n0L00\n00M0\n000L\n"}}));
       },
       kNoPlayableChart},
      {"every row in a fake span",
       [](const TempDataDir& dir) {
         return dir.Write("f.sm", SmFile("#FAKES:0=4;\n", {{"dance-single", "Hard", kQuarterNotes}}));
       },
       kNoPlayableChart},
      {"a NOTES tag without its closing ';'",
       [](const TempDataDir& dir) { return dir.Write("u.sm", "#NOTES:dance-single::Hard:1::\n1000\n"); },
       kNoPlayableChart},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempDataDir dir;
    fs::path path = row.setUp(dir);
    std::string error = "earlier text";
    EXPECT_TRUE(LoadStepmaniaCharts(path, &error).empty());
    EXPECT_EQ(error, row.message);
    std::string chartError;
    EXPECT_FALSE(LoadStepmaniaChart(path, &chartError).has_value());
    EXPECT_EQ(chartError, row.message);
    EXPECT_TRUE(LoadStepmaniaCharts(path).empty());  // no error text to write: no crash
  }
}

TEST(StepmaniaImporter, SuccessLeavesTheErrorTextAlone) {
  TempDataDir dir;
  fs::path file = dir.Write("ok.sm", SmFile("#BPMS:0=60;\n", {{"dance-single", "Hard", kQuarterNotes}}));
  std::string error = "earlier text";
  EXPECT_EQ(LoadStepmaniaCharts(file, &error).size(), 1u);
  EXPECT_EQ(error, "earlier text");
  EXPECT_TRUE(LoadStepmaniaChart(file, &error).has_value());
  EXPECT_EQ(error, "earlier text");
}

TEST(StepmaniaImporter, FolderPrefersSscThenSm) {
  TempDataDir dir;
  const std::string smText = SmFile("#TITLE:From SM;\n", {{"dance-single", "Hard", kQuarterNotes}});
  const std::string sscText =
      "#TITLE:From SSC;\n#NOTEDATA:;\n#STEPSTYPE:dance-single;\n#DIFFICULTY:Hard;\n#NOTES:\n" + kQuarterNotes + ";\n";
  dir.Write("mixed/b.sm", smText);
  dir.Write("mixed/a.ssc", sscText);
  dir.Write("mixed/c.SM", smText);
  dir.Write("mixed/notes.txt", smText);
  std::vector<ImportedChart> charts = LoadStepmaniaCharts(dir / "mixed");
  ASSERT_EQ(charts.size(), 1u);
  EXPECT_EQ(charts[0].title, "From SSC");
  EXPECT_EQ(charts[0].sourcePath, dir / "mixed/a.ssc");

  // Only .sm files, in either case: the first one listed.
  dir.Write("sm/x.SM", SmFile("#TITLE:X;\n", {{"dance-single", "Hard", kQuarterNotes}}));
  dir.Write("sm/y.sm", SmFile("#TITLE:Y;\n", {{"dance-single", "Hard", kQuarterNotes}}));
  fs::path firstListed;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir / "sm")) {
    firstListed = entry.path();
    break;
  }
  charts = LoadStepmaniaCharts(dir / "sm");
  ASSERT_EQ(charts.size(), 1u);
  EXPECT_EQ(charts[0].sourcePath, firstListed);

  // A link to a .ssc counts by what it points to.
  fs::create_directories(dir / "linked");
  fs::create_symlink(dir / "mixed/a.ssc", dir / "linked/song.ssc");
  charts = LoadStepmaniaCharts(dir / "linked");
  ASSERT_EQ(charts.size(), 1u);
  EXPECT_EQ(charts[0].title, "From SSC");

  // A file named directly is read whatever its extension; its layout decides, not its name.
  charts = LoadStepmaniaCharts(dir / "mixed/notes.txt");
  ASSERT_EQ(charts.size(), 1u);
  EXPECT_EQ(charts[0].title, "From SM");
}

TEST(StepmaniaImporter, MixedTimingFixture) {
  TempDataDir dir;
  fs::path file = dir.CopyFixture("sm-mixed-timing.sm", "pack/Mixed/mixed.sm");
  std::vector<ImportedChart> charts = LoadStepmaniaCharts(file);
  ASSERT_EQ(charts.size(), 1u);  // the double chart is skipped, the mines-only chart dropped
  const ImportedChart& chart = charts[0];
  EXPECT_EQ(chart.title, "Mixed Timing");
  EXPECT_EQ(chart.artist, "Clankrow Tests");
  EXPECT_EQ(chart.stepType, "dance-single");
  EXPECT_EQ(chart.difficulty, "Hard");
  EXPECT_EQ(chart.meter, 9);
  EXPECT_EQ(chart.audioLeadIn, 2.0);
  EXPECT_EQ(chart.minBpm, 120.0);
  EXPECT_EQ(chart.maxBpm, 240.0);  // the negative tempo is dropped
  EXPECT_EQ(chart.sourcePath, file);
  EXPECT_EQ(chart.musicPath, dir / "pack/Mixed/audio/mixed.ogg");
  EXPECT_EQ(chart.bannerPath, fs::path("/abs/banner.png"));
  EXPECT_EQ(chart.backgroundPath, fs::path());
  EXPECT_EQ(chart.previewStart, 12.5);
  EXPECT_EQ(chart.previewLength, 0.0);  // negative
  EXPECT_EQ(chart.chartIndex, 0);
  EXPECT_EQ(chart.format, "StepMania");

  // OFFSET -0.25 and the lead-in: beat 0 is at 2.25 s. 120 BPM to beat 8, then 240 (the -60 at 12
  // is dropped), then 120 from beat 16.
  ExpectNotes(chart.notes, {
                               {Direction::Left, 2.25, 0},
                               {Direction::Down, 2.75, 0},
                               {Direction::Up, 3.25, 0},
                               {Direction::Right, 3.75, 0},
                               // Beat 4 is before its 0.5 s stop, the hold's tail at beat 6 after it.
                               {Direction::Left, 4.25, 5.75},
                               // Beat 8 is after its 1 s delay.
                               {Direction::Down, 7.75, 0},
                               {Direction::Up, 9.5, 0},     // beat 15
                               {Direction::Right, 9.75, 0}, // beat 16
                               // The warp from 20 to 22 takes no time; rows at 20 and 21 are gone.
                               {Direction::Up, 11.75, 0},
                               // The fake span hides beat 24; beat 25 plays.
                               {Direction::Down, 13.25, 0},
                           });
  EXPECT_DOUBLE_EQ(chart.firstNoteTime, 2.25);
  EXPECT_DOUBLE_EQ(chart.lastNoteTime, 13.25);
}

TEST(StepmaniaImporter, SscPerChartTimingFixture) {
  TempDataDir dir;
  fs::path file = dir.CopyFixture("sm-per-chart-timing.ssc");
  std::vector<ImportedChart> charts = LoadStepmaniaCharts(file);
  ASSERT_EQ(charts.size(), 3u);

  // The file's BPMS 120 and STOPS 2=1.
  EXPECT_EQ(charts[0].difficulty, "Easy");
  EXPECT_EQ(charts[0].chartIndex, 0);
  ExpectNotes(charts[0].notes, {{Direction::Left, 2.0, 0}, {Direction::Right, 4.5, 0}});
  EXPECT_EQ(charts[0].minBpm, 120.0);

  // Its own OFFSET 0.5 and BPMS 60; its empty STOPS falls back to its own FREEZES 1=2.
  EXPECT_EQ(charts[1].difficulty, "Hard");
  EXPECT_EQ(charts[1].meter, 8);
  EXPECT_EQ(charts[1].chartIndex, 1);
  ExpectNotes(charts[1].notes, {{Direction::Left, 1.5, 0}, {Direction::Right, 6.5, 0}});
  EXPECT_EQ(charts[1].minBpm, 60.0);
  EXPECT_EQ(charts[1].maxBpm, 60.0);

  // The dance-double block keeps index 2. The last block's empty STOPS falls back to the file's
  // empty FREEZES, not to the file's STOPS: no stop at all.
  EXPECT_EQ(charts[2].difficulty, "Challenge");
  EXPECT_EQ(charts[2].chartIndex, 3);
  ExpectNotes(charts[2].notes, {{Direction::Left, 2.0, 0}, {Direction::Right, 3.5, 0}});

  for (const ImportedChart& chart : charts) {
    EXPECT_EQ(chart.title, "Per Chart");
    EXPECT_EQ(chart.musicPath, file.parent_path() / "per-chart.ogg");
  }
}

TEST(StepmaniaImporter, SscBlocksWithAndWithoutTheirOwnTiming) {
  // Header 120 BPM; the middle block has its own 60 BPM, the blocks around it have no timing tags.
  TempDataDir dir;
  const std::string block = "#NOTEDATA:;\n#STEPSTYPE:dance-single;\n";
  fs::path file = dir.Write("mixed.ssc", "#BPMS:0=120;\n" + block + "#NOTES:\n1000\n0001\n;\n" + block +
                                             "#BPMS:0=60;\n#NOTES:\n1000\n0001\n;\n" + block +
                                             "#NOTES:\n1000\n0001\n;\n");
  std::vector<ImportedChart> charts = LoadStepmaniaCharts(file);
  ASSERT_EQ(charts.size(), 3u);
  const double secondNote[] = {3.0, 4.0, 3.0};  // beat 2 at 120, 60 and again 120 BPM
  const double tempo[] = {120.0, 60.0, 120.0};
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE("chart " + std::to_string(i));
    ExpectNotes(charts[i].notes, {{Direction::Left, 2.0, 0}, {Direction::Right, secondNote[i], 0}});
    EXPECT_EQ(charts[i].minBpm, tempo[i]);
    EXPECT_EQ(charts[i].maxBpm, tempo[i]);
  }
}

TEST(StepmaniaImporter, ChartFieldsFromTags) {
  struct Row {
    const char* name;
    const char* fileName;
    std::string header;
    std::string title;
    double previewStart;
    double previewLength;
    double minBpm;
    double maxBpm;
  };
  const Row rows[] = {
      {"no TITLE: the file name", "My Song.sm", "", "My Song", 0, 0, 60, 60},
      {"empty TITLE stays empty", "x.sm", "#TITLE:;\n", "", 0, 0, 60, 60},
      {"first TITLE wins", "x.sm", "#TITLE:A;\n#TITLE:B;\n", "A", 0, 0, 60, 60},
      {"preview values", "x.sm", "#SAMPLESTART:30.5;\n#SAMPLELENGTH:12;\n", "x", 30.5, 12, 60, 60},
      {"negative preview start", "x.sm", "#SAMPLESTART:-5;\n", "x", 0, 0, 60, 60},
      {"unreadable preview numbers", "x.sm", "#SAMPLESTART:soon;\n#SAMPLELENGTH:inf;\n", "x", 0, 0, 60, 60},
      {"tempo range", "x.sm", "#BPMS:0=150,4=90.5,8=300;\n", "x", 0, 0, 90.5, 300},
      {"only unusable tempos", "x.sm", "#BPMS:0=-120,4=0,8=nan;\n", "x", 0, 0, 60, 60},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempDataDir dir;
    fs::path file = dir.Write(row.fileName, SmFile(row.header, {{"dance-single", "Hard", kQuarterNotes}}));
    std::vector<ImportedChart> charts = LoadStepmaniaCharts(file);
    ASSERT_EQ(charts.size(), 1u);
    EXPECT_EQ(charts[0].title, row.title);
    EXPECT_EQ(charts[0].artist, "");
    EXPECT_EQ(charts[0].previewStart, row.previewStart);
    EXPECT_EQ(charts[0].previewLength, row.previewLength);
    EXPECT_EQ(charts[0].minBpm, row.minBpm);
    EXPECT_EQ(charts[0].maxBpm, row.maxBpm);
    EXPECT_EQ(charts[0].musicPath, fs::path());
  }
}

TEST(StepmaniaImporter, ChartIndexCountsEveryCandidate) {
  TempDataDir dir;
  fs::path file = dir.Write("idx.sm", SmFile("", {
                                                     {"dance-double", "Hard", "10000000\n"},
                                                     {"dance-single", "Easy", kQuarterNotes},
                                                     {"dance-single", "Hard", "0000\n"},  // no notes
                                                     {"Dance-Single", "Challenge", kQuarterNotes},
                                                 }));
  std::vector<ImportedChart> charts = LoadStepmaniaCharts(file);
  ASSERT_EQ(charts.size(), 2u);
  EXPECT_EQ(charts[0].chartIndex, 1);
  EXPECT_EQ(charts[0].difficulty, "Easy");
  EXPECT_EQ(charts[1].chartIndex, 3);
  EXPECT_EQ(charts[1].stepType, "Dance-Single");

  std::optional<ImportedChart> first = LoadStepmaniaChart(file);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(*first, charts[0]);
  // The same unchanged file gives the same numbers again.
  EXPECT_EQ(LoadStepmaniaCharts(file), charts);

  // A .ssc with a dance-double block before a dance-single block.
  fs::path ssc = dir.Write("idx.ssc",
                           "#NOTEDATA:;\n#STEPSTYPE:dance-double;\n#NOTES:\n00000000\n;\n"
                           "#NOTEDATA:;\n#STEPSTYPE:dance-single;\n#NOTES:\n1000\n;\n");
  std::optional<ImportedChart> single = LoadStepmaniaChart(ssc);
  ASSERT_TRUE(single.has_value());
  EXPECT_EQ(single->chartIndex, 1);
  EXPECT_EQ(single->stepType, "dance-single");
}

TEST(StepmaniaImporter, WindowsLineEndingsAndComments) {
  TempDataDir dir;
  std::string text = SmFile("#TITLE:Crlf; // a title\n#BPMS:0=120;\n", {{"dance-single", "Hard", kQuarterNotes}});
  std::string crlf;
  for (char c : text) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  std::vector<ImportedChart> charts = LoadStepmaniaCharts(dir.Write("crlf.sm", crlf));
  ASSERT_EQ(charts.size(), 1u);
  EXPECT_EQ(charts[0].title, "Crlf");
  EXPECT_EQ(charts[0].difficulty, "Hard");
  ExpectNotes(charts[0].notes,
              {{Direction::Left, 2.0, 0}, {Direction::Down, 2.5, 0}, {Direction::Up, 3.0, 0}, {Direction::Right, 3.5, 0}});
}

TEST(StepmaniaImporter, NonFiniteNumbersNeverReachTheChart) {
  // Every number tag holds a value that is not finite, or that overflows on the way.
  TempDataDir dir;
  fs::path file = dir.Write("nan.sm", SmFile("#OFFSET:nan;\n#BPMS:0=inf,4=nan,nan=100;\n#STOPS:2=inf,3=1e308,3=1e308;\n"
                                             "#DELAYS:1=-inf;\n#WARPS:inf=1;\n#FAKES:0=nan;\n"
                                             "#SAMPLESTART:inf;\n#SAMPLELENGTH:-nan;\n",
                                             {{"dance-single", "Hard", kQuarterNotes}}));
  std::vector<ImportedChart> charts = LoadStepmaniaCharts(file);
  ASSERT_EQ(charts.size(), 1u);
  const ImportedChart& chart = charts[0];
  // 60 BPM from beat 0; the two 1e308 s stops at beat 3 overflow only what comes after beat 3.
  ExpectNotes(chart.notes,
              {{Direction::Left, 2.0, 0}, {Direction::Down, 3.0, 0}, {Direction::Up, 4.0, 0}, {Direction::Right, 5.0, 0}});
  EXPECT_EQ(chart.previewStart, 0.0);
  EXPECT_EQ(chart.previewLength, 0.0);
  EXPECT_EQ(chart.minBpm, 60.0);
  EXPECT_TRUE(std::isfinite(chart.firstNoteTime) && std::isfinite(chart.lastNoteTime));

  // Past the overflowing stops, rows are left out rather than given an infinite time.
  file = dir.Write("overflow.sm", SmFile("#STOPS:1.5=1e308,1.75=1e308;\n", {{"dance-single", "Hard", kQuarterNotes}}));
  charts = LoadStepmaniaCharts(file);
  ASSERT_EQ(charts.size(), 1u);
  ExpectNotes(charts[0].notes, {{Direction::Left, 2.0, 0}, {Direction::Down, 3.0, 0}});
}

}  // namespace
}  // namespace clankrow
