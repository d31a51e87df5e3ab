#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <algorithm>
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

std::string Fingerprint(const ImportedChart& chart) {
  SongDatabase scratch;
  int32_t added = 0;
  int32_t updated = 0;
  scratch.UpsertChart(chart, added, updated);
  return scratch.songs.at(0).id;
}

bool IsInsideCache(const fs::path& path, const fs::path& dataRoot) {
  const std::string cache = (dataRoot / "network_maps").string() + "/";
  return path.string().rfind(cache, 0) == 0;
}

ChartPackageAsset Asset(std::string kind, fs::path sourcePath, fs::path fileName, std::string bytes) {
  return ChartPackageAsset{std::move(kind), std::move(sourcePath), std::move(fileName), std::move(bytes)};
}

// ---------------------------------------------------------------------------------------------
// Single charts (LAN)

TEST(TransferredChart, StoredOnceAndUpdatedWhenReceivedAgain) {
  TempDataDir dir;
  SongDatabase db;
  db.Load(dir.path());
  ImportedChart chart = MakeChart("Lan Song", "Hard", 7);
  chart.format = "LAN";
  chart.sourcePath = "/sender/charts/song.sm";
  const std::string id = Fingerprint(chart);

  ImportResult result;
  std::optional<SongRecord> record = db.ImportTransferredChart(chart, &result);
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(result.added, 1);
  EXPECT_EQ(result.message, "Imported transferred chart: Lan Song.");
  EXPECT_EQ(record->id, id);
  EXPECT_EQ(record->format, "Clankrow Transfer");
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
         fs::create_directories(dir / "network_maps" / (id + ".kwc"));
       },
       "Could not write transferred chart cache."},
  };
  const ImportedChart chart = MakeChart("Fails", "Easy", 1);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempDataDir dir;
    row.prepare(dir, Fingerprint(chart));
    SongDatabase db;
    db.Load(dir.path());
    ImportResult result;
    EXPECT_FALSE(db.ImportTransferredChart(chart, &result).has_value());
    EXPECT_EQ(result.message, row.message);
    EXPECT_EQ(result.skipped, 1);
    EXPECT_TRUE(db.songs.empty());
  }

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
}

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
  EXPECT_EQ(result.added + result.updated + result.skipped, 0);
  EXPECT_EQ(result.message, "Transferred chart is already in the library: Mine.");
  ASSERT_EQ(db.songs.size(), 1u);
  EXPECT_EQ(db.songs[0], own);
  EXPECT_TRUE(FolderNames(dir / "data/network_maps").empty());

  ChartPackage package;
  package.charts = {received, MakeChart("Theirs", "Easy", 2)};
  record = db.ImportTransferredPackage(package, "", &result);
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(*record, own);  // the first chart of the package found in the library
  EXPECT_EQ(result.added, 1);
  EXPECT_EQ(result.message, "Imported transferred package: 1 chart(s).");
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

  ImportedChart a = MakeChart("Packed", "Easy", 3, 1);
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
  const std::string key = HashId(idA + "|" + idB + "|");
  const fs::path folder = dir / "network_maps" / key;

  ImportResult result;
  std::optional<SongRecord> record = db.ImportTransferredPackage(package, "", &result);
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->id, idA);
  EXPECT_EQ(result.added, 2);
  EXPECT_EQ(result.message, "Imported transferred package: 2 chart(s).");

  EXPECT_THAT(FolderNames(folder), UnorderedElementsAre("assets", idA + ".kwc", idB + ".kwc"));
  EXPECT_THAT(FolderNames(folder / "assets"),
              UnorderedElementsAre("0-packed.ogg", "1-cover.png", "2-cover.png", "3-my_song__1_.ogg", "4-asset.bin",
                                   "5-escape.sh", "6-asset.bin", "7-asset.bin", "8-" + std::string(116, 'n') + ".png"));
  EXPECT_EQ(ReadFileText(folder / "assets/2-cover.png"), "PNG-B");
  EXPECT_EQ(FolderNames(dir.path()), (std::vector<std::string>{"maps.tsv", "network_maps", "scores.tsv"}));

  const SongRecord storedA = *db.FindSongById(idA);
  const SongRecord storedB = *db.FindSongById(idB);
  EXPECT_EQ(storedA.source, folder / (idA + ".kwc"));
  EXPECT_EQ(storedA.music, folder / "assets/0-packed.ogg");
  EXPECT_EQ(storedA.banner, folder / "assets/1-cover.png");
  EXPECT_EQ(storedB.music, folder / "assets/3-my_song__1_.ogg");
  EXPECT_EQ(storedB.banner, folder / "assets/2-cover.png");
  EXPECT_TRUE(storedB.background.empty());
  std::optional<ImportedChart> loadedB = db.LoadChart(storedB);
  ASSERT_TRUE(loadedB.has_value());
  EXPECT_EQ(loadedB->musicPath, folder / "assets/3-my_song__1_.ogg");
  EXPECT_TRUE(loadedB->backgroundPath.empty());

  // The same package again lands in the same folder; the preferred id picks the record.
  record = db.ImportTransferredPackage(package, idB, &result);
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->id, idB);
  EXPECT_EQ(result.updated, 2);
  EXPECT_EQ(result.added, 0);
  EXPECT_EQ(db.songs.size(), 2u);
  EXPECT_EQ(FolderNames(dir / "network_maps"), std::vector<std::string>{key});
}

TEST(TransferredPackage, ChartsWithoutNotesAreSkippedButAssetsStored) {
  TempDataDir dir;
  SongDatabase db;
  db.Load(dir.path());
  ImportedChart kept = MakeChart("Known", "Easy", 1);
  ASSERT_TRUE(db.ImportTransferredChart(kept).has_value());

  ImportedChart silent = MakeChart("Silent", "Easy", 1);
  silent.notes.clear();
  ChartPackage package;
  package.charts = {silent, silent};
  package.assets = {Asset("music", "/s/m.ogg", "m.ogg", "M")};
  const std::string key = HashId(Fingerprint(silent) + "|" + Fingerprint(silent) + "|");

  ImportResult result;
  std::optional<SongRecord> record = db.ImportTransferredPackage(package, Fingerprint(kept), &result);
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->title, "Known");  // the preferred id need not come from this package
  EXPECT_EQ(result.skipped, 2);
  EXPECT_EQ(result.message, "Imported transferred package: 0 chart(s).");
  EXPECT_EQ(FolderNames(dir / "network_maps" / key / "assets"), std::vector<std::string>{"0-m.ogg"});

  EXPECT_FALSE(db.ImportTransferredPackage(package, "no-such-id", &result).has_value());
}

TEST(TransferredPackage, RefusedPackagesStoreNothing) {
  struct Row {
    const char* name;
    const ChartPackage* package;
    int32_t skipped;
    std::string message;
  };
  const ChartPackage noCharts;
  ChartPackage oversized;
  oversized.charts = {MakeChart("Big", "Easy", 1)};
  // Over the cap once hex-encoded: more file content than any sender's budget allows.
  oversized.assets = {Asset("music", "/s/big.ogg", "big.ogg", std::string(kMaxReceivedPackageBytes / 2 + 1, 'x'))};
  const Row rows[] = {
      {"no charts", &noCharts, 1, "Transferred package had no charts."},
      {"too large", &oversized, 1, "Transferred package was too large."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempDataDir dir;
    SongDatabase db;
    db.Load(dir.path());
    ImportResult result;
    EXPECT_FALSE(db.ImportTransferredPackage(*row.package, "", &result).has_value());
    EXPECT_EQ(result.skipped, row.skipped);
    EXPECT_EQ(result.message, row.message);
    EXPECT_FALSE(fs::exists(dir / "network_maps"));
    EXPECT_TRUE(db.songs.empty());
  }

  TempDataDir dir;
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

// ---------------------------------------------------------------------------------------------
// Charts to send

TEST(TransferCharts, GathersEveryDifficultyOfTheSongOnce) {
  TempDataDir dir;
  for (const char* file : {"Alpha/alpha.sm", "Gamma/gamma-easy.osu", "Gamma/gamma-hard.osu"}) {
    dir.CopyFixture(fs::path("records-library") / file, fs::path("lib") / file);
  }
  // Same title and artist in another folder: another song.
  std::string far = ReadFileText(dir / "lib/Gamma/gamma-easy.osu");
  far.replace(far.find("Version:Easy"), 12, "Version:Far");
  dir.Write("lib/Elsewhere/gamma-far.osu", far);

  SongDatabase db;
  db.Load(dir / "data");
  ASSERT_EQ(db.ImportPath(dir / "lib").added, 5);
  auto find = [&](const std::string& title, const std::string& difficulty) {
    for (const SongRecord& song : db.songs) {
      if (song.title == title && song.difficulty == difficulty) return song;
    }
    ADD_FAILURE() << title << " " << difficulty;
    return SongRecord{};
  };
  auto difficulties = [](const std::vector<ImportedChart>& charts) {
    std::vector<std::string> out;
    for (const ImportedChart& chart : charts) out.push_back(chart.difficulty);
    return out;
  };

  std::string error = "untouched";
  // The record's own file first, then its siblings; the file with two charts is read once.
  EXPECT_THAT(difficulties(db.LoadTransferCharts(find("Gamma", "Hard"), &error)), ElementsAre("Hard", "Easy"));
  EXPECT_THAT(difficulties(db.LoadTransferCharts(find("Alpha", "Easy"), &error)), ElementsAre("Easy", "Hard"));
  EXPECT_THAT(difficulties(db.LoadTransferCharts(find("Gamma", "Far"), &error)), ElementsAre("Far"));
  EXPECT_EQ(error, "untouched");

  // A record whose file has gone: the siblings that still load, and the first loader message in an
  // error text that was empty.
  fs::remove(dir / "lib/Gamma/gamma-easy.osu");
  error.clear();
  EXPECT_THAT(difficulties(db.LoadTransferCharts(find("Gamma", "Easy"), &error)), ElementsAre("Hard"));
  EXPECT_EQ(error, "No .osu file found.");
}

}  // namespace
}  // namespace clankrow
