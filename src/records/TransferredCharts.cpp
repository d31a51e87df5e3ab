#include "records/SongDatabase.h"

#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <map>
#include <set>
#include <system_error>

#include <fmt/format.h>

#include "charts/ChartSnapshot.h"
#include "charts/TextParse.h"
#include "records/RecordTable.h"
#include "records/ReplayStore.h"
#include "records/SafeFile.h"
#include "records/SongLibraryFiles.h"

// The cache of charts received from other players (network_maps): single charts from a LAN peer,
// packages from the online backend, the bound that keeps the cache within its size, and the charts
// of a song to send. Member functions of SongDatabase, and the free functions that touch only files
// (a package's files are written on a task's thread, its records taken in on the main thread); the
// library and the scores are in SongDatabase.cpp.
//
// Layout under the data folder:
//   network_maps/{fingerprint}.kwc                  a chart received on its own (LAN)
//   network_maps/{package key}/{fingerprint}.kwc    the charts of a received package (online)
//   network_maps/{package key}/assets/{i}-{name}    its music, banners and backgrounds
// Each top-level entry is received, kept and evicted whole; its time is its newest file's.
//
// Sections:
//   Stored names and asset paths
//   Cache entries
//   Cache bound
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

// Rounded up to a tenth, so that a size just over a bound never reads as the bound itself.
double Mebibytes(uint64_t bytes) { return std::ceil(static_cast<double>(bytes) / 104857.6) / 10.0; }

// A bound in MiB: whole, or rounded down to a tenth (never above the bound itself).
std::string BoundMebibytes(uint64_t bytes) {
  if (bytes % (uint64_t{1} << 20) == 0) return fmt::format("{}", bytes >> 20);
  return fmt::format("{:.1f}", std::floor(static_cast<double>(bytes) / 104857.6) / 10.0);
}

// Why a received package is refused before anything is written; empty when it is within bounds.
// The cheap counts come first, so a package of thousands of charts is never serialized to count.
std::string PackageRefusal(const ChartPackage& package) {
  if (package.charts.size() > static_cast<size_t>(kMaxReceivedPackageCharts)) {
    return fmt::format("Transferred package refused: {} charts, more than the {} a song may carry.",
                       package.charts.size(), kMaxReceivedPackageCharts);
  }
  if (package.assets.size() > static_cast<size_t>(kMaxReceivedPackageAssets)) {
    return fmt::format("Transferred package refused: {} files, more than the {} a song may carry.",
                       package.assets.size(), kMaxReceivedPackageAssets);
  }
  uint64_t assetBytes = 0;
  for (const ChartPackageAsset& asset : package.assets) assetBytes += asset.bytes.size();
  if (assetBytes > kReceivedPackageAssetBudget) {
    return fmt::format("Transferred package refused: {:.1f} MiB of files, more than the {} MiB a song may carry.",
                       Mebibytes(assetBytes), kReceivedPackageAssetBudget >> 20);
  }
  if (const uint64_t bytes = ReceivedPackageBytes(package); bytes > kMaxReceivedPackageBytes) {
    return TransferTooLargeText("Transferred package", bytes);
  }
  for (const ImportedChart& chart : package.charts) {
    if (const std::string refusal = LeadInRefusal(chart); !refusal.empty()) {
      return fmt::format("Transferred package refused: the chart {} has {}.",
                         CutToCharacterBoundary(chart.title, 64), refusal);
    }
  }
  return {};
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

// Files whose name begins with '.' are WriteFileAtomically's temporaries: another writer's (kept)
// or a killed one's (cleared when the library loads).
bool IsTemporaryName(const std::string& name) { return !name.empty() && name.front() == '.'; }

// Removes the plain entries of `folder` whose names are not in `keep` (temporaries stay).
void RemoveOtherFiles(const fs::path& folder, const std::set<std::string>& keep) {
  std::error_code ec;
  std::vector<fs::path> others;
  for (fs::directory_iterator entry(folder, ec), end; !ec && entry != end; entry.increment(ec)) {
    const std::string name = entry->path().filename().native();
    if (!IsTemporaryName(name) && keep.count(name) == 0) others.push_back(entry->path());
  }
  for (const fs::path& other : others) fs::remove_all(other, ec);
}

// ---------------------------------------------------------------------------------------------
// Cache entries

// The name of the cache entry (a snapshot or a package folder directly in the cache) that holds
// `path`; empty when `path` does not lie in the cache.
std::string EntryName(const fs::path& cache, const fs::path& path) {
  const fs::path absolute = AbsolutePath(path);
  if (!IsInside(absolute, cache)) return {};
  const fs::path relative = absolute.lexically_relative(cache);
  return relative.empty() ? std::string() : relative.begin()->native();
}

std::set<std::string> EntryNames(const fs::path& cache, const std::vector<fs::path>& paths) {
  std::set<std::string> names;
  for (const fs::path& path : paths) {
    std::string name = EntryName(cache, path);
    if (!name.empty()) names.insert(std::move(name));
  }
  return names;
}

struct CacheEntry {
  std::string name;
  uint64_t bytes = 0;
  int64_t received = 0;               // the newest write among its files, ns since the epoch
  std::vector<std::string> chartIds;  // the fingerprints its snapshot files are named by
};

bool IsSnapshotFile(const fs::path& path) { return path.extension() == ".kwc"; }

// One lstat per file: the listing runs on the main thread after each LAN chart, over a cache that
// may hold thousands of entries. False when the file cannot be read (it is then passed over).
bool StatNoFollow(const fs::path& path, struct stat& facts) { return ::lstat(path.c_str(), &facts) == 0; }

int64_t ModifiedNs(const struct stat& facts) {
  return static_cast<int64_t>(facts.st_mtim.tv_sec) * 1000000000 + facts.st_mtim.tv_nsec;
}

// Every entry of the cache with its size, its time and its charts. Links are never followed: a
// link counts as its own few bytes and is removed as itself.
std::vector<CacheEntry> ListCacheEntries(const fs::path& cache) {
  std::vector<CacheEntry> entries;
  std::error_code ec;
  for (fs::directory_iterator it(cache, ec), end; !ec && it != end; it.increment(ec)) {
    CacheEntry entry;
    entry.name = it->path().filename().native();
    if (IsTemporaryName(entry.name)) continue;
    struct stat facts {};
    if (!StatNoFollow(it->path(), facts)) continue;
    entry.received = ModifiedNs(facts);
    if (S_ISREG(facts.st_mode) || S_ISLNK(facts.st_mode)) {
      entry.bytes = static_cast<uint64_t>(facts.st_size);
      if (S_ISREG(facts.st_mode) && IsSnapshotFile(it->path())) entry.chartIds.push_back(it->path().stem().native());
    } else if (S_ISDIR(facts.st_mode)) {
      // A package's time is its newest file's; the folder's own time moves with every rename in it.
      bool anyFile = false;
      const int64_t folderTime = entry.received;
      std::error_code walkError;
      for (fs::recursive_directory_iterator file(it->path(), walkError), stop; !walkError && file != stop;
           file.increment(walkError)) {
        struct stat fileFacts {};
        if (!StatNoFollow(file->path(), fileFacts) || !S_ISREG(fileFacts.st_mode)) continue;
        entry.bytes += static_cast<uint64_t>(fileFacts.st_size);
        entry.received = anyFile ? std::max(entry.received, ModifiedNs(fileFacts)) : ModifiedNs(fileFacts);
        anyFile = true;
        if (file.depth() == 0 && IsSnapshotFile(file->path())) entry.chartIds.push_back(file->path().stem().native());
      }
      if (!anyFile) entry.received = folderTime;
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

ChartIdSet KeptIds(const SongDatabase& database, const ChartIdSet* kept) {
  ChartIdSet ids = database.ScoredChartIds();
  if (kept) ids.insert(kept->begin(), kept->end());
  return ids;
}

}  // namespace

std::string TransferTooLargeText(std::string_view what, uint64_t bytes, uint64_t maxBytes) {
  return fmt::format("{} refused: {:.1f} MiB, more than the {} MiB a transfer may hold.", what, Mebibytes(bytes),
                     BoundMebibytes(maxBytes));
}

// ---------------------------------------------------------------------------------------------
// Cache bound

std::vector<fs::path> PlanReceivedCacheTrim(const fs::path& dataRoot, uint64_t maxBytes, const ChartIdSet& kept,
                                            const std::vector<fs::path>& exempt, const std::vector<fs::path>& leaving) {
  const fs::path cache = AbsolutePath(dataRoot / kNetworkMapsFolder);
  const std::set<std::string> exemptNames = EntryNames(cache, exempt);
  const std::set<std::string> leavingNames = EntryNames(cache, leaving);
  std::vector<CacheEntry> entries = ListCacheEntries(cache);
  uint64_t total = 0;
  for (const CacheEntry& entry : entries) {
    if (leavingNames.count(entry.name) == 0) total += entry.bytes;
  }
  std::sort(entries.begin(), entries.end(), [](const CacheEntry& a, const CacheEntry& b) {
    return a.received != b.received ? a.received < b.received : a.name < b.name;
  });
  std::vector<fs::path> plan;
  for (const CacheEntry& entry : entries) {
    if (total <= maxBytes) break;
    if (exemptNames.count(entry.name) != 0 || leavingNames.count(entry.name) != 0) continue;
    const bool owned = std::any_of(entry.chartIds.begin(), entry.chartIds.end(),
                                   [&](const std::string& id) { return kept.count(id) != 0; });
    if (owned) continue;
    plan.push_back(cache / entry.name);
    total -= entry.bytes;
  }
  return plan;
}

void RemoveReceivedEntries(const fs::path& dataRoot, const std::vector<fs::path>& entries) {
  const fs::path cache = AbsolutePath(dataRoot / kNetworkMapsFolder);
  for (const std::string& name : EntryNames(cache, entries)) {
    std::error_code ec;
    fs::remove_all(cache / name, ec);
  }
}

std::string ReceivedCacheTrimNote(int32_t evicted, uint64_t maxBytes) {
  if (evicted <= 0) return {};
  const std::string bound = maxBytes >= (uint64_t{1} << 20) ? fmt::format("{} MiB", maxBytes >> 20)
                            : maxBytes >= 1024              ? fmt::format("{} KiB", maxBytes >> 10)
                                                            : fmt::format("{} bytes", maxBytes);
  return fmt::format(" Removed {} of the oldest received charts to keep them within {}.", evicted, bound);
}

int32_t SongDatabase::ForgetReceivedEntries(const std::vector<fs::path>& entries) {
  if (entries.empty()) return 0;
  MarkLibraryChanged();
  const fs::path cache = AbsolutePath(root / kNetworkMapsFolder);
  const std::set<std::string> names = EntryNames(cache, entries);
  const size_t before = songs.size();
  songs.erase(std::remove_if(songs.begin(), songs.end(),
                             [&](const SongRecord& song) {
                               const std::string name = EntryName(cache, song.source);
                               return !name.empty() && names.count(name) != 0;
                             }),
              songs.end());
  return static_cast<int32_t>(before - songs.size());
}

std::vector<fs::path> SongDatabase::ForgetEvictedEntries(const ChartIdSet* kept, const fs::path& stored) {
  std::vector<fs::path> evicted = PlanReceivedCacheTrim(root, receivedCacheMaxBytes, KeptIds(*this, kept), {stored});
  ForgetReceivedEntries(evicted);
  return evicted;
}

void SongDatabase::RemoveEvictedAfterSave(const std::vector<fs::path>& evicted, bool saved,
                                          ImportResult& result) const {
  if (!saved || evicted.empty()) return;
  RemoveReceivedEntries(root, evicted);
  result.evicted = static_cast<int32_t>(evicted.size());
  result.message += ReceivedCacheTrimNote(result.evicted, receivedCacheMaxBytes);
}

ChartIdSet SongDatabase::ScoredChartIds() const {
  ChartIdSet ids;
  for (const ScoreRecord& score : scores) ids.insert(score.chartId);
  return ids;
}

ChartIdSet SongDatabase::ChartIdsWithRecords(const ReplayStore& replays) const {
  ChartIdSet ids = ScoredChartIds();
  for (const ReplayRecord& replay : replays.replays) ids.insert(replay.chartId);
  return ids;
}

// ---------------------------------------------------------------------------------------------
// Receiving

std::optional<SongRecord> SongDatabase::ImportTransferredChart(const ImportedChart& chart, ImportResult* result,
                                                               const ChartIdSet* kept) {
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
  if (const std::string refusal = LeadInRefusal(chart); !refusal.empty()) {
    local.skipped = 1;
    local.message = fmt::format("Transferred chart refused: it has {}.", refusal);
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
  const std::vector<fs::path> evicted = ForgetEvictedEntries(kept, copy.sourcePath);
  SortLibrary(songs);
  std::string saveError;
  const bool saved = Save(&saveError);
  local.message = fmt::format("Imported transferred chart: {}.", chart.title);
  if (!saved) NoteLibraryNotSaved(local.message, saveError);
  RemoveEvictedAfterSave(evicted, saved, local);
  return finish(FindSongById(fingerprint));
}

StoredPackage StoreReceivedPackage(const fs::path& dataRoot, const ChartPackage& package) {
  StoredPackage stored;
  ImportResult& local = stored.result;
  const auto chartCount = static_cast<int32_t>(std::min<size_t>(package.charts.size(), INT32_MAX));
  if (package.charts.empty()) {
    local.skipped = 1;
    local.message = "Transferred package had no charts.";
    return stored;
  }
  if (std::string refusal = PackageRefusal(package); !refusal.empty()) {
    local.skipped = chartCount;
    local.message = std::move(refusal);
    return stored;
  }

  uint64_t keyHash = kFnv1a64Offset;
  for (const ImportedChart& chart : package.charts) {
    keyHash = Fnv1a64Update(keyHash, ChartFingerprint(chart));
    keyHash = Fnv1a64Update(keyHash, "|");
  }
  const fs::path cacheFolder = AbsolutePath(dataRoot / kNetworkMapsFolder);
  const fs::path packageFolder = cacheFolder / HexNoLeadingZeros(keyHash);
  const fs::path assetsFolder = packageFolder / "assets";
  std::error_code ec;
  fs::create_directories(assetsFolder, ec);
  if (ec || !fs::is_directory(assetsFolder, ec)) {
    local.skipped = chartCount;
    local.message = "Could not create network map package cache.";
    return stored;
  }

  AssetMap assets;
  std::set<std::string> assetNames;
  for (size_t i = 0; i < package.assets.size(); ++i) {
    const ChartPackageAsset& asset = package.assets[i];
    const std::string name = StoredAssetName(i, asset.fileName);
    assetNames.insert(name);
    const fs::path target = assetsFolder / name;
    if (!WriteFileAtomically(target, asset.bytes)) continue;
    assets[AbsolutePath(asset.sourcePath).native()] = target;
    assets[asset.sourcePath.native()] = target;
  }

  std::set<std::string> chartNames = {"assets"};
  for (const ImportedChart& chart : package.charts) {
    if (chart.notes.empty()) {
      ++local.skipped;
      continue;
    }
    ImportedChart copy = chart;
    copy.format = kTransferFormat;
    KeepOnlyStoredAssets(copy, assets);
    const std::string fingerprint = ChartFingerprint(copy);
    chartNames.insert(fingerprint + ".kwc");
    copy.sourcePath = packageFolder / (fingerprint + ".kwc");
    if (!WriteFileAtomically(copy.sourcePath, SerializeChartSnapshot(copy))) {
      ++local.skipped;
      continue;
    }
    stored.records.push_back(MakeSongRecord(copy));
  }
  // The same charts arrived before with other files (a payload that changes on every poll): what
  // this package does not hold would otherwise pile up in the folder. A file whose write failed
  // above keeps its earlier version, which the earlier records may still name.
  RemoveOtherFiles(packageFolder, chartNames);
  RemoveOtherFiles(assetsFolder, assetNames);
  stored.stored = true;
  stored.folder = packageFolder;
  return stored;
}

std::optional<SongRecord> SongDatabase::ApplyStoredPackage(const StoredPackage& stored, std::string_view preferredId,
                                                           ImportResult* result, bool* saved) {
  ImportResult local = stored.result;
  auto finish = [&](std::optional<SongRecord> record, bool written) {
    if (result) *result = local;
    if (saved) *saved = written;
    return record;
  };
  if (!stored.stored) return finish(std::nullopt, false);

  MarkLibraryChanged();
  const fs::path cacheFolder = AbsolutePath(root / kNetworkMapsFolder);
  std::optional<SongRecord> firstFound;
  SongIndex index(songs);
  for (const SongRecord& record : stored.records) {
    if (const SongRecord* existing = index.Find(songs, record.id); existing && IsOwnImport(*existing, cacheFolder)) {
      if (!firstFound) firstFound = *existing;
      continue;
    }
    index.Upsert(songs, record, local.added, local.updated);
    if (!firstFound) firstFound = record;
  }

  SortLibrary(songs);
  std::string saveError;
  const bool written = Save(&saveError);
  local.message = fmt::format("Imported transferred package: {} chart(s).", local.added + local.updated);
  if (!written) NoteLibraryNotSaved(local.message, saveError);
  if (!preferredId.empty()) {
    if (std::optional<SongRecord> preferred = FindSongById(preferredId)) return finish(preferred, written);
  }
  return finish(firstFound, written);
}

std::optional<SongRecord> SongDatabase::ImportTransferredPackage(const ChartPackage& package,
                                                                 std::string_view preferredId, ImportResult* result,
                                                                 const ChartIdSet* kept) {
  const StoredPackage stored = StoreReceivedPackage(root, package);
  const std::vector<fs::path> evicted =
      stored.stored ? ForgetEvictedEntries(kept, stored.folder) : std::vector<fs::path>{};
  ImportResult local;
  bool saved = false;
  std::optional<SongRecord> record = ApplyStoredPackage(stored, preferredId, &local, &saved);
  RemoveEvictedAfterSave(evicted, saved, local);
  if (result) *result = local;
  return record;
}

// ---------------------------------------------------------------------------------------------
// Sending

std::vector<ImportedChart> SongDatabase::LoadTransferCharts(const SongRecord& record, std::string* error) const {
  return LoadTransferChartFiles(TransferChartFiles(record), error);
}

std::vector<fs::path> SongDatabase::TransferChartFiles(const SongRecord& record) const {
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
  const auto lastComponent = [](const std::string& path) {
    const size_t slash = path.rfind('/');
    return std::string_view(path).substr(slash == std::string::npos ? 0 : slash + 1);
  };
  const std::string_view ownName = lastComponent(ownSource.native());
  for (const SongRecord& other : songs) {
    if (other.id == record.id) continue;
    // Cheap tests first: the chart lock runs this on the main thread over the whole library, and
    // making a path absolute asks the system for the working directory.
    const bool mayBeSameSong = other.title == record.title && other.artist == record.artist;
    if (!mayBeSameSong && lastComponent(other.source.native()) != ownName) continue;
    const fs::path otherSource = AbsolutePath(other.source);
    const bool sameFile = otherSource == ownSource;
    const bool sameSong = mayBeSameSong && !songFolder.empty() && otherSource.parent_path() == songFolder;
    if (sameFile || sameSong) list(other.source);
  }
  return files;
}

std::vector<ImportedChart> SongDatabase::LoadTransferChartFiles(const std::vector<fs::path>& files,
                                                                std::string* error) {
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
