/*
 * Builds the Results screen from a finished GameSimulation and an optional song record: text
 * helpers, the button row, one frame of input, and drawing. The text helpers turn boards and match
 * state into the grade, percent, headline, chart and battle lines. DrawResultsScreen sizes a
 * centred panel from the screen and draws the first board's grade box. It then draws one
 * DrawBoardResults column per board (two outside singleplayer), then the status line and the
 * buttons from ResultsHitboxes. HandleResultsInput only writes `selected` and reports clicks and
 * activation, while drawing only reads it. Clicks line up with the drawn buttons when the caller
 * passes hitboxes from ResultsHitboxes at the drawn screen size.
 */
#include "ui/ResultsScreen.h"

#include <algorithm>
#include <array>
#include <cmath>

#include <fmt/format.h>

#include "records/AppSettings.h"

// Sections: Texts, Layout and input, Drawing.

namespace clankrow {

namespace {

// One grade and the lowest wife score that earns it.
struct GradeBound {
  const char* grade;
  double bound;  // lowest wife score of the grade
};
// Ordered from the highest bound down, which ResultGradeFor relies on because it returns the first
// row reached. With 0.995, AAA (0.997) fails and AA++ (0.99) passes, giving "AA++". Putting "C"
// earlier would grade every score from 0.6 up as C.
constexpr std::array<GradeBound, 15> kGradeBounds{{
    {"AAAAA", 0.999935},
    {"AAAA++", 0.9998},
    {"AAAA+", 0.9997},
    {"AAAA", 0.99955},
    {"AAA++", 0.999},
    {"AAA+", 0.998},
    {"AAA", 0.997},
    {"AA++", 0.99},
    {"AA+", 0.965},
    {"AA", 0.93},
    {"A++", 0.9},
    {"A+", 0.85},
    {"A", 0.8},
    {"B", 0.7},
    {"C", 0.6},
}};

// Any mode but BotBattle, singleplayer included, names the opponent "P2".
const char* OpponentShortName(const GameSimulation& match) {
  return match.opponentMode == OpponentMode::BotBattle ? "Bot" : "P2";
}

// Maps the round summary's reason codes 1 to 4; 0 and any other value fall back to the generic
// text.
const char* RoundEndText(int32_t reason) {
  switch (reason) {
    case 1: return "Chart complete";
    case 2: return "Time limit";
    case 3: return "P1 health depleted";
    case 4: return "Opponent health depleted";
    default: return "Round ended";
  }
}

// Id 1 (Retry) gives nullptr, so the caller picks between an explicit retry label and
// ResultsRetryLabel.
const char* FixedButtonLabel(int32_t id) {
  switch (id) {
    case 0: return "Back to Songs";
    case 2: return "Main Menu";
    default: return nullptr;  // the retry label depends on the match
  }
}

// The judgement columns, left to right.
struct JudgementColumn {
  HitRating rating;
  const char* shortName;
};
// Drawn in this order across the column, each w / 6 wide, so the six entries fill its width
// exactly.
constexpr std::array<JudgementColumn, 6> kJudgementColumns{{
    {HitRating::Marvelous, "Marv"},
    {HitRating::Perfect, "Perf"},
    {HitRating::Great, "Great"},
    {HitRating::Good, "Good"},
    {HitRating::Bad, "Bad"},
    {HitRating::Miss, "Miss"},
}};

// Perfect is accentAlt mixed with the text colour at 0.32. Miss and any rating not listed fall to
// style.danger.
Color RatingColour(HitRating rating, const MenuStyle& style) {
  switch (rating) {
    case HitRating::Marvelous: return style.accentAlt;
    case HitRating::Perfect: return MixColor(style.accentAlt, style.text, 0.32f);
    case HitRating::Great: return Color{153, 135, 255, 255};
    case HitRating::Good: return Color{245, 190, 68, 255};
    case HitRating::Bad: return Color{255, 130, 73, 255};
    default: return style.danger;
  }
}

// Sums the five note ratings that are not Miss; Empty presses are not counted either.
int32_t HitCount(const BattleBoard& board) {
  return board.ratingCount(HitRating::Marvelous) + board.ratingCount(HitRating::Perfect) +
         board.ratingCount(HitRating::Great) + board.ratingCount(HitRating::Good) + board.ratingCount(HitRating::Bad);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Texts

std::string ModeLabel(OpponentMode mode) {
  switch (mode) {
    case OpponentMode::Singleplayer:
      return "Singleplayer Dance";
    case OpponentMode::BotBattle:
      return "Bot Battle";
    case OpponentMode::LocalMultiplayer:
      return "Local Multiplayer";
    default:
      return "Unknown";
  }
}

// A board with no judged note gets "--" whatever its score. A score exactly on a bound earns that
// grade: 0.85 gives "A+". Anything under 0.6, including negative scores and NaN (every comparison
// false), ends as "D".
std::string ResultGradeFor(int32_t notesJudged, double wifeScore) {
  if (notesJudged <= 0) return "--";
  for (const GradeBound& row : kGradeBounds) {
    if (wifeScore >= row.bound) return row.grade;
  }
  return "D";
}

namespace {

// Judgements of notes: every rating but Empty (a press that hit nothing).
int32_t NotesJudged(const BattleBoard& board) { return board.totalJudgements() - board.emptyCount; }

}  // namespace

// Passes the count of note judgements so that Empty presses alone still read as "--".
std::string ResultGrade(const BattleBoard& board) { return ResultGradeFor(NotesJudged(board), board.wifeScore()); }

// Falls back to 0.0 rather than the board's score, which before any note would print "100.00%".
std::string ResultPercent(const BattleBoard& board) {
  return NotesJudged(board) > 0 ? ResultPercentText(board.wifeScore()) : ResultPercentText(0.0);
}

std::string ResultPercentText(double wifeScore) {
  // Hundredths of a percent, cut towards zero, so a score just short of a step never rounds up.
  const double scaled = wifeScore * 10000.0;
  // Infinite or NaN products print "0.00%". For -0.12345, the product is -1234.5, truncated to
  // -1234, which prints "-12.34%".
  const double hundredths = std::isfinite(scaled) ? std::trunc(scaled) : 0.0;
  // The value is already a whole number of hundredths, so the two-decimal format adds no rounding
  // of its own.
  return fmt::format("{:.2f}%", hundredths / 100.0);
}

// Singleplayer ignores setComplete. In battles, every state other than P1Won names the opponent as
// winner.
std::string ResultsHeadline(const GameSimulation& match) {
  if (match.opponentMode == OpponentMode::Singleplayer) {
    return match.matchState == MatchState::P1Won ? "Stage Clear" : "Stage Failed";
  }
  std::string winner;
  if (match.matchState == MatchState::P1Won) {
    winner = "Player 1";
  } else {
    winner = match.opponentMode == OpponentMode::BotBattle ? "Bot" : "Player 2";
  }
  return winner + (match.setComplete ? " Wins Set" : " Wins Round");
}

std::string ResultsChartLine(const std::optional<SongRecord>& song, const GameSimulation& match) {
  if (!song) return match.chartLabel();
  std::string line = song->title;
  // The " / " separator is added only when an artist is recorded.
  if (!song->artist.empty()) line += " / " + song->artist;
  return line + fmt::format(" [{} {}]", song->difficulty, song->meter);
}

std::string ResultsElapsedText(double duration) {
  // Adding 0.5 rounds to the nearest second: 59.6 gives 60.1, then 60, then "1:00". The 9e15 cap
  // keeps an infinite duration inside int64_t, and NaN fails the > 0 test and gives 0.
  const int64_t seconds = duration > 0.0 ? static_cast<int64_t>(std::min(duration + 0.5, 9.0e15)) : 0;
  return fmt::format("{}:{:02}", seconds / 60, seconds % 60);
}

std::string ResultsBattleLine(const GameSimulation& match) {
  const MatchSummary& summary = match.summary;
  const char* opponent = OpponentShortName(match);
  // The twelve arguments fill the placeholders strictly in order, so adding a field to the text
  // means inserting its argument at the same position.
  return fmt::format("R{} {}  /  Set P1 {} - {} {}  /  {} elapsed  /  value P1 {} {} {}  /  pressure P1 {} {} {}",
                     summary.roundNumber, RoundEndText(summary.reason), summary.playerRoundsWon,
                     summary.opponentRoundsWon, opponent, ResultsElapsedText(summary.duration), summary.playerValue,
                     opponent, summary.opponentValue, summary.playerPressure, opponent, summary.opponentPressure);
}

std::string ResultsRetryLabel(const GameSimulation& match) {
  if (match.opponentMode == OpponentMode::Singleplayer) return "Retry";
  return match.setComplete ? "New Set" : "Next Round";
}

Color ResultHealthColour(int32_t health, const MenuStyle& style) {
  // 36 is the threshold: health 36 draws in accentAlt, health 35 in danger.
  return health >= 36 ? style.accentAlt : style.danger;
}

int ResultGradeFontSize(const std::string& grade, TextMeasure measure) {
  // 164 px is the grade box width that DrawResultsScreen passes to DrawCenteredLabel.
  return measure(grade.c_str(), 48) > 164 ? 35 : 48;
}

// ---------------------------------------------------------------------------------------------
// Layout and input

std::vector<UiRect> ResultsHitboxes(float screenWidth, float screenHeight) {
  // The 260 floor keeps buttons usable on narrow windows, each about (260 - 24) / 3 = 78.7 px
  // wide. At W = 1280, available is 1192, so width is min(389.3, 210) = 210, left is 640 - 327 =
  // 313, and the buttons start at 313, 535 and 757.
  const float available = std::max(screenWidth - 88.0f, 260.0f);
  const float width = std::min((available - 24.0f) / 3.0f, 210.0f);
  // The row is three buttons plus two 12 px gaps wide, and it is centred on the screen.
  const float left = screenWidth * 0.5f - (3.0f * width + 24.0f) * 0.5f;
  std::vector<UiRect> buttons;
  for (int32_t i = 0; i < kResultsButtonCount; ++i) {
    // Each id equals its slot, matching ResultsButton's values.
    buttons.push_back({{left + static_cast<float>(i) * (width + 12.0f), screenHeight - 62.0f, width, 38.0f}, i});
  }
  return buttons;
}

ResultsInput HandleResultsInput(int32_t& selected, const FrameInput& input, const std::vector<UiRect>& buttons) {
  ResultsInput result;
  // Clamped before anything reads it, so a stale out-of-range selection cannot reach the step or
  // the draw.
  selected = std::clamp(selected, 0, kResultsButtonCount - 1);
  if (input.LeftClicked()) {
    // A click that misses every button changes nothing.
    if (const std::optional<int32_t> hit = HitTest(buttons, input.mouse)) {
      selected = *hit;
      result.activate = true;
    }
  }
  // Checked after the click, so MenuBack overrides a click's selection in the same frame, and it
  // also skips stepping for that frame.
  if (input.Pressed(InputAction::MenuBack)) {
    selected = static_cast<int32_t>(ResultsButton::BackToSongs);
    result.activate = true;
  } else {
    result.clicks += StepMenuSelection(selected, kResultsButtonCount, input, {.sideways = true});
  }
  // retryAllowed is not an input here, so activation is reported even for a disabled Retry;
  // whether it acts is left to the shell.
  if (input.Pressed(InputAction::MenuSelect)) result.activate = true;
  return result;
}

// ---------------------------------------------------------------------------------------------
// Drawing

void DrawResultMetric(Rectangle box, const std::string& label, const std::string& value, Color valueColour,
                      const MenuStyle& style) {
  // Label at 14 px and value at 23 px, with the value cut to the box width so long values stay
  // inside their box.
  DrawTextLine(label, box.x, box.y, 14.0f, style.mutedText);
  DrawTextLine(FitTextToWidth(value, 23, box.width), box.x, box.y + 22.0f, 23.0f, valueColour);
}

void DrawBoardResults(const BattleBoard& board, const std::string& label, Rectangle column, bool highlight,
                      const MenuStyle& style) {
  const float x = column.x;
  const float w = column.width;
  // Rows sit at fixed y values from 258 and column.y is never read, so the column only lines up
  // when callers pass y = 258.
  DrawTextLine(label, x, 258.0f, 22.0f, style.text);
  DrawTextLine(highlight ? "Winner" : "Result", x + w - 92.0f, 262.0f, 15.0f,
               highlight ? style.accentAlt : style.mutedText);
  // Computed once and shown twice: as the large number and in the Percent box.
  const std::string percent = ResultPercent(board);
  DrawTextLine(percent, x, 302.0f, 34.0f, highlight ? style.accentAlt : style.text);
  DrawTextLine("Wife Score", x, 342.0f, 15.0f, style.mutedText);

  // Five equal metric slots, each drawn 14 px narrower than its slot to leave a gap.
  const float f = w / 5.0f;
  const auto box = [&](int i) { return Rectangle{x + static_cast<float>(i) * f, 382.0f, f - 14.0f, 60.0f}; };
  DrawResultMetric(box(0), "Grade", ResultGrade(board), highlight ? style.accent : style.text, style);
  DrawResultMetric(box(1), "Percent", percent, style.accentAlt, style);
  DrawResultMetric(box(2), "Max Combo", fmt::format("{}x", board.maxCombo), style.text, style);
  DrawResultMetric(box(3), "Hits", std::to_string(HitCount(board)), style.text, style);
  DrawResultMetric(box(4), "Health", std::to_string(board.health), ResultHealthColour(board.health, style), style);

  DrawLineEx({x, 458.0f}, {x + w, 458.0f}, 1.0f, WithAlpha(style.text, 51));
  // Six equal judgement slots, with each colour bar 8 px shorter than its slot.
  const float c = w / 6.0f;
  for (size_t i = 0; i < kJudgementColumns.size(); ++i) {
    const float xi = x + static_cast<float>(i) * c;
    const Color colour = RatingColour(kJudgementColumns[i].rating, style);
    DrawRectangleRec({xi, 476.0f, c - 8.0f, 2.0f}, WithAlpha(colour, 163));
    DrawTextLine(kJudgementColumns[i].shortName, xi, 488.0f, 14.0f, colour);
    DrawTextLine(std::to_string(board.ratingCount(kJudgementColumns[i].rating)), xi, 512.0f, 22.0f, style.text);
  }
  // The totals line sits 28 px above the column's bottom, with the top taken as 258.
  DrawTextLine(fmt::format("{} judgements / {} junk left", board.totalJudgements(), board.totalJunk()), x,
               258.0f + column.height - 28.0f, 15.0f, style.mutedText);
}

void DrawResultsScreen(const AppSettings& settings, const GameSimulation& match, const std::optional<SongRecord>& song,
                       int32_t selected, bool retryAllowed, const std::string& status,
                       const char* retryLabel) {
  const MenuStyle style = StyleFor(settings);
  const float W = static_cast<float>(GetScreenWidth());
  const float H = static_cast<float>(GetScreenHeight());
  const bool p1Won = match.matchState == MatchState::P1Won;
  DrawHeader(settings, "Results - " + ModeLabel(match.opponentMode), "");

  // The panel is capped at 1120 px wide and centred. Its height is clamped to 420..640: H = 720
  // gives 470.
  const float pw = std::min(W - 88.0f, 1120.0f);
  const float px = W * 0.5f - pw * 0.5f;
  const float ph = std::clamp(H - 250.0f, 420.0f, 640.0f);
  DrawPanel({px, 126.0f, pw, ph}, WithAlpha(style.panel, 244), WithAlpha(style.text, 63));
  // The headline colour follows Player 1's result even in battles, so a bot win shows in danger.
  DrawTextLine(ResultsHeadline(match), px + 28.0f, 150.0f, 34.0f, p1Won ? style.accentAlt : style.danger);
  // 260 px is held back on the right for the grade box, which starts 206 px before the panel's
  // right edge.
  DrawTextLine(FitTextToWidth(ResultsChartLine(song, match), 18, pw - 260.0f), px + 30.0f, 198.0f, 18.0f,
               style.mutedText);
  if (match.opponentMode != OpponentMode::Singleplayer) {
    DrawTextLine(FitTextToWidth(ResultsBattleLine(match), 16, pw - 280.0f), px + 30.0f, 224.0f, 16.0f, style.accent);
  }

  const float gx = px + pw - 206.0f;
  DrawTextLine("Final Grade", gx, 150.0f, 14.0f, style.mutedText);
  // The grade box always shows the first board, in every mode.
  const std::string grade = ResultGrade(match.p1);
  DrawCenteredLabel(grade, {gx, 166.0f, 164.0f, 58.0f}, ResultGradeFontSize(grade, MeasureText),
                    p1Won ? style.accent : style.text);
  DrawCenteredLabel(ResultPercent(match.p1), {gx, 218.0f, 164.0f, 20.0f}, 15, style.accentAlt);

  // Columns start at 258 and end ph + 94, which is 32 px above the panel's bottom edge at 126 +
  // ph.
  const float columnHeight = ph - 164.0f;
  if (match.opponentMode == OpponentMode::Singleplayer) {
    DrawBoardResults(match.p1, "Player", {px + 30.0f, 258.0f, pw - 60.0f, columnHeight}, p1Won, style);
  } else {
    // Two columns with 30 px outer margins and a 34 px gutter: 30 + cw + 34 + cw + 30 = pw. The
    // divider runs down the gutter's middle, 17 px in.
    const float cw = (pw - 94.0f) * 0.5f;
    DrawBoardResults(match.p1, "Player 1", {px + 30.0f, 258.0f, cw, columnHeight}, p1Won, style);
    const float dividerX = px + 30.0f + cw + 17.0f;
    DrawLineEx({dividerX, 258.0f}, {dividerX, 258.0f + columnHeight - 10.0f}, 1.0f, WithAlpha(style.text, 45));
    // The second board is highlighted whenever Player 1 did not win.
    DrawBoardResults(match.p2, match.opponentMode == OpponentMode::BotBattle ? "Bot" : "Player 2",
                     {px + 30.0f + cw + 34.0f, 258.0f, cw, columnHeight}, !p1Won, style);
  }

  if (!status.empty()) {
    const std::string line = FitTextToWidth(status, 17, W - 120.0f);
    // Centred in the band from 60 to W - 60 and truncated to whole pixels, which keeps the text
    // from blurring.
    const float x = std::trunc(60.0f + (W - 120.0f) * 0.5f - static_cast<float>(MeasureText(line.c_str(), 17)) * 0.5f);
    DrawPlainText(line.c_str(), static_cast<int>(x), static_cast<int>(std::trunc(H - 104.5f)), 17, style.mutedText);
  }

  for (const UiRect& button : ResultsHitboxes(W, H)) {
    // Only Retry can be disabled, and only through retryAllowed.
    const bool enabled = button.id != static_cast<int32_t>(ResultsButton::Retry) || retryAllowed;
    Color fill = WithAlpha(style.panelAlt, 81);
    Color outline = WithAlpha(style.text, 30);
    // A selected but disabled Retry keeps the dim look, so the selection does not show on it.
    if (enabled && button.id == selected) {
      fill = style.panelAlt;
      outline = style.accent;
    } else if (enabled) {
      fill = WithAlpha(style.panelAlt, 158);
      outline = WithAlpha(style.text, 56);
    }
    DrawPanel(button.rect, fill, outline);
    const char* fixed = FixedButtonLabel(button.id);
    // An explicit retryLabel beats the match-derived text, but only on the Retry button.
    const std::string label = fixed != nullptr      ? fixed
                              : retryLabel != nullptr ? retryLabel
                                                      : ResultsRetryLabel(match);
    const float x = std::trunc(button.rect.x + button.rect.width * 0.5f -
                               static_cast<float>(MeasureText(label.c_str(), 17)) * 0.5f);
    // 8.5 is half the 17 px font size, which centres the text vertically.
    const float y = std::trunc(button.rect.y + button.rect.height * 0.5f - 8.5f);
    DrawPlainText(label.c_str(), static_cast<int>(x), static_cast<int>(y), 17,
             enabled ? style.text : WithAlpha(style.mutedText, 158));
  }
}

}  // namespace clankrow
