#include "records/SongDatabase.h"

#include <map>
#include <set>
#include <system_error>

#include <fmt/format.h>

#include "charts/ChartSnapshot.h"
#include "records/RecordTable.h"
#include "records/SafeFile.h"
#include "records/SongLibraryFiles.h"

// The cache of charts received from other players (network_maps): single charts from a LAN peer,
// packages from the online backend, and the charts of a song to send. Member functions of
// SongDatabase; the library and the scores are in SongDatabase.cpp.
//
// Sections:
//   Stored names and asset paths
//   Receiving
//   Sending

namespace clankrow {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kNetworkMapsFolder = "network_maps";
// Stored asset names keep at most this many bytes after "{index}-", well below the 255-byte limit
// of file names; a longer name keeps its extension (up to kMaxKeptExtensionBytes) and loses the
// end of its stem.
constexpr size_t kMaxStoredAssetNameBytes = 120;
constexpr size_t kMaxKeptExtensionBytes = 16;

// ---------------------------------------------------------------------------------------------
// Stored names and asset paths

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

// A record from the player's own files: its source lies outside the received-chart cache and is
// still there. Such a record is never replaced by a received chart of the same fingerprint. One
// whose file has gone (deleted, moved) cannot be played any more, so the received chart takes its
// place; so does a record without a source.
bool IsOwnImport(const SongRecord& record, const fs::path& cacheFolder) {
  if (record.source.empty()) return false;
  const fs::path source = AbsolutePath(record.source);
  if (IsInside(source, cacheFolder)) return false;
  std::error_code ec;
  return fs::is_regular_file(source, ec);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Receiving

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
  std::string saveError;
  const bool saved = Save(&saveError);
  local.message = fmt::format("Imported transferred chart: {}.", chart.title);
  if (!saved) NoteLibraryNotSaved(local.message, saveError);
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
  std::string saveError;
  const bool saved = Save(&saveError);
  local.message = fmt::format("Imported transferred package: {} chart(s).", local.added + local.updated);
  if (!saved) NoteLibraryNotSaved(local.message, saveError);
  if (!preferredId.empty()) {
    if (std::optional<SongRecord> preferred = FindSongById(preferredId)) return finish(preferred);
  }
  return finish(firstFound);
}

// ---------------------------------------------------------------------------------------------
// Sending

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
