// Song Select's detail sections and preview media without a window: the leaderboard, replay and
// match-summary lines, the mini map's dots, and which media a record's preview takes.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "records/AppSettings.h"
#include "ui/SongMods.h"
#include "ui/SongSelectDetails.h"

namespace clankrow {
namespace {

TEST(SongSelectDetails, LeaderboardAndReplayLines) {
  std::vector<ScoreRecord> scores(2);
  scores[0].score = 985000;
  scores[0].maxCombo = 412;
  scores[0].health = 76;
  scores[1].score = 5;
  EXPECT_EQ(LocalLeaderboardLines(scores),
            (std::vector<std::string>{"#1  98.50%  412x  HP 76", "#2  0.00%  0x  HP 0"}));
  EXPECT_TRUE(LocalLeaderboardLines({}).empty());

  ReplayRecord replay;
  replay.score = 1000000;
  replay.maxCombo = 88;
  replay.timestamp = "2026-05-14 20:31:07";
  replay.inputCount = 812;
  replay.inputChecksum = "1a2b3c4d5e6f7081";
  EXPECT_EQ(ReplayScoreLine(replay), "100.00%  88x");
  EXPECT_EQ(ReplayTimeLine(replay, 3), "2026-05-14 20:31:07  /  3 saved");
  EXPECT_EQ(ReplayLogLine(replay), "log 812 inputs / 1a2b3c4d");

  // A replay without a checksum is "legacy"; a recorded count of 0 shows the inputs it holds.
  replay.inputCount = 0;
  replay.inputChecksum.clear();
  replay.inputs.resize(5);
  EXPECT_EQ(ReplayLogLine(replay), "log 5 inputs / legacy");
  replay.inputChecksum = "abc";
  EXPECT_EQ(ReplayLogLine(replay), "log 5 inputs / abc");

  EXPECT_EQ(ReplayWatchLine(AppSettings{}), "P watches latest.");
}

// The battle's line: its round, the set's score naming the opponent, the time and both tiebreak
// values. A value may be negative (junk costs 55 a unit): the two stay apart, never "40--12".
TEST(SongSelectDetails, MatchSummaryLine) {
  struct Row {
    const char* name;
    const char* mode;
    int32_t round, won, lost, value, opponentValue;
    const char* line;
  };
  const Row rows[] = {
      {"bot battle", "Bot Battle", 3, 2, 1, 40, 12,
       "Battle R3 Set P1 2 - 1 Bot  2026-05-14 20:31:07  value 40 vs 12"},
      {"local versus", "Local Multiplayer", 3, 2, 1, 40, 12,
       "Battle R3 Set P1 2 - 1 P2  2026-05-14 20:31:07  value 40 vs 12"},
      {"negative second value", "Bot Battle", 1, 1, 0, 1001414, -530,
       "Battle R1 Set P1 1 - 0 Bot  2026-05-14 20:31:07  value 1001414 vs -530"},
      {"the extremes of 32 bits", "Bot Battle", 1, 0, 1, INT32_MIN, INT32_MAX,
       "Battle R1 Set P1 0 - 1 Bot  2026-05-14 20:31:07  value -2147483648 vs 2147483647"},
      // From a hand-edited match_summaries.tsv: no round before the first, no rounds won below 0.
      {"round and rounds won out of range", "Bot Battle", -2, -1, -5, 0, 0,
       "Battle R1 Set P1 0 - 0 Bot  2026-05-14 20:31:07  value 0 vs 0"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    MatchSummaryRecord summary;
    summary.mode = row.mode;
    summary.roundNumber = row.round;
    summary.playerRoundsWon = row.won;
    summary.opponentRoundsWon = row.lost;
    summary.timestamp = "2026-05-14 20:31:07";
    summary.playerValue = row.value;
    summary.opponentValue = row.opponentValue;
    EXPECT_EQ(MatchSummaryLine(summary), row.line);
  }
}

// Text width proportional to the size, as the real font's is.
int ScaledMeasure(const char* text, int size) {
  return static_cast<int>(std::char_traits<char>::length(text)) * size / 2;
}

TEST(SongSelectDetails, ReplayTimeIsFittedAtItsDrawnSize) {
  ReplayRecord replay;
  replay.timestamp = "2026-05-14 20:31:07";
  // The line is 31 bytes: 263 px at size 17 and 248 px at size 16 with this measure. A column
  // 340 px wide leaves 328 px: it fits. A 260-px column leaves 248 px: fitted at 16 it would stay
  // whole and then draw 263 px wide at 17; fitted at 17 it is cut.
  EXPECT_EQ(FittedReplayTimeLine(replay, 3, 340.0f, ScaledMeasure), "2026-05-14 20:31:07  /  3 saved");
  const std::string fitted = FittedReplayTimeLine(replay, 3, 260.0f, ScaledMeasure);
  EXPECT_LE(ScaledMeasure(fitted.c_str(), kReplayTimeTextSize), 248);
  EXPECT_EQ(fitted, "2026-05-14 20:31:07  /  3 ...");
}

TEST(SongSelectDetails, SectionsTopAndMiniMap) {
  const Rectangle detail{44, 124, 732.8f, 510};
  EXPECT_FLOAT_EQ(SongDetailSectionsTop(detail, true), 588.0f);
  EXPECT_FLOAT_EQ(SongDetailSectionsTop(detail, false), 464.0f);
  // The sections end 6 px above the mini map, or 8 px above the panel's bottom (634) without it.
  EXPECT_FLOAT_EQ(SongDetailSectionsBottom(detail, true), 540.0f);
  EXPECT_FLOAT_EQ(SongDetailSectionsBottom(detail, false), 626.0f);

  const Rectangle strip = MiniMapStrip(detail);
  EXPECT_FLOAT_EQ(strip.x, 74.0f);
  EXPECT_FLOAT_EQ(strip.y, 546.0f);
  EXPECT_FLOAT_EQ(strip.width, 672.8f);
  EXPECT_FLOAT_EQ(strip.height, 58.0f);
  // The file name under the strip, at size 15 inside the panel.
  EXPECT_FLOAT_EQ(MiniMapFileNameY(detail), 610.0f);
  EXPECT_LE(MiniMapFileNameY(detail) + 15.0f, detail.y + detail.height - 8.0f);

  // h = 0b...1101: dot l sits 10 x ((h >> (l mod 12)) & 3) below the strip's top + 12.
  const uint32_t hash = 0x00000D2Du;
  const std::vector<MiniMapDot> dots = MiniMapDots(strip, hash);
  ASSERT_EQ(dots.size(), 24u);
  EXPECT_FLOAT_EQ(dots[0].centre.x, 92.0f);
  EXPECT_FLOAT_EQ(dots[23].centre.x, 74.0f + 18.0f + 672.8f - 36.0f);
  EXPECT_FLOAT_EQ(dots[0].centre.y, 546.0f + 12.0f + 10.0f * (0xD2D & 3));
  EXPECT_FLOAT_EQ(dots[1].centre.y, 546.0f + 12.0f + 10.0f * ((0xD2D >> 1) & 3));
  EXPECT_FLOAT_EQ(dots[13].centre.y, dots[1].centre.y);  // 13 mod 12 = 1
  EXPECT_FLOAT_EQ(dots[0].radius, 4.5f);
  EXPECT_FLOAT_EQ(dots[1].radius, 3.0f);
  EXPECT_FLOAT_EQ(dots[3].radius, 4.5f);
  EXPECT_TRUE(dots[0].evenIndex);
  EXPECT_FALSE(dots[1].evenIndex);

  EXPECT_EQ(SourceFileName("/lib/Pack/Song/chart.sm"), "chart.sm");
  EXPECT_EQ(SourceFileName(""), "");
  EXPECT_EQ(SourceFileName("/lib/Pack/Song/"), "");
}

// ---------------------------------------------------------------------------------------------
// Preview media

TEST(SongPreviewMedia, ChartIsReadOnlyWhenTheRecordLacksArtOrWindow) {
  ImportedChart chart;
  chart.musicPath = "/lib/s/chart-music.ogg";
  chart.bannerPath = "/lib/s/chart-banner.png";
  chart.backgroundPath = "/lib/s/chart-bg.png";
  chart.previewStart = 12.0;
  chart.previewLength = 9.0;
  int reads = 0;
  const SongChartReader reader = [&](const SongRecord&) {
    ++reads;
    return std::optional<ImportedChart>(chart);
  };
  const SongChartReader failing = [&](const SongRecord&) {
    ++reads;
    return std::optional<ImportedChart>();
  };

  SongRecord full;
  full.id = "full";
  full.music = "/lib/s/song.ogg";
  full.banner = "/lib/s/banner.png";
  full.background = "/lib/s/bg.png";
  full.previewStart = 30.0;
  full.previewLength = 12.0;
  SongPreviewMedia media = ResolveSongPreviewMedia(full, reader);
  EXPECT_EQ(reads, 0);  // banner and window given: the chart file is never read
  EXPECT_EQ(media.songId, "full");
  EXPECT_EQ(media.art, "/lib/s/banner.png");
  EXPECT_EQ(media.previewStart, 30.0);

  // No music but art and a window: the empty music path goes to the audio manager as it is.
  SongRecord noMusic = full;
  noMusic.music.clear();
  media = ResolveSongPreviewMedia(noMusic, reader);
  EXPECT_EQ(reads, 0);
  EXPECT_TRUE(media.music.empty());

  // Background only: still art, no read.
  SongRecord backgroundOnly = full;
  backgroundOnly.banner.clear();
  EXPECT_EQ(ResolveSongPreviewMedia(backgroundOnly, reader).art, "/lib/s/bg.png");
  EXPECT_EQ(reads, 0);

  // No art and no window: one read fills art, window and (here) music.
  SongRecord bare;
  bare.id = "bare";
  bare.previewLength = -1.0;
  media = ResolveSongPreviewMedia(bare, reader);
  EXPECT_EQ(reads, 1);
  EXPECT_EQ(media.music, "/lib/s/chart-music.ogg");
  EXPECT_EQ(media.art, "/lib/s/chart-banner.png");
  EXPECT_EQ(media.previewStart, 12.0);
  EXPECT_EQ(media.previewLength, 9.0);

  // Art present but no window: the record's music stays, the window comes from the chart.
  SongRecord noWindow = full;
  noWindow.previewStart = 0.0;
  noWindow.previewLength = 0.0;
  media = ResolveSongPreviewMedia(noWindow, reader);
  EXPECT_EQ(reads, 2);
  EXPECT_EQ(media.music, "/lib/s/song.ogg");
  EXPECT_EQ(media.art, "/lib/s/banner.png");
  EXPECT_EQ(media.previewStart, 12.0);

  // A chart that does not load changes nothing.
  media = ResolveSongPreviewMedia(bare, failing);
  EXPECT_EQ(reads, 3);
  EXPECT_TRUE(media.music.empty());
  EXPECT_TRUE(media.art.empty());
  EXPECT_EQ(media.previewLength, -1.0);
}

}  // namespace
}  // namespace clankrow
