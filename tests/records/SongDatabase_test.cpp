#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "charts/ChartSnapshot.h"
#include "records/RecordTable.h"
#include "records/SafeFile.h"
#include "records/SongDatabase.h"
#include "records/SongLibraryFiles.h"
#include "support/ChildProcess.h"
#include "support/TempDataDir.h"
#include "support/Waiting.h"

namespace clankrow {
namespace {

namespace fs = std::filesystem;
using test::ChildEnd;
using test::FolderNames;
using test::ReadFileText;
using test::RunInChild;
using test::TempDataDir;
using testing::ElementsAre;
using testing::HasSubstr;

constexpr std::string_view kMapsHeader =
    "id\ttitle\tartist\tdifficulty\tmeter\tformat\tsource\tmusic\tbanner\tbackground\tpreviewStart\t"
    "previewLength\tchartIndex\tminBpm\tmaxBpm\n";

// A chart with `noteCount` taps one beat apart at 120 BPM; `seed` changes the lanes.
ImportedChart MakeChart(std::string title, std::string difficulty, int meter, int noteCount = 4, int seed = 0) {
  ImportedChart chart;
  chart.title = std::move(title);
  chart.artist = "Records Test";
  chart.difficulty = std::move(difficulty);
  chart.meter = meter;
  chart.minBpm = chart.maxBpm = 120.0;
  for (int i = 0; i < noteCount; ++i) {
    Note note;
    note.id = i + 1;
    note.lane = ClampDirection((i + seed) % 4);
    note.beat = i;
    note.time = 2.0 + 0.5 * i;
    chart.notes.push_back(note);
  }
  FinishChartNotes(chart);
  return chart;
}

SongRecord Record(std::string id, std::string title) {
  SongRecord record;
  record.id = std::move(id);
  record.title = std::move(title);
  return record;
}

// A record with every column filled, so that maps.tsv rows tell records apart.
SongRecord FullRecord(std::string id, std::string title, int32_t meter, std::string difficulty,
                      std::string folder = "pack") {
  SongRecord record;
  record.id = std::move(id);
  record.title = std::move(title);
  record.artist = "Artist \"" + record.id + "\"";
  record.difficulty = std::move(difficulty);
  record.meter = meter;
  record.format = "StepMania";
  record.source = "/songs/" + folder + "/" + record.title + "/chart.sm";
  record.music = "/songs/" + folder + "/" + record.title + "/music.ogg";
  record.banner = "/songs/" + folder + "/banner.png";
  record.previewStart = 12.5;
  record.previewLength = 0.333333;
  record.chartIndex = meter % 3;
  record.minBpm = 120;
  record.maxBpm = 180.25;
  return record;
}

fs::path WriteSnapshot(const TempDataDir& dir, const fs::path& rel, const ImportedChart& chart) {
  return dir.Write(rel, SerializeChartSnapshot(chart));
}

std::vector<std::string> Titles(const SongDatabase& db) {
  std::vector<std::string> titles;
  for (const SongRecord& song : db.songs) titles.push_back(song.title + "/" + std::to_string(song.meter) + "/" + song.difficulty);
  return titles;
}

// Copies the small chart library fixture (Alpha: .sm with Easy, a double chart and Hard; Beta: .ssc;
// Gamma: two .osu difficulties) into `rel`.
void CopyLibrary(const TempDataDir& dir, const fs::path& rel) {
  for (const char* file : {"Alpha/alpha.sm", "Beta/beta.ssc", "Gamma/gamma-easy.osu", "Gamma/gamma-hard.osu"}) {
    dir.CopyFixture(fs::path("records-library") / file, rel / file);
  }
}

// ---------------------------------------------------------------------------------------------
// Fingerprint and records

TEST(SongLibrary, FingerprintIsTheSongId) {
  TempDataDir dir;
  SongDatabase db;
  db.Load(dir.path());

  ImportedChart chart;
  chart.title = "Song";
  chart.artist = "Artist";
  chart.difficulty = "Hard";
  chart.meter = 9;
  Note note;
  note.id = 1;
  note.lane = Direction::Up;
  note.beat = 4;
  note.time = 3.5;
  chart.notes.push_back(note);
  // Fields outside the fingerprint text change nothing.
  chart.format = "osu!mania";
  chart.sourcePath = "/charts/song.osu";
  chart.chartIndex = 5;
  chart.minBpm = 99;

  int32_t added = 0;
  int32_t updated = 0;
  db.UpsertChart(chart, added, updated);
  ASSERT_EQ(db.songs.size(), 1u);
  EXPECT_EQ(db.songs[0].id, "778b41897d0b206e");
  EXPECT_EQ(added, 1);

  // The record shows "Chart" for an empty difficulty; the id hashes the empty text.
  chart.difficulty = "";
  db.UpsertChart(chart, added, updated);
  ASSERT_EQ(db.songs.size(), 2u);
  EXPECT_EQ(db.songs[1].difficulty, "Chart");
  EXPECT_NE(db.songs[1].id, "778b41897d0b206e");
  // Same chart again: replaced in place.
  db.UpsertChart(chart, added, updated);
  EXPECT_EQ(db.songs.size(), 2u);
  EXPECT_EQ(added, 2);
  EXPECT_EQ(updated, 1);
}

// The id is FNV-1a of exactly this text: "title|artist|difficulty|meter|" and one
// "id:lane:kind:beat:time:endBeat:endTime|" per note in list order, numbers as "%d" and "%.6g".
TEST(SongLibrary, FingerprintHashesTheChartText) {
  auto note = [](int32_t id, Direction lane, NoteKind kind, double beat, double time, double endBeat,
                 double endTime) {
    Note n;
    n.id = id;
    n.lane = lane;
    n.kind = kind;
    n.beat = beat;
    n.time = time;
    n.endBeat = endBeat;
    n.endTime = endTime;
    n.judged = true;  // play state is no part of the text
    return n;
  };
  struct Row {
    const char* name;
    std::string title;
    std::string difficulty;
    int32_t meter;
    std::vector<Note> notes;
    std::string text;
  };
  const Row rows[] = {
      {"no notes, empty difficulty, negative meter", "T", "", -3, {}, "T|A||-3|"},
      {"hold and attack with six-digit reals",
       "T", "Hard", 12,
       {note(7, Direction::Right, NoteKind::Attack, 12.3456789, 0.00001, 14.5, 1234567.0)},
       "T|A|Hard|12|7:3:1:12.3457:1e-05:14.5:1.23457e+06|"},
      // List order, not time order; a defense note at beat -1 and a negative time.
      {"notes in list order",
       "Two", "Easy", 1,
       {note(2, Direction::Down, NoteKind::Dance, 8, 4.25, 0, 0),
        note(1, Direction::Left, NoteKind::Defense, -1, -0.5, 0, 0)},
       "Two|A|Easy|1|2:1:0:8:4.25:0:0|1:0:2:-1:-0.5:0:0|"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ImportedChart chart;
    chart.title = row.title;
    chart.artist = "A";
    chart.difficulty = row.difficulty;
    chart.meter = row.meter;
    chart.notes = row.notes;
    SongDatabase db;
    int32_t added = 0;
    int32_t updated = 0;
    db.UpsertChart(chart, added, updated);
    ASSERT_EQ(db.songs.size(), 1u);
    EXPECT_EQ(db.songs[0].id, HashId(row.text));
  }
}

TEST(SongLibrary, RecordPathsAreAbsoluteAndNormal) {
  TempDataDir dir;
  SongDatabase db;
  db.Load(dir.path());
  ImportedChart chart = MakeChart("Paths", "Easy", 1);
  chart.sourcePath = "charts/./pack/../song.sm";
  chart.musicPath = "/music/a/../b.ogg";
  int32_t added = 0;
  int32_t updated = 0;
  db.UpsertChart(chart, added, updated);
  EXPECT_EQ(db.songs[0].source, fs::current_path() / "charts/song.sm");
  EXPECT_EQ(db.songs[0].music, fs::path("/music/b.ogg"));
  EXPECT_TRUE(db.songs[0].banner.empty());
}

// ---------------------------------------------------------------------------------------------
// maps.tsv

TEST(SongLibraryTable, SavedLibraryLoadsBackUnchanged) {
  TempDataDir dir;
  SongDatabase db;
  db.Load(dir.path());
  SongRecord tricky;
  tricky.id = "abc123";
  tricky.title = "Quote \" and \\ back\tslash";
  tricky.artist = "";
  tricky.difficulty = "Hard";
  tricky.meter = -3;
  tricky.format = "StepMania";
  tricky.source = "/songs/with space/a.sm";
  tricky.music = "/songs/with space/a.ogg";
  tricky.previewStart = 12.5;
  tricky.previewLength = 0.333333;
  tricky.chartIndex = 2;
  tricky.minBpm = 1230000;
  tricky.maxBpm = 0.00001;
  SongRecord plain;
  plain.id = "1";
  db.songs = {tricky, plain};
  ASSERT_TRUE(db.Save());

  const std::string text = ReadFileText(db.mapsPath);
  EXPECT_EQ(text.substr(0, kMapsHeader.size()), kMapsHeader);
  EXPECT_THAT(text, HasSubstr("\"abc123\"\t\"Quote \\\" and \\\\ back\tslash\"\t\"\"\t\"Hard\"\t-3\t\"StepMania\"\t"
                              "\"/songs/with space/a.sm\"\t\"/songs/with space/a.ogg\"\t\"\"\t\"\"\t12.5\t0.333333\t2\t"
                              "1.23e+06\t1e-05\n"));

  SongDatabase again;
  again.Load(dir.path());
  ASSERT_EQ(again.songs.size(), 2u);
  EXPECT_EQ(again.songs[0], tricky);
  EXPECT_EQ(again.songs[1], plain);
}

TEST(SongLibraryTable, LineBreaksInTextsCannotForgeRows) {
  TempDataDir dir;
  SongDatabase db;
  db.Load(dir.path());
  SongRecord song;
  song.id = "1";
  song.title = "Evil\n\"forged\"\t\"Row\"\r\nEnd";
  db.songs = {song};
  ASSERT_TRUE(db.Save());
  SongDatabase again;
  again.Load(dir.path());
  ASSERT_EQ(again.songs.size(), 1u);
  EXPECT_EQ(again.songs[0].title, "Evil \"forged\"\t\"Row\"  End");
}

// maps.tsv is the header and then every record's row in library order, byte for byte, however
// many pieces its save takes: none but the header, one, many, and a row longer than a piece.
TEST(SongLibraryTable, SavedBytesAreTheHeaderAndEveryRowInOrder) {
  std::vector<SongRecord> many;
  for (int i = 0; i < 5000; ++i) {
    many.push_back(
        FullRecord(fmt::format("{:x}", 7919 * i), fmt::format("Song {:04}", i), i % 20, i % 2 ? "Hard" : "Easy"));
  }
  const SongRecord longRow = FullRecord("long", std::string(600 * 1024, 't'), 1, "Easy");
  struct Row {
    const char* name;
    std::vector<SongRecord> songs;
  };
  const Row rows[] = {
      {"an empty library", {}},
      {"one record", {many[0]}},
      {"5,000 records", many},
      {"a row longer than a piece between two", {many[0], longRow, many[1]}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempDataDir dir;
    SongDatabase db;
    db.Load(dir.path());
    db.songs = row.songs;
    ASSERT_TRUE(db.Save());
    std::string expected(kMapsHeader);
    for (const SongRecord& song : row.songs) WriteSongRow(expected, song);
    const std::string text = ReadFileText(db.mapsPath);
    EXPECT_EQ(text.size(), expected.size());
    EXPECT_TRUE(text == expected);  // (a failure would print megabytes)
    EXPECT_EQ(FolderNames(dir.path()), (std::vector<std::string>{"maps.tsv", "scores.tsv"}));
  }
}

TEST(SongLibraryTable, ReadsCurrentOldAndMalformedRows) {
  struct Row {
    const char* name;
    std::string line;
    bool kept;
    SongRecord expected;
  };
  SongRecord full;
  full.id = "f1";
  full.title = "T";
  full.artist = "A";
  full.difficulty = "Hard";
  full.meter = 9;
  full.format = "StepMania";
  full.source = "/s/a.sm";
  full.music = "/s/a.ogg";
  full.banner = "/s/bn.png";
  full.background = "/s/bg.png";
  full.previewStart = 10.5;
  full.previewLength = 12;
  full.chartIndex = 3;
  full.minBpm = 120;
  full.maxBpm = 180;

  SongRecord old = full;  // the eleven-column layout has no banner, background or preview columns
  old.banner.clear();
  old.background.clear();
  old.previewStart = 0;
  old.previewLength = 0;

  SongRecord shortRow;  // cut after the third column: the rest keeps its defaults
  shortRow.id = "s1";
  shortRow.title = "T";
  shortRow.artist = "A";

  SongRecord words = full;  // unquoted texts read as single words
  words.title = "Title";

  SongRecord badNumber;  // meter "x": 0, and the row falls back to the old layout, which fails there too
  badNumber.id = "b1";
  badNumber.title = "T";
  badNumber.artist = "A";
  badNumber.difficulty = "Hard";

  const Row rows[] = {
      {"current layout",
       "\"f1\"\t\"T\"\t\"A\"\t\"Hard\"\t9\t\"StepMania\"\t\"/s/a.sm\"\t\"/s/a.ogg\"\t\"/s/bn.png\"\t\"/s/bg.png\"\t"
       "10.5\t12\t3\t120\t180",
       true, full},
      {"old eleven-column layout",
       "\"f1\"\t\"T\"\t\"A\"\t\"Hard\"\t9\t\"StepMania\"\t\"/s/a.sm\"\t\"/s/a.ogg\"\t3\t120\t180", true, old},
      {"blank separated, CR at the end",
       "\"f1\" \"T\" \"A\" \"Hard\" 9 \"StepMania\" \"/s/a.sm\" \"/s/a.ogg\" 3 120 180\r", true, old},
      {"unquoted words",
       "f1 Title A Hard 9 StepMania /s/a.sm /s/a.ogg /s/bn.png /s/bg.png 10.5 12 3 120 180", true, words},
      {"cut after three columns", "\"s1\"\t\"T\"\t\"A\"", true, shortRow},
      {"unreadable meter", "\"b1\"\t\"T\"\t\"A\"\t\"Hard\"\tx\t\"StepMania\"", true, badNumber},
      // A row without an id is dropped.
      {"empty id", "\"\"\t\"T\"\t\"A\"", false, {}},
      {"blank line of spaces", "   ", false, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempDataDir dir;
    dir.Write("maps.tsv", std::string(kMapsHeader) + row.line + "\n");
    SongDatabase db;
    EXPECT_TRUE(db.Load(dir.path()));
    if (!row.kept) {
      EXPECT_TRUE(db.songs.empty());
      continue;
    }
    ASSERT_EQ(db.songs.size(), 1u);
    EXPECT_EQ(db.songs[0], row.expected);
  }
}

TEST(SongLibraryTable, OldRowsAreWrittenBackInFifteenColumns) {
  TempDataDir dir;
  dir.Write("maps.tsv", std::string(kMapsHeader) +
                            "\"f1\"\t\"T\"\t\"A\"\t\"Hard\"\t9\t\"StepMania\"\t\"/s/a.sm\"\t\"/s/a.ogg\"\t3\t120\t180\n");
  SongDatabase db;
  db.Load(dir.path());
  ASSERT_TRUE(db.Save());
  EXPECT_EQ(ReadFileText(dir / "maps.tsv"),
            std::string(kMapsHeader) + "\"f1\"\t\"T\"\t\"A\"\t\"Hard\"\t9\t\"StepMania\"\t\"/s/a.sm\"\t\"/s/a.ogg\"\t"
                                       "\"\"\t\"\"\t0\t0\t3\t120\t180\n");
}

TEST(SongLibraryTable, LoadReportsWhetherEitherFileWasRead) {
  TempDataDir dir;
  SongDatabase db;
  EXPECT_FALSE(db.Load(dir / "fresh/data"));
  EXPECT_TRUE(fs::is_directory(dir / "fresh/data"));
  EXPECT_TRUE(db.songs.empty());

  dir.Write("scores-only/scores.tsv", "chartId\tmode\tscore\tmaxCombo\thealth\ttimestamp\n");
  EXPECT_TRUE(db.Load(dir / "scores-only"));
  EXPECT_TRUE(db.songs.empty());
}

// A table that is there but cannot be read must survive the save that follows: it is renamed
// beside itself before the new file is written, and only once.
TEST(SongLibraryTable, UnreadableTablesAreSetAsideBeforeTheNextSave) {
  struct Row {
    const char* name;
    std::string table;                    // made a folder holding "keep.txt", so no one can read it
    std::vector<std::string> takenNames;  // files already beside it, each holding "earlier"
    std::string message;                  // loadMessage
    std::string asideName;                // where the old table is found afterwards
  };
  const Row rows[] = {
      {"maps.tsv", "maps.tsv", {},
       "Could not read maps.tsv (Is a directory). The library starts empty; the old file will be kept as "
       "maps.tsv.unreadable.",
       "maps.tsv.unreadable"},
      {"scores.tsv", "scores.tsv", {},
       "Could not read scores.tsv (Is a directory). Scores start empty; the old file will be kept as "
       "scores.tsv.unreadable.",
       "scores.tsv.unreadable"},
      // A file set aside at an earlier start stays as it is.
      {"name already taken", "maps.tsv", {"maps.tsv.unreadable"},
       "Could not read maps.tsv (Is a directory). The library starts empty; the old file will be kept as "
       "maps.tsv.unreadable.",
       "maps.tsv.unreadable.1"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempDataDir dir;
    dir.Write(fs::path("data") / row.table / "keep.txt", "old bytes");
    for (const std::string& name : row.takenNames) dir.Write(fs::path("data") / name, "earlier");
    SongDatabase db;
    db.Load(dir / "data");
    EXPECT_EQ(db.loadMessage, row.message);
    db.songs.push_back(Record("1", "One"));
    db.scores.push_back(ScoreRecord{"1", "Singleplayer", 5, 0, 0, ""});
    ASSERT_TRUE(db.Save());

    EXPECT_EQ(ReadFileText(dir / "data" / row.asideName / "keep.txt"), "old bytes");
    for (const std::string& name : row.takenNames) EXPECT_EQ(ReadFileText(dir / "data" / name), "earlier");
    SongDatabase reloaded;
    reloaded.Load(dir / "data");
    EXPECT_EQ(reloaded.loadMessage, "");
    EXPECT_EQ(reloaded.songs.size(), 1u);
    EXPECT_EQ(reloaded.scores.size(), 1u);

    // Later saves replace the new table as usual: nothing more is set aside.
    std::vector<std::string> before;
    for (const auto& entry : fs::directory_iterator(dir / "data")) before.push_back(entry.path().filename());
    ASSERT_TRUE(db.Save());
    ASSERT_TRUE(db.SaveScores());
    std::vector<std::string> after;
    for (const auto& entry : fs::directory_iterator(dir / "data")) after.push_back(entry.path().filename());
    std::sort(before.begin(), before.end());
    std::sort(after.begin(), after.end());
    EXPECT_EQ(after, before);
  }
}

// The case that lost a library before: a maps.tsv the player may not read loaded as an empty list
// and the next save wrote that list over it. Root reads everything, so the store runs in a child
// that drops to the unprivileged user "nobody" when started as root.
TEST(SongLibraryTable, LibraryThatCannotBeOpenedKeepsItsBytes) {
  TempDataDir dir;
  const std::string oldLibrary =
      std::string(kMapsHeader) + "\"f1\"\t\"T\"\t\"A\"\t\"Hard\"\t9\t\"StepMania\"\t\"/s/a.sm\"\t\"/s/a.ogg\"\t3\t120\t180\n";
  const fs::path maps = dir.Write("data/maps.tsv", oldLibrary);
  fs::permissions(maps, fs::perms::none);
  fs::permissions(dir / "data", fs::perms::all);
  fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);

  const ChildEnd end = RunInChild(
      [&] {
        SongDatabase db;
        db.Load(dir / "data");
        if (!db.songs.empty() || db.loadMessage.find("Could not read maps.tsv (Permission denied).") != 0) return 3;
        db.songs.push_back(Record("2", "New"));
        return db.Save() ? 0 : 1;
      },
      {.asNobody = true});
  ASSERT_TRUE(end.exited);
  EXPECT_EQ(end.exitCode, 0);
  fs::permissions(dir / "data/maps.tsv.unreadable", fs::perms::owner_read);
  EXPECT_EQ(ReadFileText(dir / "data/maps.tsv.unreadable"), oldLibrary);
  SongDatabase db;
  db.Load(dir / "data");
  EXPECT_THAT(Titles(db), ElementsAre("New/0/"));
}

TEST(SongLibraryTable, SaveFailuresKeepTheFilesOnDisk) {
  TempDataDir dir;
  SongDatabase db;
  db.Load(dir.path());
  db.songs.push_back(Record("1", "One"));
  db.scores.push_back(ScoreRecord{"1", "Singleplayer", 5, 0, 0, ""});

  // maps.tsv cannot be replaced: false at once, scores.tsv not written either.
  fs::create_directory(db.mapsPath);
  EXPECT_FALSE(db.Save());
  EXPECT_FALSE(fs::exists(db.scoresPath));
  fs::remove(db.mapsPath);

  // Only scores.tsv fails: maps.tsv is written, the result is false.
  fs::create_directory(db.scoresPath);
  EXPECT_FALSE(db.Save());
  EXPECT_TRUE(fs::is_regular_file(db.mapsPath));
  fs::remove(db.scoresPath);
  EXPECT_TRUE(db.Save());
}

// A save that dies or fails half way leaves the previous library readable and complete.
TEST(SongLibraryTable, InterruptedSaveLeavesThePreviousLibraryWhole) {
  TempDataDir dir;
  SongDatabase db;
  db.Load(dir.path());
  for (int i = 0; i < 20; ++i) db.songs.push_back(Record("old" + std::to_string(i), "Old"));
  ASSERT_TRUE(db.Save());
  const std::string before = ReadFileText(db.mapsPath);

  for (int i = 0; i < 2000; ++i) db.songs.push_back(Record("new" + std::to_string(i), "New"));
  for (bool ignoreSignal : {true, false}) {
    SCOPED_TRACE(ignoreSignal ? "write fails with EFBIG" : "killed by SIGXFSZ mid-write");
    const ChildEnd end = RunInChild([&] { return db.Save() ? 0 : 1; },
                                    {.fileSizeLimit = 16384, .ignoreFileSizeSignal = ignoreSignal});
    if (ignoreSignal) {
      ASSERT_TRUE(end.exited);
      EXPECT_EQ(end.exitCode, 1);
    } else {
      EXPECT_EQ(end.signal, SIGXFSZ);
      // The killed save left its temporary beside the table.
      EXPECT_EQ(FolderNames(dir.path()).size(), 3u);
    }
    EXPECT_EQ(ReadFileText(db.mapsPath), before);
    SongDatabase reloaded;
    reloaded.Load(dir.path());
    EXPECT_EQ(reloaded.songs.size(), 20u);
    // Loading the store cleared it.
    EXPECT_EQ(FolderNames(dir.path()), (std::vector<std::string>{"maps.tsv", "scores.tsv"}));
  }
}

// A FIFO where a table belongs would block a plain open for ever, at start-up. It is refused at
// once, reported, and kept aside like any other table that cannot be read.
TEST(SongLibraryTable, FifoInATablesPlaceDoesNotBlockStartUp) {
  TempDataDir dir;
  fs::create_directories(dir / "data");
  ASSERT_EQ(::mkfifo((dir / "data/maps.tsv").c_str(), 0644), 0);
  // In a child with an alarm, so that a blocking open fails the test instead of hanging it.
  const ChildEnd end = RunInChild([&] {
    ::alarm(10);
    SongDatabase db;
    db.Load(dir / "data");
    if (db.loadMessage !=
        "Could not read maps.tsv (not a regular file). The library starts empty; the old file will be kept as "
        "maps.tsv.unreadable.") {
      return 2;
    }
    db.songs.push_back(Record("1", "One"));
    // The save syncs to disk, which a busy machine may hold for far longer than an open.
    ::alarm(static_cast<unsigned>(std::chrono::duration_cast<std::chrono::seconds>(test::kDiskSyncLimit).count()));
    return db.Save() ? 0 : 1;
  });
  ASSERT_TRUE(end.exited) << "signal " << end.signal;
  EXPECT_EQ(end.exitCode, 0);
  EXPECT_TRUE(fs::is_fifo(dir / "data/maps.tsv.unreadable"));
  SongDatabase db;
  db.Load(dir / "data");
  EXPECT_THAT(Titles(db), ElementsAre("One/0/"));
}

// Saves killed before their rename leave hidden temporaries; loading the library clears those of
// processes that are gone, in the data folder and in the received-chart cache.
TEST(SongLibraryTable, LoadClearsTemporariesOfKilledSaves) {
  TempDataDir dir;
  const pid_t dead = fork();
  if (dead == 0) _exit(0);
  waitpid(dead, nullptr, 0);
  const std::string stale = fmt::format(".tmp-{}-99-0", dead);
  const std::string live = fmt::format(".tmp-{}-7", ::getpid());
  const std::vector<std::string> folders = {"data", "data/network_maps", "data/network_maps/abc",
                                            "data/network_maps/abc/assets"};
  for (const std::string& folder : folders) {
    dir.Write(fs::path(folder) / (".x.kwc" + stale), "half written");
    dir.Write(fs::path(folder) / (".y.kwc" + live), "being written");
  }
  SongDatabase db;
  db.Load(dir / "data");
  for (const std::string& folder : folders) {
    SCOPED_TRACE(folder);
    EXPECT_FALSE(fs::exists(dir / folder / (".x.kwc" + stale)));
    EXPECT_TRUE(fs::exists(dir / folder / (".y.kwc" + live)));
  }
}

// ---------------------------------------------------------------------------------------------
// Import

// The charts are in the library for this session, but the player must learn that it was not saved.
TEST(SongLibraryImport, ImportSaysWhenTheLibraryCouldNotBeSaved) {
  TempDataDir dir;
  WriteSnapshot(dir, "songs/one.kwc", MakeChart("One", "Easy", 1));
  SongDatabase db;
  db.Load(dir / "data");
  fs::create_directory(db.mapsPath);  // even root cannot replace a folder with the table
  const ImportResult result = db.ImportPath(dir / "songs");
  EXPECT_EQ(result.added, 1);
  EXPECT_EQ(result.message,
            "Imported 1 new, updated 0, skipped 0. The library could not be saved: Could not write maps.tsv: "
            "cannot replace the file (Is a directory).");
  EXPECT_EQ(db.songs.size(), 1u);

  fs::remove(db.mapsPath);
  EXPECT_EQ(db.ImportPath(dir / "songs").message, "Imported 0 new, updated 1, skipped 0.");
}

TEST(SongLibraryImport, BadPathsAreSkipped) {
  TempDataDir dir;
  dir.Write("notes.txt", "not a chart");
  struct Row {
    const char* name;
    fs::path path;
    std::string message;
  };
  const Row rows[] = {
      {"missing path", dir / "nothing-here", "Path was not a chart file or folder."},
      {"empty path", "", "Path was not a chart file or folder."},
      {"file of another kind", dir / "notes.txt", "Imported 0 new, updated 0, skipped 1."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    SongDatabase db;
    db.Load(dir / "data");
    ImportResult result = db.ImportPath(row.path);
    EXPECT_EQ(result.message, row.message);
    EXPECT_EQ(result.skipped, 1);
    EXPECT_EQ(result.added + result.updated, 0);
    // The library is saved after every import.
    EXPECT_EQ(ReadFileText(dir / "data/maps.tsv"), kMapsHeader);
  }
}

TEST(SongLibraryImport, FolderWithMixedEntries) {
  TempDataDir dir;
  CopyLibrary(dir, "lib");
  dir.Write("lib/notes.txt", "ignored, not counted");
  dir.Write("lib/Broken/empty.sm", "");  // a chart file that gives nothing: skipped
  WriteSnapshot(dir, "lib/Delta/delta.KWC", MakeChart("Delta", "Normal", 4));
  // A folder whose name looks like a chart file is walked like any folder.
  WriteSnapshot(dir, "lib/Pack.sm/epsilon.kwc", MakeChart("Epsilon", "Normal", 2));
  // Entries that cannot be read are passed over and the walk goes on.
  fs::create_symlink(dir / "lib/gone.sm", dir / "lib/dangling.sm");
  fs::create_symlink(dir / "lib/loop.osu", dir / "lib/loop.osu");
  // Links to folders are not followed (this one would import Alpha twice and loop forever).
  fs::create_directory_symlink(dir / "lib", dir / "lib/Alpha/back-to-lib");
  // A link to a chart file counts as the file.
  WriteSnapshot(dir, "elsewhere/zeta.kwc", MakeChart("Zeta", "Normal", 1));
  fs::create_symlink(dir / "elsewhere/zeta.kwc", dir / "lib/zeta-link.kwc");

  SongDatabase db;
  db.Load(dir / "data");
  ImportResult first = db.ImportPath(dir / "lib");
  EXPECT_EQ(first.message, "Imported 8 new, updated 0, skipped 1.");
  EXPECT_THAT(Titles(db), ElementsAre("Alpha/3/Easy", "Alpha/8/Hard", "Beta/11/Challenge", "Delta/4/Normal",
                                      "Epsilon/2/Normal", "Gamma/5/Easy", "Gamma/8/Hard", "Zeta/1/Normal"));
  EXPECT_EQ(db.songs[0].format, "StepMania");
  EXPECT_EQ(db.songs[0].source, dir / "lib/Alpha/alpha.sm");
  EXPECT_EQ(db.songs[0].music, dir / "lib/Alpha/alpha.ogg");
  EXPECT_EQ(db.songs[1].chartIndex, 2);
  EXPECT_EQ(db.songs[3].format, "Clankrow Transfer");
  EXPECT_EQ(db.songs[5].format, "osu!mania");

  const std::vector<SongRecord> afterFirst = db.songs;
  ImportResult second = db.ImportPath(dir / "lib");
  EXPECT_EQ(second.message, "Imported 0 new, updated 8, skipped 1.");
  EXPECT_EQ(db.songs, afterFirst);

  SongDatabase reloaded;
  reloaded.Load(dir / "data");
  EXPECT_EQ(reloaded.songs, afterFirst);
}

// The import in its two steps: listing and reading on another thread touch no library, and the
// main thread's step gives the same library, counts and message as ImportPath. Two paths scanned
// into one result and applied once give what importing them one after the other gives.
TEST(SongLibraryImport, ScanOnAWorkerThenApplyIsTheSameImport) {
  TempDataDir dir;
  CopyLibrary(dir, "lib");
  dir.Write("lib/notes.txt", "ignored, not counted");
  dir.Write("lib/Broken/empty.sm", "");
  WriteSnapshot(dir, "more/Twin/twin.kwc", MakeChart("Alpha", "Easy", 3));
  WriteSnapshot(dir, "more/new.kwc", MakeChart("New", "Hard", 6));
  fs::create_symlink(dir / "lib/gone.sm", dir / "lib/dangling.sm");

  SongDatabase direct;
  direct.Load(dir / "direct");
  const ImportResult directFirst = direct.ImportPath(dir / "lib");
  const ImportResult directSecond = direct.ImportPath(dir / "more");

  SongDatabase applied;
  applied.Load(dir / "applied");
  ChartScanProgress progress;
  ChartScan first;
  ChartScan both;
  std::thread worker([&] {
    first = ScanChartPath(dir / "lib", &progress);
    both = first;
    AppendChartScan(both, ScanChartPath(dir / "more"));
  });
  worker.join();
  EXPECT_TRUE(applied.songs.empty());
  EXPECT_TRUE(progress.listingDone);
  EXPECT_EQ(progress.filesListed, 5);  // alpha.sm, beta.ssc, two .osu, empty.sm
  EXPECT_EQ(progress.filesRead, 5);
  EXPECT_FALSE(first.cancelled);

  const std::vector<SongRecord> before = applied.songs;
  const ImportResult appliedFirst = applied.ApplyChartScan(first);
  EXPECT_EQ(appliedFirst.message, directFirst.message);
  EXPECT_EQ(appliedFirst.added, directFirst.added);
  EXPECT_EQ(appliedFirst.skipped, directFirst.skipped);

  SongDatabase once;
  once.Load(dir / "once");
  const ImportResult onceResult = once.ApplyChartScan(both);
  EXPECT_EQ(onceResult.added, directFirst.added + directSecond.added);
  EXPECT_EQ(onceResult.updated, directSecond.updated);
  EXPECT_EQ(onceResult.skipped, directFirst.skipped + directSecond.skipped);
  EXPECT_EQ(once.songs, direct.songs);
  SongDatabase saved;
  saved.Load(dir / "once");
  EXPECT_EQ(saved.songs, direct.songs);

  // A path that is neither keeps ImportPath's message through both steps.
  SongDatabase missing;
  missing.Load(dir / "missing");
  const ImportResult nothing = missing.ApplyChartScan(ScanChartPath(dir / "nowhere"));
  EXPECT_EQ(nothing.message, "Path was not a chart file or folder.");
  EXPECT_EQ(nothing.skipped, 1);
}

// The main thread's step merges the library (in order) with the scan's records (in order) instead
// of sorting them all; the result must be what the stable sort gives, ties included, and a part
// out of order must still end sorted.
TEST(SongLibraryImport, MergingIsTheStableSort) {
  const auto record = [](std::string id, std::string title, int32_t meter, std::string difficulty) {
    SongRecord song;
    song.id = std::move(id);
    song.title = std::move(title);
    song.meter = meter;
    song.difficulty = std::move(difficulty);
    return song;
  };
  struct Row {
    const char* name;
    std::vector<SongRecord> library;
    std::vector<SongRecord> added;
  };
  const std::vector<Row> rows = {
      {"both in order, ties across them",
       {record("a1", "A", 1, "Easy"), record("b1", "B", 5, "Hard"), record("b2", "B", 5, "Hard")},
       {record("n1", "A", 1, "Easy"), record("n2", "B", 5, "Hard"), record("n3", "C", 1, "Easy")}},
      {"the library out of order (a table edited by hand)",
       {record("b1", "B", 5, "Hard"), record("a1", "A", 1, "Easy")},
       {record("n1", "A", 1, "Easy")}},
      {"the added part out of order", {record("a1", "A", 1, "Easy")}, {record("n2", "C", 2, "X"), record("n1", "B", 1, "Y")}},
      {"nothing before", {}, {record("n1", "B", 1, "Y"), record("n2", "B", 1, "Y")}},
      {"nothing added", {record("a1", "A", 1, "Easy"), record("a2", "a", 1, "Easy")}, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<SongRecord> merged = row.library;
    merged.insert(merged.end(), row.added.begin(), row.added.end());
    std::vector<SongRecord> sorted = merged;
    std::stable_sort(sorted.begin(), sorted.end(), LibraryOrderLess);
    SortLibrary(merged);
    EXPECT_EQ(merged, sorted);
  }
}

// ---------------------------------------------------------------------------------------------
// Import in steps

// Runs an import's steps one record at a time, as the frame loop would over many frames, and
// commits it; `between(step)` runs before each step (the rest of a frame).
ImportResult ApplyInSteps(SongDatabase& db, ChartScan scan, const std::function<void(int)>& between = {}) {
  ChartScanApply apply(db, std::move(scan));
  const auto deadline = std::chrono::steady_clock::now() + test::kDiskSyncLimit;
  for (int step = 0; std::chrono::steady_clock::now() < deadline; ++step) {
    if (between) between(step);
    apply.Follow(db);
    if (!apply.StepOrder(db, 1)) continue;
    if (!apply.StepSave(db, 1)) {
      std::this_thread::yield();  // the writer's thread may still be at work
      continue;
    }
    return apply.Commit(db);
  }
  ADD_FAILURE() << "the import never finished";
  return {};
}

ChartScan ScanOf(std::vector<SongRecord> records, int32_t skipped = 0, std::string message = {}) {
  ChartScan scan;
  scan.records = std::move(records);
  scan.skipped = skipped;
  scan.message = std::move(message);
  return scan;
}

// Libraries and scans for comparing an import in steps with the one-step import.
struct ImportCase {
  const char* name;
  std::vector<SongRecord> library;
  ChartScan scan;
};

std::vector<ImportCase> ImportCases() {
  using Row = ImportCase;
  const auto r = [](std::string id, std::string title, int32_t meter, std::string difficulty,
                    std::string folder = "pack") { return FullRecord(id, title, meter, difficulty, folder); };
  std::vector<Row> rows;
  rows.push_back({"into an empty library, ties and a chart found twice",
                  {},
                  ScanOf({r("a1", "A", 1, "Easy"), r("a2", "A", 1, "Easy"), r("b1", "B", 2, "Hard"),
                          r("a1", "A", 1, "Easy", "second copy"), r("c1", "C", 3, "Easy")},
                         1)});
  rows.push_back({"ties across the library and the scan, updates and additions",
                  {r("a1", "A", 1, "Easy"), r("b1", "B", 5, "Hard"), r("b2", "B", 5, "Hard"), r("d1", "D", 1, "X")},
                  ScanOf({r("n1", "A", 1, "Easy"), r("b2", "B", 5, "Hard", "moved"), r("n2", "B", 5, "Hard"),
                          r("n3", "C", 1, "Easy"), r("n4", "Z", 9, "Easy")})});
  rows.push_back({"a library out of order (a table edited by hand)",
                  {r("z1", "Z", 1, "Easy"), r("a1", "A", 1, "Easy"), r("m1", "M", 4, "Hard")},
                  ScanOf({r("b1", "B", 1, "Easy"), r("z1", "Z", 1, "Easy", "again")})});
  rows.push_back({"a scan out of order", {r("a1", "A", 1, "Easy")},
                  ScanOf({r("n2", "C", 2, "X"), r("n1", "B", 1, "Y"), r("n0", "A", 1, "Easy")})});
  rows.push_back({"an id twice in the library: the first record is replaced",
                  {r("d1", "D", 1, "Easy"), r("d1", "D", 1, "Easy", "copy"), r("e1", "E", 1, "Easy")},
                  ScanOf({r("d1", "D", 1, "Easy", "new")})});
  rows.push_back({"every chart again", {r("a1", "A", 1, "Easy"), r("b1", "B", 1, "Easy")},
                  ScanOf({r("a1", "A", 1, "Easy", "x"), r("b1", "B", 1, "Easy", "y")})});
  rows.push_back({"nothing found", {r("a1", "A", 1, "Easy")}, ScanOf({}, 1, "Path was not a chart file or folder.")});
  rows.push_back({"nothing at all", {}, ScanOf({})});
  Row large{"3,000 songs and 2,000 charts found: maps.tsv in many pieces", {}, {}};
  for (int i = 0; i < 3000; ++i) {
    large.library.push_back(r(fmt::format("o{}", i), fmt::format("S{:04}", i), i % 7, "Easy"));
  }
  for (int i = 0; i < 2000; ++i) {
    large.scan.records.push_back(r(fmt::format("n{}", i), fmt::format("S{:04}", 3 * i), 2, "Hard"));
  }
  rows.push_back(std::move(large));
  return rows;
}

// A library of its own under `root`, holding `songs`.
void LoadLibrary(SongDatabase& db, const fs::path& root, const std::vector<SongRecord>& songs) {
  db.Load(root);
  db.songs = songs;
}

// The stepped import and the one-step import, each into its own copy of a library: the same
// library, counts, message and maps.tsv bytes, whatever the library and the scan hold.
TEST(SongLibraryImportInSteps, GivesTheOneStepImport) {
  for (const ImportCase& row : ImportCases()) {
    SCOPED_TRACE(row.name);
    TempDataDir dir;
    SongDatabase once;
    LoadLibrary(once, dir / "once", row.library);
    SongDatabase stepped;
    LoadLibrary(stepped, dir / "stepped", row.library);

    const ImportResult expected = once.ApplyChartScan(row.scan);
    const ImportResult result = ApplyInSteps(stepped, row.scan);
    EXPECT_EQ(stepped.songs, once.songs);
    EXPECT_EQ(result.added, expected.added);
    EXPECT_EQ(result.updated, expected.updated);
    EXPECT_EQ(result.skipped, expected.skipped);
    EXPECT_EQ(result.message, expected.message);
    EXPECT_EQ(ReadFileText(stepped.mapsPath), ReadFileText(once.mapsPath));
    EXPECT_EQ(ReadFileText(stepped.scoresPath), ReadFileText(once.scoresPath));
    EXPECT_EQ(FolderNames(dir / "stepped"), FolderNames(dir / "once"));  // no temporary left
  }
}

// The game closing while the import is under way: Land puts it into the library at once, whatever
// step it has reached, and the closing save writes what the one-step import would have: the same
// library, counts, message and maps.tsv bytes, and no temporary left behind.
TEST(SongLibraryImportInSteps, LandingAsTheGameClosesGivesTheOneStepImport) {
  struct Stop {
    const char* name;
    std::function<void(SongDatabase&, ChartScanApply&)> steps;
  };
  const Stop stops[] = {
      {"before the first step", [](SongDatabase&, ChartScanApply&) {}},
      {"with the order half known",
       [](SongDatabase& db, ChartScanApply& apply) {
         for (size_t step = 0; step < db.songs.size() / 2 + 2; ++step) apply.StepOrder(db, 1);
       }},
      {"with the write under way",
       [](SongDatabase& db, ChartScanApply& apply) {
         while (!apply.StepOrder(db, 1)) {
         }
         for (int step = 0; step < 3; ++step) apply.StepSave(db, 1);
       }},
      {"with the write done",
       [](SongDatabase& db, ChartScanApply& apply) {
         while (!apply.StepOrder(db, 1)) {
         }
         EXPECT_TRUE(test::WaitUntil([&] { return apply.StepSave(db, 100); }, test::kDiskSyncLimit));
       }},
  };
  for (const ImportCase& row : ImportCases()) {
    SCOPED_TRACE(row.name);
    TempDataDir dir;
    SongDatabase once;
    LoadLibrary(once, dir / "once", row.library);
    const ImportResult expected = once.ApplyChartScan(row.scan);
    for (const Stop& stop : stops) {
      SCOPED_TRACE(stop.name);
      {
        SongDatabase landed;
        LoadLibrary(landed, dir / stop.name, row.library);
        ChartScanApply apply(landed, row.scan);
        stop.steps(landed, apply);
        const ImportResult result = apply.Land(landed);
        EXPECT_EQ(landed.songs, once.songs);
        EXPECT_EQ(result.added, expected.added);
        EXPECT_EQ(result.updated, expected.updated);
        EXPECT_EQ(result.skipped, expected.skipped);
        EXPECT_EQ(result.message, expected.message);
        ASSERT_TRUE(landed.Save());
        EXPECT_TRUE(ReadFileText(landed.mapsPath) == ReadFileText(once.mapsPath));
      }
      // The cancelled write's thread has removed its temporary once the library is gone.
      EXPECT_EQ(FolderNames(dir / stop.name), FolderNames(dir / "once"));
    }
  }
}

// Until its last step the import leaves the library as it was, and a change of the library
// meanwhile is not lost: the steps start over on the changed library, which may have grown (a
// chart received) or shrunk (a received chart evicted from its cache).
TEST(SongLibraryImportInSteps, TheLibraryStaysAsItWasUntilTheLastStepAndChangesAreKept) {
  std::vector<SongRecord> found;
  for (int i = 0; i < 40; ++i) {
    found.push_back(FullRecord(fmt::format("n{}", i), fmt::format("B{:02}", i), i % 3, "Hard"));
  }
  SortLibrary(found);
  const ImportedChart kept = MakeChart("Kept", "Easy", 1);
  const ImportedChart received = MakeChart("Received", "Easy", 2);
  // As the game takes a received chart in (upserted, sorted, saved) or lets it go (forgotten,
  // saved, deleted).
  const auto receive = [&received](SongDatabase& db) {
    int32_t added = 0;
    int32_t updated = 0;
    db.UpsertChart(received, added, updated);
    SortLibrary(db.songs);
    EXPECT_TRUE(db.Save());
  };
  const auto evict = [&kept](SongDatabase& db) {
    const fs::path entry = db.root / "network_maps" / (ChartFingerprint(kept) + ".kwc");
    EXPECT_EQ(db.ForgetReceivedEntries({entry}), 1);
    EXPECT_TRUE(db.Save());
  };
  struct Row {
    const char* name;
    std::function<void(SongDatabase&)> change;
  };
  const Row rows[] = {{"a chart received", receive}, {"a received chart evicted", evict}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempDataDir dir;
    const auto library = [&](const fs::path& root, SongDatabase& db) {
      db.Load(root);
      db.songs = {FullRecord("a1", "A", 1, "Easy"), FullRecord("c1", "C", 1, "Easy")};
      ASSERT_TRUE(db.ImportTransferredChart(kept));
    };
    SongDatabase once;
    library(dir / "once", once);
    row.change(once);
    const ImportResult expected = once.ApplyChartScan(ScanOf(found));

    SongDatabase stepped;
    library(dir / "stepped", stepped);
    const std::vector<SongRecord> before = stepped.songs;
    int changes = 0;
    const ImportResult result = ApplyInSteps(stepped, ScanOf(found), [&](int step) {
      if (changes == 0) ASSERT_EQ(stepped.songs, before) << "step " << step;
      if (step == 30) {
        row.change(stepped);
        ++changes;
      }
    });
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(stepped.songs.size(), once.songs.size());
    for (size_t i = 0; i < std::min(stepped.songs.size(), once.songs.size()); ++i) {
      // The received chart's folder differs between the two data folders; all else is the same.
      EXPECT_EQ(stepped.songs[i].id, once.songs[i].id);
      EXPECT_EQ(stepped.songs[i].title, once.songs[i].title);
    }
    EXPECT_EQ(result.added, expected.added);
    EXPECT_EQ(result.updated, expected.updated);
    EXPECT_EQ(result.message, expected.message);
    SongDatabase saved;
    saved.Load(dir / "stepped");
    EXPECT_EQ(saved.songs, stepped.songs);
  }
}

// maps.tsv is never left holding a library older than the one in memory: a save of the library
// as it was (without the import) that lands after the import's own write is followed by the
// import's library again, whether it comes while the write is under way or after it.
TEST(SongLibraryImportInSteps, ALaterSaveOfTheOldLibraryIsNeverTheLastWord) {
  const std::vector<SongRecord> library = {FullRecord("a1", "A", 1, "Easy")};
  std::vector<SongRecord> found;
  for (int i = 0; i < 20; ++i) found.push_back(FullRecord(fmt::format("n{}", i), fmt::format("N{:02}", i), 1, "Hard"));
  for (const bool afterTheWrite : {false, true}) {
    SCOPED_TRACE(afterTheWrite ? "save after the write was renamed" : "save after the write was started");
    TempDataDir dir;
    SongDatabase once;
    once.Load(dir / "once");
    once.songs = library;
    once.ApplyChartScan(ScanOf(found));

    SongDatabase db;
    db.Load(dir / "data");
    db.songs = library;
    ChartScanApply apply(db, ScanOf(found));
    while (!apply.StepOrder(db, 1)) {
    }
    if (afterTheWrite) {
      ASSERT_TRUE(test::WaitUntil([&] { return apply.StepSave(db, 1); }, test::kDiskSyncLimit));
      ASSERT_EQ(ReadFileText(db.mapsPath), ReadFileText(once.mapsPath));
      ASSERT_TRUE(db.Save());  // the library in memory: still the one before the import
      apply.Commit(db);
    } else {
      for (int step = 0; step < 5; ++step) apply.StepSave(db, 1);  // the write has begun
      ASSERT_TRUE(db.Save());
      ASSERT_TRUE(test::WaitUntil([&] { return apply.StepSave(db, 100); }, test::kDiskSyncLimit));
      apply.Commit(db);
    }
    EXPECT_EQ(db.songs, once.songs);
    EXPECT_EQ(ReadFileText(db.mapsPath), ReadFileText(once.mapsPath));
  }
}

// A write of maps.tsv that fails says so in the import's message, as the one-step import does,
// and the library in memory still takes the charts.
TEST(SongLibraryImportInSteps, AFailedWriteIsReported) {
  TempDataDir dir;
  SongDatabase db;
  db.Load(dir / "data");
  fs::create_directory(db.mapsPath);  // even root cannot replace a folder with the table
  const ImportResult result = ApplyInSteps(db, ScanOf({FullRecord("a1", "A", 1, "Easy")}));
  EXPECT_EQ(result.message,
            "Imported 1 new, updated 0, skipped 0. The library could not be saved: Could not write maps.tsv: "
            "cannot replace the file (Is a directory).");
  EXPECT_EQ(db.songs.size(), 1u);
  EXPECT_EQ(FolderNames(dir / "data"), (std::vector<std::string>{"maps.tsv"}));  // no temporary left
}

TEST(SongLibraryImport, ACancelledScanStopsBeforeItsNextFile) {
  TempDataDir dir;
  CopyLibrary(dir, "lib");
  ChartScanProgress progress;
  const ChartFileList list = ListChartFiles(dir / "lib", &progress);
  ASSERT_EQ(list.files.size(), 4u);
  EXPECT_FALSE(list.cancelled);
  progress.cancel = true;
  const ChartScan scan = ReadChartFiles(list, &progress);
  EXPECT_TRUE(scan.cancelled);
  EXPECT_TRUE(scan.records.empty());
  EXPECT_EQ(progress.filesRead, 0);
  const ChartFileList stopped = ListChartFiles(dir / "lib", &progress);
  EXPECT_TRUE(stopped.cancelled);
  EXPECT_TRUE(stopped.files.empty());
}

// Permission errors: a folder and a chart file that the player may not read. Root reads everything,
// so the import runs in a child that drops to the unprivileged user "nobody" when started as root.
TEST(SongLibraryImport, UnreadableEntriesArePassedOver) {
  TempDataDir dir;
  WriteSnapshot(dir, "lib/Locked/locked.kwc", MakeChart("Locked", "Easy", 1));
  WriteSnapshot(dir, "lib/Open/open.kwc", MakeChart("Open", "Easy", 1));
  WriteSnapshot(dir, "lib/Open/secret.kwc", MakeChart("Secret", "Easy", 1));
  WriteSnapshot(dir, "lib/top.kwc", MakeChart("Top", "Easy", 1));
  fs::permissions(dir / "lib/Locked", fs::perms::none);
  fs::permissions(dir / "lib/Open/secret.kwc", fs::perms::none);
  fs::create_directories(dir / "data");
  fs::permissions(dir / "data", fs::perms::all);
  fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);

  const pid_t pid = fork();
  if (pid == 0) {
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(2);
    SongDatabase db;
    db.Load(dir / "data");
    ImportResult result = db.ImportPath(dir / "lib");
    // Open and Top imported; secret.kwc cannot be opened (skipped); Locked is not listed at all.
    _exit(result.message == "Imported 2 new, updated 0, skipped 1." && db.songs.size() == 2 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  fs::permissions(dir / "lib/Locked", fs::perms::owner_all);  // so the folder can be removed
  SongDatabase db;
  db.Load(dir / "data");
  EXPECT_THAT(Titles(db), ElementsAre("Open/1/Easy", "Top/1/Easy"));
}

TEST(SongLibraryImport, LibraryOrderIsTitleMeterDifficulty) {
  TempDataDir dir;
  WriteSnapshot(dir, "lib/1.kwc", MakeChart("B", "Easy", 5, 4, 1));
  WriteSnapshot(dir, "lib/2.kwc", MakeChart("A", "Hard", 10, 4, 2));
  WriteSnapshot(dir, "lib/3.kwc", MakeChart("A", "Hard", 9, 4, 3));
  WriteSnapshot(dir, "lib/4.kwc", MakeChart("A", "Easy", 9, 4, 4));
  WriteSnapshot(dir, "lib/5.kwc", MakeChart("a", "Easy", 1, 4, 5));  // lower case after every upper case
  SongDatabase db;
  db.Load(dir / "data");
  db.ImportPath(dir / "lib");
  EXPECT_THAT(Titles(db), ElementsAre("A/9/Easy", "A/9/Hard", "A/10/Hard", "B/5/Easy", "a/1/Easy"));
}

TEST(SongLibraryImport, SameChartInTwoFoldersIsOneRecord) {
  TempDataDir dir;
  const ImportedChart chart = MakeChart("Twin", "Hard", 7);
  WriteSnapshot(dir, "one/twin.kwc", chart);
  WriteSnapshot(dir, "two/twin.kwc", chart);
  SongDatabase db;
  db.Load(dir / "data");
  EXPECT_EQ(db.ImportPath(dir / "one/twin.kwc").added, 1);
  ImportResult second = db.ImportPath(dir / "two/twin.kwc");
  EXPECT_EQ(second.updated, 1);
  ASSERT_EQ(db.songs.size(), 1u);
  EXPECT_EQ(db.songs[0].source, dir / "two/twin.kwc");
}

// A chart file whose lead-in lies outside 0..60 s (an osu!mania AudioLeadIn of 90 s; a snapshot an
// earlier version stored from a peer) is imported with it held to the range, the message says so,
// and the chart plays with the held lead-in.
TEST(SongLibraryImport, LeadInsOutsideTheRangeAreHeldAndSaid) {
  TempDataDir dir;
  const std::string osu = "osu file format v14\n[General]\nMode: 3\nAudioLeadIn: 90000\n[Metadata]\nTitle:Long Intro\n"
                          "[Difficulty]\nCircleSize:4\n[HitObjects]\n64,192,1000,1,0,0:0:0:0:\n";
  dir.Write("lib/long.osu", osu);
  ImportedChart snapshot = MakeChart("Far Back", "Easy", 2);
  snapshot.audioLeadIn = -1e308;
  WriteSnapshot(dir, "lib/far.kwc", snapshot);
  SongDatabase db;
  db.Load(dir / "data");
  EXPECT_EQ(db.ImportPath(dir / "lib").message,
            "Imported 2 new, updated 0, skipped 0. 2 charts had a lead-in outside 0..60 s: held to it.");
  EXPECT_EQ(db.ImportPath(dir / "lib/long.osu").message,
            "Imported 0 new, updated 1, skipped 0. 1 chart had a lead-in outside 0..60 s: held to it.");
  ASSERT_EQ(db.songs.size(), 2u);
  for (const SongRecord& song : db.songs) {
    SCOPED_TRACE(song.title);
    std::optional<ImportedChart> chart = db.LoadChart(song);
    ASSERT_TRUE(chart.has_value());
    EXPECT_EQ(chart->audioLeadIn, song.title == "Long Intro" ? 60.0 : 0.0);
  }
}

TEST(SongLibraryLoadChart, FindsTheChartAgainInItsFile) {
  TempDataDir dir;
  CopyLibrary(dir, "lib");
  SongDatabase db;
  db.Load(dir / "data");
  db.ImportPath(dir / "lib/Alpha/alpha.sm");
  ASSERT_EQ(db.songs.size(), 2u);
  const SongRecord hard = db.songs[1];
  ASSERT_EQ(hard.chartIndex, 2);

  std::optional<ImportedChart> chart = db.LoadChart(hard);
  ASSERT_TRUE(chart.has_value());
  EXPECT_EQ(chart->difficulty, "Hard");

  // A number the file no longer has gives its first chart.
  SongRecord stale = hard;
  stale.chartIndex = 1;
  chart = db.LoadChart(stale);
  ASSERT_TRUE(chart.has_value());
  EXPECT_EQ(chart->difficulty, "Easy");
}

TEST(SongLibraryLoadChart, SnapshotsLoadAsTransfers) {
  TempDataDir dir;
  ImportedChart written = MakeChart("Snap", "Easy", 2);
  written.format = "LAN";
  WriteSnapshot(dir, "snap.kwc", written);
  SongDatabase db;
  db.Load(dir / "data");
  db.ImportPath(dir / "snap.kwc");
  ASSERT_EQ(db.songs.size(), 1u);
  std::optional<ImportedChart> chart = db.LoadChart(db.songs[0]);
  ASSERT_TRUE(chart.has_value());
  EXPECT_EQ(chart->format, "Clankrow Transfer");
  EXPECT_EQ(chart->sourcePath, dir / "snap.kwc");
  EXPECT_EQ(chart->notes, written.notes);
}

TEST(SongLibraryLoadChart, MissingOrUnreadableFilesGiveTheReaderMessage) {
  TempDataDir dir;
  dir.Write("bad.kwc", "not a snapshot");
  struct Row {
    const char* name;
    fs::path source;
    std::string error;  // "untouched" when no message is given
  };
  const Row rows[] = {
      {"snapshot gone", dir / "gone.kwc", "Could not open transferred chart snapshot."},
      {"snapshot unreadable", dir / "bad.kwc", "Chart snapshot header missing."},
      {"StepMania file gone", dir / "gone.sm", "No .sm or .ssc chart file found."},
      {"osu!mania file gone", dir / "gone.osu", "No .osu file found."},
      {"unsupported extension", dir / "song.mp3", "untouched"},
  };
  SongDatabase db;
  db.Load(dir / "data");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    SongRecord record;
    record.id = "x";
    record.source = row.source;
    std::string error = "untouched";
    EXPECT_FALSE(db.LoadChart(record, &error).has_value());
    EXPECT_EQ(error, row.error);
  }
}

// A song whose chart file was replaced by a FIFO: loading it gives the reader's message at once.
TEST(SongLibraryLoadChart, FifoInPlaceOfTheChartFileDoesNotBlock) {
  TempDataDir dir;
  struct Row {
    const char* name;
    const char* file;
    std::string error;
  };
  const Row rows[] = {
      {"StepMania", "song.sm", "No .sm or .ssc chart file found."},
      {"osu!mania", "song.osu", "No .osu file found."},
      {"snapshot", "song.kwc", "Could not open transferred chart snapshot."},
  };
  for (const Row& row : rows) ASSERT_EQ(::mkfifo((dir / row.file).c_str(), 0644), 0);
  // In a child with an alarm; the exit code counts the rows that came out wrong.
  const ChildEnd end = RunInChild([&] {
    ::alarm(10);
    SongDatabase db;
    db.Load(dir / "data");
    int failures = 0;
    for (const Row& row : rows) {
      SongRecord record;
      record.id = "x";
      record.source = dir / row.file;
      std::string error;
      if (db.LoadChart(record, &error).has_value() || error != row.error) ++failures;
    }
    return failures;
  });
  ASSERT_TRUE(end.exited) << "blocked or crashed: signal " << end.signal;
  EXPECT_EQ(end.exitCode, 0);
}

}  // namespace
}  // namespace clankrow
