#include "records/SongDatabase.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <set>
#include <system_error>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "charts/ChartSnapshot.h"
#include "charts/OsuManiaImporter.h"
#include "charts/PathText.h"
#include "charts/StepmaniaImporter.h"
#include "charts/TextParse.h"
#include "records/RecordTable.h"
#include "records/SafeFile.h"

// Sections:
//   Paths and chart files
//   Chart fingerprint
//   Library table (maps.tsv)
//   Import
//   Scores (scores.tsv)
//   Transferred charts (network_maps)

namespace clankrow {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kMapsHeader =
    "id\ttitle\tartist\tdifficulty\tmeter\tformat\tsource\tmusic\tbanner\tbackground\tpreviewStart\t"
    "previewLength\tchartIndex\tminBpm\tmaxBpm\n";
constexpr std::string_view kScoresHeader = "chartId\tmode\tscore\tmaxCombo\thealth\ttimestamp\n";
constexpr std::string_view kTransferFormat = "Clankrow Transfer";
constexpr std::string_view kNetworkMapsFolder = "network_maps";
// Stored asset names keep at most this many bytes after "{index}-", well below the 255-byte limit
// of file names; a longer name keeps its extension (up to kMaxKeptExtensionBytes) and loses the
// end of its stem.
constexpr size_t kMaxStoredAssetNameBytes = 120;
constexpr size_t kMaxKeptExtensionBytes = 16;

// ---------------------------------------------------------------------------------------------
// Paths and chart files

// Absolute with no empty, "." or ".." component: what AbsolutePath would give back unchanged. The
// importers deliver such paths for every chart of a folder import, and this check is much cheaper
// than normalising.
bool IsAbsoluteAndNormal(std::string_view text) {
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

// Absolute against the working directory, then lexically normal; empty stays empty; unchanged when
// the working directory cannot be read.
fs::path AbsolutePath(const fs::path& path) {
  if (path.empty() || IsAbsoluteAndNormal(path.native())) return path;
  std::error_code ec;
  fs::path absolute = fs::absolute(path, ec);
  if (ec) return path;
  return absolute.lexically_normal();
}

bool IsSupportedFile(const fs::path& path) {
  const std::string extension = LowerExtension(path);
  return extension == ".sm" || extension == ".ssc" || extension == ".osu" || extension == ".kwc";
}

// Whether `path` lies below `folder`; both absolute and lexically normal.
bool IsInside(const fs::path& path, const fs::path& folder) {
  auto p = path.begin();
  for (auto f = folder.begin(); f != folder.end(); ++f) {
    if (f->empty()) continue;  // the empty last element of a folder written with a trailing '/'
    if (p == path.end() || *p != *f) return false;
    ++p;
  }
  return p != path.end() && !p->empty();
}

// Every chart of one file, by the reader its extension names.
std::vector<ImportedChart> LoadChartsForFile(const fs::path& path, std::string* error) {
  const std::string extension = LowerExtension(path);
  if (extension == ".sm" || extension == ".ssc") return LoadStepmaniaCharts(path, error);
  if (extension == ".osu") return LoadOsuManiaCharts(path, error);
  if (extension != ".kwc") return {};
  std::optional<std::string> text = ReadWholeFile(path);
  if (!text) {
    if (error) *error = "Could not open transferred chart snapshot.";
    return {};
  }
  std::optional<ImportedChart> chart = DeserializeChartSnapshot(*text, error);
  if (!chart) return {};
  chart->sourcePath = AbsolutePath(path);
  chart->format = kTransferFormat;
  std::vector<ImportedChart> charts;
  charts.push_back(std::move(*chart));
  return charts;
}

// ---------------------------------------------------------------------------------------------
// Chart fingerprint

// FNV-1a over "title|artist|difficulty|meter|" and, per note, "id:lane:kind:beat:time:endBeat:endTime|",
// numbers as "%d" and "%.6g". Hashed piece by piece: no text of the whole chart is built.
std::string ChartFingerprint(const ImportedChart& chart) {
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

// Title, then meter, then difficulty, byte by byte; ties keep their order.
void SortLibrary(std::vector<SongRecord>& songs) {
  std::stable_sort(songs.begin(), songs.end(), [](const SongRecord& a, const SongRecord& b) {
    if (int order = a.title.compare(b.title); order != 0) return order < 0;
    if (a.meter != b.meter) return a.meter < b.meter;
    return a.difficulty < b.difficulty;
  });
}

// The position of the first record of each id, so that an import of thousands of charts does not
// scan the whole library per chart. Same answers as the linear scan of UpsertChart.
class SongIndex {
public:
  explicit SongIndex(const std::vector<SongRecord>& songs) {
    positions_.reserve(songs.size() * 2);
    for (size_t i = 0; i < songs.size(); ++i) positions_.try_emplace(songs[i].id, i);
  }

  // Replaces the first record of the id in place, or appends; counts the outcome.
  void Upsert(std::vector<SongRecord>& songs, SongRecord record, int32_t& added, int32_t& updated) {
    auto [at, inserted] = positions_.try_emplace(record.id, songs.size());
    if (inserted) {
      songs.push_back(std::move(record));
      ++added;
    } else {
      songs[at->second] = std::move(record);
      ++updated;
    }
  }

  const SongRecord* Find(const std::vector<SongRecord>& songs, const std::string& id) const {
    auto at = positions_.find(id);
    return at == positions_.end() ? nullptr : &songs[at->second];
  }

private:
  std::unordered_map<std::string, size_t> positions_;
};

// ---------------------------------------------------------------------------------------------
// Library table (maps.tsv)

void WriteSongRow(std::string& out, const SongRecord& song) {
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

// Fifteen columns; false when any field is missing or unreadable.
bool ReadSongRow(std::string_view line, SongRecord& song) {
  RowReader row(line);
  row.Text(song.id);
  row.Text(song.title);
  row.Text(song.artist);
  row.Text(song.difficulty);
  row.Int(song.meter);
  row.Text(song.format);
  row.Path(song.source);
  row.Path(song.music);
  row.Path(song.banner);
  row.Path(song.background);
  row.Real(song.previewStart);
  row.Real(song.previewLength);
  row.Int(song.chartIndex);
  row.Real(song.minBpm);
  row.Real(song.maxBpm);
  return !row.failed();
}

// The older eleven-column layout: no banner, background or preview columns.
void ReadOldSongRow(std::string_view line, SongRecord& song) {
  RowReader row(line);
  row.Text(song.id);
  row.Text(song.title);
  row.Text(song.artist);
  row.Text(song.difficulty);
  row.Int(song.meter);
  row.Text(song.format);
  row.Path(song.source);
  row.Path(song.music);
  row.Int(song.chartIndex);
  row.Real(song.minBpm);
  row.Real(song.maxBpm);
}

// A table that was there but could not be read is the player's old library or scores: a save must
// not replace it with the empty list it loaded as. Before the first write it is renamed aside;
// false (write nothing) while it is still in the way.
bool SetUnreadableTableAside(const fs::path& path, fs::path& unreadable) {
  if (unreadable.empty()) return true;
  if (unreadable != path) {  // the store was pointed at another file since it loaded
    unreadable.clear();
    return true;
  }
  if (!SetFileAside(path)) return false;
  unreadable.clear();
  return true;
}

// Reads a table file; on failure notes whether a file was left unread and appends the status text.
std::optional<std::string> ReadTable(const fs::path& path, std::string_view startsEmpty, fs::path& unreadable,
                                     std::string& message) {
  int errorNumber = 0;
  std::optional<std::string> text = ReadWholeFile(path, &errorNumber);
  unreadable.clear();
  if (!text && IsUnreadableFileError(errorNumber)) {
    unreadable = path;
    const std::string name = path.filename().native();
    if (!message.empty()) message += ' ';
    message += fmt::format("Could not read {} ({}). {}; the old file will be kept as {}.unreadable.", name,
                           std::generic_category().message(errorNumber), startsEmpty, name);
  }
  return text;
}

// ---------------------------------------------------------------------------------------------
// Import

// Imports every chart of one file; a file that gives no chart counts one skipped.
void ImportChartFile(std::vector<SongRecord>& songs, SongIndex& index, const fs::path& file, ImportResult& result) {
  std::vector<ImportedChart> charts = LoadChartsForFile(file, nullptr);
  if (charts.empty()) {
    ++result.skipped;
    return;
  }
  for (const ImportedChart& chart : charts) index.Upsert(songs, MakeSongRecord(chart), result.added, result.updated);
}

// Depth first through the folder, in the order the file system lists entries. Links to folders are
// not followed (so no link loop can trap the walk); an entry whose type cannot be read (a dangling
// link, a link loop) and a folder that cannot be opened are passed over, and the walk goes on.
void ImportFolder(std::vector<SongRecord>& songs, SongIndex& index, const fs::path& folder, ImportResult& result) {
  constexpr auto kOptions = fs::directory_options::skip_permission_denied;
  std::vector<fs::directory_iterator> pending;
  std::error_code ec;
  pending.emplace_back(folder, kOptions, ec);
  if (ec) return;
  const fs::directory_iterator end;
  while (!pending.empty()) {
    fs::directory_iterator& current = pending.back();
    if (current == end) {
      pending.pop_back();
      continue;
    }
    const fs::directory_entry entry = *current;
    // Step past the entry first: pushing a subfolder may move `current`. A failed step ends this
    // folder's listing only.
    current.increment(ec);
    if (ec) current = end;

    std::error_code typeError;
    const bool link = entry.is_symlink(typeError);
    if (typeError) continue;
    if (!link && entry.is_directory(typeError)) {
      std::error_code openError;
      fs::directory_iterator sub(entry.path(), kOptions, openError);
      if (!openError) pending.push_back(std::move(sub));
      continue;
    }
    if (!IsSupportedFile(entry.path())) continue;
    const bool regular = entry.is_regular_file(typeError);  // follows a link to its file
    if (typeError || !regular) continue;
    ImportChartFile(songs, index, entry.path(), result);
  }
}

// ---------------------------------------------------------------------------------------------
// Scores (scores.tsv)

// The stored mode text; values outside the enumeration are "Unknown".
const char* ScoreModeName(OpponentMode mode) {
  const auto value = static_cast<int32_t>(mode);
  if (value < static_cast<int32_t>(OpponentMode::Singleplayer) ||
      value > static_cast<int32_t>(OpponentMode::LocalMultiplayer)) {
    return "Unknown";
  }
  return OpponentModeName(mode);
}

void SortByScoreDescending(std::vector<ScoreRecord>& records) {
  std::stable_sort(records.begin(), records.end(),
                   [](const ScoreRecord& a, const ScoreRecord& b) { return a.score > b.score; });
}

// ---------------------------------------------------------------------------------------------
// Transferred charts (network_maps)

// "{index}-{name}": the last component of the sender's file name, every byte other than an ASCII
// letter, digit, '-', '.' or '_' replaced by '_', "asset.bin" when nothing usable is left, and
// bounded in length. The result never holds a separator and is never "." or "..".
std::string StoredAssetName(size_t index, const fs::path& fileName) {
  std::string last = fileName.filename().native();
  if (last == "." || last == "..") last.clear();
  for (char& c : last) {
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '.' || c == '_';
    if (!keep) c = '_';
  }
  if (last.empty()) last = "asset.bin";
  if (last.size() > kMaxStoredAssetNameBytes) {
    const size_t dot = last.rfind('.');
    std::string extension;
    if (dot != std::string::npos && last.size() - dot <= kMaxKeptExtensionBytes) extension = last.substr(dot);
    last = last.substr(0, kMaxStoredAssetNameBytes - extension.size()) + extension;
  }
  return fmt::format("{}-{}", index, last);
}

using AssetMap = std::map<std::string, fs::path>;

// Points the path at the stored copy when the package carried the file it names; true when so.
bool RewriteTransferredAssetPath(fs::path& path, const AssetMap& map) {
  if (path.empty()) return false;
  auto at = map.find(AbsolutePath(path).native());
  if (at == map.end()) at = map.find(path.native());
  if (at == map.end()) return false;
  path = at->second;
  return true;
}

// A sender's path that was not rewritten names a file on the sender's machine, or whatever local
// file the sender chose; keeping it would let a peer make this program open that file, or read it
// into a package and send it on when the song is shared.
void KeepOnlyStoredAssets(ImportedChart& chart, const AssetMap& map) {
  for (fs::path* path : {&chart.musicPath, &chart.bannerPath, &chart.backgroundPath}) {
    if (!RewriteTransferredAssetPath(*path, map)) path->clear();
  }
}

// The package's size as the sender's text would have it: hex doubles every byte.
uint64_t ReceivedPackageBytes(const ChartPackage& package) {
  uint64_t bytes = 0;
  for (const ChartPackageAsset& asset : package.assets) {
    bytes += 2 * static_cast<uint64_t>(asset.bytes.size()) + asset.sourcePath.native().size() +
             asset.fileName.native().size() + asset.kind.size();
  }
  for (const ImportedChart& chart : package.charts) bytes += 2 * SerializeChartSnapshot(chart).size();
  return bytes;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Library table (maps.tsv)

bool SongDatabase::Load(const fs::path& dataRoot) {
  root = dataRoot;
  mapsPath = root / "maps.tsv";
  scoresPath = root / "scores.tsv";
  loadMessage.clear();
  std::error_code ec;
  fs::create_directories(root, ec);
  const bool songsRead = LoadSongs();
  const bool scoresRead = LoadScores();
  return songsRead || scoresRead;
}

bool SongDatabase::LoadSongs() {
  songs.clear();
  std::optional<std::string> text = ReadTable(mapsPath, "The library starts empty", unreadableMaps_, loadMessage);
  if (!text) return false;
  ForEachTableRow(*text, [this](std::string_view line) {
    SongRecord song;
    if (!ReadSongRow(line, song)) {
      song = SongRecord{};
      ReadOldSongRow(line, song);
    }
    if (!song.id.empty()) songs.push_back(std::move(song));
  });
  return true;
}

bool SongDatabase::Save() const {
  std::string text(kMapsHeader);
  text.reserve(songs.size() * 256);
  for (const SongRecord& song : songs) WriteSongRow(text, song);
  if (!SetUnreadableTableAside(mapsPath, unreadableMaps_) || !WriteTableFile(mapsPath, text)) return false;
  return SaveScores();
}

// ---------------------------------------------------------------------------------------------
// Import

ImportResult SongDatabase::ImportPath(const fs::path& path) {
  ImportResult result;
  const fs::path target = AbsolutePath(path);
  SongIndex index(songs);
  std::error_code ec;
  const fs::file_status status = fs::status(target, ec);
  if (!target.empty() && fs::is_regular_file(status)) {
    if (IsSupportedFile(target)) {
      ImportChartFile(songs, index, target, result);
    } else {
      ++result.skipped;
    }
  } else if (!target.empty() && fs::is_directory(status)) {
    ImportFolder(songs, index, target, result);
  } else {
    result.message = "Path was not a chart file or folder.";
    ++result.skipped;
  }
  SortLibrary(songs);
  Save();
  if (result.message.empty()) {
    result.message = fmt::format("Imported {} new, updated {}, skipped {}.", result.added, result.updated,
                                 result.skipped);
  }
  return result;
}

void SongDatabase::UpsertChart(const ImportedChart& chart, int32_t& added, int32_t& updated) {
  SongRecord record = MakeSongRecord(chart);
  for (SongRecord& song : songs) {
    if (song.id == record.id) {
      song = std::move(record);
      ++updated;
      return;
    }
  }
  songs.push_back(std::move(record));
  ++added;
}

std::optional<ImportedChart> SongDatabase::LoadChart(const SongRecord& record, std::string* error) const {
  std::vector<ImportedChart> charts = LoadChartsForFile(record.source, error);
  if (charts.empty()) return std::nullopt;
  for (ImportedChart& chart : charts) {
    if (chart.chartIndex == record.chartIndex) return std::move(chart);
  }
  return std::move(charts.front());
}

std::optional<SongRecord> SongDatabase::FindSongById(std::string_view id) const {
  for (const SongRecord& song : songs) {
    if (song.id == id) return song;
  }
  return std::nullopt;
}

// ---------------------------------------------------------------------------------------------
// Scores (scores.tsv)

bool SongDatabase::LoadScores() {
  scores.clear();
  std::optional<std::string> text = ReadTable(scoresPath, "Scores start empty", unreadableScores_, loadMessage);
  if (!text) return false;
  ForEachTableRow(*text, [this](std::string_view line) {
    ScoreRecord record;
    RowReader row(line);
    row.Text(record.chartId);
    row.Text(record.mode);
    row.Int(record.score);
    row.Int(record.maxCombo);
    row.Int(record.health);
    row.Text(record.timestamp);
    if (!record.chartId.empty()) scores.push_back(std::move(record));
  });
  return true;
}

bool SongDatabase::SaveScores() const {
  std::string text(kScoresHeader);
  for (const ScoreRecord& record : scores) {
    RowWriter(text)
        .Text(record.chartId)
        .Text(record.mode)
        .Int(record.score)
        .Int(record.maxCombo)
        .Int(record.health)
        .Text(record.timestamp)
        .EndRow();
  }
  if (!SetUnreadableTableAside(scoresPath, unreadableScores_)) return false;
  return WriteTableFile(scoresPath, text);
}

void SongDatabase::AddScore(const SongRecord& song, OpponentMode mode, int32_t score, int32_t maxCombo,
                            int32_t health) {
  ScoreRecord record;
  record.chartId = song.id;
  record.mode = ScoreModeName(mode);
  record.score = score;
  record.maxCombo = maxCombo;
  record.health = health;
  record.timestamp = TimestampNow();
  scores.push_back(std::move(record));
  SortByScoreDescending(scores);
}

std::vector<ScoreRecord> SongDatabase::TopScores(std::string_view chartId, int32_t limit) const {
  std::vector<ScoreRecord> top;
  if (limit <= 0) return top;
  for (const ScoreRecord& record : scores) {
    if (record.chartId == chartId) top.push_back(record);
  }
  SortByScoreDescending(top);
  if (top.size() > static_cast<size_t>(limit)) top.resize(static_cast<size_t>(limit));
  return top;
}

// ---------------------------------------------------------------------------------------------
// Transferred charts (network_maps)

namespace {

// A record from the player's own files: its source lies outside the received-chart cache. Such a
// record is never replaced by a received chart of the same fingerprint (a record without a source
// cannot be played anyway and may be).
bool IsOwnImport(const SongRecord& record, const fs::path& cacheFolder) {
  return !record.source.empty() && !IsInside(AbsolutePath(record.source), cacheFolder);
}

}  // namespace

std::optional<SongRecord> SongDatabase::ImportTransferredChart(const ImportedChart& chart, ImportResult* result) {
  ImportResult local;
  auto finish = [&](std::optional<SongRecord> record) {
    if (result) *result = local;
    return record;
  };
  if (chart.notes.empty()) {
    local.skipped = 1;
    local.message = "Transferred chart had no notes.";
    return finish(std::nullopt);
  }
  const fs::path cacheFolder = AbsolutePath(root / kNetworkMapsFolder);
  const std::string fingerprint = ChartFingerprint(chart);
  if (std::optional<SongRecord> existing = FindSongById(fingerprint); existing && IsOwnImport(*existing, cacheFolder)) {
    local.message = fmt::format("Transferred chart is already in the library: {}.", existing->title);
    return finish(existing);
  }
  std::error_code ec;
  fs::create_directories(cacheFolder, ec);
  if (ec || !fs::is_directory(cacheFolder, ec)) {
    local.skipped = 1;
    local.message = "Could not create network map cache.";
    return finish(std::nullopt);
  }

  ImportedChart copy = chart;
  copy.format = kTransferFormat;
  copy.musicPath.clear();  // the sender's paths: see KeepOnlyStoredAssets
  copy.bannerPath.clear();
  copy.backgroundPath.clear();
  copy.sourcePath = AbsolutePath(cacheFolder / (fingerprint + ".kwc"));
  if (!WriteFileAtomically(copy.sourcePath, SerializeChartSnapshot(copy))) {
    local.skipped = 1;
    local.message = "Could not write transferred chart cache.";
    return finish(std::nullopt);
  }
  UpsertChart(copy, local.added, local.updated);
  SortLibrary(songs);
  Save();
  local.message = fmt::format("Imported transferred chart: {}.", chart.title);
  return finish(FindSongById(fingerprint));
}

std::optional<SongRecord> SongDatabase::ImportTransferredPackage(const ChartPackage& package,
                                                                 std::string_view preferredId, ImportResult* result) {
  ImportResult local;
  auto finish = [&](std::optional<SongRecord> record) {
    if (result) *result = local;
    return record;
  };
  if (package.charts.empty()) {
    local.skipped = 1;
    local.message = "Transferred package had no charts.";
    return finish(std::nullopt);
  }
  if (ReceivedPackageBytes(package) > kMaxReceivedPackageBytes) {
    local.skipped = static_cast<int32_t>(package.charts.size());
    local.message = "Transferred package was too large.";
    return finish(std::nullopt);
  }

  uint64_t keyHash = kFnv1a64Offset;
  for (const ImportedChart& chart : package.charts) {
    keyHash = Fnv1a64Update(keyHash, ChartFingerprint(chart));
    keyHash = Fnv1a64Update(keyHash, "|");
  }
  const fs::path cacheFolder = AbsolutePath(root / kNetworkMapsFolder);
  const fs::path packageFolder = cacheFolder / HexNoLeadingZeros(keyHash);
  const fs::path assetsFolder = packageFolder / "assets";
  std::error_code ec;
  fs::create_directories(assetsFolder, ec);
  if (ec || !fs::is_directory(assetsFolder, ec)) {
    local.skipped = static_cast<int32_t>(package.charts.size());
    local.message = "Could not create network map package cache.";
    return finish(std::nullopt);
  }

  AssetMap assets;
  for (size_t i = 0; i < package.assets.size(); ++i) {
    const ChartPackageAsset& asset = package.assets[i];
    const fs::path target = assetsFolder / StoredAssetName(i, asset.fileName);
    if (!WriteFileAtomically(target, asset.bytes)) continue;
    assets[AbsolutePath(asset.sourcePath).native()] = target;
    assets[asset.sourcePath.native()] = target;
  }

  std::optional<SongRecord> firstFound;
  SongIndex index(songs);
  for (const ImportedChart& chart : package.charts) {
    if (chart.notes.empty()) {
      ++local.skipped;
      continue;
    }
    ImportedChart copy = chart;
    copy.format = kTransferFormat;
    KeepOnlyStoredAssets(copy, assets);
    const std::string fingerprint = ChartFingerprint(copy);
    if (const SongRecord* existing = index.Find(songs, fingerprint); existing && IsOwnImport(*existing, cacheFolder)) {
      if (!firstFound) firstFound = *existing;
      continue;
    }
    copy.sourcePath = packageFolder / (fingerprint + ".kwc");
    if (!WriteFileAtomically(copy.sourcePath, SerializeChartSnapshot(copy))) {
      ++local.skipped;
      continue;
    }
    index.Upsert(songs, MakeSongRecord(copy), local.added, local.updated);
    if (!firstFound) {
      if (const SongRecord* stored = index.Find(songs, fingerprint)) firstFound = *stored;
    }
  }

  SortLibrary(songs);
  Save();
  local.message = fmt::format("Imported transferred package: {} chart(s).", local.added + local.updated);
  if (!preferredId.empty()) {
    if (std::optional<SongRecord> preferred = FindSongById(preferredId)) return finish(preferred);
  }
  return finish(firstFound);
}

std::vector<ImportedChart> SongDatabase::LoadTransferCharts(const SongRecord& record, std::string* error) const {
  std::vector<fs::path> files;
  std::set<std::string> listed;
  auto list = [&](const fs::path& file) {
    std::string key = AbsolutePath(file).native();
    if (key.empty() || !listed.insert(std::move(key)).second) return;
    files.push_back(file);
  };

  list(record.source);
  const fs::path ownSource = AbsolutePath(record.source);
  const fs::path songFolder = ownSource.parent_path();
  for (const SongRecord& other : songs) {
    if (other.id == record.id) continue;
    const fs::path otherSource = AbsolutePath(other.source);
    const bool sameFile = otherSource == ownSource;
    const bool sameSong = !songFolder.empty() && otherSource.parent_path() == songFolder &&
                          other.title == record.title && other.artist == record.artist;
    if (sameFile || sameSong) list(other.source);
  }

  std::vector<ImportedChart> charts;
  std::set<std::string> seen;
  for (const fs::path& file : files) {
    std::string fileError;
    std::vector<ImportedChart> loaded = LoadChartsForFile(file, &fileError);
    if (loaded.empty() && error && error->empty()) *error = fileError;
    for (ImportedChart& chart : loaded) {
      if (seen.insert(ChartFingerprint(chart)).second) charts.push_back(std::move(chart));
    }
  }
  return charts;
}

}  // namespace clankrow
