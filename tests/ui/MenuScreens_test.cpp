// Main Menu, First Setup and Tutorial driven with hand-made FrameInput values: geometry at common
// screen sizes, keyboard, wheel and mouse, and the performance panel's numbers.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "records/AppSettings.h"
#include "support/FrameInputs.h"
#include "ui/MainMenu.h"
#include "ui/MenuWidgets.h"
#include "ui/PerformanceOverlay.h"
#include "ui/SetupScreens.h"

namespace clankrow {
namespace {

// Compares all four fields with EXPECT_FLOAT_EQ, which allows a few units in the last place, not
// an arbitrary epsilon.
void ExpectRect(Rectangle actual, float x, float y, float w, float h) {
  EXPECT_FLOAT_EQ(actual.x, x);
  EXPECT_FLOAT_EQ(actual.y, y);
  EXPECT_FLOAT_EQ(actual.width, w);
  EXPECT_FLOAT_EQ(actual.height, h);
}

// An empty list gives a frame with nothing pressed, used for the tutorial's None case.
FrameInput Press(std::initializer_list<InputAction> actions) {
  test::Frame frame;
  for (InputAction action : actions) frame.Press(action);
  return frame;
}

FrameInput ClickAt(float x, float y) { return test::Frame().Click(x, y); }

// The default mouse position (5, 5) lies outside the rows and the dropdown, so the wheel steps the
// menu list rather than the dropdown lines.
FrameInput WheelAt(float wheel, float x = 5.0f, float y = 5.0f) { return test::Frame().Mouse(x, y).Wheel(wheel); }

// The centre of a hitbox, used as a click point surely inside it.
Vector2 Centre(Rectangle r) { return {r.x + r.width / 2.0f, r.y + r.height / 2.0f}; }

TEST(MainMenuLayout, GeometryAtCommonSizes) {
  struct Row {
    float w, h;
    float listWidth;
    Rectangle setupPanel, keyPanel, danceBlock;
    bool battle;
    float battleX;
    Rectangle account;
  };
  // Every size follows one chain. The setup panel starts at 64 + listWidth + 38 (548, 702, 502)
  // and ends 64 px before the right edge (1280 - 548 - 64 = 668). The key panel is inset 24 px
  // with 48 px less width, and the dance block 18 px further in. At 600 px the widths turn
  // negative and there is no Battle block, so the layout does not clamp. The account button's x is
  // W - 330 at every size.
  const std::vector<Row> rows = {
      // The rows give up width so that the key panel holds the Battle block too.
      {1280, 720, 446, {548, 156, 668, 480}, {572, 474, 620, 130}, {590, 524, 328, 64}, true, 572 + 18 + 328 + 18,
       {950, 24, 286, 58}},
      {1920, 1080, 600, {702, 156, 1154, 480}, {726, 474, 1106, 130}, {744, 524, 814, 64}, true,
       702 + 24 + 18 + 814 + 18, {1590, 24, 286, 58}},
      {600, 400, 400, {502, 156, 34, 480}, {526, 474, -14, 130}, {544, 524, -50, 64}, false, 0, {270, 24, 286, 58}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.w);
    const MainMenuLayout layout = LayoutMainMenu(row.w, row.h, 2);
    EXPECT_FLOAT_EQ(layout.listWidth, row.listWidth);
    // Seven rows at every size, independent of the account count passed.
    ASSERT_EQ(layout.rows.size(), 7u);
    // The last row (Quit) sits at 156 + 6 * 70 = 576.
    ExpectRect(layout.rows[6].rect, 64, 156 + 6 * 70, row.listWidth, 58);
    ExpectRect(layout.setupPanel, row.setupPanel.x, row.setupPanel.y, row.setupPanel.width, row.setupPanel.height);
    ExpectRect(layout.keyPanel, row.keyPanel.x, row.keyPanel.y, row.keyPanel.width, row.keyPanel.height);
    ExpectRect(layout.danceBlock, row.danceBlock.x, row.danceBlock.y, row.danceBlock.width, row.danceBlock.height);
    EXPECT_EQ(layout.hasBattleBlock, row.battle);
    if (row.battle) {
      EXPECT_FLOAT_EQ(layout.battleBlock.x, row.battleX);
    }
    ExpectRect(layout.accountButton, row.account.x, row.account.y, row.account.width, row.account.height);
  }
  // The dropdown: 25 px per shown line (six at most) + 228, at least 196.
  ExpectRect(AccountDropdownRect(1920, 9), 1532, 94, 344, 378);
  // No lines leaves the bare 228, which is already above the 196 floor.
  ExpectRect(AccountDropdownRect(1920, 0), 1532, 94, 344, 228);
  // Two lines at width 1280: 2 * 25 + 228 = 278, at x 1280 - 388 = 892.
  ExpectRect(AccountDropdownRect(1280, 2), 892, 94, 344, 278);
  const MainMenuLayout layout = LayoutMainMenu(1920, 1080, 9);
  // Dropdown button i is inset 12 px (1544 - 1532), 320 wide (344 - 24) and 31 high, starting 14
  // px below the dropdown's top and 38 px apart.
  ExpectRect(layout.dropdownButtons[3], 1544, 94 + 14 + 3 * 38, 320, 31);
  // The scroll argument is clamped into 0..count - 6: with nine lines, 7 becomes 3 and -2 becomes
  // 0. With six lines there is nothing to scroll, so 4 becomes 0.
  EXPECT_EQ(FirstDropdownLine(9, 7), 3);
  EXPECT_EQ(FirstDropdownLine(9, -2), 0);
  EXPECT_EQ(FirstDropdownLine(6, 4), 0);
}

TEST(MainMenuInput, KeysAndWheel) {
  const MainMenuLayout layout = LayoutMainMenu(1920, 1080, 2);
  int32_t row = 0;
  bool open = false;
  int32_t scroll = 0;
  // Menu Up from the first row wraps to the last. It counts one click and activates nothing.
  MainMenuAction action = HandleMainMenuInput(row, open, scroll, 2, Press({InputAction::MenuUp}), layout);
  EXPECT_EQ(row, 6);  // Quit
  EXPECT_EQ(action.clicks, 1);
  EXPECT_FALSE(action.activate);
  action = HandleMainMenuInput(row, open, scroll, 2, Press({InputAction::MenuUp, InputAction::MenuDown}), layout);
  EXPECT_EQ(row, 6);  // both in one frame cancel out, each with its click
  EXPECT_EQ(action.clicks, 2);
  // activate is checked with EXPECT_FALSE when nothing is activated and compared with a row index
  // when something is.
  action = HandleMainMenuInput(row, open, scroll, 2, Press({InputAction::MenuSelect}), layout);
  EXPECT_EQ(action.activate, 6);
  EXPECT_EQ(action.clicks, 0);  // Quit plays no click
  // A wheel value of -1 steps down, so from Quit it wraps to row 0.
  action = HandleMainMenuInput(row, open, scroll, 2, WheelAt(-1.0f), layout);
  EXPECT_EQ(row, 0);
  EXPECT_EQ(action.clicks, 1);
  // A wheel value of 0.005 is below the 0.01 threshold, so there is no step and no click.
  action = HandleMainMenuInput(row, open, scroll, 2, WheelAt(0.005f), layout);
  EXPECT_EQ(row, 0);
  EXPECT_EQ(action.clicks, 0);

  // Over an open dropdown the wheel scrolls its lines instead, within 0..n - 6.
  const MainMenuLayout nine = LayoutMainMenu(1920, 1080, 9);
  open = true;
  const Vector2 inside = Centre(nine.dropdown);
  // Five steps down stop at 9 - 6 = 3, and the menu row stays where it was.
  for (int i = 0; i < 5; ++i) HandleMainMenuInput(row, open, scroll, 9, WheelAt(-1.0f, inside.x, inside.y), nine);
  EXPECT_EQ(scroll, 3);
  EXPECT_EQ(row, 0);
  // Only the wheel's sign counts, so 2.0 is a single step up, from 3 to 2.
  HandleMainMenuInput(row, open, scroll, 9, WheelAt(2.0f, inside.x, inside.y), nine);
  EXPECT_EQ(scroll, 2);
}

TEST(MainMenuInput, Clicks) {
  const MainMenuLayout layout = LayoutMainMenu(1920, 1080, 2);
  int32_t row = 0;
  bool open = false;
  int32_t scroll = 0;
  const Vector2 tutorial = Centre(layout.rows[3].rect);
  // One click on row 3 both selects and activates it.
  MainMenuAction action = HandleMainMenuInput(row, open, scroll, 2, ClickAt(tutorial.x, tutorial.y), layout);
  EXPECT_EQ(row, 3);
  EXPECT_EQ(action.activate, 3);
  EXPECT_EQ(action.clicks, 1);

  // The account button toggles the dropdown; an open dropdown takes every click.
  const Vector2 account = Centre(layout.accountButton);
  action = HandleMainMenuInput(row, open, scroll, 2, ClickAt(account.x, account.y), layout);
  EXPECT_TRUE(open);
  EXPECT_EQ(action.clicks, 1);
  EXPECT_FALSE(action.activate);
  const Vector2 rankings = Centre(layout.dropdownButtons[3]);
  // Rankings is reported and the dropdown stays open, while the Account button at 339 closes it.
  action = HandleMainMenuInput(row, open, scroll, 2, ClickAt(rankings.x, rankings.y), layout);
  EXPECT_EQ(action.button, DropdownButton::Rankings);
  EXPECT_TRUE(open);
  const Vector2 login = Centre(layout.dropdownButtons[0]);
  action = HandleMainMenuInput(row, open, scroll, 2, ClickAt(login.x, login.y), layout);
  EXPECT_EQ(action.button, DropdownButton::Account);
  EXPECT_FALSE(open);

  // A click outside an open dropdown closes it without selecting the row under the mouse.
  open = true;
  const Vector2 quit = Centre(layout.rows[6].rect);
  // The click on Quit is eaten by closing the dropdown, so the row stays at 3 from the earlier
  // click.
  action = HandleMainMenuInput(row, open, scroll, 2, ClickAt(quit.x, quit.y), layout);
  EXPECT_FALSE(open);
  EXPECT_EQ(row, 3);
  EXPECT_FALSE(action.activate);
  // MenuSelect still activates in a frame in which the dropdown took the click; the activation
  // closes the dropdown.
  open = true;
  // The click lands on the account button while the dropdown is open, and Menu Select in the same
  // frame activates row 3. The dropdown ends closed, with two clicks counted.
  action = HandleMainMenuInput(row, open, scroll, 2, test::Frame().Click(account.x, account.y).Press(InputAction::MenuSelect),
                               layout);
  EXPECT_EQ(action.activate, 3);
  EXPECT_FALSE(open);
  EXPECT_EQ(action.clicks, 2);
}

TEST(SetupScreen, LayoutRowsAndFolderLines) {
  const SetupLayout wide = LayoutSetupScreen(1920, 1080);
  EXPECT_FLOAT_EQ(wide.listWidth, 560);
  // Setup rows begin at 154, are 54 high and 66 apart. The scanner panel starts at 64 + 560 + 38 =
  // 662 and keeps a 64 px right margin (1920 - 662 - 64 = 1194).
  ExpectRect(wide.rows[3].rect, 64, 154 + 3 * 66, 560, 54);
  ExpectRect(wide.scannerPanel, 662, 154, 1194, 500);
  // The info box is inset 24 px (48 px narrower) and ends 34 px above the panel's bottom: 154 +
  // 500 - 104 = 550, then 70 high.
  ExpectRect(wide.infoBox, 686, 154 + 500 - 104, 1146, 70);
  const SetupLayout small = LayoutSetupScreen(1280, 720);
  ExpectRect(small.scannerPanel, 662, 154, 554, 446);
  EXPECT_EQ(SetupRowLabels(true)[1], "Detect Known Paths: On");
  EXPECT_EQ(SetupRowLabels(false)[1], "Detect Known Paths: Off");

  std::vector<std::filesystem::path> folders;
  for (int i = 0; i < 11; ++i) folders.push_back("/songs/" + std::to_string(i));
  // 10 px per byte, so widths below are easy to count.
  const auto measure = [](const char* text, int) { return static_cast<int>(std::string(text).size()) * 10; };
  // Eleven folders give nine lines: the first eight paths, then a ninth that counts the other
  // three.
  const std::vector<std::string> lines = SetupFolderLines(folders, 90.0f, measure);
  ASSERT_EQ(lines.size(), 9u);
  EXPECT_EQ(lines[0], "/songs/0");
  EXPECT_EQ(lines[8], "+3 more");
  folders[0] = "/a/very/long/folder";
  // At 90 px and 10 px per byte, six characters plus "..." fill the width exactly.
  EXPECT_EQ(SetupFolderLines(folders, 90.0f, measure)[0], "/a/ver...");
  // An empty list gives no lines at all, not a "+0 more".
  EXPECT_TRUE(SetupFolderLines({}, 70.0f, measure).empty());
}

TEST(SetupScreen, Input) {
  const SetupLayout layout = LayoutSetupScreen(1920, 1080);
  int32_t index = 0;
  // The setup screen has four rows, so Menu Up from 0 wraps to 3.
  SetupAction action = HandleSetupInput(index, Press({InputAction::MenuUp}), layout);
  EXPECT_EQ(index, 3);
  EXPECT_EQ(action.clicks, 1);
  action = HandleSetupInput(index, Press({InputAction::MenuUp, InputAction::MenuDown}), layout);
  EXPECT_EQ(index, 3);
  EXPECT_EQ(action.clicks, 2);
  // The wheel at -0.5 steps down, so from 3 it wraps to 0.
  action = HandleSetupInput(index, WheelAt(-0.5f), layout);
  EXPECT_EQ(index, 0);
  // Menu Back gives neither an activation nor a click here.
  action = HandleSetupInput(index, Press({InputAction::MenuBack}), layout);
  EXPECT_FALSE(action.activate);
  EXPECT_EQ(action.clicks, 0);
  // Unlike Quit on the main menu, activating setup row 0 plays a click.
  action = HandleSetupInput(index, Press({InputAction::MenuSelect}), layout);
  EXPECT_EQ(action.activate, 0);
  EXPECT_EQ(action.clicks, 1);
  const Vector2 open = Centre(layout.rows[3].rect);
  action = HandleSetupInput(index, ClickAt(open.x, open.y), layout);
  EXPECT_EQ(index, 3);
  EXPECT_EQ(action.activate, 3);
  // A click outside every row activates nothing.
  action = HandleSetupInput(index, ClickAt(10.0f, 10.0f), layout);
  EXPECT_FALSE(action.activate);
}

TEST(TutorialScreen, ButtonsLinesAndInput) {
  const std::vector<UiRect> at720 = TutorialHitboxes(720);
  ASSERT_EQ(at720.size(), 2u);
  // Both buttons sit at y = H - 172 (548 at 720, 908 at 1080). The second starts 14 px after the
  // first ends: 98 + 220 + 14 = 332.
  ExpectRect(at720[0].rect, 98, 548, 220, 44);
  ExpectRect(at720[1].rect, 332, 548, 140, 44);
  ExpectRect(TutorialHitboxes(1080)[1].rect, 332, 908, 140, 44);

  AppSettings settings;
  settings.SetKey(InputAction::P1DanceUp, 0);
  const std::array<std::string, 7> lines = TutorialLines(settings);
  EXPECT_EQ(lines[1], "Singleplayer dance keys: Left Down Unbound Right");
  EXPECT_EQ(lines[3], "P1 attack: A S W D");

  EXPECT_EQ(HandleTutorialInput(Press({}), at720), TutorialAction::None);
  EXPECT_EQ(HandleTutorialInput(Press({InputAction::MenuSelect}), at720), TutorialAction::StartSingleplayer);
  // Menu Back wins over Menu Select in the same frame.
  EXPECT_EQ(HandleTutorialInput(Press({InputAction::MenuBack, InputAction::MenuSelect}), at720), TutorialAction::Back);
  // x 100 falls in the first button (98..318), 400 in the second (332..472) and 600 in neither.
  EXPECT_EQ(HandleTutorialInput(ClickAt(100, 560), at720), TutorialAction::StartSingleplayer);
  EXPECT_EQ(HandleTutorialInput(ClickAt(400, 560), at720), TutorialAction::Back);
  EXPECT_EQ(HandleTutorialInput(ClickAt(600, 560), at720), TutorialAction::None);
}

TEST(PerformancePanel, HistoryAndGeometry) {
  FrameTimeHistory history;
  RecordFrameTime(history, 0.4f);   // 400 ms: recorded as 250
  RecordFrameTime(history, -1.0f);  // negative: 0
  EXPECT_FLOAT_EQ(history.samples[0], 250.0f);
  EXPECT_FLOAT_EQ(history.samples[1], 0.0f);
  // 2 + 1498 = 1500 samples. The count caps at 1000 and next wraps to 1500 mod 1000 = 500, so the
  // history is a ring of 1000.
  for (int i = 0; i < 1498; ++i) RecordFrameTime(history, 0.01f);
  EXPECT_EQ(history.count, 1000);
  EXPECT_EQ(history.next, 500);
  // The first two samples were overwritten by samples 1000 and 1001, so neither 250 nor 0 reaches
  // the stats.
  const FrameTimeStats stats = ComputeFrameTimeStats(history);
  EXPECT_NEAR(stats.last, 10.0f, 1e-4);
  EXPECT_NEAR(stats.worst, 10.0f, 1e-4);
  EXPECT_NEAR(stats.average, 10.0f, 1e-3);

  const MenuStyle style = StyleForTheme(VisualTheme::Neon);
  // Below 10 ms the colour is accentAlt, from 10 ms accent and at 20 ms danger. Each check
  // compares one channel that tells them apart.
  EXPECT_EQ(FrameTimeColor(style, 9.0f).b, style.accentAlt.b);
  EXPECT_EQ(FrameTimeColor(style, 10.0f).r, style.accent.r);
  EXPECT_EQ(FrameTimeColor(style, 20.0f).r, style.danger.r);

  // The panel keeps an 18 px gap to the right and bottom edges: 1920 - 292 - 18 = 1610 and 1080 -
  // 126 - 18 = 936.
  ExpectRect(PerformancePanelRect(1920, 1080), 1610, 936, 292, 126);
  // A narrow screen shrinks the width to W - 28 (256 - 28 = 228) and pins x at 14.
  ExpectRect(PerformancePanelRect(256, 300), 14, 156, 228, 126);
  ExpectRect(PerformancePanelRect(300, 100), 14, 14, 272, 126);  // x = max(300 - 272 - 18, 14)

  FrameTimeHistory two;
  RecordFrameTime(two, 0.05f);    // 50 ms: a full bar in danger
  RecordFrameTime(two, 0.0005f);  // 0.5 ms: the thin line at the bottom
  const Rectangle panel = PerformancePanelRect(1920, 1080);
  const std::vector<GraphBar> bars = PerformanceGraphBars(two, panel, style);
  ASSERT_EQ(bars.size(), 2u);
  // The bars span 292 - 28 = 264 px, so two samples get 132 px each with a 1 px gap. A 50 ms bar
  // fills the 10 px from y + 102 to y + 112.
  ExpectRect(bars[0].rect, panel.x + 14, panel.y + 102, 131, 10);  // step 264 / 2 = 132, bar 131
  EXPECT_EQ(bars[0].colour.r, style.danger.r);
  // The 0.5 ms sample is a 0.2 px line resting on the graph's bottom edge at y + 112.
  ExpectRect(bars[1].rect, panel.x + 14 + 132, panel.y + 111.8f, 131, 0.2f);
  // An empty history gives no bars.
  EXPECT_TRUE(PerformanceGraphBars(FrameTimeHistory{}, panel, style).empty());

  // The display line shows the rate start-up set: 180 below 121 Hz, the monitor's rate above.
  EXPECT_EQ(FrameRateTarget(0), 180);
  EXPECT_EQ(FrameRateTarget(60), 180);
  EXPECT_EQ(FrameRateTarget(120), 180);
  EXPECT_EQ(FrameRateTarget(144), 144);
  EXPECT_EQ(FrameRateTarget(240), 240);
  PerformanceInfo info;
  // A 100 Hz display is below 121 Hz, so the target is 180.
  info.targetFps = FrameRateTarget(100);
  info.refreshRate = 100;
  info.monitor = 1;
  info.screenWidth = 1920;
  info.screenHeight = 1080;
  EXPECT_EQ(PerformanceDisplayLine(info), "1920x1080 180fps on display 100Hz, on 1");
  // A negative refresh rate is shown as 0Hz.
  info.refreshRate = -1;
  EXPECT_EQ(PerformanceDisplayLine(info), "1920x1080 180fps on display 0Hz, on 1");
}

}  // namespace
}  // namespace clankrow
