// The Results screen without a window: grades and percents at their boundaries, the headline, chart
// and battle lines, the button row at several widths, and the input step frame by frame.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "engine/GameSimulation.h"
#include "support/FrameInputs.h"
#include "ui/MenuWidgets.h"
#include "ui/ResultsScreen.h"

namespace clankrow {
namespace {

using test::Frame;

// Every byte 30 px wide at size 48 (and proportionally at other sizes).
int WideMeasure(const char* text, int size) {
  // Integer arithmetic, multiplying before dividing: "AAAAA" at size 48 is 5 * 30 * 48 / 48 = 150
  // px, "AAAA++" is 180 px, and "AAAA++" at size 35 is 6 * 30 * 35 / 48 = 131 px after truncation.
  return static_cast<int>(std::char_traits<char>::length(text)) * 30 * size / 48;
}

// Each bound row pins that a score exactly on a threshold earns that grade, and the row just below
// it earns the next grade down. So 0.999935 is AAAAA while 0.99993 is AAAA++, and 0.6 is C while
// 0.59999 is D. Nothing sits below D, so a negative score is still D, and a zero judgement count
// gives "--" whatever the score.
TEST(ResultsScreen, GradesByWifeScore) {
  struct Row {
    const char* name;
    int32_t judgements;
    double wife;
    const char* grade;
  };
  const Row rows[] = {
      {"nothing judged", 0, 1.0, "--"},
      {"nothing judged whatever the score", 0, 0.2, "--"},
      {"perfect", 12, 1.0, "AAAAA"},
      {"AAAAA bound", 12, 0.999935, "AAAAA"},
      {"just below AAAAA", 12, 0.99993, "AAAA++"},
      {"AAAA+ bound", 12, 0.9997, "AAAA+"},
      {"AAAA bound", 12, 0.99955, "AAAA"},
      {"AAA++", 12, 0.999, "AAA++"},
      {"AA bound", 12, 0.93, "AA"},
      {"A++ bound", 12, 0.9, "A++"},
      {"C bound", 12, 0.6, "C"},
      {"just below C", 12, 0.59999, "D"},
      {"negative wife", 12, -0.4, "D"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(ResultGradeFor(row.judgements, row.wife), row.grade);
  }
  // A fresh board has judged nothing: its wife score of 1 reads as no grade and no percent. So does
  // one whose presses all hit nothing (a peer whose notes were all moved out of the round, say).
  BattleBoard pressedNothing("p2");
  pressedNothing.emptyCount = 40;
  for (const BattleBoard& board : {BattleBoard("p1"), pressedNothing}) {
    // Holds the precondition the checks below rely on: with the score at a perfect 1, the "--" and
    // "0.00%" can only come from the board having no judgements, not from its score.
    ASSERT_EQ(board.wifeScore(), 1.0);
    EXPECT_EQ(ResultGrade(board), "--");
    EXPECT_EQ(ResultPercent(board), "0.00%");
  }
  // One marvelous judgement keeps the score at 1 but makes the board count as judged, so the same
  // score now reads as the top grade and a full percent.
  BattleBoard judged("p1");
  judged.marvelousCount = 1;
  EXPECT_EQ(ResultGrade(judged), "AAAAA");
  EXPECT_EQ(ResultPercent(judged), "100.00%");
}

// The percent keeps two decimals by cutting toward zero. 0.99996 is 99.996, cut to 99.99 where
// rounding would give 100.00, and -0.123456 is -12.3456, cut to -12.34 rather than -12.35.
TEST(ResultsScreen, PercentIsCutNotRounded) {
  struct Row {
    double wife;
    const char* text;
  };
  const Row rows[] = {
      {1.0, "100.00%"}, {0.99996, "99.99%"}, {0.5, "50.00%"}, {0.123456, "12.34%"},
      {-0.123456, "-12.34%"}, {0.0, "0.00%"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.wife);
    EXPECT_EQ(ResultPercentText(row.wife), row.text);
  }
}

// Solo play shows Retry whatever the state or set flag, and a lost or unfinished stage reads as
// failed even once the set is complete. In battles the button follows the set: Next Round while it
// runs, New Set once it is complete. Player 2 is named Bot only in a bot battle.
TEST(ResultsScreen, HeadlineRetryLabelAndModeLabel) {
  struct Row {
    OpponentMode mode;
    MatchState state;
    bool setComplete;
    const char* headline;
    const char* retry;
  };
  const Row rows[] = {
      {OpponentMode::Singleplayer, MatchState::P1Won, false, "Stage Clear", "Retry"},
      {OpponentMode::Singleplayer, MatchState::P2Won, false, "Stage Failed", "Retry"},
      {OpponentMode::Singleplayer, MatchState::P2Won, true, "Stage Failed", "Retry"},
      {OpponentMode::BotBattle, MatchState::P1Won, false, "Player 1 Wins Round", "Next Round"},
      {OpponentMode::BotBattle, MatchState::P2Won, true, "Bot Wins Set", "New Set"},
      {OpponentMode::LocalMultiplayer, MatchState::P2Won, false, "Player 2 Wins Round", "Next Round"},
      {OpponentMode::LocalMultiplayer, MatchState::P1Won, true, "Player 1 Wins Set", "New Set"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.headline);
    GameSimulation match;
    match.opponentMode = row.mode;
    match.matchState = row.state;
    match.setComplete = row.setComplete;
    EXPECT_EQ(ResultsHeadline(match), row.headline);
    EXPECT_EQ(ResultsRetryLabel(match), row.retry);
  }
  EXPECT_EQ(ModeLabel(OpponentMode::Singleplayer), "Singleplayer Dance");
  // An OpponentMode cast from a number outside the enumerators reads as "Unknown".
  EXPECT_EQ(ModeLabel(static_cast<OpponentMode>(7)), "Unknown");
}

TEST(ResultsScreen, ChartAndBattleLines) {
  GameSimulation match;
  SongRecord song;
  song.title = "Run Song";
  song.artist = "Tester";
  song.difficulty = "Easy";
  song.meter = 3;
  // With an artist the chart line is title / artist followed by [difficulty meter]. An empty
  // artist drops the separator, and no song at all reads as a procedural battle.
  EXPECT_EQ(ResultsChartLine(song, match), "Run Song / Tester [Easy 3]");
  song.artist.clear();
  EXPECT_EQ(ResultsChartLine(song, match), "Run Song [Easy 3]");
  EXPECT_EQ(ResultsChartLine(std::nullopt, match), "Procedural battle");

  // Seconds are rounded to the nearest whole before the split into minutes: 83.6 becomes 84, that
  // is 1:24, and 59.5 becomes 60, so 1:00 rather than 0:60. Negative durations clamp to 0:00.
  EXPECT_EQ(ResultsElapsedText(83.6), "1:24");
  EXPECT_EQ(ResultsElapsedText(59.5), "1:00");
  EXPECT_EQ(ResultsElapsedText(0.0), "0:00");
  EXPECT_EQ(ResultsElapsedText(-4.0), "0:00");

  match.opponentMode = OpponentMode::BotBattle;
  match.summary.roundNumber = 2;
  // The reason is stored as a plain int32_t, so the enum is cast in; the value 9, set further
  // down, reads as the generic "Round ended".
  match.summary.reason = static_cast<int32_t>(RoundEndReason::OpponentHealthDepleted);
  match.summary.playerRoundsWon = 1;
  match.summary.opponentRoundsWon = 1;
  match.summary.duration = 83.6;
  match.summary.playerValue = 1200;
  match.summary.opponentValue = 900;
  match.summary.playerPressure = 3;
  match.summary.opponentPressure = 11;
  // The battle line joins five parts with a slash padded by two spaces: round and reason, set
  // score, elapsed time, value, and pressure. Each part puts P1 first and names the opponent Bot
  // here and P2 in local play.
  EXPECT_EQ(ResultsBattleLine(match),
            "R2 Opponent health depleted  /  Set P1 1 - 1 Bot  /  1:24 elapsed  /  value P1 1200 Bot 900  /  "
            "pressure P1 3 Bot 11");
  match.opponentMode = OpponentMode::LocalMultiplayer;
  match.summary.reason = 9;
  match.summary.duration = 0.0;
  EXPECT_EQ(ResultsBattleLine(match),
            "R2 Round ended  /  Set P1 1 - 1 P2  /  0:00 elapsed  /  value P1 1200 P2 900  /  pressure P1 3 P2 11");
}

// Health of 36 and above uses the alternate accent, 35 and below the danger colour. The grade font
// stays at 48 while the grade measures 150 px there, and shrinks for the wider six-character
// grade.
TEST(ResultsScreen, HealthColourAndGradeSize) {
  const MenuStyle style = StyleForTheme(VisualTheme::Neon);
  const auto same = [](Color a, Color b) { return a.r == b.r && a.g == b.g && a.b == b.b && a.a == b.a; };
  EXPECT_TRUE(same(ResultHealthColour(36, style), style.accentAlt));
  EXPECT_TRUE(same(ResultHealthColour(35, style), style.danger));
  EXPECT_TRUE(same(ResultHealthColour(100, style), style.accentAlt));
  EXPECT_EQ(ResultGradeFontSize("AAAAA", WideMeasure), 48);   // 150 px
  EXPECT_EQ(ResultGradeFontSize("AAAA++", WideMeasure), 35);  // 180 px
}

// At 1920 by 1080 the three buttons are 210 by 38, with ids 0 to 2 from left to right, 12 px apart
// (222 - 210) and 62 px above the bottom edge. The row is 3 * 210 + 24 = 654 px wide, so the first
// button starts at 960 - 327 = 633.
TEST(ResultsScreen, ButtonRow) {
  const std::vector<UiRect> wide = ResultsHitboxes(1920.0f, 1080.0f);
  ASSERT_EQ(wide.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(wide[i].id, i);
    EXPECT_FLOAT_EQ(wide[i].rect.width, 210.0f);
    EXPECT_FLOAT_EQ(wide[i].rect.height, 38.0f);
    EXPECT_FLOAT_EQ(wide[i].rect.y, 1018.0f);
  }
  EXPECT_FLOAT_EQ(wide[0].rect.x, 960.0f - (3 * 210.0f + 24.0f) / 2.0f);
  EXPECT_FLOAT_EQ(wide[1].rect.x - wide[0].rect.x, 222.0f);

  // Below 348 px the width is taken as if W - 88 were 260: (260 - 24) / 3 each, still centred.
  const std::vector<UiRect> narrow = ResultsHitboxes(300.0f, 600.0f);
  // At 300 px the row is 3 * 78.667 + 24 = 260 px wide, centred from x 20 to x 280, so the first
  // button's left edge and the last one's right edge sum to the window width.
  EXPECT_NEAR(narrow[0].rect.width, 78.6667f, 1e-3);
  EXPECT_NEAR(narrow[1].rect.x - (narrow[0].rect.x + narrow[0].rect.width), 12.0f, 1e-3);
  EXPECT_NEAR(narrow[0].rect.x + (narrow[2].rect.x + narrow[2].rect.width), 300.0f, 1e-3);
}

// The selection is clamped into 0 to 2 first, so 7 becomes 2. Keys move it with wrap-around and
// count one click each, and MenuBack jumps to button 0 and activates it. A mouse click on a button
// selects and activates it with no click counted, and a click beside the buttons does nothing.
// When a click and a key arrive in one frame, the key moves on from the clicked button, so the
// key's button ends up selected.
TEST(ResultsScreen, InputFrameByFrame) {
  const std::vector<UiRect> buttons = ResultsHitboxes(1920.0f, 1080.0f);
  const auto centre = [&](int i) {
    // Half of the 38 px button height, so the point lands in the middle of the button.
    return Vector2{buttons[i].rect.x + buttons[i].rect.width / 2.0f, buttons[i].rect.y + 19.0f};
  };
  struct Row {
    const char* name;
    int32_t before;
    Frame frame;
    int32_t after;
    bool activate;
    int32_t clicks;
  };
  const Row rows[] = {
      {"nothing", 1, Frame(), 1, false, 0},
      {"out of range is clamped", 7, Frame(), 2, false, 0},
      {"MenuBack goes back to songs", 2, Frame().Press(InputAction::MenuBack), 0, true, 0},
      {"MenuLeft wraps", 0, Frame().Press(InputAction::MenuLeft), 2, false, 1},
      {"MenuUp steps left", 2, Frame().Press(InputAction::MenuUp), 1, false, 1},
      {"MenuRight wraps", 2, Frame().Press(InputAction::MenuRight), 0, false, 1},
      {"MenuDown steps right", 0, Frame().Press(InputAction::MenuDown), 1, false, 1},
      {"wheel down", 0, Frame().Wheel(-1.0f), 1, false, 1},
      {"tiny wheel", 0, Frame().Wheel(0.005f), 0, false, 0},
      {"MenuSelect activates", 1, Frame().Press(InputAction::MenuSelect), 1, true, 0},
      {"click on Main Menu", 0, Frame().Click(centre(2).x, centre(2).y), 2, true, 0},
      {"click beside the buttons", 1, Frame().Click(10.0f, 10.0f), 1, false, 0},
      {"click then a key: the key's button", 0, Frame().Click(centre(0).x, centre(0).y).Press(InputAction::MenuRight),
       1, true, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    int32_t selected = row.before;
    // selected is passed by reference and updated in place; the returned struct carries only the
    // activate flag and the click count.
    const ResultsInput result = HandleResultsInput(selected, row.frame, buttons);
    EXPECT_EQ(selected, row.after);
    EXPECT_EQ(result.activate, row.activate);
    EXPECT_EQ(result.clicks, row.clicks);
  }
}

}  // namespace
}  // namespace clankrow
