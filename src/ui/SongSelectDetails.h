// The optional sections of Song Select's detail panel, below the header, mods and chips: the local
// and online leaderboards, the replay panel and the mini map, each switched by its setting. They
// read the stores and change nothing. The texts and the dot positions are pure functions for tests;
// DrawSongSelectDetails draws them all.
#pragma once

#include <raylib.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "records/ReplayStore.h"
#include "records/SongDatabase.h"
#include "ui/FrameInput.h"
#include "ui/MenuWidgets.h"

namespace clankrow {

struct AppSettings;
struct MenuStyle;
struct SongAccents;

// The sections' top: detail.y + 464 with the difficulty chips shown, detail.y + 340 without.
float SongDetailSectionsTop(Rectangle detail, bool difficultyChips);
// Where the sections' texts must end: 6 px above the mini map's strip when it is shown, else 8 px
// above the detail panel's bottom. A line that would end lower is left out, so on a short window
// (720 px) the sections never run over the mini map, out of the panel or under the footer.
float SongDetailSectionsBottom(Rectangle detail, bool miniMap);

// "#1  98.50%  412x  HP 76" for each score, best first.
std::vector<std::string> LocalLeaderboardLines(const std::vector<ScoreRecord>& scores);
// "98.50%  412x": the replay's score and max combo.
std::string ReplayScoreLine(const ReplayRecord& replay);
// "2026-05-14 20:31:07  /  3 saved".
std::string ReplayTimeLine(const ReplayRecord& replay, int32_t savedCount);
// The replay panel's size for that line, and the line fitted to a column `columnWidth` wide at
// that same size (fitting at a smaller size would let the drawn text run past the column).
inline constexpr int kReplayTimeTextSize = 17;
std::string FittedReplayTimeLine(const ReplayRecord& replay, int32_t savedCount, float columnWidth,
                                 TextMeasure measure);
// "log 812 inputs / 1a2b3c4d": the recorded count (the held inputs when it is 0) and the first
// eight characters of the checksum, or "legacy" without one.
std::string ReplayLogLine(const ReplayRecord& replay);
// "P watches latest." with the name of the key bound to ReplaySelected.
std::string ReplayWatchLine(const AppSettings& settings);
// Why the newest replay is not played back, where the key to watch it would stand: wrapped into
// lines `room` wide at kReplayTextSize (a word wider than that cut to it), so that the options the
// reason names are read whole. Each line kReplayRefusalPitch below the one before; the match
// summary line goes as much lower as the lines past the first.
inline constexpr int kReplayRefusalTextSize = 17;
inline constexpr float kReplayRefusalPitch = 21.0f;
std::vector<std::string> ReplayRefusalLines(const std::string& refusal, float room, TextMeasure measure);
// "Battle R3 Set P1 2 - 1 Bot  2026-05-14 20:31:07  value 40 vs -12"; "P2" unless a bot battle. A
// round below 1 shows as 1 and rounds won below 0 as 0.
std::string MatchSummaryLine(const MatchSummaryRecord& summary);

// The mini map's strip (d.x + 30, d.y + d.h - 88, d.w - 60, 58) and its 24 dots, a fingerprint
// of the song's hash. The chart's file name goes under the strip (MiniMapFileNameY), clear of the
// dots, which fill the strip's height.
Rectangle MiniMapStrip(Rectangle detail);
// The file name's top: 6 px under the strip, drawn at size 15 and ending 9 px above the panel's bottom.
float MiniMapFileNameY(Rectangle detail);
struct MiniMapDot {
  Vector2 centre;
  float radius;
  bool evenIndex;  // accent 1 for even dots, accent 2 for odd
};
std::vector<MiniMapDot> MiniMapDots(Rectangle strip, uint32_t songHash);
// The file-name part of a path; empty for an empty path or one that ends in a separator.
std::string SourceFileName(const std::filesystem::path& source);

// Draws the switched-on sections for the selected record. `replayRefusal`: why its newest replay is
// not played back (empty: it is).
void DrawSongSelectDetails(const AppSettings& settings, const MenuStyle& style, const SongAccents& accents,
                           Rectangle detail, const SongRecord& record, const SongDatabase& database,
                           const ReplayStore& replays, const std::vector<std::string>& leaderboard,
                           const std::string& replayRefusal = {});

}  // namespace clankrow
