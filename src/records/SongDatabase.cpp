#include "records/SongDatabase.h"

#include <algorithm>
#include <iterator>
#include <system_error>
#include <utility>

#include "records/RecordTable.h"
#include "records/SafeFile.h"
#include "records/SongLibraryFiles.h"

// The song library and the scores. The received-chart cache is in TransferredCharts.cpp; chart
// files, fingerprints and records shared by both are in SongLibraryFiles.cpp.
//
// Sections:
//   Library table (maps.tsv)
//   Import: the worker's steps
//   Import
//   Scores (scores.tsv)

namespace clankrow {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kScoresHeader = "chartId\tmode\tscore\tmaxCombo\thealth\ttimestamp\n";
constexpr std::string_view kNetworkMapsFolder = "network_maps";
// maps.tsv is saved a piece of about this many bytes at a time (its last row may take a piece
// past it), so that a save never holds the whole text beside the records: 40 MB for 100,000 charts.
constexpr size_t kMapsPieceBytes = size_t{256} << 10;

// ---------------------------------------------------------------------------------------------
// Library table (maps.tsv)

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

// ---------------------------------------------------------------------------------------------
// Import

bool Cancelled(const ChartScanProgress* progress) {
  return progress != nullptr && progress->cancel.load(std::memory_order_relaxed);
}

void CountListed(ChartScanProgress* progress) {
  if (progress != nullptr) progress->filesListed.fetch_add(1, std::memory_order_relaxed);
}

// Depth first through the folder, in the order the file system lists entries. Links to folders are
// not followed (so no link loop can trap the walk); an entry whose type cannot be read (a dangling
// link, a link loop) and a folder that cannot be opened are passed over, and the walk goes on.
void ListFolder(const fs::path& folder, ChartFileList& list, ChartScanProgress* progress) {
  constexpr auto kOptions = fs::directory_options::skip_permission_denied;
  std::vector<fs::directory_iterator> pending;
  std::error_code ec;
  pending.emplace_back(folder, kOptions, ec);
  if (ec) return;
  const fs::directory_iterator end;
  while (!pending.empty()) {
    if (Cancelled(progress)) {
      list.cancelled = true;
      return;
    }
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
    list.files.push_back(entry.path());
    CountListed(progress);
  }
}

// ---------------------------------------------------------------------------------------------
// Scores (scores.tsv)

void SortByScoreDescending(std::vector<ScoreRecord>& records) {
  std::stable_sort(records.begin(), records.end(),
                   [](const ScoreRecord& a, const ScoreRecord& b) { return a.score > b.score; });
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Import: the worker's steps

ChartFileList ListChartFiles(const fs::path& path, ChartScanProgress* progress) {
  ChartFileList list;
  const fs::path target = AbsolutePath(path);
  std::error_code ec;
  const fs::file_status status = fs::status(target, ec);
  if (!target.empty() && fs::is_regular_file(status)) {
    if (IsSupportedFile(target)) {
      list.files.push_back(target);
      CountListed(progress);
    } else {
      ++list.skipped;
    }
  } else if (!target.empty() && fs::is_directory(status)) {
    ListFolder(target, list, progress);
  } else {
    list.message = "Path was not a chart file or folder.";
    ++list.skipped;
  }
  return list;
}

ChartScan ReadChartFiles(const ChartFileList& list, ChartScanProgress* progress) {
  ChartScan scan;
  scan.skipped = list.skipped;
  scan.message = list.message;
  scan.paths = 1;
  scan.notChartPaths = list.message.empty() ? 0 : 1;  // the list has a message for nothing else
  scan.cancelled = list.cancelled;
  for (const fs::path& file : list.files) {
    if (Cancelled(progress)) {
      scan.cancelled = true;
      break;
    }
    // A file that gives no chart counts one skipped, however many it was expected to hold.
    bool leadInHeld = false;
    std::vector<ImportedChart> charts = LoadChartsForFile(file, nullptr, &leadInHeld);
    if (charts.empty()) ++scan.skipped;
    if (leadInHeld) scan.leadInsHeld += static_cast<int32_t>(charts.size());
    for (const ImportedChart& chart : charts) scan.records.push_back(MakeSongRecord(chart));
    if (progress != nullptr) progress->filesRead.fetch_add(1, std::memory_order_relaxed);
  }
  // In library order already, so that the main thread's step merges instead of sorting.
  SortLibrary(scan.records);
  return scan;
}

ChartScan ScanChartPath(const fs::path& path, ChartScanProgress* progress) {
  const ChartFileList list = ListChartFiles(path, progress);
  if (progress != nullptr) progress->listingDone.store(true, std::memory_order_relaxed);
  return ReadChartFiles(list, progress);
}

void AppendChartScan(ChartScan& into, ChartScan&& later) {
  into.records.insert(into.records.end(), std::make_move_iterator(later.records.begin()),
                      std::make_move_iterator(later.records.end()));
  SortLibrary(into.records);
  into.skipped += later.skipped;
  into.leadInsHeld += later.leadInsHeld;
  into.paths += later.paths;
  into.notChartPaths += later.notChartPaths;
  if (into.message.empty()) into.message = std::move(later.message);
  // One path's message would hide the counts of the others: with several, the counts speak.
  if (into.paths > 1) into.message.clear();
  into.cancelled = into.cancelled || later.cancelled;
}

// ---------------------------------------------------------------------------------------------
// Library table (maps.tsv)

bool SongDatabase::Load(const fs::path& dataRoot) {
  root = dataRoot;
  mapsPath = root / "maps.tsv";
  scoresPath = root / "scores.tsv";
  loadMessage.clear();
  std::error_code ec;
  fs::create_directories(root, ec);
  RemoveLeftoverTemporaries();
  const bool songsRead = LoadSongs();
  const bool scoresRead = LoadScores();
  return songsRead || scoresRead;
}

bool SongDatabase::LoadSongs() {
  MarkLibraryChanged();
  songs.clear();
  std::optional<std::string> text = ReadTableFile(mapsPath, "The library starts empty", unreadableMaps_, loadMessage);
  if (!text) return false;
  ForEachTableRow(*text, [this](std::string_view line) {
    SongRecord song;
    if (!ReadSongRow(line, song)) {
      song = SongRecord{};
      ReadOldSongRow(line, song);
    }
    if (!song.id.empty()) songs.push_back(std::move(song));
  });
  CheckTableHadContent(mapsPath, *text, songs.size(), kMapsHeader, "The library starts empty", unreadableMaps_,
                       loadMessage);
  return true;
}

bool SongDatabase::Save(std::string* error) const {
  SupersedeMapsWrite();
  bool headerWritten = false;
  size_t next = 0;
  const auto rows = [&](std::string& piece) {
    if (!headerWritten) piece += kMapsHeader;
    headerWritten = true;
    for (; next < songs.size() && piece.size() < kMapsPieceBytes; ++next) WriteSongRow(piece, songs[next]);
    return next < songs.size();
  };
  if (!SaveTableFileInPieces(mapsPath, rows, unreadableMaps_, error)) return false;
  return SaveScores(error);
}

std::shared_ptr<BackgroundFileWriter> SongDatabase::StartMapsWrite(std::string* error) {
  SupersedeMapsWrite();
  auto writer = std::make_shared<BackgroundFileWriter>();
  if (!StartTableWrite(mapsPath, unreadableMaps_, *writer, error)) return nullptr;
  mapsWrite_ = writer;
  return writer;
}

void SongDatabase::SupersedeMapsWrite() const {
  // Writers whose thread has ended are let go here; the others wait for a later save, or for the
  // database's end, so that no save waits for a cancelled write to wind down.
  std::erase_if(retiredWrites_, [](const std::shared_ptr<BackgroundFileWriter>& writer) {
    return writer->outcome() != BackgroundFileWriter::Outcome::Running;
  });
  ++mapsSaves_;
  if (!mapsWrite_) return;
  mapsWrite_->Cancel();
  retiredWrites_.push_back(std::move(mapsWrite_));
  mapsWrite_.reset();
}

void SongDatabase::RemoveLeftoverTemporaries() const {
  RemoveStaleTemporaries(root);
  // The cache holds single snapshots and one folder per package with its assets below it.
  const fs::path cache = root / kNetworkMapsFolder;
  RemoveStaleTemporaries(cache);
  std::error_code ec;
  for (fs::directory_iterator entry(cache, ec), end; !ec && entry != end; entry.increment(ec)) {
    std::error_code typeError;
    if (entry->symlink_status(typeError).type() != fs::file_type::directory) continue;
    RemoveStaleTemporaries(entry->path());
    RemoveStaleTemporaries(entry->path() / "assets");
  }
}

// ---------------------------------------------------------------------------------------------
// Import

ImportResult SongDatabase::ImportPath(const fs::path& path) { return ApplyChartScan(ScanChartPath(path)); }

ImportResult SongDatabase::ImportPaths(const std::vector<fs::path>& paths) {
  ChartScan scan;
  for (const fs::path& path : paths) AppendChartScan(scan, ScanChartPath(path));
  return ApplyChartScan(std::move(scan));
}

ImportResult SongDatabase::ApplyChartScan(ChartScan scan) {
  int32_t added = 0;
  int32_t updated = 0;
  // Replaced records keep their place and their sort keys (the id covers title, meter and
  // difficulty), so the library before the import stays in order, and the added ones come in
  // library order from the scan: the sort merges two runs.
  MarkLibraryChanged();
  songs.reserve(songs.size() + scan.records.size());
  SongIndex index(songs);
  for (SongRecord& record : scan.records) index.Upsert(songs, std::move(record), added, updated);
  SortLibrary(songs);
  std::string saveError;
  const bool saved = Save(&saveError);
  ImportResult result = ScanImportResult(scan, added, updated);
  if (!saved) NoteLibraryNotSaved(result.message, saveError);
  return result;
}

void SongDatabase::UpsertChart(const ImportedChart& chart, int32_t& added, int32_t& updated) {
  MarkLibraryChanged();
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

std::optional<ImportedChart> SongDatabase::LoadChart(const SongRecord& record, std::string* error) {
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
  std::optional<std::string> text = ReadTableFile(scoresPath, "Scores start empty", unreadableScores_, loadMessage);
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
  CheckTableHadContent(scoresPath, *text, scores.size(), kScoresHeader, "Scores start empty", unreadableScores_,
                       loadMessage);
  return true;
}

bool SongDatabase::SaveScores(std::string* error) const {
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
  return SaveTableFile(scoresPath, text, unreadableScores_, error);
}

void SongDatabase::AddScore(const SongRecord& song, OpponentMode mode, int32_t score, int32_t maxCombo,
                            int32_t health) {
  ScoreRecord record;
  record.chartId = song.id;
  record.mode = ModeName(mode);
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

}  // namespace clankrow
