/*
 * Builds and draws the optional sections of Song Select's detail panel: the local and online
 * leaderboards, the replay panel, and a mini map of dots taken from the song hash.
 * DrawSongSelectDetails works out the sections' top and bottom from the settings, then draws each
 * section that is switched on. The leaderboard and replay columns share that top and drop, through
 * SectionText, any line that would pass the bottom. The line builders and the mini-map geometry
 * are free functions that the drawing helpers call; they read the database and the replay store
 * and change neither.
 */
#include "ui/SongSelectDetails.h"

#include <fmt/format.h>

#include <algorithm>

#include "records/AppSettings.h"
#include "ui/MenuWidgets.h"
#include "ui/SongBrowser.h"

//   Texts
//   Mini map
//   Drawing

namespace clankrow {

namespace {

// The leaderboard column starts 30 px in and the replay column at 54% of the width, each 48% wide.
// On a 1000 px detail that is 480 px columns at x + 30 and x + 540.
constexpr float kColumnShare = 0.48f;       // each column's width, of the detail width
constexpr float kReplayColumnShare = 0.54f;  // where the replay column starts
constexpr int kLocalScoreLimit = 3;
constexpr size_t kOnlineLineLimit = 3;
constexpr int kMiniMapDotCount = 24;

// The score is divided by 10000 and shown with two decimals, so 985000 becomes "98.50%".
std::string Percent(int32_t score) { return fmt::format("{:.2f}%", static_cast<double>(score) / 10000.0); }

void Text(const std::string& text, float x, float y, int size, Color colour) {
  DrawPlainText(text.c_str(), static_cast<int>(x), static_cast<int>(y), size, colour);
}

// The sections' texts: drawn only when they end at or above `bottom` (SongDetailSectionsBottom).
struct SectionText {
  float bottom;
  void operator()(const std::string& text, float x, float y, int size, Color colour) const {
    // A line is drawn only when its top plus its font size is at or above bottom. With bottom 700,
    // a size 22 line at y 678 is drawn and one at y 679 (ending at 701) is dropped.
    if (y + static_cast<float>(size) <= bottom) Text(text, x, y, size, colour);
  }
};

void DrawLeaderboards(const MenuStyle& style, Rectangle detail, float top, float bottom, const SongRecord& record,
                      const SongDatabase& database, const std::vector<std::string>& leaderboard) {
  const SectionText line{bottom};
  const float x = detail.x + 30.0f;
  const float width = kColumnShare * detail.width;
  line("Local leaderboard", x, top, 22, style.text);
  // At most three local scores are asked for. Their lines at top + 40, 68 and 96 end above the
  // online heading at top + 132.
  const std::vector<std::string> lines = LocalLeaderboardLines(database.TopScores(record.id, kLocalScoreLimit));
  if (lines.empty()) {
    line("No scores yet.", x, top + 40.0f, 18, style.mutedText);
  }
  for (size_t i = 0; i < lines.size(); ++i) {
    line(FitTextToWidth(lines[i], 17, width - 10.0f), x, top + 40.0f + 28.0f * static_cast<float>(i), 17, style.text);
  }
  line("Online leaderboard", x, top + 132.0f, 22, style.accentAlt);
  // Online lines are capped at three, and only the first gets the accent colour.
  const size_t shown = std::min(leaderboard.size(), kOnlineLineLimit);
  for (size_t i = 0; i < shown; ++i) {
    line(FitTextToWidth(leaderboard[i], 16, width - 10.0f), x, top + 170.0f + 26.0f * static_cast<float>(i), 16,
         i == 0 ? style.accent : style.mutedText);
  }
}

void DrawReplayPanel(const AppSettings& settings, const MenuStyle& style, Rectangle detail, float top, float bottom,
                     const SongRecord& record, const ReplayStore& replays, const std::string& refusal) {
  const SectionText line{bottom};
  const float x = detail.x + kReplayColumnShare * detail.width;
  const float width = kColumnShare * detail.width;
  line("Replay", x, top, 22, style.text);
  float below = 0.0f;  // how much lower than its place the match summary line goes
  // With a newest replay, the score, time and log lines are drawn; without one, only the
  // placeholder is. The match summary below is looked up either way.
  const std::optional<ReplayRecord> replay = replays.LatestSummaryForChart(record.id);
  if (replay) {
    line(ReplayScoreLine(*replay), x, top + 40.0f, 18, style.accentAlt);
    line(FittedReplayTimeLine(*replay, replays.ReplayCountForChart(record.id), width, MeasureText), x, top + 70.0f,
         kReplayTimeTextSize, style.mutedText);
    line(FitTextToWidth(ReplayLogLine(*replay), 16, width - 12.0f), x, top + 100.0f, 16, style.mutedText);
    // A replay that is not played back says why where the key to watch it would stand, over as
    // many lines as its reason takes, within what the panel leaves right of the column's start.
    if (refusal.empty()) {
      line(ReplayWatchLine(settings), x, top + 126.0f, 17, style.text);
    } else {
      // The refusal's width is the smaller of the column width and the room left before 24 px
      // short of the panel's right edge. A 48% column starting at 54% would otherwise reach past
      // that edge.
      const float room = std::min(width - 12.0f, detail.x + detail.width - 24.0f - x);
      const std::vector<std::string> lines = ReplayRefusalLines(refusal, room, MeasureText);
      for (size_t i = 0; i < lines.size(); ++i) {
        line(lines[i], x, top + 126.0f + kReplayRefusalPitch * static_cast<float>(i), kReplayRefusalTextSize,
             style.danger);
      }
      // below grows by one pitch for each line after the first, so three lines push the match
      // summary 42 px down. An empty wrap counts as one line and adds nothing.
      below = kReplayRefusalPitch * static_cast<float>(std::max<size_t>(lines.size(), 1) - 1);
    }
  } else {
    line("No saved replay yet.", x, top + 40.0f, 18, style.mutedText);
  }
  // The match summary does not depend on the replay. It is drawn whenever the store has one, at
  // top + 156 plus any refusal overflow.
  if (const std::optional<MatchSummaryRecord> summary = replays.LatestMatchSummaryForChart(record.id)) {
    line(FitTextToWidth(MatchSummaryLine(*summary), 15, width - 12.0f), x, top + 156.0f + below, 15, style.accent);
  }
}

void DrawMiniMap(const MenuStyle& style, const SongAccents& accents, Rectangle detail, const SongRecord& record) {
  const Rectangle strip = MiniMapStrip(detail);
  DrawRectangleRec(strip, WithAlpha(style.panel, 107));
  DrawRectangleLinesEx(strip, 1.0f, WithAlpha(accents.accent2, 107));
  RecordTextBox(strip);
  for (const MiniMapDot& dot : MiniMapDots(strip, SongHash(record))) {
    DrawCircleV(dot.centre, dot.radius, WithAlpha(dot.evenIndex ? accents.accent1 : accents.accent2, 209));
    RecordPicture({dot.centre.x - dot.radius, dot.centre.y - dot.radius, 2.0f * dot.radius, 2.0f * dot.radius});
  }
  // The file name uses Text, not SectionText, because its place under the strip is fixed and never
  // clipped.
  Text(FitTextToWidth(SourceFileName(record.source), 15, detail.width - 84.0f), detail.x + 42.0f,
       MiniMapFileNameY(detail), 15, style.mutedText);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Texts

float SongDetailSectionsTop(Rectangle detail, bool difficultyChips) {
  return detail.y + (difficultyChips ? 464.0f : 340.0f);
}

float SongDetailSectionsBottom(Rectangle detail, bool miniMap) {
  return miniMap ? MiniMapStrip(detail).y - 6.0f : detail.y + detail.height - 8.0f;
}

std::vector<std::string> LocalLeaderboardLines(const std::vector<ScoreRecord>& scores) {
  std::vector<std::string> lines;
  lines.reserve(scores.size());
  // The rank is the position in the given list, counted from 1, so the list must come best first.
  for (size_t i = 0; i < scores.size(); ++i) {
    lines.push_back(
        fmt::format("#{}  {}  {}x  HP {}", i + 1, Percent(scores[i].score), scores[i].maxCombo, scores[i].health));
  }
  return lines;
}

std::string ReplayScoreLine(const ReplayRecord& replay) {
  return fmt::format("{}  {}x", Percent(replay.score), replay.maxCombo);
}

std::string ReplayTimeLine(const ReplayRecord& replay, int32_t savedCount) {
  return fmt::format("{}  /  {} saved", replay.timestamp, savedCount);
}

std::string FittedReplayTimeLine(const ReplayRecord& replay, int32_t savedCount, float columnWidth,
                                 TextMeasure measure) {
  return FitTextToWidth(ReplayTimeLine(replay, savedCount), kReplayTimeTextSize, columnWidth - 12.0f, measure);
}

std::string ReplayLogLine(const ReplayRecord& replay) {
  // An inputCount below 1 falls back to the number of held inputs.
  const size_t inputs = replay.inputCount >= 1 ? static_cast<size_t>(replay.inputCount) : replay.inputs.size();
  // A checksum shorter than eight characters is shown whole.
  const std::string checksum = replay.inputChecksum.empty() ? "legacy" : replay.inputChecksum.substr(0, 8);
  return fmt::format("log {} inputs / {}", inputs, checksum);
}

std::vector<std::string> ReplayRefusalLines(const std::string& refusal, float room, TextMeasure measure) {
  // Wrapping first keeps words whole. Fitting each line afterwards cuts any single word that is
  // still wider than room.
  std::vector<std::string> lines = WrapTextToWidth(refusal, kReplayRefusalTextSize, room, measure);
  for (std::string& line : lines) line = FitTextToWidth(line, kReplayRefusalTextSize, room, measure);
  return lines;
}

std::string ReplayWatchLine(const AppSettings& settings) {
  return KeyDisplayName(settings.Key(InputAction::ReplaySelected)) + " watches latest.";
}

std::string MatchSummaryLine(const MatchSummaryRecord& summary) {
  // Counts a hand-edited file may put out of range read as the nearest that can happen.
  const std::string set = fmt::format("Set P1 {} - {} {}", std::max(summary.playerRoundsWon, 0),
                                      std::max(summary.opponentRoundsWon, 0),
                                      summary.mode == "Bot Battle" ? "Bot" : "P2");
  // The values are signed (junk costs 55 a unit), so a dash between them would read "40--12".
  return fmt::format("Battle R{} {}  {}  value {} vs {}", std::max(summary.roundNumber, 1), set, summary.timestamp,
                     summary.playerValue, summary.opponentValue);
}

// ---------------------------------------------------------------------------------------------
// Mini map

Rectangle MiniMapStrip(Rectangle detail) {
  return {detail.x + 30.0f, detail.y + detail.height - 88.0f, detail.width - 60.0f, 58.0f};
}

float MiniMapFileNameY(Rectangle detail) {
  const Rectangle strip = MiniMapStrip(detail);
  return strip.y + strip.height + 6.0f;
}

std::vector<MiniMapDot> MiniMapDots(Rectangle strip, uint32_t songHash) {
  std::vector<MiniMapDot> dots;
  dots.reserve(kMiniMapDotCount);
  for (int l = 0; l < kMiniMapDotCount; ++l) {
    // The 24 dots are spread over 23 equal gaps, 18 px in from each end of the strip, so dot 0 is
    // at x + 18 and dot 23 at x + width - 18.
    const float x = strip.x + 18.0f + static_cast<float>(l) * (strip.width - 36.0f) / 23.0f;
    // Two hash bits, shifted by l % 12, pick one of four heights 10 px apart, from y + 12 to y +
    // 42, so dots l and l + 12 share a height. For example, hash 6 and dot 1 give (6 >> 1) & 3 =
    // 3, which is y + 42.
    const float y = strip.y + 12.0f + 10.0f * static_cast<float>((songHash >> (l % 12)) & 3u);
    // Every third dot, starting at dot 0, gets the 4.5 px radius. Even-numbered dots are flagged
    // for accent 1.
    dots.push_back({{x, y}, l % 3 == 0 ? 4.5f : 3.0f, l % 2 == 0});
  }
  return dots;
}

std::string SourceFileName(const std::filesystem::path& source) {
  if (source.empty() || !source.has_filename()) return "";
  return source.filename().string();
}

// ---------------------------------------------------------------------------------------------
// Drawing

void DrawSongSelectDetails(const AppSettings& settings, const MenuStyle& style, const SongAccents& accents,
                           Rectangle detail, const SongRecord& record, const SongDatabase& database,
                           const ReplayStore& replays, const std::vector<std::string>& leaderboard,
                           const std::string& replayRefusal) {
  // The top depends on whether the difficulty chips are shown and the bottom on whether the mini
  // map is. Both the leaderboard and replay sections use these same two values.
  const float top = SongDetailSectionsTop(detail, settings.songSelectDifficultyChips);
  const float bottom = SongDetailSectionsBottom(detail, settings.songSelectMiniMap);
  if (settings.songSelectLeaderboard) DrawLeaderboards(style, detail, top, bottom, record, database, leaderboard);
  if (settings.songSelectReplayPanel) DrawReplayPanel(settings, style, detail, top, bottom, record, replays, replayRefusal);
  if (settings.songSelectMiniMap) DrawMiniMap(style, accents, detail, record);
}

}  // namespace clankrow
