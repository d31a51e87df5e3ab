// The song library (maps.tsv), the local scores (scores.tsv) and the cache of charts received from
// other players (network_maps). The application shell owns one; the song browser reads `songs`.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "charts/ChartModel.h"
#include "engine/MatchTypes.h"

namespace clankrow {

// One playable chart of the library; the columns of maps.tsv in order.
struct SongRecord {
  std::string id;  // the chart fingerprint
  std::string title;
  std::string artist;
  std::string difficulty;  // "Chart" when the chart has none
  int32_t meter = 0;
  std::string format;
  std::filesystem::path source;  // absolute, lexically normal
  std::filesystem::path music;
  std::filesystem::path banner;
  std::filesystem::path background;
  double previewStart = 0.0;   // seconds of the music file
  double previewLength = 0.0;  // seconds
  int32_t chartIndex = 0;      // which chart of `source`
  double minBpm = 0.0;
  double maxBpm = 0.0;

  bool operator==(const SongRecord&) const = default;
};

// One stored run; the columns of scores.tsv in order.
struct ScoreRecord {
  std::string chartId;
  std::string mode;  // "Singleplayer", "Bot Battle", "Local Multiplayer" or "Unknown"
  int32_t score = 0;
  int32_t maxCombo = 0;
  int32_t health = 0;
  std::string timestamp;  // "%Y-%m-%d %H:%M:%S", local time

  bool operator==(const ScoreRecord&) const = default;
};

// added: charts that got a new record; updated: charts whose record was replaced; skipped: files
// (for transfers: charts) that gave nothing; message: the status line.
struct ImportResult {
  int32_t added = 0;
  int32_t updated = 0;
  int32_t skipped = 0;
  std::string message;
};

// An import in two steps, so that the slow part can run on a worker thread:
//
//   worker:       ListChartFiles(path)  ->  ReadChartFiles(list)   (files only, no library state)
//   main thread:  SongDatabase::ApplyChartScan(scan)                (upsert, sort, save, message)
//
// ImportPath is the two run one after the other.

// Written by the worker, read by any thread: how far a scan has come, and the way to stop it.
struct ChartScanProgress {
  std::atomic<int64_t> filesListed{0};  // chart files found so far
  std::atomic<int64_t> filesRead{0};    // of those, read so far
  std::atomic<bool> listingDone{false};
  std::atomic<bool> cancel{false};      // set by anyone: the scan stops before its next file
};

// The chart files below one path, in the order the import reads them.
struct ChartFileList {
  std::vector<std::filesystem::path> files;  // absolute
  int32_t skipped = 0;   // a single file that is no chart file, or a path that is neither
  std::string message;   // "Path was not a chart file or folder." when so, else empty
  bool cancelled = false;
};

// What reading chart files gave: one record per chart, not yet in any library, in library order
// (charts alike in title, meter and difficulty in the order they were read).
struct ChartScan {
  std::vector<SongRecord> records;
  int32_t skipped = 0;   // files that gave no chart, plus the list's own
  std::string message;   // the list's message
  bool cancelled = false;
};

// Lists a chart file, or every chart file below a folder (links to folders not followed; entries
// that cannot be read passed over). Thread-safe; touches no library.
ChartFileList ListChartFiles(const std::filesystem::path& path, ChartScanProgress* progress = nullptr);
// Reads every listed file into records. Thread-safe; touches no library.
ChartScan ReadChartFiles(const ChartFileList& list, ChartScanProgress* progress = nullptr);
// Both, for one path.
ChartScan ScanChartPath(const std::filesystem::path& path, ChartScanProgress* progress = nullptr);
// Appends a later scan to an earlier one, as if both paths had been one import.
void AppendChartScan(ChartScan& into, ChartScan&& later);

// The most file content a received package may carry: the sender's asset budget.
inline constexpr uint64_t kReceivedPackageAssetBudget = 67108864;  // bytes (64 MiB)
// The largest received package accepted, counted as package text (hex doubles every byte): the
// assets at their budget plus room for the charts. Callers holding the raw text should refuse a
// longer one before decoding it; ImportTransferredPackage refuses a decoded package over it.
inline constexpr uint64_t kMaxReceivedPackageBytes = 2 * kReceivedPackageAssetBudget + 32 * 1024 * 1024;

class SongDatabase {
public:
  std::filesystem::path root;        // the data folder given to Load
  std::filesystem::path mapsPath;    // root / "maps.tsv"
  std::filesystem::path scoresPath;  // root / "scores.tsv"
  std::vector<SongRecord> songs;     // library order: title, meter, difficulty (after imports)
  std::vector<ScoreRecord> scores;   // highest score first after AddScore; file order after load
  // Set by Load when maps.tsv or scores.tsv is there but could not be read (empty otherwise), for
  // the status line. Such a file is not overwritten: the next save first renames it beside itself
  // to "<name>.unreadable" (or a numbered variant), and refuses to write when that fails.
  std::string loadMessage;

  // --- library (maps.tsv) ---

  // Sets the paths, creates `root`, loads both tables; true when either file could be read.
  bool Load(const std::filesystem::path& dataRoot);
  bool LoadSongs();
  // Writes maps.tsv, then scores.tsv; false (scores.tsv not written) when maps.tsv fails.
  // Each file is replaced whole or left as it was; `error` receives the writer's message.
  bool Save(std::string* error = nullptr) const;

  // Imports one chart file or every chart file below a folder, then sorts and saves the library.
  // Entries that cannot be read (dangling links, unreadable folders) are passed over. When the
  // library cannot be saved, the message says so after the counts.
  ImportResult ImportPath(const std::filesystem::path& path);
  // The main-thread step of an import: upserts the scan's records in order, sorts and saves the
  // library; the same counts and message as ImportPath of the scanned path.
  ImportResult ApplyChartScan(ChartScan scan);
  // Adds or replaces the chart's record (found by fingerprint) and counts it; no sort, no save.
  void UpsertChart(const ImportedChart& chart, int32_t& added, int32_t& updated);
  // The record's chart, read again from its source file; the reader's message goes to `error`.
  std::optional<ImportedChart> LoadChart(const SongRecord& record, std::string* error = nullptr) const;
  std::optional<SongRecord> FindSongById(std::string_view id) const;

  // --- scores (scores.tsv) ---

  bool LoadScores();
  bool SaveScores(std::string* error = nullptr) const;
  // Appends a run stamped now and re-sorts `scores`; the caller saves.
  void AddScore(const SongRecord& song, OpponentMode mode, int32_t score, int32_t maxCombo, int32_t health);
  // The chart's records of every mode, highest score first, at most `limit` (none for limit <= 0).
  std::vector<ScoreRecord> TopScores(std::string_view chartId, int32_t limit) const;

  // --- charts received from other players (root / "network_maps") ---

  // Stores a chart from a LAN peer as network_maps/{fingerprint}.kwc and returns its record. The
  // peer's asset paths are dropped. A chart the library already holds from the player's own files
  // leaves that record as it is, and that record is returned, as long as that file is still there.
  std::optional<SongRecord> ImportTransferredChart(const ImportedChart& chart, ImportResult* result = nullptr);
  // Stores a received package under network_maps/{package key}/ and returns the record of
  // `preferredId` when the library has it, else the first chart of the package found in it.
  // Chart asset paths that do not name one of this package's stored assets are dropped.
  std::optional<SongRecord> ImportTransferredPackage(const ChartPackage& package, std::string_view preferredId,
                                                     ImportResult* result = nullptr);
  // The charts to send for a record: its own file's charts first, then the other difficulties of
  // the same song in its folder, each chart once.
  std::vector<ImportedChart> LoadTransferCharts(const SongRecord& record, std::string* error = nullptr) const;

private:
  // Clears what saves killed before their rename left in the data folder and the cache.
  void RemoveLeftoverTemporaries() const;

  // The table file whose load failed although it is there, until a save has set it aside; empty
  // when none. Saves are const for their callers, so setting it aside updates these.
  mutable std::filesystem::path unreadableMaps_;
  mutable std::filesystem::path unreadableScores_;
};

}  // namespace clankrow
