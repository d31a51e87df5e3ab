// Every real .sm/.ssc/.osu chart of the shared chart collection (read in place, never copied): each
// loads or fails with one of its importer's messages, and what loads keeps the chart model's rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <iostream>
#include <set>
#include <string>
#include <vector>

#include "charts/OsuManiaImporter.h"
#include "charts/StepmaniaImporter.h"
#include "charts/TextParse.h"

namespace clankrow {
namespace {

namespace fs = std::filesystem;

// Walks CLANKROW_SHARED_CHARTS recursively and collects the regular files whose lowercased
// extension is in the set. Sorting makes the run order the same on every file system.
std::vector<fs::path> ChartFiles(const std::set<std::string>& extensions) {
  std::vector<fs::path> files;
  std::error_code ec;
  // The error_code overloads turn a failed open or step into the end of the walk instead of an
  // exception. Folders without permission are skipped.
  fs::recursive_directory_iterator it(CLANKROW_SHARED_CHARTS, fs::directory_options::skip_permission_denied, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    std::error_code typeEc;
    // A status error counts as "not a regular file", so such an entry is skipped.
    if (!it->is_regular_file(typeEc)) continue;
    if (extensions.count(ToLower(it->path().extension().string())) != 0) files.push_back(it->path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

bool Finite(double value) { return std::isfinite(value); }

// The rules every delivered chart keeps, whatever its importer.
void CheckChart(const ImportedChart& chart) {
  // ASSERT here returns only from this helper. The calling test carries on with its next chart.
  ASSERT_FALSE(chart.notes.empty());
  EXPECT_TRUE(Finite(chart.audioLeadIn) && Finite(chart.minBpm) && Finite(chart.maxBpm));
  EXPECT_TRUE(Finite(chart.previewStart) && Finite(chart.previewLength));
  EXPECT_GE(chart.previewStart, 0.0);
  EXPECT_GE(chart.previewLength, 0.0);
  EXPECT_GT(chart.minBpm, 0.0);
  EXPECT_LE(chart.minBpm, chart.maxBpm);
  // Starts from the first note's end, and the loop then raises it to the latest end of any note.
  double lastEnd = NoteEnd(chart.notes.front());
  for (size_t i = 0; i < chart.notes.size(); ++i) {
    const Note& note = chart.notes[i];
    SCOPED_TRACE("note " + std::to_string(i));
    ASSERT_TRUE(Finite(note.time) && Finite(note.endTime) && Finite(note.beat) && Finite(note.endBeat));
    EXPECT_EQ(note.id, static_cast<int32_t>(i) + 1);
    EXPECT_EQ(note.kind, NoteKind::Dance);
    EXPECT_FALSE(note.judged || note.holding || note.holdDone);
    // Taps keep zero end time and end beat, so only holds carry ends.
    if (!IsHold(note)) {
      EXPECT_EQ(note.endTime, 0.0);
      EXPECT_EQ(note.endBeat, 0.0);
    }
    lastEnd = std::max(lastEnd, NoteEnd(note));
    if (i == 0) continue;
    const Note& before = chart.notes[i - 1];
    // Time order, with notes less than a microsecond apart ordered by lane.
    if (std::fabs(note.time - before.time) < kSimultaneousNotes) {
      EXPECT_LE(static_cast<int>(before.lane), static_cast<int>(note.lane));
    } else {
      ASSERT_GT(note.time, before.time);
    }
  }
  // lastNoteTime must equal the latest note end, which can be a hold ending after later taps.
  EXPECT_EQ(chart.firstNoteTime, chart.notes.front().time);
  EXPECT_EQ(chart.lastNoteTime, lastEnd);
}

// Every file either loads with the error text left empty or fails with one of the three StepMania
// messages. Loaded charts keep a 2 s lead-in and strictly rising chart indices.
TEST(RealCharts, StepmaniaFilesLoadOrFailWithTheirMessage) {
  if (!fs::is_directory(CLANKROW_SHARED_CHARTS)) GTEST_SKIP() << "no shared chart collection here";
  const std::set<std::string> messages{"No .sm or .ssc chart file found.",
                                       "Chart file is empty or could not be read.",
                                       "No playable dance-single four-lane chart found."};
  size_t loadedFiles = 0;
  size_t charts = 0;
  size_t notes = 0;
  std::vector<fs::path> files = ChartFiles({".sm", ".ssc"});
  ASSERT_FALSE(files.empty());
  for (const fs::path& file : files) {
    SCOPED_TRACE(file.string());
    std::string error;
    std::vector<ImportedChart> loaded = LoadStepmaniaCharts(file, &error);
    if (loaded.empty()) {
      EXPECT_EQ(messages.count(error), 1u) << error;
      continue;
    }
    EXPECT_EQ(error, "");
    ++loadedFiles;
    int32_t lastIndex = -1;
    for (const ImportedChart& chart : loaded) {
      SCOPED_TRACE(chart.difficulty + " #" + std::to_string(chart.chartIndex));
      CheckChart(chart);
      EXPECT_EQ(chart.format, "StepMania");
      EXPECT_EQ(chart.audioLeadIn, 2.0);
      EXPECT_EQ(chart.sourcePath, file);
      // The indices rise but may skip, since candidates that are dropped still use up an index.
      EXPECT_GT(chart.chartIndex, lastIndex);
      lastIndex = chart.chartIndex;
      ++charts;
      notes += chart.notes.size();
    }
  }
  // The collection's empty files.
  for (const char* blank : {"garcia-simfile/blank.sm", "garcia-simfile/blank.ssc"}) {
    std::string error;
    EXPECT_TRUE(LoadStepmaniaCharts(fs::path(CLANKROW_SHARED_CHARTS) / blank, &error).empty());
    EXPECT_EQ(error, "Chart file is empty or could not be read.");
  }
  // More than half of the collection must load.
  EXPECT_GT(loadedFiles, files.size() / 2);
  std::cout << "[ charts   ] " << files.size() << " StepMania files, " << loadedFiles << " loaded, " << charts
            << " charts, " << notes << " notes\n";
}

// Every .osu file fails with one of the four osu!mania messages or gives exactly one chart.
TEST(RealCharts, OsuManiaFilesLoadOrFailWithTheirMessage) {
  if (!fs::is_directory(CLANKROW_SHARED_CHARTS)) GTEST_SKIP() << "no shared chart collection here";
  const std::set<std::string> messages{"No .osu file found.", "osu!mania file is empty or could not be read.",
                                       "Only 4K osu!mania maps are supported right now.",
                                       "No playable osu!mania notes found."};
  size_t loadedFiles = 0;
  size_t notes = 0;
  std::vector<fs::path> files = ChartFiles({".osu"});
  ASSERT_FALSE(files.empty());
  for (const fs::path& file : files) {
    SCOPED_TRACE(file.string());
    std::string error;
    std::vector<ImportedChart> loaded = LoadOsuManiaCharts(file, &error);
    if (loaded.empty()) {
      EXPECT_EQ(messages.count(error), 1u) << error;
      continue;
    }
    EXPECT_EQ(error, "");
    ASSERT_EQ(loaded.size(), 1u);
    CheckChart(loaded[0]);
    EXPECT_EQ(loaded[0].format, "osu!mania");
    EXPECT_EQ(loaded[0].sourcePath, file);
    ++loadedFiles;
    notes += loaded[0].notes.size();
  }
  // At least one osu! file must load.
  EXPECT_GT(loadedFiles, 0u);
  std::cout << "[ charts   ] " << files.size() << " osu! files, " << loadedFiles << " loaded, " << notes << " notes\n";
}

}  // namespace
}  // namespace clankrow
