// The song library (maps.tsv), the local scores (scores.tsv) and the cache of charts received from
// other players (network_maps). The application shell owns one; the song browser reads `songs`.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "charts/ChartModel.h"
#include "engine/MatchTypes.h"
#include "records/IndexTable.h"
#include "records/StepSort.h"

namespace clankrow {

class BackgroundFileWriter;
class ChartScanApply;
class ReplayStore;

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
// (for transfers: charts) that gave nothing; message: the status line. evicted: received-chart
// cache entries removed to keep the cache within its bound (transfers only).
struct ImportResult {
  int32_t added = 0;
  int32_t updated = 0;
  int32_t skipped = 0;
  std::string message;
  int32_t evicted = 0;
};

// An import in two steps, so that the slow part can run on a worker thread:
//
//   worker:       ListChartFiles(path)  ->  ReadChartFiles(list)   (files only, no library state)
//   main thread:  SongDatabase::ApplyChartScan(scan)                (upsert, sort, save, message)
//                 or the same in bounded steps over frames: ChartScanApply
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
  int32_t leadInsHeld = 0;  // charts read with their lead-in held to kAudioLeadInRange
  // The list's message while the scan is of one path. A scan of several paths has none: its status
  // line gives the counts of all of them and says how many of its paths were neither a chart file
  // nor a folder.
  std::string message;
  int32_t paths = 0;          // paths listed into this scan
  int32_t notChartPaths = 0;  // of those, paths that were neither a chart file nor a folder
  bool cancelled = false;
};

// Lists a chart file, or every chart file below a folder (links to folders not followed; entries
// that cannot be read passed over). Thread-safe; touches no library.
ChartFileList ListChartFiles(const std::filesystem::path& path, ChartScanProgress* progress = nullptr);
// Reads every listed file into records. Thread-safe; touches no library.
ChartScan ReadChartFiles(const ChartFileList& list, ChartScanProgress* progress = nullptr);
// Both, for one path.
ChartScan ScanChartPath(const std::filesystem::path& path, ChartScanProgress* progress = nullptr);
// Appends a later scan to an earlier one, as if both paths had been one import: one status line
// with the counts and notes of both.
void AppendChartScan(ChartScan& into, ChartScan&& later);

// The most file content a received package may carry: the sender's asset budget.
inline constexpr uint64_t kReceivedPackageAssetBudget = 67108864;  // bytes (64 MiB)
// The largest received package accepted, counted as package text (hex doubles every byte): the
// assets at their budget plus room for the charts. Callers holding the raw text should refuse a
// longer one before decoding it; ImportTransferredPackage refuses a decoded package over it.
inline constexpr uint64_t kMaxReceivedPackageBytes = 2 * kReceivedPackageAssetBudget + 32 * 1024 * 1024;
// The refusal of a transfer of `bytes` over `maxBytes`, its size rounded up to a tenth of a MiB (so a
// size just over the bound never reads as the bound) and the bound down: "<what> refused: 160.1 MiB,
// more than the 160 MiB a transfer may hold."
std::string TransferTooLargeText(std::string_view what, uint64_t bytes, uint64_t maxBytes = kMaxReceivedPackageBytes);
// A song's package carries its difficulties and their music, banner and background; a received
// package with more charts or files than this is refused whole (a sender trims to the chart bound).
inline constexpr int32_t kMaxReceivedPackageCharts = 64;
inline constexpr int32_t kMaxReceivedPackageAssets = 3 * kMaxReceivedPackageCharts;
// The received-chart cache (network_maps) is kept within this many bytes: after each stored
// transfer the least recently received entries go first (a chart the player has scores or replays
// for stays, whatever the total).
inline constexpr uint64_t kReceivedChartCacheMaxBytes = uint64_t{512} << 20;  // 512 MiB

// Chart ids the player has records of (scores, replays): their received charts are never evicted.
using ChartIdSet = std::unordered_set<std::string>;

// A received package whose files are written below network_maps but whose records are not in the
// library yet: what StoreReceivedPackage hands to SongDatabase::ApplyStoredPackage.
struct StoredPackage {
  bool stored = false;                     // false: refused or failed, nothing kept (result says why)
  ImportResult result;                     // skipped charts and, when not stored, the message
  std::filesystem::path folder;            // network_maps/{package key}, absolute
  std::vector<SongRecord> records;         // one per stored chart, in package order
};

// Writes a received package below dataRoot/network_maps/{package key}: every asset and one
// snapshot per chart with notes, asset paths pointing at the stored files (others dropped); files
// an earlier package of the same key left there and this one does not hold are removed. Refuses a
// package over kMaxReceivedPackageCharts charts, kMaxReceivedPackageAssets assets,
// kReceivedPackageAssetBudget bytes of asset content or kMaxReceivedPackageBytes in all, writing
// nothing. Touches no library state: any thread, one store per package folder at a time.
StoredPackage StoreReceivedPackage(const std::filesystem::path& dataRoot, const ChartPackage& package);

// The entries of dataRoot/network_maps to remove so that it holds at most `maxBytes`: whole entries
// (a received chart's snapshot, a package folder), the least recently received first. An entry
// holding a chart in `kept`, an entry in `exempt` and an entry in `leaving` (already going; its
// bytes are not counted) are never listed. Reads the cache only: any thread.
std::vector<std::filesystem::path> PlanReceivedCacheTrim(const std::filesystem::path& dataRoot, uint64_t maxBytes,
                                                         const ChartIdSet& kept,
                                                         const std::vector<std::filesystem::path>& exempt,
                                                         const std::vector<std::filesystem::path>& leaving = {});
// Deletes cache entries from disk (only ones directly inside dataRoot/network_maps). Call it after
// the library has forgotten them (SongDatabase::ForgetReceivedEntries) and saved, so that no record
// ever names a missing file. Any thread.
void RemoveReceivedEntries(const std::filesystem::path& dataRoot, const std::vector<std::filesystem::path>& entries);
// The status line's note for `evicted` cache entries removed to stay within `maxBytes`; empty for
// none: " Removed 3 of the oldest received charts to keep them within 512 MiB."
std::string ReceivedCacheTrimNote(int32_t evicted, uint64_t maxBytes);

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
  // Several paths as one import (the command line's): one scan of all of them in order, one save and
  // one message with the counts and notes of all. One path gives what ImportPath gives.
  ImportResult ImportPaths(const std::vector<std::filesystem::path>& paths);
  // The main-thread step of an import: upserts the scan's records in order, sorts and saves the
  // library; the same counts and message as ImportPath of the scanned path.
  ImportResult ApplyChartScan(ChartScan scan);
  // Adds or replaces the chart's record (found by fingerprint) and counts it; no sort, no save.
  void UpsertChart(const ImportedChart& chart, int32_t& added, int32_t& updated);
  // The record's chart, read again from its source file; the reader's message goes to `error`.
  // Reads the record's file only (no library state), so a worker thread may call it too.
  static std::optional<ImportedChart> LoadChart(const SongRecord& record, std::string* error = nullptr);
  std::optional<SongRecord> FindSongById(std::string_view id) const;

  // --- scores (scores.tsv) ---

  bool LoadScores();
  bool SaveScores(std::string* error = nullptr) const;
  // Appends a run stamped now and re-sorts `scores`; the caller saves.
  void AddScore(const SongRecord& song, OpponentMode mode, int32_t score, int32_t maxCombo, int32_t health);
  // The chart's records of every mode, highest score first, at most `limit` (none for limit <= 0).
  std::vector<ScoreRecord> TopScores(std::string_view chartId, int32_t limit) const;

  // --- charts received from other players (root / "network_maps") ---

  // Bound of the received-chart cache; tests lower it.
  uint64_t receivedCacheMaxBytes = kReceivedChartCacheMaxBytes;

  // Stores a chart from a LAN peer as network_maps/{fingerprint}.kwc and returns its record. The
  // peer's asset paths are dropped. A chart the library already holds from the player's own files
  // leaves that record as it is, and that record is returned, as long as that file is still there.
  // Then trims the cache to receivedCacheMaxBytes (charts with scores, or in `kept`, stay).
  std::optional<SongRecord> ImportTransferredChart(const ImportedChart& chart, ImportResult* result = nullptr,
                                                   const ChartIdSet* kept = nullptr);
  // Stores a received package under network_maps/{package key}/ and returns the record of
  // `preferredId` when the library has it, else the first chart of the package found in it.
  // Chart asset paths that do not name one of this package's stored assets are dropped. Then trims
  // the cache like ImportTransferredChart. StoreReceivedPackage and ApplyStoredPackage in one call.
  std::optional<SongRecord> ImportTransferredPackage(const ChartPackage& package, std::string_view preferredId,
                                                     ImportResult* result = nullptr, const ChartIdSet* kept = nullptr);
  // The library half of a package import (main thread): the stored charts' records added or
  // replaced (a chart the library holds from the player's own files keeps that record), sorted and
  // saved; returns as ImportTransferredPackage. A package that was not stored changes nothing.
  // `saved`, when given, tells whether maps.tsv was written (cache files may go only then).
  std::optional<SongRecord> ApplyStoredPackage(const StoredPackage& stored, std::string_view preferredId,
                                               ImportResult* result = nullptr, bool* saved = nullptr);
  // Removes the records whose chart file lies in one of these cache entries (no save); how many.
  int32_t ForgetReceivedEntries(const std::vector<std::filesystem::path>& entries);
  // The chart ids with a stored score.
  ChartIdSet ScoredChartIds() const;
  // The chart ids with a stored score or replay: what the cache bound never evicts.
  ChartIdSet ChartIdsWithRecords(const ReplayStore& replays) const;
  // The charts to send for a record: its own file's charts first, then the other difficulties of
  // the same song in its folder, each chart once. TransferChartFiles and LoadTransferChartFiles.
  std::vector<ImportedChart> LoadTransferCharts(const SongRecord& record, std::string* error = nullptr) const;
  // The files of those charts: the record's own file first (reads `songs` only, no file).
  std::vector<std::filesystem::path> TransferChartFiles(const SongRecord& record) const;
  // Every chart of these files, each chart once, in file order; `error` receives the first message
  // of a file that gave no chart. Touches no library state: any thread.
  static std::vector<ImportedChart> LoadTransferChartFiles(const std::vector<std::filesystem::path>& files,
                                                           std::string* error = nullptr);

  // Counts the changes of `songs` made through this class (loads, imports, received charts and
  // their removal), so that work on the library spread over frames notices one and starts over.
  uint64_t libraryGeneration() const { return libraryGeneration_; }

private:
  friend class ChartScanApply;

  void MarkLibraryChanged() { ++libraryGeneration_; }
  // maps.tsv written by a thread of its own (ChartScanApply): the writer, started after any write
  // still pending has been cancelled; nothing (and `error`) when it could not be started.
  std::shared_ptr<BackgroundFileWriter> StartMapsWrite(std::string* error);
  // Every save of maps.tsv cancels the background write still pending and is counted, so an
  // older library is never renamed over a newer one (a finished write that a save followed is
  // written again, see ChartScanApply::StepSave); the cancelled thread finishes beside the game.
  void SupersedeMapsWrite() const;
  // Clears what saves killed before their rename left in the data folder and the cache.
  void RemoveLeftoverTemporaries() const;
  // The cache bound after a transfer was stored at `stored` (its snapshot or package folder, never
  // pushed out): the entries to go, whose records leave the library now, before it is saved.
  std::vector<std::filesystem::path> ForgetEvictedEntries(const ChartIdSet* kept, const std::filesystem::path& stored);
  // Their files, once the library no longer names them (`saved`; after a failed save they stay),
  // deleted and counted in `result` with the status line's note.
  void RemoveEvictedAfterSave(const std::vector<std::filesystem::path>& evicted, bool saved,
                              ImportResult& result) const;

  // The table file whose load failed although it is there, until a save has set it aside; empty
  // when none. Saves are const for their callers, so setting it aside updates these.
  mutable std::filesystem::path unreadableMaps_;
  mutable std::filesystem::path unreadableScores_;

  uint64_t libraryGeneration_ = 0;
  mutable uint64_t mapsSaves_ = 0;  // Save calls and background writes begun, so far
  mutable std::shared_ptr<BackgroundFileWriter> mapsWrite_;                  // the latest, maybe done
  mutable std::vector<std::shared_ptr<BackgroundFileWriter>> retiredWrites_;  // cancelled, finishing
};

// ApplyChartScan in bounded steps, so that a scan of any size lands in the library without holding
// a frame. Until Commit, `songs` stays as it was (every screen keeps showing the library before
// the import): the new library's order is worked out beside it, over the scan's records and the
// library's, and maps.tsv is written in that order by a thread of its own. Commit then moves the
// records into `songs` in place, in one pass, and saves scores.tsv. The library, counts, message
// and maps.tsv bytes are those of ApplyChartScan.
//
//   ChartScanApply apply(database, std::move(scan));
//   every step:   apply.Follow(database);
//                 apply.StepOrder(database, budget) until true, then apply.StepSave(database, budget) until true
//   last step:    ImportResult result = apply.Commit(database);
//   or, at exit:  ImportResult result = apply.Land(database);  then database.Save()
//
// A change of the library through SongDatabase meanwhile (a received chart, a load) makes Follow
// start over on the changed library; a save of the library meanwhile cancels the write, which
// StepSave then begins again. Between steps nothing but SongDatabase may change `songs`.
class ChartScanApply {
public:
  ChartScanApply(const SongDatabase& database, ChartScan scan);
  ~ChartScanApply();  // a write still pending is cancelled and never replaces maps.tsv
  ChartScanApply(const ChartScanApply&) = delete;
  ChartScanApply& operator=(const ChartScanApply&) = delete;

  // Starts over when the library changed since the last step; true then.
  bool Follow(const SongDatabase& database);
  // About `budget` records' worth of work on the new order; true once it is known.
  bool StepOrder(const SongDatabase& database, size_t budget);
  // Once the order is known: the size of the new library and its record at `index` (one of the
  // scan's, or one still in `songs`); both valid until the library changes.
  size_t size() const { return order_.size(); }
  const SongRecord& RecordAt(const SongDatabase& database, size_t index) const;
  // Once the order is known: about `budget` rows of maps.tsv handed to the writer (none while
  // the writer is behind); true once the file is replaced or the write failed.
  bool StepSave(SongDatabase& database, size_t budget);
  // The records into `songs` and scores.tsv saved, after StepSave gave true in the same step as
  // Follow; the import's result. Called earlier, it applies the scan at once (ApplyChartScan).
  // Once only: the scan is used up.
  ImportResult Commit(SongDatabase& database);
  // Instead of the remaining steps and Commit, when the game closes: the order finished at once and
  // the records put into `songs` as Commit puts them (the same library, counts and message), but
  // nothing written: a write under way is cancelled and the caller saves the library. Costs the
  // rest of StepOrder (in memory, no second copy of a record), not the write. Once only.
  ImportResult Land(SongDatabase& database);

private:
  enum class Phase { Room, Index, Classify, Sort, Save, Saved };
  static constexpr uint32_t kKept = UINT32_MAX;

  void Restart(const SongDatabase& database);
  // Moves about `budget` of the scan's records into room_; true once all are there and room_ is
  // the scan's storage.
  bool StepRoom(size_t budget);
  // The list that library order sorts is the library followed by the added records, with their
  // replacements (ties keep this order, as in ApplyChartScan). Source gives where the record of
  // entry `entry` lies: its index in the scan, or the scan's size plus its index in `songs`;
  // Pooled gives that record.
  uint32_t Source(uint32_t entry) const;
  const SongRecord& Pooled(const SongDatabase& database, uint32_t source) const;
  // The first entry with this id, or `entry` taking it (true).
  std::pair<uint32_t, bool> FindOrAddId(const SongDatabase& database, const std::string& id, uint32_t entry);
  // Once the order is known and the library unchanged: every record moved to its place in the
  // scan's storage, which becomes `songs`.
  void PlaceRecords(SongDatabase& database);
  // The counts and message of the import (no word on saving).
  ImportResult CountedResult();

  ChartScan scan_;        // its records, then (while saving) room for the library's
  size_t scanSize_ = 0;   // records of the scan
  std::vector<SongRecord> room_;  // storage with room for both, while the scan's records move in
  uint64_t generation_ = 0;
  size_t before_ = 0;    // library size when the steps (re)started
  Phase phase_ = Phase::Index;  // Restart decides where to begin
  size_t cursor_ = 0;
  IndexTable ids_;                                      // first entry of each id
  std::vector<uint32_t> replacement_;                   // per library record: the scan record replacing it
  std::vector<uint32_t> addedSource_;                   // per added record: its scan record
  int32_t added_ = 0;
  int32_t updated_ = 0;
  StableSortInSteps<uint32_t> sort_;
  std::vector<uint32_t> order_;  // per position of the new library: Source of its record
  std::shared_ptr<BackgroundFileWriter> writer_;
  uint64_t savesAtWrite_ = 0;  // SongDatabase::mapsSaves_ when writer_ began
  size_t rowsHanded_ = 0;
  bool finished_ = false;
  bool saveFailed_ = false;
  std::string saveError_;
};

}  // namespace clankrow
