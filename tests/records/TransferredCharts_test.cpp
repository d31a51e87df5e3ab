/*
 * Tests how charts received from peers are stored and later read back. A single chart becomes one
 * snapshot file named by its fingerprint id in the network_maps cache. A package becomes a folder
 * named by a hash of its chart ids, with its files renamed under assets/. Refused or failed
 * imports leave no folder and no record. Storing a package on disk (StoreReceivedPackage) is kept
 * apart from taking its records into the library (ApplyStoredPackage). The cache is trimmed
 * oldest-first within a byte bound, and LoadTransferCharts gathers every difficulty of a song to
 * send.
 */
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "charts/ChartSnapshot.h"
#include "records/RecordTable.h"
#include "records/SongDatabase.h"
#include "support/TempDataDir.h"

namespace clankrow {
namespace {

namespace fs = std::filesystem;
using test::FolderNames;
using test::ReadFileText;
using test::TempDataDir;
using testing::ElementsAre;
using testing::UnorderedElementsAre;

// Builds a four-note chart with notes at beats 0..3 and times 2.0, 2.5, 3.0 and 3.5 s. The lane of
// each note is shifted by seed through (i + seed) % 4, so seed 1 gives 1, 2, 3, 0.
// FinishChartNotes runs only after all notes are in place.
ImportedChart MakeChart(std::string title, std::string difficulty, int meter, int seed = 0) {
  ImportedChart chart;
  chart.title = std::move(title);
  chart.artist = "Peer";
  chart.difficulty = std::move(difficulty);
  chart.meter = meter;
  for (int i = 0; i < 4; ++i) {
    Note note;
    note.lane = ClampDirection((i + seed) % 4);
    note.beat = i;
    note.time = 2.0 + 0.5 * i;
    chart.notes.push_back(note);
  }
  FinishChartNotes(chart);
  return chart;
}

// Gets the id a chart would receive by upserting it into a fresh database that loads no folder and
// reading the id of its only song. The added and updated counts are thrown away. Tests compare
// stored ids and cache file names against this value.
std::string Fingerprint(const ImportedChart& chart) {
  SongDatabase scratch;
  int32_t added = 0;
  int32_t updated = 0;
  scratch.UpsertChart(chart, added, updated);
  return scratch.songs.at(0).id;
}

// Compares the path text against the cache folder with a trailing slash. rfind with position 0 can
// only match at the start, so the result is a prefix test, and a sibling folder such as
// network_maps2 does not count as inside.
bool IsInsideCache(const fs::path& path, const fs::path& dataRoot) {
  const std::string cache = (dataRoot / "network_maps").string() + "/";
  return path.string().rfind(cache, 0) == 0;
}

// Arguments in order: the asset kind, the path the sender used for the file, the file name it
// suggests, and the file's bytes.
ChartPackageAsset Asset(std::string kind, fs::path sourcePath, fs::path fileName, std::string bytes) {
  return ChartPackageAsset{std::move(kind), std::move(sourcePath), std::move(fileName), std::move(bytes)};
}

// ---------------------------------------------------------------------------------------------
// Single charts (LAN)

TEST(TransferredChart, StoredOnceAndUpdatedWhenReceivedAgain) {
  // Each test loads its database from its own temporary folder, so the maps table and the
  // network_maps cache are created under that folder.
  TempDataDir dir;
  SongDatabase db;
  db.Load(dir.path());
  ImportedChart chart = MakeChart("Lan Song", "Hard", 7);
  chart.format = "LAN";
  chart.sourcePath = "/sender/charts/song.sm";
  // The id is taken before importing because the expected cache file name is this id followed by
  // ".kwc".
  const std::string id = Fingerprint(chart);

  ImportResult result;
  std::optional<SongRecord> record = db.ImportTransferredChart(chart, &result);
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(result.added, 1);
  EXPECT_EQ(result.message, "Imported transferred chart: Lan Song.");
  EXPECT_EQ(record->id, id);
  EXPECT_EQ(record->format, "Clankrow Transfer");
  // The record's format is replaced, and the sender's source path is not kept; the record points
  // into the cache instead.
  EXPECT_EQ(record->source, dir / "network_maps" / (id + ".kwc"));
  EXPECT_EQ(FolderNames(dir / "network_maps"), std::vector<std::string>{id + ".kwc"});

  // The stored snapshot loads back as the received chart.
  std::optional<ImportedChart> loaded = db.LoadChart(*record);
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(loaded->notes, chart.notes);
  EXPECT_EQ(loaded->sourcePath, record->source);

  // Saved at once.
  SongDatabase reloaded;
  reloaded.Load(dir.path());
  ASSERT_EQ(reloaded.songs.size(), 1u);
  EXPECT_EQ(reloaded.songs[0], *record);

  // Receiving the same chart again counts as an update, not an addition, and writes no second
  // file.
  record = db.ImportTransferredChart(chart, &result);
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(result.added, 0);
  EXPECT_EQ(result.updated, 1);
  EXPECT_EQ(db.songs.size(), 1u);
  EXPECT_EQ(FolderNames(dir / "network_maps"), std::vector<std::string>{id + ".kwc"});
}

// A peer must not be able to make this program open, play or later send a file of its choosing.
TEST(TransferredChart, SenderAssetPathsAreDropped) {
  TempDataDir dir;
  SongDatabase db;
  db.Load(dir.path());
  ImportedChart chart = MakeChart("Sneaky", "Hard", 7);
  // Each of these three paths is outside anything the transfer carried; the test expects all three
  // to be cleared both in the record and in the loaded chart.
  chart.musicPath = "/root/.ssh/id_rsa";
  chart.bannerPath = "../../settings.ini";
  chart.backgroundPath = "/home/sender/bg.png";
  std::optional<SongRecord> record = db.ImportTransferredChart(chart);
  ASSERT_TRUE(record.has_value());
  EXPECT_TRUE(record->music.empty());
  EXPECT_TRUE(record->banner.empty());
  EXPECT_TRUE(record->background.empty());
  std::optional<ImportedChart> loaded = db.LoadChart(*record);
  ASSERT_TRUE(loaded.has_value());
  EXPECT_TRUE(loaded->musicPath.empty());
  EXPECT_TRUE(loaded->bannerPath.empty());
  EXPECT_TRUE(loaded->backgroundPath.empty());
  // Nothing sent later names the file either.
  for (const ImportedChart& sent : db.LoadTransferCharts(*record)) EXPECT_TRUE(sent.musicPath.empty());
}

// Each row's prepare step runs before Load, so the failure happens during the import itself and
// not while loading the folder.
TEST(TransferredChart, FailuresStoreNothing) {
  struct Row {
    const char* name;
    void (*prepare)(const TempDataDir& dir, const std::string& id);
    std::string message;
  };
  const Row rows[] = {
      {"network_maps is a file", [](const TempDataDir& dir, const std::string&) { dir.Write("network_maps", "x"); },
       "Could not create network map cache."},
      // Even root cannot replace a folder with the snapshot file.
      {"snapshot cannot be written",
       [](const TempDataDir& dir, const std::string& id) {
         // A folder with the snapshot's exact name means the snapshot file cannot be written
         // there.
         fs::create_directories(dir / "network_maps" / (id + ".kwc"));
       },
       "Could not write transferred chart cache."},
  };
  const ImportedChart chart = MakeChart("Fails", "Easy", 1);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempDataDir dir;
    // The fingerprint is computed for every row because prepare needs the snapshot's file name.
    row.prepare(dir, Fingerprint(chart));
    SongDatabase db;
    db.Load(dir.path());
    ImportResult result;
    EXPECT_FALSE(db.ImportTransferredChart(chart, &result).has_value());
    EXPECT_EQ(result.message, row.message);
    EXPECT_EQ(result.skipped, 1);
    EXPECT_TRUE(db.songs.empty());
  }

  // The refusals below are checked before anything touches the disk, so the cache folder must
  // still be missing afterwards.
  TempDataDir dir;
  SongDatabase db;
  db.Load(dir.path());
  ImportResult result;
  ImportedChart empty = chart;
  empty.notes.clear();
  EXPECT_FALSE(db.ImportTransferredChart(empty, &result).has_value());
  EXPECT_EQ(result.message, "Transferred chart had no notes.");
  EXPECT_EQ(result.skipped, 1);
  EXPECT_FALSE(fs::exists(dir / "network_maps"));
  // A lead-in no chart file gives: it would move the notes of a rate-changed run out of the round.
  ImportedChart farLeadIn = chart;
  // 1e9 seconds; the refusal message prints the value as 1000000000 and gives the accepted range
  // as 0..60 s.
  farLeadIn.audioLeadIn = 1e9;
  EXPECT_FALSE(db.ImportTransferredChart(farLeadIn, &result).has_value());
  EXPECT_EQ(result.message, "Transferred chart refused: it has a lead-in of 1000000000 s, outside 0..60 s.");
  EXPECT_EQ(result.skipped, 1);
  EXPECT_FALSE(fs::exists(dir / "network_maps"));
}

// The player's own snapshot is imported from songs/ first. The received copy differs only in
// musicPath, yet it still resolves to that same record, which is returned unchanged.
TEST(TransferredChart, NeverReplacesTheSameChartFromThePlayersOwnFiles) {
  TempDataDir dir;
  const ImportedChart chart = MakeChart("Mine", "Hard", 7);
  dir.Write("songs/mine.kwc", SerializeChartSnapshot(chart));
  SongDatabase db;
  db.Load(dir / "data");
  db.ImportPath(dir / "songs");
  ASSERT_EQ(db.songs.size(), 1u);
  const SongRecord own = db.songs[0];

  ImportedChart received = chart;
  received.musicPath = "/elsewhere/track.ogg";
  ImportResult result;
  std::optional<SongRecord> record = db.ImportTransferredChart(received, &result);
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(*record, own);
  // All three counts are zero: the chart was neither added, updated nor skipped.
  EXPECT_EQ(result.added + result.updated + result.skipped, 0);
  EXPECT_EQ(result.message, "Transferred chart is already in the library: Mine.");
  ASSERT_EQ(db.songs.size(), 1u);
  EXPECT_EQ(db.songs[0], own);
  // The cache folder is empty: no snapshot of the received copy was written.
  EXPECT_TRUE(FolderNames(dir / "data/network_maps").empty());

  ChartPackage package;
  package.charts = {received, MakeChart("Theirs", "Easy", 2)};
  // In the package, the first chart matches the player's own record, and the second chart is a new
  // song that gets added.
  record = db.ImportTransferredPackage(package, "", &result);
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(*record, own);  // the first chart of the package found in the library
  EXPECT_EQ(result.added, 1);
  EXPECT_EQ(result.message, "Imported transferred package: 1 chart(s).");
  // The library still holds the own record exactly as it was before the package arrived.
  EXPECT_EQ(db.FindSongById(own.id), std::optional<SongRecord>(own));
}

// A record of the player's own file that has gone (deleted, or moved away) cannot be played; the
// received chart must be stored and take its place, or the match could not load the chart.
TEST(TransferredChart, ReplacesAnOwnRecordWhoseFileIsGone) {
  const ImportedChart chart = MakeChart("Moved", "Hard", 7);
  const ImportedChart other = MakeChart("Other", "Easy", 2);
  for (bool package : {false, true}) {
    SCOPED_TRACE(package ? "package" : "single chart");
    TempDataDir dir;
    dir.Write("songs/moved.kwc", SerializeChartSnapshot(chart));
    SongDatabase db;
    db.Load(dir / "data");
    db.ImportPath(dir / "songs");
    ASSERT_EQ(db.songs.size(), 1u);
    // Moving the songs folder away leaves the own record pointing at a file that no longer exists.
    fs::rename(dir / "songs", dir / "elsewhere");

    ImportResult result;
    std::optional<SongRecord> record;
    if (package) {
      ChartPackage received;
      received.charts = {chart, other};
      record = db.ImportTransferredPackage(received, "", &result);
      EXPECT_EQ(result.message, "Imported transferred package: 2 chart(s).");
    } else {
      record = db.ImportTransferredChart(chart, &result);
      EXPECT_EQ(result.message, "Imported transferred chart: Moved.");
    }
    ASSERT_TRUE(record.has_value());
    // The replacing record keeps the chart's fingerprint id. It counts as updated, and its source
    // now lies inside the cache.
    EXPECT_EQ(record->id, Fingerprint(chart));
    EXPECT_EQ(result.updated, 1);
    EXPECT_TRUE(IsInsideCache(record->source, dir / "data")) << record->source;
    EXPECT_EQ(db.FindSongById(record->id), record);
    std::optional<ImportedChart> loaded = db.LoadChart(*record);
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(loaded->notes, chart.notes);
  }
}

TEST(TransferredChart, StatusSaysWhenTheLibraryCouldNotBeSaved) {
  TempDataDir dir;
  SongDatabase db;
  db.Load(dir.path());
  fs::create_directory(db.mapsPath);  // even root cannot replace a folder with the table
  ImportResult result;
  // The import still returns a record. The failed save shows up only as text appended to the
  // status message, both here and for the package below.
  ASSERT_TRUE(db.ImportTransferredChart(MakeChart("Kept", "Easy", 1), &result).has_value());
  EXPECT_EQ(result.message,
            "Imported transferred chart: Kept. The library could not be saved: Could not write maps.tsv: cannot "
            "replace the file (Is a directory).");
  ChartPackage package;
  package.charts = {MakeChart("Packed", "Easy", 1)};
  ASSERT_TRUE(db.ImportTransferredPackage(package, "", &result).has_value());
  EXPECT_EQ(result.message,
            "Imported transferred package: 1 chart(s). The library could not be saved: Could not write maps.tsv: "
            "cannot replace the file (Is a directory).");
}

// ---------------------------------------------------------------------------------------------
// Packages (online)

TEST(TransferredPackage, LayoutAssetsAndPathRewriting) {
  TempDataDir dir;
  SongDatabase db;
  db.Load(dir.path());

  // Seeds 1 and 2 give the two charts different lanes; together with their different difficulties
  // and meters, they get different fingerprint ids.
  ImportedChart a = MakeChart("Packed", "Easy", 3, 1);
  // The "./" segment does not stop this path from matching the asset sent as
  // /sender/songs/packed.ogg, as the expected music path of storedA shows.
  a.musicPath = "/sender/songs/./packed.ogg";
  a.bannerPath = "/sender/a/cover.png";
  ImportedChart b = MakeChart("Packed", "Hard", 9, 2);
  b.musicPath = "relative.ogg";                  // matches an asset by its text as received
  b.bannerPath = "/sender/b/cover.png";
  b.backgroundPath = "/home/receiver/.ssh/id_rsa";  // not in the package: dropped
  ChartPackage package;
  package.charts = {a, b};
  package.assets = {
      Asset("music", "/sender/songs/packed.ogg", "packed.ogg", "OGG"),
      Asset("banner", "/sender/a/cover.png", "cover.png", "PNG-A"),
      Asset("banner", "/sender/b/cover.png", "cover.png", "PNG-B"),
      Asset("music", "relative.ogg", "my song (1).ogg", "REL"),
      Asset("background", "/sender/x", "", "EMPTY-NAME"),
      Asset("background", "/sender/y", "../../../escape.sh", "ESCAPE"),
      Asset("background", "/sender/z", "..", "DOTS"),
      Asset("background", "/sender/w", "dir/", "TRAILING"),
      Asset("background", "/sender/long", std::string(300, 'n') + ".png", "LONG"),
  };
  const std::string idA = Fingerprint(a);
  const std::string idB = Fingerprint(b);
  // The package folder's key is HashId of each chart id followed by "|", in chart order:
  // "idA|idB|" here, and "id|" for a package with one chart.
  const std::string key = HashId(idA + "|" + idB + "|");
  const fs::path folder = dir / "network_maps" / key;

  ImportResult result;
  std::optional<SongRecord> record = db.ImportTransferredPackage(package, "", &result);
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->id, idA);
  EXPECT_EQ(result.added, 2);
  EXPECT_EQ(result.message, "Imported transferred package: 2 chart(s).");

  EXPECT_THAT(FolderNames(folder), UnorderedElementsAre("assets", idA + ".kwc", idB + ".kwc"));
  // Each stored file name starts with the asset's index in the package. Spaces and parentheses
  // become underscores ("my song (1).ogg" becomes "3-my_song__1_.ogg"). Empty, ".." and "dir/"
  // names fall back to asset.bin, "../../../escape.sh" keeps only escape.sh, and the 304-character
  // name keeps 116 n's plus ".png".
  EXPECT_THAT(FolderNames(folder / "assets"),
              UnorderedElementsAre("0-packed.ogg", "1-cover.png", "2-cover.png", "3-my_song__1_.ogg", "4-asset.bin",
                                   "5-escape.sh", "6-asset.bin", "7-asset.bin", "8-" + std::string(116, 'n') + ".png"));
  // The two banners both named cover.png stay apart thanks to their index prefixes; the one at
  // index 2 holds b's bytes.
  EXPECT_EQ(ReadFileText(folder / "assets/2-cover.png"), "PNG-B");
  // Apart from the maps and scores tables, the only thing written to the data folder is the cache.
  EXPECT_EQ(FolderNames(dir.path()), (std::vector<std::string>{"maps.tsv", "network_maps", "scores.tsv"}));

  const SongRecord storedA = *db.FindSongById(idA);
  const SongRecord storedB = *db.FindSongById(idB);
  EXPECT_EQ(storedA.source, folder / (idA + ".kwc"));
  EXPECT_EQ(storedA.music, folder / "assets/0-packed.ogg");
  EXPECT_EQ(storedA.banner, folder / "assets/1-cover.png");
  EXPECT_EQ(storedB.music, folder / "assets/3-my_song__1_.ogg");
  EXPECT_EQ(storedB.banner, folder / "assets/2-cover.png");
  // b's background named no asset in the package, so it was dropped instead of kept.
  EXPECT_TRUE(storedB.background.empty());
  std::optional<ImportedChart> loadedB = db.LoadChart(storedB);
  ASSERT_TRUE(loadedB.has_value());
  EXPECT_EQ(loadedB->musicPath, folder / "assets/3-my_song__1_.ogg");
  EXPECT_TRUE(loadedB->backgroundPath.empty());

  // The same package again lands in the same folder; the preferred id picks the record.
  record = db.ImportTransferredPackage(package, idB, &result);
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->id, idB);
  // Both charts were already known from the first import, so both count as updated and neither as
  // added.
  EXPECT_EQ(result.updated, 2);
  EXPECT_EQ(result.added, 0);
  EXPECT_EQ(db.songs.size(), 2u);
  // The same chart ids give the same key, so no second package folder appears.
  EXPECT_EQ(FolderNames(dir / "network_maps"), std::vector<std::string>{key});
}

TEST(TransferredPackage, ChartsWithoutNotesAreSkippedButAssetsStored) {
  TempDataDir dir;
  SongDatabase db;
  db.Load(dir.path());
  ImportedChart kept = MakeChart("Known", "Easy", 1);
  // Importing this chart first puts a record in the library that the package below can name as its
  // preferred id.
  ASSERT_TRUE(db.ImportTransferredChart(kept).has_value());

  ImportedChart silent = MakeChart("Silent", "Easy", 1);
  silent.notes.clear();
  ChartPackage package;
  package.charts = {silent, silent};
  package.assets = {Asset("music", "/s/m.ogg", "m.ogg", "M")};
  // The folder key counts every chart in the package, even the charts that get skipped.
  const std::string key = HashId(Fingerprint(silent) + "|" + Fingerprint(silent) + "|");

  ImportResult result;
  // The preferred id names a record from an earlier import; it is returned even though this
  // package imported nothing.
  std::optional<SongRecord> record = db.ImportTransferredPackage(package, Fingerprint(kept), &result);
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->title, "Known");  // the preferred id need not come from this package
  EXPECT_EQ(result.skipped, 2);
  EXPECT_EQ(result.message, "Imported transferred package: 0 chart(s).");
  EXPECT_EQ(FolderNames(dir / "network_maps" / key / "assets"), std::vector<std::string>{"0-m.ogg"});

  // When the preferred id is unknown and no chart of the package was imported, there is no record
  // to return.
  EXPECT_FALSE(db.ImportTransferredPackage(package, "no-such-id", &result).has_value());
}

TEST(TransferredPackage, RefusedPackagesStoreNothing) {
  struct Row {
    const char* name;
    ChartPackage package;
    int32_t skipped;
    std::string message;
  };
  std::vector<Row> rows;
  rows.push_back({"no charts", ChartPackage{}, 1, "Transferred package had no charts."});
  // A song carries a few difficulties: thousands of charts froze the game writing them.
  ChartPackage manyCharts;
  // The loop runs up to and including the limit, so it makes one chart more than allowed, 65
  // against 64. Here skipped equals the number of charts.
  for (int i = 0; i <= kMaxReceivedPackageCharts; ++i) manyCharts.charts.push_back(MakeChart("Many", "Edit", i));
  rows.push_back({"one chart more than a song carries", manyCharts, kMaxReceivedPackageCharts + 1,
                  "Transferred package refused: 65 charts, more than the 64 a song may carry."});
  // Thousands of one-byte files froze the game with two fsyncs each.
  ChartPackage manyFiles;
  manyFiles.charts = {MakeChart("Files", "Easy", 1)};
  // This makes 193 files against a limit of 192. The package holds a single chart, so skipped is
  // 1.
  for (int i = 0; i <= kMaxReceivedPackageAssets; ++i) {
    manyFiles.assets.push_back(Asset("banner", "/s/" + std::to_string(i), std::to_string(i) + ".png", "x"));
  }
  rows.push_back({"one file more than a song carries", manyFiles, 1,
                  "Transferred package refused: 193 files, more than the 192 a song may carry."});
  // More file content than any sender's budget allows.
  ChartPackage heavyFiles;
  heavyFiles.charts = {MakeChart("Heavy", "Easy", 1)};
  // One byte over the asset budget; the message rounds the total to 64.1 MiB.
  heavyFiles.assets = {Asset("music", "/s/big.ogg", "big.ogg", std::string(kReceivedPackageAssetBudget + 1, 'x'))};
  rows.push_back({"files over the budget", heavyFiles, 1,
                  "Transferred package refused: 64.1 MiB of files, more than the 64 MiB a song may carry."});
  // Files at their budget and a chart with a 17 MiB title: more than any package text may hold.
  ChartPackage oversized;
  // The 17 << 20 byte title makes the package too large as a whole. The test does not fix the
  // exact size, so the regex accepts any figure from 160.0 to 199.9 MiB.
  oversized.charts = {MakeChart(std::string(size_t{17} << 20, 't'), "Easy", 1)};
  oversized.assets = {Asset("music", "/s/big.ogg", "big.ogg", std::string(kReceivedPackageAssetBudget, 'x'))};
  rows.push_back({"too large in all", oversized, 1, ""});

  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempDataDir dir;
    SongDatabase db;
    db.Load(dir.path());
    ImportResult result;
    EXPECT_FALSE(db.ImportTransferredPackage(row.package, "", &result).has_value());
    EXPECT_EQ(result.skipped, row.skipped);
    if (row.message.empty()) {
      EXPECT_THAT(result.message, testing::MatchesRegex("Transferred package refused: 1[6-9][0-9]\\.[0-9] MiB, more "
                                                        "than the 160 MiB a transfer may hold\\."));
    } else {
      EXPECT_EQ(result.message, row.message);
    }
    // No refusal creates the cache folder or adds a record.
    EXPECT_FALSE(fs::exists(dir / "network_maps"));
    EXPECT_TRUE(db.songs.empty());
  }

  TempDataDir dir;
  // A file sits where the cache folder belongs. Both charts are skipped, and the message names the
  // package cache instead of the single-chart cache.
  dir.Write("network_maps", "a file where the cache folder belongs");
  SongDatabase db;
  db.Load(dir.path());
  ChartPackage package;
  package.charts = {MakeChart("One", "Easy", 1), MakeChart("Two", "Easy", 2)};
  ImportResult result;
  EXPECT_FALSE(db.ImportTransferredPackage(package, "", &result).has_value());
  EXPECT_EQ(result.skipped, 2);
  EXPECT_EQ(result.message, "Could not create network map package cache.");
}

// The lobby stores a package's files on a task's thread and takes its records in on the main
// thread: the first half touches no library state, the second no package file.
TEST(TransferredPackage, StoredOnDiskFirstThenTakenIntoTheLibrary) {
  TempDataDir dir;
  SongDatabase db;
  db.Load(dir.path());
  ImportedChart chart = MakeChart("Split", "Hard", 5);
  chart.musicPath = "/sender/split.ogg";
  ChartPackage package;
  package.charts = {chart};
  package.assets = {Asset("music", "/sender/split.ogg", "split.ogg", "OGG-1"),
                    Asset("banner", "/sender/old.png", "old.png", "PNG")};
  const std::string id = Fingerprint(chart);
  // The maps table text is captured so the test can show that storing the package on disk leaves
  // the table as it was.
  const std::string mapsBefore = ReadFileText(db.mapsPath);

  // Storing takes only the data folder and the package, not the database; the stored result
  // carries the folder and the records to apply later.
  const StoredPackage stored = StoreReceivedPackage(dir.path(), package);
  ASSERT_TRUE(stored.stored) << stored.result.message;
  EXPECT_EQ(stored.folder, dir / "network_maps" / HashId(id + "|"));
  EXPECT_THAT(FolderNames(stored.folder / "assets"), UnorderedElementsAre("0-split.ogg", "1-old.png"));
  ASSERT_EQ(stored.records.size(), 1u);
  EXPECT_EQ(stored.records[0].id, id);
  EXPECT_EQ(stored.records[0].music, stored.folder / "assets/0-split.ogg");
  EXPECT_TRUE(db.songs.empty());
  EXPECT_EQ(ReadFileText(db.mapsPath), mapsBefore);

  ImportResult result;
  bool saved = false;
  // The saved flag reports that the library was written; the reloaded database below must then
  // match exactly.
  std::optional<SongRecord> record = db.ApplyStoredPackage(stored, "", &result, &saved);
  ASSERT_TRUE(record.has_value());
  EXPECT_TRUE(saved);
  EXPECT_EQ(*record, stored.records[0]);
  EXPECT_EQ(result.message, "Imported transferred package: 1 chart(s).");
  SongDatabase reloaded;
  reloaded.Load(dir.path());
  EXPECT_EQ(reloaded.songs, db.songs);

  // The same charts again with other files (a payload that changes on every poll): the folder
  // holds this package's files only, and the record names them.
  package.assets = {Asset("music", "/sender/split.ogg", "split-2.ogg", "OGG-2")};
  // Storing the same charts again replaces the old assets, so the folder keeps only the new file
  // and the stale banner is gone.
  const StoredPackage again = StoreReceivedPackage(dir.path(), package);
  ASSERT_TRUE(again.stored);
  EXPECT_EQ(again.folder, stored.folder);
  EXPECT_THAT(FolderNames(again.folder / "assets"), ElementsAre("0-split-2.ogg"));
  // The saved pointer is left out here; the preferred id picks the existing record, and that
  // record now names the new music file.
  record = db.ApplyStoredPackage(again, id, &result);
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->music, again.folder / "assets/0-split-2.ogg");
  EXPECT_EQ(ReadFileText(record->music), "OGG-2");
  EXPECT_EQ(db.songs.size(), 1u);

  // A package that was refused changes nothing.
  const StoredPackage refused = StoreReceivedPackage(dir.path(), ChartPackage{});
  EXPECT_FALSE(refused.stored);
  EXPECT_FALSE(db.ApplyStoredPackage(refused, id, &result, &saved).has_value());
  EXPECT_FALSE(saved);
  EXPECT_EQ(result.message, "Transferred package had no charts.");
  EXPECT_EQ(db.songs.size(), 1u);
}

// ---------------------------------------------------------------------------------------------
// The cache bound

// Writes a file of `bytes` bytes whose modification time lies `age` seconds in the past.
void WriteAged(const TempDataDir& dir, const fs::path& rel, size_t bytes, int age) {
  const fs::path file = dir.Write(rel, std::string(bytes, 'x'));
  // Moves the file's modification time back from the current clock reading, so that a larger age
  // means an older entry.
  fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::seconds(age));
}

TEST(ReceivedCache, TrimPlanRemovesTheOldestEntriesFirst) {
  TempDataDir dir;
  // a.kwc (100 bytes, oldest), pkg (x.kwc and its music, 300 bytes), b.kwc, c.kwc (newest): 600
  // bytes; a write's temporary is nobody's entry.
  WriteAged(dir, "network_maps/a.kwc", 100, 40);
  WriteAged(dir, "network_maps/pkg/x.kwc", 50, 35);
  WriteAged(dir, "network_maps/pkg/assets/0-m.ogg", 250, 30);
  WriteAged(dir, "network_maps/b.kwc", 100, 20);
  WriteAged(dir, "network_maps/c.kwc", 100, 10);
  // This temporary is the oldest and largest file in the cache, yet the rows below show it is
  // never counted or planned for removal.
  WriteAged(dir, "network_maps/.c.kwc.tmp-1-2-3", 1000, 50);
  const fs::path cache = dir / "network_maps";
  struct Row {
    const char* name;
    uint64_t maxBytes;
    ChartIdSet kept;
    std::vector<fs::path> exempt;
    std::vector<fs::path> leaving;
    std::vector<fs::path> plan;
  };
  // Columns: the byte bound, ids with records, exempt paths, paths already leaving, and the
  // expected plan, listed oldest first. Trace at a bound of 450: the total is 600; removing a.kwc
  // leaves 500, and removing pkg (300) leaves 200. With "a" kept, pkg alone brings the total to
  // 300.
  const Row rows[] = {
      {"within the bound", 600, {}, {}, {}, {}},
      {"one byte over: the oldest goes", 599, {}, {}, {}, {cache / "a.kwc"}},
      {"a package goes whole", 450, {}, {}, {}, {cache / "a.kwc", cache / "pkg"}},
      {"a chart with records stays", 450, {"a"}, {}, {}, {cache / "pkg"}},
      {"a package with a chart with records stays", 300, {"x"}, {}, {},
       {cache / "a.kwc", cache / "b.kwc", cache / "c.kwc"}},
      {"the entry just stored stays", 0, {}, {cache / "c.kwc"}, {}, {cache / "a.kwc", cache / "pkg", cache / "b.kwc"}},
      {"a file inside an exempt package", 400, {}, {cache / "pkg/x.kwc"}, {}, {cache / "a.kwc", cache / "b.kwc"}},
      {"what is leaving anyway is not counted", 300, {}, {}, {cache / "pkg"}, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(PlanReceivedCacheTrim(dir.path(), row.maxBytes, row.kept, row.exempt, row.leaving), row.plan);
  }
  // A cache folder that does not exist yields an empty plan.
  EXPECT_TRUE(PlanReceivedCacheTrim(dir / "nowhere", 0, {}, {}).empty());

  // Only entries of the cache are ever removed.
  dir.Write("outside.txt", "mine");
  // Of these four paths, only the two cache entries are removed; the file outside the cache and
  // the path ending in ".." are left alone.
  RemoveReceivedEntries(dir.path(), {cache / "a.kwc", cache / "pkg", dir / "outside.txt", cache / ".."});
  EXPECT_THAT(FolderNames(cache), UnorderedElementsAre(".c.kwc.tmp-1-2-3", "b.kwc", "c.kwc"));
  EXPECT_TRUE(fs::exists(dir / "outside.txt"));
}

// Sets the modification time of a file, or of every file below a folder, `minutes` in the past.
void Age(const fs::path& entry, int minutes) {
  const auto when = fs::file_time_type::clock::now() - std::chrono::minutes(minutes);
  // A single file gets the new time directly; for a folder, every regular file below it is aged,
  // so a package counts as one entry by its age.
  if (fs::is_regular_file(entry)) fs::last_write_time(entry, when);
  if (!fs::is_directory(entry)) return;
  for (const auto& file : fs::recursive_directory_iterator(entry)) {
    if (file.is_regular_file()) fs::last_write_time(file.path(), when);
  }
}

// Charts from a peer arrive for as long as it sends them; the cache keeps the newest within its
// bound, the charts the player has scores or replays for, and a library that names no file that
// has gone.
TEST(ReceivedCache, ReceivedChartsStayWithinTheBound) {
  TempDataDir dir;
  SongDatabase db;
  db.Load(dir.path());
  std::vector<SongRecord> records;
  ChartIdSet replayed;
  int arrivals = 0;
  // Each entry is made a minute older than the one received after it.
  const auto received = [&](const fs::path& entry) { Age(entry, 100 - arrivals++); };
  const auto receive = [&](const std::string& title, ImportResult& result) {
    // Passing the replayed set lets the import keep the charts whose ids it holds.
    std::optional<SongRecord> record = db.ImportTransferredChart(MakeChart(title, "Hard", 1), &result, &replayed);
    ASSERT_TRUE(record.has_value()) << result.message;
    received(record->source);
    records.push_back(*record);
  };
  ImportResult result;
  receive("Chart 0", result);
  const uint64_t oneChart = fs::file_size(records[0].source);
  // A bound of 3.5 chart sizes: four charts exceed it, so each new arrival evicts the oldest entry
  // that has no score or replay.
  db.receivedCacheMaxBytes = 3 * oneChart + oneChart / 2;  // room for three charts
  receive("Chart 1", result);
  // The score on chart 1 keeps it from being evicted.
  db.AddScore(records[1], OpponentMode::Singleplayer, 1000, 4, 100);
  receive("Chart 2", result);
  // Adding chart 2's id to the replayed set keeps it from being evicted.
  replayed.insert(records[2].id);
  receive("Chart 3", result);
  EXPECT_EQ(result.evicted, 1);  // chart 0
  EXPECT_EQ(result.message,
            "Imported transferred chart: Chart 3." + ReceivedCacheTrimNote(1, db.receivedCacheMaxBytes));

  // A package goes whole, and only in its turn: chart 3 before it, then it before chart 4.
  ChartPackage package;
  package.charts = {MakeChart("Packed", "Hard", 1)};
  package.assets = {Asset("music", "/s/m.ogg", "m.ogg", "OGG")};
  std::optional<SongRecord> packed = db.ImportTransferredPackage(package, "", &result, &replayed);
  ASSERT_TRUE(packed.has_value());
  // Ages the whole package folder, so the package ranks by its own arrival among the single
  // charts.
  received(packed->source.parent_path());
  EXPECT_EQ(result.evicted, 1);
  EXPECT_EQ(result.message,
            "Imported transferred package: 1 chart(s)." + ReceivedCacheTrimNote(1, db.receivedCacheMaxBytes));
  receive("Chart 4", result);
  EXPECT_EQ(result.evicted, 1);
  // Evicting the package also removes its record from the library, not only its folder.
  EXPECT_FALSE(db.FindSongById(packed->id).has_value());
  EXPECT_FALSE(fs::exists(packed->source.parent_path()));
  receive("Chart 5", result);
  EXPECT_EQ(result.evicted, 1);

  std::vector<std::string> titles;
  for (const SongRecord& song : db.songs) {
    titles.push_back(song.title);
    EXPECT_TRUE(fs::is_regular_file(song.source)) << song.title;  // nothing points at a missing file
  }
  // Trace: chart 0 goes when chart 3 arrives, chart 3 when the package arrives, the package when
  // chart 4 arrives, and chart 4 when chart 5 arrives.
  EXPECT_THAT(titles, ElementsAre("Chart 1", "Chart 2", "Chart 5"));
  EXPECT_THAT(FolderNames(dir / "network_maps"),
              UnorderedElementsAre(records[1].id + ".kwc", records[2].id + ".kwc", records[5].id + ".kwc"));
  SongDatabase reloaded;
  reloaded.Load(dir.path());
  EXPECT_EQ(reloaded.songs, db.songs);
}

// ---------------------------------------------------------------------------------------------
// Charts to send

TEST(TransferCharts, GathersEveryDifficultyOfTheSongOnce) {
  TempDataDir dir;
  for (const char* file : {"Alpha/alpha.sm", "Gamma/gamma-easy.osu", "Gamma/gamma-hard.osu"}) {
    // The fixture library holds four files with five charts: alpha.sm carries two difficulties.
    dir.CopyFixture(fs::path("records-library") / file, fs::path("lib") / file);
  }
  // Same title and artist in another folder: another song.
  std::string far = ReadFileText(dir / "lib/Gamma/gamma-easy.osu");
  // "Version:Easy" is 12 characters long; the copy becomes the difficulty Far in another folder,
  // with the same title and artist.
  far.replace(far.find("Version:Easy"), 12, "Version:Far");
  dir.Write("lib/Elsewhere/gamma-far.osu", far);

  SongDatabase db;
  db.Load(dir / "data");
  // Five charts: Alpha's two, Gamma's Easy and Hard, and Elsewhere's Far.
  ASSERT_EQ(db.ImportPath(dir / "lib").added, 5);
  auto find = [&](const std::string& title, const std::string& difficulty) {
    for (const SongRecord& song : db.songs) {
      if (song.title == title && song.difficulty == difficulty) return song;
    }
    ADD_FAILURE() << title << " " << difficulty;
    // Returns an empty record after reporting the failure, so the test can continue.
    return SongRecord{};
  };
  auto difficulties = [](const std::vector<ImportedChart>& charts) {
    std::vector<std::string> out;
    for (const ImportedChart& chart : charts) out.push_back(chart.difficulty);
    return out;
  };

  // The error text starts out as a marker; successful loads must leave it as it is.
  std::string error = "untouched";
  // The record's own file first, then its siblings; the file with two charts is read once.
  EXPECT_THAT(difficulties(db.LoadTransferCharts(find("Gamma", "Hard"), &error)), ElementsAre("Hard", "Easy"));
  EXPECT_THAT(difficulties(db.LoadTransferCharts(find("Alpha", "Easy"), &error)), ElementsAre("Easy", "Hard"));
  // Far is sent alone because it lives in another folder, even though its title and artist match
  // Gamma's.
  EXPECT_THAT(difficulties(db.LoadTransferCharts(find("Gamma", "Far"), &error)), ElementsAre("Far"));
  EXPECT_EQ(error, "untouched");

  // A record whose file has gone: the siblings that still load, and the first loader message in an
  // error text that was empty.
  fs::remove(dir / "lib/Gamma/gamma-easy.osu");
  error.clear();
  // The library still holds the record of the removed file. Only its sibling Hard loads, and the
  // empty error text gets the loader's message.
  EXPECT_THAT(difficulties(db.LoadTransferCharts(find("Gamma", "Easy"), &error)), ElementsAre("Hard"));
  EXPECT_EQ(error, "No .osu file found.");
}

}  // namespace
}  // namespace clankrow
