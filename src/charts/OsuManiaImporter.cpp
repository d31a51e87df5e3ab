// Reads one 4-key osu!mania .osu beatmap into a chart for the song library. Only the .osu file
// itself is read; the music and background it names become paths and are never opened.
//
// Sample of the parts that matter:
//   [General]          AudioFilename: audio.mp3 / AudioLeadIn: 0 / PreviewTime: 45000 / Mode: 3
//   [Difficulty]       CircleSize:4 / OverallDifficulty:8
//   [Events]           0,0,"bg.jpg",0,0
//   [TimingPoints]     time ms, beat length ms, meter, set, index, volume, uninherited, effects
//                      500,250,4,2,0,100,1,0
//   [HitObjects]       x,y,start ms,type,hitsound[,end ms:samples for holds]
//                      64,192,1000,1,0,0:0:0:0:
//                      192,192,1000,128,0,1500:0:0:0:0:
#include "charts/OsuManiaImporter.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <string_view>

#include "charts/FileBytes.h"
#include "charts/LineFields.h"
#include "charts/TextParse.h"

namespace clankrow {

namespace {

namespace fs = std::filesystem;

constexpr double kBaseLeadIn = 2.0;      // seconds before the music's time 0
constexpr double kFallbackBpm = 120.0;   // tempo of a map without timing points
constexpr double kPreviewLength = 12.0;  // seconds
constexpr int32_t kOsuManiaMode = 3;
constexpr int64_t kPlayfieldWidth = 512;  // osu! pixels across all columns
constexpr int32_t kCircleFlag = 1;        // hit-object type bit 0
constexpr int32_t kHoldFlag = 128;        // hit-object type bit 7

struct OsuTimingPoint {
  double time = 0.0;        // milliseconds of the music
  double beatLength = 0.0;  // milliseconds per beat, > 0
  double beatsBefore = 0.0;  // beats from the first timing point to this one (SetBeatsBefore)
};

using KeyTable = std::map<std::string, std::string>;

int32_t ParseIntOr(std::string_view text, int32_t fallback) { return IntOr(text, fallback); }
double ParseDoubleOr(std::string_view text) { return DoubleOr(text, 0.0); }
std::vector<std::string> Split(std::string_view text, char delimiter) {
  return SplitOn(text, delimiter);
}

// Rounds halves away from zero into the 32-bit range (a huge value clamps instead of overflowing).
int32_t RoundToInt(double value) {
  const double rounded = std::round(value);
  if (rounded <= static_cast<double>(std::numeric_limits<int32_t>::min())) {
    return std::numeric_limits<int32_t>::min();
  }
  if (rounded >= static_cast<double>(std::numeric_limits<int32_t>::max())) {
    return std::numeric_limits<int32_t>::max();
  }
  return static_cast<int32_t>(rounded);
}

// Fills beatsBefore of points sorted by time. Summed once here rather than per hit object, so a
// map with many timing points and many notes costs no more than their sum (not their product).
void SetBeatsBefore(std::vector<OsuTimingPoint>& points) {
  double beats = 0.0;
  for (size_t j = 0; j < points.size(); ++j) {
    if (j > 0) beats += (points[j].time - points[j - 1].time) / points[j - 1].beatLength;
    points[j].beatsBefore = beats;
  }
}

// Beats from the first timing point to `ms`; points sorted by time with beatsBefore set, every
// beat length > 0.
double BeatAtTimeMs(const std::vector<OsuTimingPoint>& points, double ms) {
  if (points.empty()) return ms / 500.0;
  if (ms < points.front().time) return (ms - points.front().time) / points.front().beatLength;
  // The last point at or before `ms` (the first one is, see above).
  const auto after = std::upper_bound(points.begin(), points.end(), ms,
                                      [](double at, const OsuTimingPoint& point) { return at < point.time; });
  const OsuTimingPoint& point = *(after - 1);
  return point.beatsBefore + (ms - point.time) / point.beatLength;
}

// The file name an Events line names: the first quoted text, else the third field of an unquoted
// background event ("0,0,bg.jpg"); empty otherwise.
std::string ExtractOsuEventAsset(std::string_view line) {
  const size_t open = line.find('"');
  if (open != std::string_view::npos) {
    const size_t close = line.find('"', open + 1);
    if (close != std::string_view::npos && close > open + 1) {
      return std::string(line.substr(open + 1, close - open - 1));
    }
  }
  std::vector<std::string> pieces = Split(line, ',');
  if (pieces.size() >= 3 && Trim(pieces[0]) == "0") return Trim(pieces[2]);
  return {};
}

const std::string* Find(const KeyTable& table, const std::string& key) {
  auto it = table.find(key);
  return it == table.end() ? nullptr : &it->second;
}

// A rooted name is kept; any other is taken relative to the beatmap's folder.
fs::path ResolveAssetName(const std::string& name, const fs::path& sourcePath) {
  const std::string trimmed = Trim(name);
  if (trimmed.empty()) return {};
  fs::path asset(trimmed);
  if (asset.has_root_directory()) return asset;
  return sourcePath.parent_path() / asset;
}

bool ReadTimingPoint(std::string_view line, OsuTimingPoint& point) {
  std::array<std::string_view, 7> pieces;
  const size_t count = SplitFields(line, ',', pieces);
  if (count < 2) return false;
  point.time = ParseDoubleOr(TrimView(pieces[0]));
  point.beatLength = ParseDoubleOr(TrimView(pieces[1]));
  if (count >= 7 && ParseIntOr(TrimView(pieces[6]), 1) != 1) return false;
  // Inherited points have negative beat lengths. A beat length so small that the tempo overflows
  // to infinity is refused too, so tempos and beats stay finite.
  return point.beatLength > 0.0 && std::isfinite(60000.0 / point.beatLength);
}

// One hit-object line as a note, or false for short lines and for sliders, spinners and others.
bool ReadHitObject(std::string_view line, const std::vector<OsuTimingPoint>& points,
                   double audioLeadIn, Note& note) {
  std::array<std::string_view, 6> pieces;
  const size_t count = SplitFields(line, ',', pieces);
  if (count < 5) return false;
  const int32_t x = ParseIntOr(TrimView(pieces[0]), 0);
  const int32_t start = ParseIntOr(TrimView(pieces[2]), 0);
  const int32_t type = ParseIntOr(TrimView(pieces[3]), 0);
  if ((type & (kCircleFlag | kHoldFlag)) == 0) return false;

  // x * 4 in 64 bits so that a huge x cannot overflow; any negative x clamps to lane 0 whether
  // the division rounds down or toward zero.
  note = Note{};
  note.lane = ClampDirection(static_cast<int64_t>(x) * 4 / kPlayfieldWidth);
  note.kind = NoteKind::Dance;
  note.beat = BeatAtTimeMs(points, start);
  note.time = start / 1000.0 + audioLeadIn;

  if ((type & kHoldFlag) != 0 && count >= 6) {
    std::array<std::string_view, 1> parts;
    if (SplitFields(pieces[5], ':', parts) > 0) {
      const int32_t end = ParseIntOr(TrimView(parts[0]), start);
      if (end > start) {
        note.endBeat = BeatAtTimeMs(points, end);
        note.endTime = end / 1000.0 + audioLeadIn;
      }
    }
  }
  return true;
}

bool Fail(std::string* error, const char* message) {
  if (error) *error = message;
  return false;
}

bool LoadOne(const fs::path& path, ImportedChart& chart, std::string* error, bool* leadInHeld) {
  if (leadInHeld != nullptr) *leadInHeld = false;
  std::error_code ec;
  if (!fs::is_regular_file(path, ec) || ToLower(path.extension().native()) != ".osu") {
    return Fail(error, "No .osu file found.");
  }
  const std::string text = ReadFileBytes(path).value_or(std::string());
  if (text.empty()) return Fail(error, "osu!mania file is empty or could not be read.");

  KeyTable general;
  KeyTable metadata;
  KeyTable difficulty;
  std::string backgroundName;
  std::vector<OsuTimingPoint> points;
  std::vector<std::string_view> hitObjects;  // views into `text`
  std::string section;

  std::string_view rest(text);
  while (!rest.empty()) {
    const size_t end = rest.find('\n');
    const std::string_view line = TrimView(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (line.empty() || line.substr(0, 2) == "//") continue;
    if (line.size() >= 3 && line.front() == '[' && line.back() == ']') {
      section = line.substr(1, line.size() - 2);
      continue;
    }
    KeyTable* table = section == "General"      ? &general
                      : section == "Metadata"   ? &metadata
                      : section == "Difficulty" ? &difficulty
                                                : nullptr;
    if (table) {
      const size_t colon = line.find(':');
      if (colon != std::string::npos) {
        (*table)[Trim(line.substr(0, colon))] = Trim(line.substr(colon + 1));
      }
    } else if (section == "TimingPoints") {
      OsuTimingPoint point;
      if (ReadTimingPoint(line, point)) points.push_back(point);
    } else if (section == "HitObjects") {
      hitObjects.push_back(line);
    } else if (section == "Events" && backgroundName.empty()) {
      backgroundName = ExtractOsuEventAsset(line);
    }
  }
  std::stable_sort(
      points.begin(), points.end(),
      [](const OsuTimingPoint& a, const OsuTimingPoint& b) { return a.time < b.time; });
  SetBeatsBefore(points);

  const std::string* mode = Find(general, "Mode");
  const std::string* circleSize = Find(difficulty, "CircleSize");
  if (ParseIntOr(mode ? *mode : std::string(), 0) != kOsuManiaMode || !circleSize ||
      std::round(ParseDoubleOr(*circleSize)) != 4.0) {
    return Fail(error, "Only 4K osu!mania maps are supported right now.");
  }

  chart.minBpm = kFallbackBpm;
  chart.maxBpm = kFallbackBpm;
  for (size_t i = 0; i < points.size(); ++i) {
    const double bpm = 60000.0 / points[i].beatLength;
    chart.minBpm = i == 0 ? bpm : std::min(chart.minBpm, bpm);
    chart.maxBpm = i == 0 ? bpm : std::max(chart.maxBpm, bpm);
  }

  // Held before the notes are placed, so that they keep their distance to the music's start.
  const std::string* leadIn = Find(general, "AudioLeadIn");
  const double fileLeadIn = (leadIn ? ParseIntOr(*leadIn, 0) : 0) / 1000.0 + kBaseLeadIn;
  chart.audioLeadIn = LeadInHeldToRange(fileLeadIn);
  if (leadInHeld != nullptr) *leadInHeld = chart.audioLeadIn != fileLeadIn;

  chart.notes.reserve(hitObjects.size());
  for (std::string_view line : hitObjects) {
    Note note;
    if (ReadHitObject(line, points, chart.audioLeadIn, note)) chart.notes.push_back(note);
  }
  if (chart.notes.empty()) return Fail(error, "No playable osu!mania notes found.");
  FinishChartNotes(chart);

  const std::string* title = Find(metadata, "Title");
  chart.title = title && !title->empty() ? *title : path.stem().native();
  if (const std::string* artist = Find(metadata, "Artist")) chart.artist = *artist;
  chart.stepType = "mania-single";
  const std::string* version = Find(metadata, "Version");
  chart.difficulty = version ? *version : "4K";
  const std::string* overall = Find(difficulty, "OverallDifficulty");
  chart.meter = overall ? RoundToInt(ParseDoubleOr(*overall)) : 0;
  chart.sourcePath = path;
  if (const std::string* audio = Find(general, "AudioFilename")) {
    chart.musicPath = ResolveAssetName(*audio, path);
  }
  chart.backgroundPath = ResolveAssetName(backgroundName, path);
  chart.bannerPath = chart.backgroundPath;
  const std::string* preview = Find(general, "PreviewTime");
  const int32_t previewMs = preview ? ParseIntOr(*preview, 0) : 0;
  chart.previewStart = previewMs > 0 ? previewMs / 1000.0 : 0.0;
  chart.previewLength = kPreviewLength;
  chart.chartIndex = 0;
  chart.format = "osu!mania";
  return true;
}

}  // namespace

std::vector<ImportedChart> LoadOsuManiaCharts(const fs::path& path, std::string* error, bool* leadInHeld) {
  ImportedChart chart;
  if (!LoadOne(path, chart, error, leadInHeld)) return {};
  std::vector<ImportedChart> charts;
  charts.push_back(std::move(chart));
  return charts;
}

std::optional<ImportedChart> LoadOsuManiaChart(const fs::path& path, std::string* error) {
  std::vector<ImportedChart> charts = LoadOsuManiaCharts(path, error);
  if (charts.empty()) return std::nullopt;
  return std::move(charts.front());
}

}  // namespace clankrow
