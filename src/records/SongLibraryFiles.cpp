/*
 * Path helpers, the loading of one chart file's charts by its extension, the chart fingerprint,
 * the building of library records from imported charts, library ordering, maps.tsv row writing and
 * the import status line's wording. A record's id is the FNV-1a 64 hash of its chart's metadata
 * and notes, written in hex. Sorting orders indices with the stepwise stable sort and then moves
 * each record into place once, so records are never copied while being compared. The message
 * helpers each add one piece to the same status line: counts first, then notes about paths,
 * lead-ins and saving.
 */
#include "records/SongLibraryFiles.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <numeric>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "charts/ChartSnapshot.h"
#include "charts/OsuManiaImporter.h"
#include "charts/PathText.h"
#include "charts/StepmaniaImporter.h"
#include "charts/TextParse.h"
#include "records/RecordTable.h"
#include "records/SafeFile.h"
#include "records/StepSort.h"

// Sections:
//   Paths and chart files
//   Chart fingerprint and records
//   maps.tsv rows

namespace clankrow {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------------------------
// Paths and chart files

namespace {

// Absolute with no empty, "." or ".." component: what AbsolutePath would give back unchanged. The
// importers deliver such paths for every chart of a folder import, and this check is much cheaper
// than normalising.
bool IsAbsoluteAndNormal(std::string_view text) {
  // An empty component is allowed only at the very end: "/a/b/" and "/" pass, while "//a" fails
  // because its empty part ends at index 1, not at the text's end. The loop runs while start <=
  // size so that a final empty component is still checked.
  if (text.empty() || text[0] != '/') return false;
  size_t start = 1;
  while (start <= text.size()) {
    size_t end = text.find('/', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view part = text.substr(start, end - start);
    if (part == "." || part == ".." || (part.empty() && end != text.size())) return false;
    start = end + 1;
  }
  return true;
}

}  // namespace

fs::path AbsolutePath(const fs::path& path) {
  // An empty path stays empty rather than becoming the current folder.
  if (path.empty() || IsAbsoluteAndNormal(path.native())) return path;
  std::error_code ec;
  fs::path absolute = fs::absolute(path, ec);
  // When the current folder cannot be resolved, the path is returned as given, possibly still
  // relative.
  if (ec) return path;
  return absolute.lexically_normal();
}

bool IsSupportedFile(const fs::path& path) {
  const std::string extension = LowerExtension(path);
  // The extension is compared against lowercase spellings only.
  return extension == ".sm" || extension == ".ssc" || extension == ".osu" || extension == ".kwc";
}

// The comparison is lexical and component by component, with no disk access. "/n/a.kwc" is inside
// "/n" or "/n/", but "/n" and "/n/" are not inside "/n", and "/net/x" is not inside "/n", because
// whole components are compared.
bool IsInside(const fs::path& path, const fs::path& folder) {
  auto p = path.begin();
  for (auto f = folder.begin(); f != folder.end(); ++f) {
    if (f->empty()) continue;  // the empty last element of a folder written with a trailing '/'
    if (p == path.end() || *p != *f) return false;
    ++p;
  }
  // At least one non-empty component must remain after the folder, so a folder never counts as
  // inside itself.
  return p != path.end() && !p->empty();
}

std::vector<ImportedChart> LoadChartsForFile(const fs::path& path, std::string* error, bool* leadInHeld) {
  if (leadInHeld != nullptr) *leadInHeld = false;
  const std::string extension = LowerExtension(path);
  if (extension == ".sm" || extension == ".ssc") return LoadStepmaniaCharts(path, error);
  if (extension == ".osu") return LoadOsuManiaCharts(path, error, leadInHeld);
  // An unsupported extension gives no charts and leaves `error` untouched.
  if (extension != ".kwc") return {};
  std::optional<std::string> text = ReadWholeFile(path);
  if (!text) {
    if (error) *error = "Could not open transferred chart snapshot.";
    return {};
  }
  std::optional<ImportedChart> chart = DeserializeChartSnapshot(*text, error);
  if (!chart) return {};
  // The record points at the snapshot file itself, whatever source path the snapshot carried.
  chart->sourcePath = AbsolutePath(path);
  chart->format = kTransferFormat;
  // A snapshot an earlier version stored (or one made by hand) may hold any finite lead-in; its notes
  // keep their times.
  if (!LeadInInRange(chart->audioLeadIn)) {
    chart->audioLeadIn = LeadInHeldToRange(chart->audioLeadIn);
    if (leadInHeld != nullptr) *leadInHeld = true;
  }
  std::vector<ImportedChart> charts;
  charts.push_back(std::move(*chart));
  return charts;
}

// ---------------------------------------------------------------------------------------------
// Chart fingerprint and records

// Hashed piece by piece: no text of the whole chart is built.
std::string ChartFingerprint(const ImportedChart& chart) {
  // The fields are fed in order, joined by '|', and then each note as
  // "id:lane:kind:beat:time:endBeat:endTime|". Note order therefore changes the id. The buffer
  // fits one note: three integers of at most 20 characters, four reals of at most 32 and seven
  // separators.
  uint64_t hash = kFnv1a64Offset;
  char buffer[256];
  auto putInt = [](char* at, char* end, int64_t value) { return std::to_chars(at, end, value).ptr; };
  auto putReal = [](char* at, double value) {
    std::array<char, 32> text;
    std::string_view formatted = FormatGeneralReal(value, text);
    std::copy(formatted.begin(), formatted.end(), at);
    return at + formatted.size();
  };

  hash = Fnv1a64Update(hash, chart.title);
  hash = Fnv1a64Update(hash, "|");
  hash = Fnv1a64Update(hash, chart.artist);
  hash = Fnv1a64Update(hash, "|");
  hash = Fnv1a64Update(hash, chart.difficulty);
  hash = Fnv1a64Update(hash, "|");
  // The meter's piece carries its own trailing '|' in the same buffer.
  char* end = putInt(buffer, buffer + sizeof buffer, chart.meter);
  *end++ = '|';
  hash = Fnv1a64Update(hash, std::string_view(buffer, static_cast<size_t>(end - buffer)));

  for (const Note& note : chart.notes) {
    char* at = buffer;
    at = putInt(at, buffer + sizeof buffer, note.id);
    *at++ = ':';
    at = putInt(at, buffer + sizeof buffer, static_cast<int64_t>(note.lane));
    *at++ = ':';
    at = putInt(at, buffer + sizeof buffer, static_cast<int64_t>(note.kind));
    *at++ = ':';
    at = putReal(at, note.beat);
    *at++ = ':';
    at = putReal(at, note.time);
    *at++ = ':';
    at = putReal(at, note.endBeat);
    *at++ = ':';
    at = putReal(at, note.endTime);
    *at++ = '|';
    hash = Fnv1a64Update(hash, std::string_view(buffer, static_cast<size_t>(at - buffer)));
  }
  return HexNoLeadingZeros(hash);
}

SongRecord MakeSongRecord(const ImportedChart& chart) {
  SongRecord record;
  record.id = ChartFingerprint(chart);
  record.title = chart.title;
  record.artist = chart.artist;
  record.difficulty = chart.difficulty.empty() ? "Chart" : chart.difficulty;
  record.meter = chart.meter;
  record.format = chart.format;
  record.source = AbsolutePath(chart.sourcePath);
  record.music = AbsolutePath(chart.musicPath);
  record.banner = AbsolutePath(chart.bannerPath);
  record.background = AbsolutePath(chart.backgroundPath);
  record.previewStart = chart.previewStart;
  record.previewLength = chart.previewLength;
  record.chartIndex = chart.chartIndex;
  record.minBpm = chart.minBpm;
  record.maxBpm = chart.maxBpm;
  return record;
}

// Artist is not compared, so records equal in title, meter and difficulty tie, and the stable sort
// keeps their earlier order. Titles compare byte by byte.
bool LibraryOrderLess(const SongRecord& a, const SongRecord& b) {
  if (int order = a.title.compare(b.title); order != 0) return order < 0;
  if (a.meter != b.meter) return a.meter < b.meter;
  return a.difficulty < b.difficulty;
}

void SortLibrary(std::vector<SongRecord>& songs) {
  std::vector<uint32_t> positions(songs.size());
  std::iota(positions.begin(), positions.end(), 0u);
  StableSortInSteps<uint32_t> sort(std::move(positions));
  // A budget of SIZE_MAX finishes the stepwise sort in one call.
  sort.Step([&songs](uint32_t a, uint32_t b) { return LibraryOrderLess(songs[a], songs[b]); }, SIZE_MAX);
  ApplyOrder(songs, sort.items());
}

// order[place] is the index of the record that belongs at `place`, and `order` must be a
// permutation of songs' indices. For order {2,0,1}, the old record 0 waits aside, place 0 takes
// old 2, place 2 takes old 1, and place 1 takes the waiting record.
void ApplyOrder(std::vector<SongRecord>& songs, const std::vector<uint32_t>& order) {
  // Cycle by cycle: the first entry of a cycle waits aside while each place takes the entry it
  // wants, so every record moves once.
  std::vector<uint8_t> done(order.size(), 0);
  for (size_t start = 0; start < order.size(); ++start) {
    // Places already filled by an earlier cycle, and records already in place, are passed over.
    if (done[start] != 0 || order[start] == start) continue;
    SongRecord waiting = std::move(songs[start]);
    size_t place = start;
    while (order[place] != start) {
      songs[place] = std::move(songs[order[place]]);
      done[place] = 1;
      place = order[place];
    }
    songs[place] = std::move(waiting);
    done[place] = 1;
  }
}

// ---------------------------------------------------------------------------------------------
// maps.tsv rows

void WriteSongRow(std::string& out, const SongRecord& song) {
  // The columns are written in SongRecord's order, which is also the order a row is read back in.
  RowWriter(out)
      .Text(song.id)
      .Text(song.title)
      .Text(song.artist)
      .Text(song.difficulty)
      .Int(song.meter)
      .Text(song.format)
      .Path(song.source)
      .Path(song.music)
      .Path(song.banner)
      .Path(song.background)
      .Real(song.previewStart)
      .Real(song.previewLength)
      .Int(song.chartIndex)
      .Real(song.minBpm)
      .Real(song.maxBpm)
      .EndRow();
}

void NoteImportCounts(ImportResult& result) {
  // A message already set, such as the list's note for a path that was neither a chart file nor a
  // folder, stands instead of the counts.
  if (!result.message.empty()) return;
  result.message =
      fmt::format("Imported {} new, updated {}, skipped {}.", result.added, result.updated, result.skipped);
}

void NoteLeadInsHeld(std::string& message, int32_t held) {
  if (held <= 0) return;
  if (!message.empty()) message += ' ';
  message += fmt::format("{} {} a lead-in outside {}..{} s: held to it.", held, held == 1 ? "chart had" : "charts had",
                         kAudioLeadInRange.low, kAudioLeadInRange.high);
}

ImportResult ScanImportResult(ChartScan& scan, int32_t added, int32_t updated) {
  ImportResult result;
  result.added = added;
  result.updated = updated;
  result.skipped = scan.skipped;
  // The scan's message is moved out, leaving the scan without one.
  result.message = std::move(scan.message);
  NoteImportCounts(result);
  // A single-path scan's own message already covers its path, so this note is only for scans of
  // several paths.
  if (scan.paths > 1 && scan.notChartPaths > 0) {
    result.message += scan.notChartPaths == 1
                          ? std::string(" 1 path was not a chart file or folder.")
                          : fmt::format(" {} paths were not chart files or folders.", scan.notChartPaths);
  }
  NoteLeadInsHeld(result.message, scan.leadInsHeld);
  return result;
}

void NoteLibraryNotSaved(std::string& message, std::string_view error) {
  // The saving error follows the counts and notes, separated by a space.
  if (!message.empty()) message += ' ';
  message += "The library could not be saved: ";
  message += error;
}

}  // namespace clankrow
