// The Results screen: how the last run ended (headline, chart, the battle line, grade and percent of
// the first board) and one results column per board, with the three buttons Back to Songs, Retry
// (Next Round / New Set in battles) and Main Menu. Layout from the screen size, input from one
// FrameInput, drawing from const state; the shell (src/app/RunFinish.*) applies what the input step
// returns. The grade, headline and mode texts are shared: the run finish starts its status line with
// the headline and Song Select shows the mode label.
#pragma once

#include <raylib.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/BattleBoard.h"
#include "engine/GameSimulation.h"
#include "engine/MatchTypes.h"
#include "records/SongDatabase.h"
#include "ui/FrameInput.h"
#include "ui/MenuWidgets.h"

namespace clankrow {

struct AppSettings;

// The buttons, by id.
enum class ResultsButton : int32_t { BackToSongs = 0, Retry = 1, MainMenu = 2 };
inline constexpr int32_t kResultsButtonCount = 3;

// "Singleplayer Dance", "Bot Battle", "Local Multiplayer"; "Unknown" for any other value.
std::string ModeLabel(OpponentMode mode);

// The grade of a board: "--" when it judged no note (presses that hit nothing judge none), else the
// first grade whose lower bound the wife score reaches ("AAAAA" from 0.999935 down to "C" from 0.6;
// "D" below). A board's wife score is 1 until a note is judged, which must not read as a grade.
std::string ResultGrade(const BattleBoard& board);
std::string ResultGradeFor(int32_t notesJudged, double wifeScore);
// The wife score as a percent with two decimals, truncated towards zero: 0.99996 -> "99.99%"; a
// negative wife score a negative percent.
std::string ResultPercentText(double wifeScore);
// A board's percent on Results: "0.00%" when it judged no note, else ResultPercentText.
std::string ResultPercent(const BattleBoard& board);

// "Stage Clear" / "Stage Failed" in singleplayer; else "Player 1", "Bot" or "Player 2" followed by
// " Wins Set" once the set is decided, " Wins Round" before.
std::string ResultsHeadline(const GameSimulation& match);
// The chart line: "title / artist [difficulty meter]" of the run's record, or the match's chart
// label without one (not yet cut to a width).
std::string ResultsChartLine(const std::optional<SongRecord>& song, const GameSimulation& match);
// The battle line of the last round: "R{round} {reason}  /  Set P1 {} - {} {N}  /  {m:ss} elapsed  /
// value P1 {} {N} {}  /  pressure P1 {} {N} {}", N being "Bot" in a bot battle and "P2" otherwise.
std::string ResultsBattleLine(const GameSimulation& match);
// Whole seconds of a round (duration + 0.5 truncated; 0 for a duration not above 0) as "m:ss".
std::string ResultsElapsedText(double duration);
// The retry button's label: "Retry" in singleplayer, else "New Set" once the set is decided and
// "Next Round" before.
std::string ResultsRetryLabel(const GameSimulation& match);
// The health metric's colour: accentAlt from 36 up, danger below.
Color ResultHealthColour(int32_t health, const MenuStyle& style);
// The grade's font size in the grade box: 48, or 35 when the grade is wider than 164 px at 48.
int ResultGradeFontSize(const std::string& grade, TextMeasure measure);

// The three buttons, ids 0..2 from the left: with a = max(W - 88, 260), each min((a - 24) / 3, 210)
// wide and 38 high, 12 px apart, the row centred, its top 62 px above the bottom edge.
std::vector<UiRect> ResultsHitboxes(float screenWidth, float screenHeight);

// What one frame of Results input asks the shell to do.
struct ResultsInput {
  int32_t clicks = 0;     // interface clicks for selection moves
  bool activate = false;  // activate the (new) selected button
};
// A left click on a button selects it and activates; MenuBack selects Back to Songs and activates;
// MenuLeft/MenuUp and MenuRight/MenuDown step with wrap-around (first match wins), else the wheel
// steps; MenuSelect activates. Clamps `selected` to 0..2 first.
ResultsInput HandleResultsInput(int32_t& selected, const FrameInput& input, const std::vector<UiRect>& buttons);

// The whole screen, after DrawHeader clears it. `retryLabel`, when given, names the retry button in
// place of ResultsRetryLabel (after a replay's playback the button starts the song anew: "Retry").
void DrawResultsScreen(const AppSettings& settings, const GameSimulation& match, const std::optional<SongRecord>& song,
                       int32_t selected, bool retryAllowed, const std::string& status,
                       const char* retryLabel = nullptr);
// One board's column: label, tag, percent, five metric boxes, the six judgement counts and the
// judgement and junk totals. `column` is (x, 258, w, h).
void DrawBoardResults(const BattleBoard& board, const std::string& label, Rectangle column, bool highlight,
                      const MenuStyle& style);
// A metric box: its label at (x, y) and the value, cut to the box width, 22 px below.
void DrawResultMetric(Rectangle box, const std::string& label, const std::string& value, Color valueColour,
                      const MenuStyle& style);

}  // namespace clankrow
