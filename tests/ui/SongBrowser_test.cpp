// The song browser model: set keys, search, sort orders, difficulty groups and row-to-record
// mapping, over hand-made records and over a real imported fixture folder. Every view is checked
// both through the cache and without it, since the two paths are built differently.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "charts/TextParse.h"
#include "records/SongDatabase.h"
#include "support/TempDataDir.h"
#include "ui/MenuWidgets.h"
#include "ui/SongBrowser.h"

namespace clankrow {
namespace {

SongRecord Song(std::string id, std::string title, std::string artist, std::string difficulty, int32_t meter,
                std::string format = "StepMania", std::string source = "/lib/pack/song/chart.sm") {
  SongRecord record;
  record.id = std::move(id);
  record.title = std::move(title);
  record.artist = std::move(artist);
  record.difficulty = std::move(difficulty);
  record.meter = meter;
  record.format = std::move(format);
  record.source = source;
  return record;
}

SongDatabase Db(const std::vector<SongRecord>& songs) {
  SongDatabase database;
  database.songs = songs;
  return database;
}

// The view through a fresh cache, after checking that the uncached path gives the same rows.
std::vector<int32_t> View(const std::vector<SongRecord>& songs, const std::string& query, SongSort sort) {
  SongViewCache cache;
  const std::vector<int32_t> cached = CurrentSongView(Db(songs), cache, query, sort);
  EXPECT_EQ(BuildSongView(songs, query, sort, SongViewCache{}), cached) << "uncached view differs";
  return cached;
}

std::vector<std::string> Titles(const std::vector<SongRecord>& songs, const std::vector<int32_t>& rows) {
  std::vector<std::string> titles;
  for (int32_t row : rows) titles.push_back(songs[static_cast<size_t>(row)].title);
  return titles;
}

TEST(SongBrowser, SetKeySearchTextAndHash) {
  const SongRecord record = Song("abc", "Neon LIGHTS", "DJ Ö", "Hard", 9, "StepMania", "/Lib/Pack/Song/x.sm");
  // ASCII letters only are lower-cased; the folder keeps its path text, lower-cased.
  EXPECT_EQ(SongSetKey(record), "neon lights|dj Ö|stepmania|/lib/pack/song");
  EXPECT_EQ(SongSearchText(record), "neon lights dj Ö hard stepmania");
  EXPECT_EQ(SongSetKey(Song("a", "T", "A", "D", 1, "F", "")), "t|a|f|");
  EXPECT_EQ(SongSetKey(Song("a", "T", "A", "D", 1, "F", "bare.sm")), "t|a|f|");
  // FNV-1a 32 of "abc|Neon LIGHTS|DJ \xc3\x96", worked out independently.
  EXPECT_EQ(SongHash(record), 0x779dff21u);
}

TEST(SongBrowser, EmptyLibrary) {
  const std::vector<SongRecord> songs;
  SongViewCache cache;
  const std::vector<int32_t>& view = CurrentSongView(Db(songs), cache, "", SongSort::Title);
  EXPECT_TRUE(view.empty());
  EXPECT_EQ(SelectedSongRecordIndex(songs, view, 0, 0, cache), -1);
  EXPECT_EQ(DifficultyIndexForSongIndex(songs, 0, cache), 0);
  EXPECT_EQ(MeterRangeText(songs, {}), "?");
}

TEST(SongBrowser, SortOrders) {
  const std::vector<SongRecord> songs = {
      Song("1", "beta", "Zed", "Hard", 12, "osu!mania", "/a/1.osu"),
      Song("2", "Alpha", "zed", "Easy", 3, "StepMania", "/b/2.sm"),
      Song("3", "beta", "Amy", "Easy", 3, "StepMania", "/c/3.sm"),  // same title as 1, other folder
      Song("4", "Gamma", "Zed", "Hard", 7, "StepMania", "/d/4.sm"),
      Song("5", "Gamma", "Zed", "Hard", 7, "StepMania", "/e/5.sm"),  // fully equal to 4: keeps order
  };
  struct Row {
    const char* name;
    SongSort sort;
    std::vector<std::string> ids;
  };
  const std::vector<Row> rows = {
      // Upper-case initials first; equal titles by meter, 3 before 12.
      {"title", SongSort::Title, {"2", "4", "5", "3", "1"}},
      {"artist, then title", SongSort::Artist, {"3", "4", "5", "1", "2"}},
      {"meter, then title", SongSort::Meter, {"2", "3", "4", "5", "1"}},
      {"format, then title", SongSort::Format, {"2", "4", "5", "3", "1"}},
      {"outside the orders: title", static_cast<SongSort>(9), {"2", "4", "5", "3", "1"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<std::string> ids;
    for (int32_t index : View(songs, "", row.sort)) ids.push_back(songs[static_cast<size_t>(index)].id);
    EXPECT_EQ(ids, row.ids);
  }
  EXPECT_STREQ(SongSortName(SongSort::Meter), "Meter");
  EXPECT_STREQ(SongSortName(static_cast<SongSort>(-1)), "Title");
  EXPECT_EQ(CycleSongSort(SongSort::Title, -1), SongSort::Format);
  EXPECT_EQ(CycleSongSort(SongSort::Format, 1), SongSort::Title);
}

TEST(SongBrowser, SearchMatchesSubstringsOfAnyCase) {
  const std::vector<SongRecord> songs = {
      Song("1", "Rainbow Road", "Kart", "Hard", 9),
      Song("2", "Road Trip", "Band", "Easy", 2, "StepMania", "/x/2.sm"),
      Song("3", "Quiet", "ROADIE", "Medium", 5, "StepMania", "/y/3.sm"),
      Song("4", "Storm", "Cloud", "Broad", 5, "StepMania", "/z/4.sm"),
      Song("5", "Fast", "Lane", "Hard", 5, "osu!mania", "/w/5.osu"),
  };
  struct Row {
    const char* name;
    std::string query;
    std::vector<std::string> titles;
  };
  const std::vector<Row> rows = {
      {"empty query shows all", "", {"Fast", "Quiet", "Rainbow Road", "Road Trip", "Storm"}},
      {"two letters, any field, any case", "RO", {"Quiet", "Rainbow Road", "Road Trip", "Storm"}},
      {"format is searched", "osu!", {"Fast"}},
      {"across the field gap", "road kart", {"Rainbow Road"}},
      {"no match", "zzz", {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(Titles(songs, View(songs, row.query, SongSort::Title)), row.titles);
  }
}

TEST(SongBrowser, SetsGroupsAndRowMapping) {
  // Records 0-3 form one set (one folder, one format, title and artist equal but for case);
  // 1 and 3 share difficulty text and meter, so 1 represents both.
  const std::vector<SongRecord> songs = {
      Song("a", "Song", "Band", "Hard", 9, "StepMania", "/lib/s/one.sm"),
      Song("b", "Song", "Band", "Easy", 3, "StepMania", "/lib/s/two.sm"),
      Song("c", "SONG", "band", "Challenge", 12, "StepMania", "/lib/s/one.sm"),
      Song("d", "Song", "Band", "Easy", 3, "StepMania", "/lib/s/three.sm"),
      Song("e", "Song", "Band", "Hard", 9, "osu!mania", "/lib/s/one.osu"),  // other format: own row
  };
  SongViewCache cache;
  const std::vector<int32_t> view = CurrentSongView(Db(songs), cache, "", SongSort::Title);
  ASSERT_EQ(view.size(), 2u);
  const std::vector<int32_t> group{1, 0, 2};  // Easy 3, Hard 9, Challenge 12
  const SongViewCache none;
  for (const SongViewCache* source : {static_cast<const SongViewCache*>(&cache), &none}) {
    SCOPED_TRACE(source == &cache ? "cached" : "scan");
    EXPECT_EQ(SongDifficultyGroup(songs, songs[0], *source), group);
    EXPECT_EQ(SongDifficultyGroup(songs, songs[2], *source), group);
    EXPECT_EQ(DifficultyIndexForSongIndex(songs, 2, *source), 2);
    // Record 3 is not in the group: the entry with its difficulty text and meter stands for it.
    EXPECT_EQ(DifficultyIndexForSongIndex(songs, 3, *source), 0);
    EXPECT_EQ(SongDifficultyGroup(songs, songs[4], *source), std::vector<int32_t>{4});
  }
  EXPECT_EQ(MeterRangeText(songs, group), "3-12");
  // The scan represents a difficulty by the record asked about when its id is in the set.
  EXPECT_EQ(SongDifficultyGroup(songs, songs[3], SongViewCache{}), (std::vector<int32_t>{3, 0, 2}));

  const int32_t setRow = songs[static_cast<size_t>(view[0])].format == "StepMania" ? 0 : 1;
  struct Row {
    const char* name;
    int32_t row, difficulty, expected;
  };
  const std::vector<Row> rows = {
      {"first entry", setRow, 0, 1},
      {"last entry", setRow, 2, 2},
      {"beyond the last: the last", setRow, 7, 2},
      {"negative: the first", setRow, -3, 1},
      {"row past the view", 2, 0, -1},
      {"negative row", -1, 0, -1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(SelectedSongRecordIndex(songs, view, row.row, row.difficulty, cache), row.expected);
  }
  EXPECT_EQ(SelectedSongRecordIndex(songs, {42}, 0, 0, cache), -1);  // row names no record
}

TEST(SongBrowser, QueryMatchingALaterChartShowsTheSetThroughIt) {
  const std::vector<SongRecord> songs = {
      Song("a", "Song", "Band", "Easy", 3),
      Song("b", "Song", "Band", "Expert", 11),
  };
  SongViewCache cache;
  const std::vector<int32_t> view = CurrentSongView(Db(songs), cache, "expert", SongSort::Title);
  ASSERT_EQ(view, std::vector<int32_t>{1});
  EXPECT_EQ(SongDifficultyGroup(songs, songs[1], cache), (std::vector<int32_t>{0, 1}));
  EXPECT_EQ(DifficultyIndexForSongIndex(songs, view[0], cache), 1);
  EXPECT_EQ(BuildSongView(songs, "expert", SongSort::Title, SongViewCache{}), view);
}

TEST(SongBrowser, MeterRangeTexts) {
  const std::vector<SongRecord> songs = {Song("a", "S", "B", "x", 5), Song("b", "S", "B", "y", 5),
                                         Song("c", "S", "B", "z", 5), Song("d", "S", "B", "u", 3),
                                         Song("e", "S", "B", "v", 7), Song("f", "S", "B", "w", 12)};
  EXPECT_EQ(MeterRangeText(songs, {0, 1, 2}), "5");
  EXPECT_EQ(MeterRangeText(songs, {3, 4, 5}), "3-12");
  EXPECT_EQ(MeterRangeText(songs, {5, 3}), "3-12");
  EXPECT_EQ(MeterRangeText(songs, {}), "?");
}

TEST(SongBrowser, CurrentViewRebuildsOnlyWhenSomethingChanged) {
  std::vector<SongRecord> songs = {Song("a", "Beta", "X", "Easy", 1, "StepMania", "/a/a.sm"),
                                   Song("b", "Alpha", "Y", "Easy", 1, "StepMania", "/b/b.sm")};
  SongViewCache cache;
  const std::vector<int32_t>* first = &CurrentSongView(Db(songs), cache, "", SongSort::Title);
  EXPECT_EQ(*first, (std::vector<int32_t>{1, 0}));
  EXPECT_FALSE(cache.viewDirty);
  EXPECT_FALSE(cache.libraryDirty);

  // A stale view that nothing marks is kept: the per-frame call is only a comparison.
  cache.view = {7};
  EXPECT_EQ(CurrentSongView(Db(songs), cache, "", SongSort::Title), std::vector<int32_t>{7});
  // A query, a sort or a dirty flag each rebuild it.
  EXPECT_EQ(CurrentSongView(Db(songs), cache, "a", SongSort::Title), (std::vector<int32_t>{1, 0}));
  EXPECT_EQ(CurrentSongView(Db(songs), cache, "a", SongSort::Artist), (std::vector<int32_t>{0, 1}));
  cache.view = {7};
  cache.viewDirty = true;
  EXPECT_EQ(CurrentSongView(Db(songs), cache, "a", SongSort::Artist), (std::vector<int32_t>{0, 1}));

  // A library that grew is rebuilt even without the flags.
  songs.push_back(Song("c", "Aardvark", "Z", "Easy", 1, "StepMania", "/c/c.sm"));
  EXPECT_EQ(CurrentSongView(Db(songs), cache, "", SongSort::Title), (std::vector<int32_t>{2, 1, 0}));
  EXPECT_EQ(cache.librarySongCount, 3u);
  EXPECT_EQ(cache.setKeys.size(), 3u);

  // An import that replaces a record in place sets both flags.
  songs[2].title = "Zebra";
  cache.libraryDirty = true;
  cache.viewDirty = true;
  EXPECT_EQ(CurrentSongView(Db(songs), cache, "", SongSort::Title), (std::vector<int32_t>{1, 0, 2}));
}

// The set key's folder part is the text std::filesystem::path::parent_path gives, also for paths
// that are not absolute or not normal (a hand-edited maps.tsv).
TEST(SongBrowser, SetKeyFolderIsTheParentPath) {
  for (const char* source : {"/Lib/Pack/Song/x.sm", "/x.sm", "x.sm", "", "/", "Pack/Song/x.sm", "/a//b/x.sm",
                             "/a/b/", "/a/b//", "//x.sm", "/a/./b/x.sm", "/a/../x.sm", "./x.sm"}) {
    SCOPED_TRACE(source);
    const SongRecord record = Song("a", "T", "A", "D", 1, "F", source);
    EXPECT_EQ(SongSetKey(record), "t|a|f|" + ToLower(std::filesystem::path(source).parent_path().string()));
  }
}

// The browser's cache built a record at a time over records that are not in a library vector
// (as an import builds it before it swaps the library in) equals the one-go rebuild, field by
// field, whatever the library holds.
TEST(SongBrowser, CacheBuiltInStepsIsTheRebuild) {
  std::vector<SongRecord> oneBigSet;
  for (int i = 0; i < 60; ++i) {
    oneBigSet.push_back(Song(std::to_string(i), "Same", "Artist", "D" + std::to_string(i % 7), i % 5, "StepMania",
                             "/lib/big/chart" + std::to_string(i) + ".sm"));
  }
  std::vector<SongRecord> groupsToSort;  // each set's charts listed from the highest meter down
  for (int set = 0; set < 6; ++set) {
    for (int meter : {9, 5, 1}) {
      groupsToSort.push_back(Song(fmt::format("{}-{}", set, meter), fmt::format("Set {}", set), "A", "Hard", meter,
                                  "StepMania", fmt::format("/lib/set{}/chart{}.sm", set, meter)));
    }
  }
  struct Row {
    const char* name;
    std::vector<SongRecord> songs;
  };
  const std::vector<Row> rows = {
      {"empty", {}},
      {"sets, case, formats and a repeated difficulty",
       {Song("1", "beta", "Zed", "Hard", 12, "osu!mania", "/a/1.osu"), Song("2", "Alpha", "zed", "Easy", 3),
        Song("3", "BETA", "zed", "Easy", 3, "osu!mania", "/a/2.osu"), Song("4", "Gamma", "Zed", "Hard", 7),
        Song("5", "Gamma", "Zed", "Hard", 7), Song("6", "Gamma", "Zed", "Easy", 1, "StepMania", "/other/g.sm")}},
      {"out of library order", {Song("z", "Zulu", "A", "Easy", 2), Song("a", "Alpha", "B", "Hard", 9)}},
      {"groups to sort in many sets", groupsToSort},
      {"one set of many charts", oneBigSet},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    SongViewCache rebuilt;
    RebuildSongLibraryCache(rebuilt, row.songs);

    const std::vector<SongRecord> elsewhere = row.songs;
    std::vector<const SongRecord*> records;
    for (const SongRecord& record : elsewhere) records.push_back(&record);
    SongLibraryCacheBuild build(std::move(records));
    int steps = 0;
    while (!build.Step(1)) ASSERT_LT(++steps, 100000);
    SongViewCache stepped;
    stepped.viewDirty = false;
    build.Install(stepped);

    EXPECT_FALSE(stepped.libraryDirty);
    EXPECT_FALSE(stepped.viewDirty);  // the view part is left alone
    EXPECT_EQ(stepped.librarySongCount, row.songs.size());
    EXPECT_EQ(stepped.setKeys, rebuilt.setKeys);
    EXPECT_EQ(stepped.searchText, rebuilt.searchText);
    EXPECT_EQ(stepped.groupOf, rebuilt.groupOf);
    EXPECT_EQ(stepped.groupStart, rebuilt.groupStart);
    EXPECT_EQ(stepped.groupEntries, rebuilt.groupEntries);
    EXPECT_EQ(stepped.indexById, rebuilt.indexById);
    EXPECT_EQ(stepped.sortedBy, rebuilt.sortedBy);
  }
}

TEST(SongBrowser, SongAccents) {
  MenuStyle style = StyleForTheme(VisualTheme::Neon);
  const SongAccents none = SongAccentsFor(style, nullptr);
  EXPECT_EQ(none.accent1.r, style.accent.r);
  EXPECT_EQ(none.accent2.b, style.accentAlt.b);

  // h = 0x779dff21: colour 1 = (82 + 0x01, 74 + 0x67, 110 + 0x0d) = (83, 177, 123);
  // colour 2 from h >> 5, >> 13, >> 21: (82 + 0x59, 74 + 0x67, 110 + 0x2c) = (171, 177, 154).
  const SongRecord record = Song("abc", "Neon LIGHTS", "DJ Ö", "Hard", 9);
  const SongAccents accents = SongAccentsFor(style, &record);
  const Color one = MixColor({83, 177, 123, 255}, style.accent, 0.38f);
  const Color two = MixColor({171, 177, 154, 255}, style.accentAlt, 0.38f);
  EXPECT_EQ(accents.accent1.r, one.r);
  EXPECT_EQ(accents.accent1.g, one.g);
  EXPECT_EQ(accents.accent1.b, one.b);
  EXPECT_EQ(accents.accent2.r, two.r);
  EXPECT_EQ(accents.accent2.g, two.g);
  EXPECT_EQ(accents.accent2.b, two.b);
}

// The fixture folder imported for real: .sm and .osu charts of one song in one folder are two
// rows; titles that differ only in case share one row; two charts with the same difficulty and
// meter appear once in the group.
TEST(SongBrowser, ImportedFixtureLibrary) {
  test::TempDataDir dir;
  for (const char* file : {"Duo/duo.sm", "Duo/duo.osu", "Case/upper.sm", "Case/lower.sm", "Other/other.sm"}) {
    dir.CopyFixture(std::filesystem::path("browser-library") / file, std::filesystem::path("charts") / file);
  }
  SongDatabase database;
  ASSERT_TRUE(database.Load(dir / "data") || database.songs.empty());
  const ImportResult imported = database.ImportPath(dir / "charts");
  ASSERT_EQ(imported.added, 7) << imported.message;

  SongViewCache cache;
  const std::vector<SongRecord>& songs = database.songs;
  const std::vector<int32_t> view = CurrentSongView(database, cache, "", SongSort::Title);
  EXPECT_EQ(BuildSongView(songs, "", SongSort::Title, SongViewCache{}), view);
  ASSERT_EQ(view.size(), 4u);

  std::vector<std::string> rows;
  for (int32_t index : view) {
    const SongRecord& record = songs[static_cast<size_t>(index)];
    const std::vector<int32_t> group = SongDifficultyGroup(songs, record, cache);
    EXPECT_EQ(SongDifficultyGroup(songs, record, SongViewCache{}), group);
    rows.push_back(ToLower(record.title) + " / " + record.format + " / " + MeterRangeText(songs, group) + " / " +
                   std::to_string(group.size()));
  }
  EXPECT_EQ(rows, (std::vector<std::string>{"another tune / StepMania / 5 / 1", "case song / StepMania / 1-12 / 2",
                                            "duo song / StepMania / 2-9 / 2", "duo song / osu!mania / 7 / 1"}));

  // Both Hard 9 charts of duo.sm select the position of the one Hard 9 entry.
  int32_t hardCharts = 0;
  for (size_t i = 0; i < songs.size(); ++i) {
    if (songs[i].format == "StepMania" && songs[i].title == "Duo Song" && songs[i].difficulty == "Hard") {
      ++hardCharts;
      EXPECT_EQ(DifficultyIndexForSongIndex(songs, static_cast<int32_t>(i), cache), 1);
      EXPECT_EQ(DifficultyIndexForSongIndex(songs, static_cast<int32_t>(i), SongViewCache{}), 1);
    }
  }
  EXPECT_EQ(hardCharts, 2);
  EXPECT_EQ(Titles(songs, CurrentSongView(database, cache, "OSU", SongSort::Title)),
            std::vector<std::string>{"Duo Song"});
}

}  // namespace
}  // namespace clankrow
