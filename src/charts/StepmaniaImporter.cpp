// The loader: chooses the chart file, reads it and runs the tag, timing and note stages
// (StepmaniaTags, StepmaniaTiming) for every candidate. Music and images are only named, never opened.
#include "charts/StepmaniaImporter.h"

#include "charts/FileBytes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "charts/StepmaniaTags.h"
#include "charts/StepmaniaTiming.h"
#include "charts/TextParse.h"

namespace clankrow {

namespace {

namespace fs = std::filesystem;

constexpr double kStepmaniaLeadIn = 2.0;  // seconds of match clock before the music starts
constexpr const char* kNoChartFile = "No .sm or .ssc chart file found.";
constexpr const char* kEmptyFile = "Chart file is empty or could not be read.";
constexpr const char* kNoPlayableChart = "No playable dance-single four-lane chart found.";

void Fail(std::string* error, const char* message) {
  if (error != nullptr) *error = message;
}

// The file itself, or in a folder the first .ssc listed, else the first .sm listed (any case).
std::optional<fs::path> ChooseChartFile(const fs::path& path) {
  std::error_code ec;
  fs::file_status status = fs::status(path, ec);
  if (fs::is_regular_file(status)) return path;
  if (!fs::is_directory(status)) return std::nullopt;
  fs::directory_iterator it(path, ec);
  if (ec) return std::nullopt;
  std::optional<fs::path> firstSm;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code entryEc;
    if (!it->is_regular_file(entryEc)) continue;  // follows symbolic links
    std::string extension = ToLower(it->path().extension().string());
    if (extension == ".ssc") return it->path();
    if (extension == ".sm" && !firstSm) firstSm = it->path();
  }
  return firstSm;
}

}  // namespace

std::vector<ImportedChart> LoadStepmaniaCharts(const std::filesystem::path& path, std::string* error) {
  using namespace stepmania;
  std::optional<fs::path> chartFile = ChooseChartFile(path);
  if (!chartFile) {
    Fail(error, kNoChartFile);
    return {};
  }
  // One spare byte: preparing the text may append a final line feed.
  std::string bytes = ReadFileBytes(*chartFile, nullptr, 1).value_or(std::string());
  if (bytes.empty()) {
    Fail(error, kEmptyFile);
    return {};
  }

  // Tags and candidates point into `text`, which lives to the end of the load.
  const std::string text = PrepareChartText(std::move(bytes));
  const std::vector<RawTag> tags = ParseTags(text);
  const TagTable fileTags = BuildTagTable(tags);
  const std::vector<ChartCandidate> candidates = PickCandidates(tags, *chartFile);

  // What every chart of the file shares, worked out once.
  auto titleTag = fileTags.find("TITLE");
  auto artistTag = fileTags.find("ARTIST");
  const std::string title = titleTag != fileTags.end() ? titleTag->second : chartFile->stem().string();
  const std::string artist = artistTag != fileTags.end() ? artistTag->second : std::string();
  const fs::path musicPath = ResolveTaggedAssetPath(*chartFile, fileTags, "MUSIC");
  const fs::path bannerPath = ResolveTaggedAssetPath(*chartFile, fileTags, "BANNER");
  const fs::path backgroundPath = ResolveTaggedAssetPath(*chartFile, fileTags, "BACKGROUND");
  const double previewStart = std::max(0.0, GlobalDoubleOr(fileTags, "SAMPLESTART"));
  const double previewLength = std::max(0.0, GlobalDoubleOr(fileTags, "SAMPLELENGTH"));
  // The header's timing lists are parsed once; a block re-parses only its own timing tags.
  const FileTiming fileTiming(fileTags);

  std::vector<ImportedChart> charts;
  charts.reserve(candidates.size());
  for (size_t index = 0; index < candidates.size(); ++index) {
    const ChartCandidate& candidate = candidates[index];
    if (!IsPlayableCandidate(candidate)) continue;
    TimingModel ownLists;
    const FileTiming::Chart timing = fileTiming.For(candidate, ownLists);

    ImportedChart chart;
    chart.title = title;
    chart.artist = artist;
    chart.stepType = candidate.stepType;
    chart.difficulty = candidate.difficulty;
    chart.meter = candidate.meter;
    chart.audioLeadIn = kStepmaniaLeadIn;
    chart.minBpm = timing.tempo.minBpm;
    chart.maxBpm = timing.tempo.maxBpm;
    chart.sourcePath = *chartFile;
    chart.musicPath = musicPath;
    chart.bannerPath = bannerPath;
    chart.backgroundPath = backgroundPath;
    chart.previewStart = previewStart;
    chart.previewLength = previewLength;
    chart.chartIndex = static_cast<int32_t>(index);
    chart.format = "StepMania";
    chart.notes =
        ParseNotes(candidate, timing.timing, kStepmaniaLeadIn, &chart.firstNoteTime, &chart.lastNoteTime);
    if (chart.notes.empty()) continue;  // its chartIndex stays used
    charts.push_back(std::move(chart));
  }
  if (charts.empty()) Fail(error, kNoPlayableChart);
  return charts;
}

std::optional<ImportedChart> LoadStepmaniaChart(const std::filesystem::path& path, std::string* error) {
  std::vector<ImportedChart> charts = LoadStepmaniaCharts(path, error);
  if (charts.empty()) return std::nullopt;
  return std::move(charts.front());
}

}  // namespace clankrow
