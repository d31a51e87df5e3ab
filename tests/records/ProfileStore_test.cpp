// ProfileStore: the default profile, the active mark, renaming, what a run adds, and the file.
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "engine/BattleBoard.h"
#include "records/ProfileStore.h"
#include "records/RecordTable.h"
#include "support/TempDataDir.h"

namespace clankrow {
namespace {

namespace fs = std::filesystem;
using test::ReadFileText;
using test::TempDataDir;
using testing::HasSubstr;

// The 13 tab-separated columns in the order profiles.tsv is expected to hold them. The last column
// is the active mark.
constexpr std::string_view kHeader =
    "id\tdisplayName\tcreatedAt\tupdatedAt\ttotalPlays\ttotalScore\tbestScore\tbestCombo\tbestHealth\t"
    "lastChartId\tlastChartTitle\tlastMode\tactive\n";

// One profiles.tsv row: id, name and active mark, the rest fixed.
std::string Row(std::string_view id, std::string_view name, std::string_view active) {
  // Text fields are written in double quotes and number fields bare. The fixed values (3 plays,
  // 1500 total, 900 best score, 40 combo, 100 health) let a Save round trip be compared byte for
  // byte.
  return fmt::format("\"{}\"\t\"{}\"\t\"2026-01-01 10:00:00\"\t\"2026-01-02 10:00:00\"\t3\t1500\t900\t40\t100\t"
                     "\"c1\"\t\"Song\"\t\"Singleplayer\"\t\"{}\"\n",
                     id, name, active);
}

// With no file, Load creates the missing folders and one default profile. Its name is the trimmed
// default name, or "player" if that name is empty or blank. Its id is "local-" plus HashId of the
// trimmed name, its two timestamps are equal and its counters are zero.
TEST(Profiles, DefaultProfileFromTheName) {
  struct Case {
    const char* name;
    std::string defaultName;
    std::string displayName;
    std::string id;
  };
  // The empty and blank names share the id of "player" because they fall back to that name before
  // the hash is taken.
  const Case cases[] = {
      {"player", "player", "player", "local-4580fab03b7eb9c0"},
      {"empty name", "", "player", "local-4580fab03b7eb9c0"},
      {"blank name", " \t\r\n", "player", "local-4580fab03b7eb9c0"},
      {"name trimmed, id from the word alone", "  Kira\t", "Kira", "local-" + HashId("Kira")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDataDir dir;
    ProfileStore store;
    EXPECT_TRUE(store.Load(dir / "fresh/data", c.defaultName));
    EXPECT_TRUE(fs::is_directory(dir / "fresh/data"));
    ASSERT_EQ(store.profiles.size(), 1u);
    EXPECT_EQ(store.activeIndex, 0);
    const LocalProfile& profile = store.profiles[0];
    EXPECT_EQ(profile.id, c.id);
    EXPECT_EQ(profile.displayName, c.displayName);
    EXPECT_EQ(profile.createdAt, profile.updatedAt);
    EXPECT_THAT(profile.createdAt, testing::MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}"));
    EXPECT_EQ(profile.totalPlays + profile.totalScore + profile.bestScore + profile.bestCombo + profile.bestHealth, 0);
    EXPECT_EQ(profile.lastChartId + profile.lastChartTitle + profile.lastMode, "");
    EXPECT_EQ(store.loadMessage, "");
  }
}

// Of the marks shown, only "1", "true" and "TRUE" make a row active, and the last such row wins.
// With no active row, index 0 is used. Rows with an empty id or an empty name are dropped before
// positions are counted.
TEST(Profiles, ActiveMarks) {
  struct Case {
    const char* name;
    std::string rows;
    size_t count;
    int32_t activeIndex;
  };
  const Case cases[] = {
      {"second marked true", Row("a", "A", "0") + Row("b", "B", "true") + Row("c", "C", "0"), 3, 1},
      {"TRUE and 1 count too; the last mark wins",
       Row("a", "A", "1") + Row("b", "B", "no") + Row("c", "C", "TRUE"), 3, 2},
      {"no mark: the first", Row("a", "A", "0") + Row("b", "B", "yes") + Row("c", "C", "True"), 3, 0},
      // The row without an id is dropped, so the third becomes index 1 and follows its own mark.
      {"dropped row shifts the positions", Row("a", "A", "0") + Row("", "B", "1") + Row("c", "C", "1"), 2, 1},
      {"dropped row's mark counts for nothing", Row("a", "A", "0") + Row("", "B", "1") + Row("c", "C", "0"), 2, 0},
      {"empty name dropped", Row("a", "", "1") + Row("b", "B", "0"), 1, 0},
      {"mark missing on a cut row", Row("a", "A", "0") + "\"b\"\t\"B\"\n", 2, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDataDir dir;
    dir.Write("profiles.tsv", std::string(kHeader) + c.rows);
    ProfileStore store;
    // The file supplies profiles, so the default name is not used.
    store.Load(dir.path(), "ignored");
    EXPECT_EQ(store.profiles.size(), c.count);
    EXPECT_EQ(store.activeIndex, c.activeIndex);
  }

  // Only rows without an id: as if there were no file.
  TempDataDir dir;
  // When every row is dropped, Load falls back to the default profile, with the same id a fresh
  // "player" store gets.
  dir.Write("profiles.tsv", std::string(kHeader) + Row("", "A", "1") + Row("", "B", "0"));
  ProfileStore store;
  store.Load(dir.path(), "player");
  ASSERT_EQ(store.profiles.size(), 1u);
  EXPECT_EQ(store.profiles[0].id, "local-4580fab03b7eb9c0");
}

// Save writes the active mark as "1" and the others as "0", and it writes the other fields back as
// read. The file text B \"the\" best, with backslash-escaped quotes, loads as B "the" best and is
// escaped the same way again on save.
TEST(Profiles, SaveWritesTheMarksAndReadsBack) {
  TempDataDir dir;
  dir.Write("profiles.tsv", std::string(kHeader) + Row("a", "A", "0") + Row("b", "B \\\"the\\\" best", "true"));
  ProfileStore store;
  store.Load(dir.path(), "player");
  ASSERT_TRUE(store.Save());
  EXPECT_EQ(ReadFileText(dir / "profiles.tsv"),
            std::string(kHeader) + Row("a", "A", "0") + Row("b", "B \\\"the\\\" best", "1"));
  ProfileStore reloaded;
  reloaded.Load(dir.path(), "player");
  EXPECT_EQ(reloaded.profiles, store.profiles);
  EXPECT_EQ(reloaded.activeIndex, 1);
  EXPECT_EQ(reloaded.profiles[1].displayName, "B \"the\" best");
}

// Renaming changes only the active profile. It trims the name and keeps the id and createdAt, but
// it refreshes updatedAt, which then differs from the fixed value in Row.
TEST(Profiles, RenameKeepsIdAndCreation) {
  TempDataDir dir;
  dir.Write("profiles.tsv", std::string(kHeader) + Row("a", "A", "0") + Row("b", "B", "1"));
  ProfileStore store;
  store.Load(dir.path(), "player");
  const LocalProfile before = store.profiles[1];
  store.SetActiveDisplayName("  Nova ");
  EXPECT_EQ(store.profiles[1].displayName, "Nova");
  EXPECT_EQ(store.profiles[1].id, before.id);
  EXPECT_EQ(store.profiles[1].createdAt, before.createdAt);
  EXPECT_NE(store.profiles[1].updatedAt, before.updatedAt);
  EXPECT_EQ(store.profiles[0].displayName, "A");
  // A blank new name falls back to "player".
  store.SetActiveDisplayName("\t");
  EXPECT_EQ(store.profiles[1].displayName, "player");

  // Before Load there is no profile: renaming creates one from the name.
  ProfileStore empty;
  // With no profiles yet, SetActiveDisplayName creates one whose id is hashed from the new name.
  empty.SetActiveDisplayName("Zed");
  ASSERT_EQ(empty.profiles.size(), 1u);
  EXPECT_EQ(empty.profiles[0].id, "local-" + HashId("Zed"));
}

// Totals add up across runs, while each best is kept per field, so bestCombo comes from the second
// run and bestHealth from the first. In this example 700000 + 500000 gives 1200000.
TEST(Profiles, RunsAccumulateInTheActiveProfile) {
  TempDataDir dir;
  ProfileStore store;
  store.Load(dir.path(), "player");
  store.RecordChartResult("c1", "First", OpponentMode::Singleplayer, 700000, 120, 80);
  store.RecordChartResult("c2", "Second", OpponentMode::BotBattle, 500000, 200, 30);
  // A negative score counts as a play and adds nothing; bests stay.
  store.RecordChartResult("c3", "Third", OpponentMode::LocalMultiplayer, -5, 0, 0);
  const LocalProfile& profile = store.profiles[0];
  EXPECT_EQ(profile.totalPlays, 3);
  EXPECT_EQ(profile.totalScore, 1200000);
  EXPECT_EQ(profile.bestScore, 700000);
  EXPECT_EQ(profile.bestCombo, 200);
  EXPECT_EQ(profile.bestHealth, 80);
  EXPECT_EQ(profile.lastChartId, "c3");
  EXPECT_EQ(profile.lastChartTitle, "Third");
  EXPECT_EQ(profile.lastMode, "Local Multiplayer");

  // A mode value outside the enum is recorded as "Unknown".
  store.RecordChartResult("c4", "Fourth", static_cast<OpponentMode>(9), 1, 1, 1);
  EXPECT_EQ(store.profiles[0].lastMode, "Unknown");
  EXPECT_STREQ(LocalProfileModeName(OpponentMode::BotBattle), "Bot Battle");

  // From a library record and a finished board.
  SongRecord song;
  song.id = "c5";
  song.title = "Fifth";
  BattleBoard board("p1");
  board.score = 999999;
  board.maxCombo = 321;
  board.health = 99;
  // RecordSongResult takes the id and title from the song record and the score, maxCombo and
  // health from the board. It counts as the fifth play after the four chart results.
  store.RecordSongResult(song, OpponentMode::Singleplayer, board);
  EXPECT_EQ(store.profiles[0].totalPlays, 5);
  EXPECT_EQ(store.profiles[0].bestScore, 999999);
  EXPECT_EQ(store.profiles[0].bestCombo, 321);
  EXPECT_EQ(store.profiles[0].bestHealth, 99);
  EXPECT_EQ(store.profiles[0].lastChartTitle, "Fifth");
}

// A few thousand runs of up to 1000000 points pass the 32-bit limit: the totals stop there, and
// the file keeps a number the reader accepts.
TEST(Profiles, TotalsStopAtTheLargestValue) {
  constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
  TempDataDir dir;
  ProfileStore store;
  store.Load(dir.path(), "player");
  // After 2147 runs the total is 2147000000. The 2148th run would pass 2147483647, so totalScore
  // stops at that value while totalPlays keeps counting to 2200.
  for (int run = 0; run < 2200; ++run) store.RecordChartResult("c", "T", OpponentMode::Singleplayer, 1000000, 1, 1);
  EXPECT_EQ(store.profiles[0].totalScore, kMax);
  EXPECT_EQ(store.profiles[0].totalPlays, 2200);
  // A play count already at the maximum also stays there instead of wrapping.
  store.profiles[0].totalPlays = kMax;
  store.RecordChartResult("c", "T", OpponentMode::Singleplayer, 1000000, 1, 1);
  EXPECT_EQ(store.profiles[0].totalPlays, kMax);
  ASSERT_TRUE(store.Save());
  ProfileStore reloaded;
  reloaded.Load(dir.path(), "player");
  EXPECT_EQ(reloaded.profiles[0].totalScore, kMax);
  EXPECT_EQ(reloaded.profiles[0].totalPlays, kMax);
  EXPECT_EQ(reloaded.profiles[0].lastChartId, "c");
}

// A profiles.tsv that is there but cannot be read is the player's history: the fresh default
// profile must not be written over it.
TEST(Profiles, UnreadableFileIsKeptAside) {
  TempDataDir dir;
  // Making profiles.tsv a folder makes reading it fail with "Is a directory".
  dir.Write("data/profiles.tsv/keep.txt", "old profiles");
  ProfileStore store;
  // Load still reports success, uses a new profile and explains the failure in loadMessage.
  EXPECT_TRUE(store.Load(dir / "data", "player"));
  EXPECT_EQ(store.loadMessage,
            "Could not read profiles.tsv (Is a directory). A new profile is used; the old file will be kept as "
            "profiles.tsv.unreadable.");
  ASSERT_EQ(store.profiles.size(), 1u);
  ASSERT_TRUE(store.Save());
  // Save first moves the unreadable entry to profiles.tsv.unreadable with its contents intact,
  // then writes the new file.
  EXPECT_EQ(ReadFileText(dir / "data/profiles.tsv.unreadable/keep.txt"), "old profiles");
  ProfileStore reloaded;
  // The reload reads the saved profile rather than making a new one from "other", and it reports
  // no message.
  reloaded.Load(dir / "data", "other");
  EXPECT_EQ(reloaded.loadMessage, "");
  EXPECT_EQ(reloaded.profiles, store.profiles);
}

}  // namespace
}  // namespace clankrow
