/*
 * Tests SongDatabase's score list. AddScore puts a record into db.scores, sorted highest score
 * first with equal scores kept in the order they came. It also turns the mode into its display
 * name and stamps a "YYYY-MM-DD hh:mm:ss" time. TopScores picks one chart's scores up to a limit.
 * SaveScores writes scores.tsv and Load reads it back. AddScore changes memory only, so the file
 * changes only when SaveScores is called.
 */
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <string>
#include <vector>

#include "records/SongDatabase.h"
#include "support/TempDataDir.h"

namespace clankrow {
namespace {

using test::ReadFileText;
using test::TempDataDir;
using testing::ElementsAre;

// The tab-separated header that scores.tsv starts with: six columns, in the same order as
// ScoreRecord's fields and as the rows below it.
constexpr std::string_view kScoresHeader = "chartId\tmode\tscore\tmaxCombo\thealth\ttimestamp\n";

// Only the id is filled in, because AddScore takes the chart id from the song (the first test
// checks chartId is "c1").
SongRecord Song(std::string id) {
  SongRecord song;
  song.id = std::move(id);
  return song;
}

// Scores in list order, each with its combo as a tag that tells equal scores apart.
std::vector<std::string> ScoresAndCombos(const std::vector<ScoreRecord>& records) {
  std::vector<std::string> out;
  for (const ScoreRecord& record : records) out.push_back(std::to_string(record.score) + "#" + std::to_string(record.maxCombo));
  return out;
}

// Traced: 500#1 goes in first, 700#2 goes above it, and the second 500#3 goes below the first 500.
// So equal scores keep their order. Health 80 travels with the 700 row, which shows the fields
// stay with their record.
TEST(Scores, AddedScoresSortHighestFirstKeepingTies) {
  TempDataDir dir;
  SongDatabase db;
  db.Load(dir.path());
  db.AddScore(Song("c1"), OpponentMode::Singleplayer, 500, 1, 90);
  db.AddScore(Song("c1"), OpponentMode::Singleplayer, 700, 2, 80);
  db.AddScore(Song("c1"), OpponentMode::Singleplayer, 500, 3, 70);
  EXPECT_THAT(ScoresAndCombos(db.scores), ElementsAre("700#2", "500#1", "500#3"));
  EXPECT_EQ(db.scores[0].chartId, "c1");
  EXPECT_EQ(db.scores[0].health, 80);
  EXPECT_THAT(db.scores[0].timestamp, testing::MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}"));
}

// Values 7 and -1 are forced outside the enumeration with a cast, and both must show "Unknown".
TEST(Scores, ModeNames) {
  struct Row {
    const char* name;
    OpponentMode mode;
    std::string expected;
  };
  const Row rows[] = {
      {"singleplayer", OpponentMode::Singleplayer, "Singleplayer"},
      {"bot", OpponentMode::BotBattle, "Bot Battle"},
      {"local", OpponentMode::LocalMultiplayer, "Local Multiplayer"},
      {"outside the enumeration", static_cast<OpponentMode>(7), "Unknown"},
      {"negative", static_cast<OpponentMode>(-1), "Unknown"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A fresh database that was never loaded, so scores[0] is the only record in it.
    SongDatabase db;
    db.AddScore(Song("c"), row.mode, 1, 1, 1);
    EXPECT_EQ(db.scores[0].mode, row.expected);
  }
}

// Chart c1 has 500 (combo 1), 700 (combo 3, BotBattle) and 500 (combo 4). Charts c2 and c10 score
// higher and must not leak in. The id "c" must not match them as a prefix.
TEST(Scores, TopScoresFiltersByChartAndLimits) {
  SongDatabase db;
  db.AddScore(Song("c1"), OpponentMode::Singleplayer, 500, 1, 1);
  db.AddScore(Song("c2"), OpponentMode::Singleplayer, 900, 2, 1);
  db.AddScore(Song("c1"), OpponentMode::BotBattle, 700, 3, 1);
  db.AddScore(Song("c1"), OpponentMode::Singleplayer, 500, 4, 1);
  db.AddScore(Song("c10"), OpponentMode::Singleplayer, 999, 5, 1);
  struct Row {
    const char* name;
    std::string chartId;
    int32_t limit;
    std::vector<std::string> expected;
  };
  // A limit above the count (10 against 3) gives all three scores. A limit of 0 and a negative
  // limit both give nothing.
  const Row rows[] = {
      {"modes mixed, by score", "c1", 3, {"700#3", "500#1", "500#4"}},
      {"limit cuts after the best", "c1", 2, {"700#3", "500#1"}},
      {"limit above the count", "c1", 10, {"700#3", "500#1", "500#4"}},
      {"limit 0", "c1", 0, {}},
      {"negative limit", "c1", -1, {}},
      {"unknown id", "c3", 3, {}},
      {"exact match only", "c", 3, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(ScoresAndCombos(db.TopScores(row.chartId, row.limit)), row.expected);
  }
}

TEST(Scores, FileRoundTripAndSaveOnlyWhenAsked) {
  TempDataDir dir;
  SongDatabase db;
  db.Load(dir.path());
  db.AddScore(Song("c1"), OpponentMode::BotBattle, 1200, 40, 55);
  // Pushed straight into the list, past AddScore, so it is neither sorted nor given a mode name.
  // Its id holds a quote and a backslash, and its score is negative.
  db.scores.push_back(ScoreRecord{"c\"2\\", "Singleplayer", -5, 0, 100, "2026-05-14 21:07:03"});
  ASSERT_TRUE(db.SaveScores());
  const std::string saved = ReadFileText(db.scoresPath);
  EXPECT_EQ(saved.substr(0, kScoresHeader.size()), kScoresHeader);
  EXPECT_NE(saved.find("\"c\\\"2\\\\\"\t\"Singleplayer\"\t-5\t0\t100\t\"2026-05-14 21:07:03\"\n"), std::string::npos);

  // AddScore alone does not touch the file.
  db.AddScore(Song("c1"), OpponentMode::Singleplayer, 1, 1, 1);
  EXPECT_EQ(ReadFileText(db.scoresPath), saved);

  SongDatabase again;
  again.Load(dir.path());
  ASSERT_EQ(again.scores.size(), 2u);
  // Both lists start with the 1200 record, because the later score of 1 sorts below it in
  // db.scores and was never saved.
  EXPECT_EQ(again.scores[0], db.scores[0]);
  EXPECT_EQ(again.scores[1], (ScoreRecord{"c\"2\\", "Singleplayer", -5, 0, 100, "2026-05-14 21:07:03"}));
}

// Traced: row b stops reading at "abc", so the score and every column after it keep their
// defaults. A row with an empty chart id is dropped, the blank line is skipped, and the short row
// keeps 300 with defaults after it.
TEST(Scores, LoadKeepsFileOrderAndReadsMalformedRowsAsFarAsTheyGo) {
  TempDataDir dir;
  dir.Write("scores.tsv", std::string(kScoresHeader) +
                              "\"a\"\t\"Singleplayer\"\t100\t5\t50\t\"2026-01-01 00:00:00\"\n"
                              "\"b\"\t\"Bot Battle\"\tabc\t7\t9\t\"2026-01-02 00:00:00\"\n"  // score unreadable
                              "\"\"\t\"Singleplayer\"\t999\t1\t1\t\"2026-01-03 00:00:00\"\n"  // no chart id
                              "\n"
                              "\"c\"\t\"Singleplayer\"\t300\n");  // cut short
  SongDatabase db;
  ASSERT_TRUE(db.Load(dir.path()));
  ASSERT_EQ(db.scores.size(), 3u);
  EXPECT_EQ(db.scores[0], (ScoreRecord{"a", "Singleplayer", 100, 5, 50, "2026-01-01 00:00:00"}));
  EXPECT_EQ(db.scores[1], (ScoreRecord{"b", "Bot Battle", 0, 0, 0, ""}));
  EXPECT_EQ(db.scores[2], (ScoreRecord{"c", "Singleplayer", 300, 0, 0, ""}));

  // Rows not in score order stay as loaded until the next AddScore sorts them.
  db.AddScore(Song("d"), OpponentMode::Singleplayer, 200, 0, 0);
  // Loaded as 100, 0, 300 in file order. Adding 200 sorts the whole list, not just the new record.
  EXPECT_THAT(ScoresAndCombos(db.scores), ElementsAre("300#0", "200#0", "100#5", "0#0"));
}

}  // namespace
}  // namespace clankrow
