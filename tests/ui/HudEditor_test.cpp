// The HUD editor without a window: the preview geometry at 1920 x 1080, the visibility rules, and
// drags as per-frame tables applied as the shell applies them (the real AppSettings::Save into a
// temporary folder, the file read back after every frame, clicks counted).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "records/AppSettings.h"
#include "support/FrameInputs.h"
#include "support/TempDataDir.h"
#include "ui/HudEditor.h"

namespace clankrow {
namespace {

namespace fs = std::filesystem;
using E = HudEditorElement;
using test::Frame;
using test::ReadFileText;
using test::TempDataDir;

void ExpectRect(Rectangle actual, Rectangle expected) {
  EXPECT_NEAR(actual.x, expected.x, 1e-3);
  EXPECT_NEAR(actual.y, expected.y, 1e-3);
  EXPECT_NEAR(actual.width, expected.width, 1e-3);
  EXPECT_NEAR(actual.height, expected.height, 1e-3);
}

bool SameRect(const Rectangle& a, const Rectangle& b) {
  return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}
bool SameRects(const HudEditorRects& a, const HudEditorRects& b) {
  for (size_t e = 0; e < a.size(); ++e) {
    if (a[e].element != b[e].element || !SameRect(a[e].rect, b[e].rect) || !SameRect(a[e].baseRect, b[e].baseRect) ||
        a[e].visible != b[e].visible) {
      return false;
    }
  }
  return true;
}

// At 1920 x 1080 the board is 360 x 560 at (780, 194.4); the judgement block is 350 wide at x 785,
// its top 0.28 (Downscroll) or 0.52 (Upscroll) of the board height into it.
TEST(HudPreviewLayout, SixteenRectanglesAt1920x1080) {
  struct Row {
    E element;
    Rectangle down;
    float upShift;  // how far Upscroll moves it down
  };
  const float j = 134.4f;  // (0.52 - 0.28) x 560
  const std::vector<Row> rows = {
      {E::Notefield, {780, 194.4f, 360, 560}, 0},
      {E::GameplayHeader, {34, 24, 650, 112}, 0},
      {E::Health, {798, 124.4f, 324, 48}, 0},
      {E::Score, {792, 790.4f, 336, 54}, 0},
      {E::SideStats, {568, 222.4f, 112, 504}, 0},
      {E::Burst, {688, 222.4f, 58, 504}, 0},
      {E::Judgement, {785, 351.2f, 350, 120}, j},
      {E::JudgeText, {785, 351.2f, 350, 44}, j},
      {E::ComboText, {799, 389.2f, 154, 28}, j},
      {E::AccuracyText, {967, 389.2f, 154, 28}, j},
      {E::TimingText, {785, 418.2f, 350, 22}, j},
      {E::TimingBar, {855, 439.2f, 210, 5}, j},
      {E::JudgeCounts, {775, 445.2f, 370, 22}, j},
      {E::PlayerMessage, {780, 848.4f, 360, 32}, 0},
      {E::OpponentMessage, {1234, 848.4f, 360, 32}, 0},
      {E::JunkLabel, {786, 762.4f, 348, 22}, 0},
  };
  AppSettings settings;
  const HudPreviewLayout down = BuildHudPreviewLayout(settings, 1920.0f, 1080.0f);
  settings.scrollDirection = ScrollDirection::Upscroll;
  const HudPreviewLayout up = BuildHudPreviewLayout(settings, 1920.0f, 1080.0f);
  for (const Row& row : rows) {
    SCOPED_TRACE(HudElementName(row.element));
    ExpectRect(HudElementRect(down, row.element), row.down);
    Rectangle shifted = row.down;
    shifted.y += row.upShift;
    ExpectRect(HudElementRect(up, row.element), shifted);
  }
  ExpectRect(HudElementRect(down, static_cast<E>(16)), {0, 0, 0, 0});
}

TEST(HudPreviewLayout, OffsetsScaleAndBaseRectangles) {
  AppSettings settings;
  settings.notefieldOffsetX = 100.0f;
  settings.notefieldOffsetY = -50.0f;
  settings.healthHudOffsetX = 10.0f;
  settings.healthHudOffsetY = -20.0f;
  settings.gameplayHeaderOffsetX = 7.0f;
  settings.judgementHudOffsetX = 30.0f;
  settings.judgementComboOffsetY = 4.0f;
  settings.gameplayHudScale = 0.8f;
  const HudEditorRects rects = BuildHudEditorRects(settings, 1920.0f, 1080.0f);
  for (int32_t e = 0; e < kHudElementCount; ++e) EXPECT_EQ(rects[static_cast<size_t>(e)].element, static_cast<E>(e));

  // The notefield offset moves every element but the header; an element's own pair only itself.
  ExpectRect(HudEditorRectFor(rects, E::Notefield).rect, {880, 144.4f, 360, 560});
  ExpectRect(HudEditorRectFor(rects, E::Notefield).baseRect, {780, 194.4f, 360, 560});
  ExpectRect(HudEditorRectFor(rects, E::Health).rect, {908, 54.4f, 324, 48});
  ExpectRect(HudEditorRectFor(rects, E::Health).baseRect, {898, 74.4f, 324, 48});
  ExpectRect(HudEditorRectFor(rects, E::GameplayHeader).rect, {41, 24, 650, 112});
  ExpectRect(HudEditorRectFor(rects, E::GameplayHeader).baseRect, {34, 24, 650, 112});
  // Judgement: J = 350 x 0.8 = 280, x = 880 + 180 - 140 + 30; the parts move with it.
  const float jx = 950.0f;
  const float jy = 144.4f + 156.8f;
  ExpectRect(HudEditorRectFor(rects, E::Judgement).rect, {jx, jy, 280, 96});
  ExpectRect(HudEditorRectFor(rects, E::Judgement).baseRect, {jx - 30.0f, jy, 280, 96});
  ExpectRect(HudEditorRectFor(rects, E::ComboText).rect, {jx + 11.2f, jy + 30.4f + 4.0f, 123.2f, 22.4f});
  ExpectRect(HudEditorRectFor(rects, E::ComboText).baseRect, {jx + 11.2f, jy + 30.4f, 123.2f, 22.4f});
  ExpectRect(HudEditorRectFor(rects, E::TimingBar).rect, {jx + 56.0f, jy + 70.4f, 168, 4});
  EXPECT_EQ(HudEditorRectFor(rects, static_cast<E>(40)).element, E::Notefield) << "unknown: the first entry";
}

TEST(HudEditorElements, VisibilityRules) {
  struct Row {
    const char* name;
    void (*change)(AppSettings&);
    std::vector<E> hidden;
  };
  const std::vector<Row> rows = {
      {"defaults: timing text and counts off", [](AppSettings&) {}, {E::TimingText, E::JudgeCounts}},
      {"judgement HUD off hides its parts",
       [](AppSettings& s) { s.showJudgementHud = false; },
       {E::Judgement, E::JudgeText, E::ComboText, E::AccuracyText, E::TimingText, E::TimingBar, E::JudgeCounts}},
      {"one flag for both messages", [](AppSettings& s) { s.showPlayerMessages = false; },
       {E::TimingText, E::JudgeCounts, E::PlayerMessage, E::OpponentMessage}},
      {"each panel its own flag",
       [](AppSettings& s) {
         s.showGameplayHeader = s.showHealthHud = s.showScoreHud = s.showSideHud = s.showBurstHud = false;
         s.showJunkLabels = s.showTimingBar = false;
       },
       {E::GameplayHeader, E::Health, E::Score, E::SideStats, E::Burst, E::TimingText, E::TimingBar, E::JudgeCounts,
        E::JunkLabel}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    AppSettings settings;
    row.change(settings);
    for (int32_t e = 0; e < kHudElementCount; ++e) {
      const auto element = static_cast<E>(e);
      const bool expected = std::find(row.hidden.begin(), row.hidden.end(), element) == row.hidden.end();
      EXPECT_EQ(HudElementVisible(settings, element), expected) << HudElementName(element);
    }
  }
  AppSettings settings;
  settings.showJudgementHud = false;
  SetHudElementVisible(settings, E::JudgeText, true);
  EXPECT_TRUE(settings.showJudgementHud) << "showing a part shows the judgement HUD";
  SetHudElementVisible(settings, E::JudgeText, false);
  EXPECT_TRUE(settings.showJudgementHud) << "hiding a part leaves it";
  EXPECT_FALSE(settings.showJudgementRating);
  SetHudElementVisible(settings, E::Notefield, false);
  EXPECT_TRUE(HudElementVisible(settings, E::Notefield));
  EXPECT_TRUE(HudElementVisible(settings, static_cast<E>(99)));
  EXPECT_EQ(HudElementName(static_cast<E>(99)), "HUD");
  EXPECT_EQ(HudElementName(E::OpponentMessage), "Opponent Message");
}

// The scene with its shell: rectangles built once at the start of every frame, as the frame loop
// builds them, effects applied, the file read back.
class HudEditorScene : public ::testing::Test {
protected:
  HudEditorEffects Run(const FrameInput& input) {
    rects = BuildHudEditorRects(settings, input.screenWidth, input.screenHeight);
    const HudEditorEffects effects = HandleHudEditorInput(state, settings, input, rects);
    EXPECT_TRUE(SameRects(rects, BuildHudEditorRects(settings, input.screenWidth, input.screenHeight)))
        << "the rectangles handed back describe the settings as they are now";
    if (effects.save) settings.Save(settingsPath);
    if (effects.status) status = *effects.status;
    clicks += effects.clicks;
    left = left || effects.leave;
    return effects;
  }
  std::string File() const { return ReadFileText(settingsPath); }
  bool FileHas(const std::string& line) const { return File().find("\n" + line + "\n") != std::string::npos; }
  static Vector2 PaletteCentre(E element) {
    const Rectangle r = HudPaletteRows(1920.0f, 1080.0f)[static_cast<size_t>(element)].rect;
    return {r.x + r.width * 0.5f, r.y + r.height * 0.5f};
  }

  TempDataDir dir;
  fs::path settingsPath = dir / "settings.ini";
  AppSettings settings;
  HudEditorState state;
  HudEditorRects rects{};
  std::string status;
  int32_t clicks = 0;
  bool left = false;
};

TEST(HudPalette, Rows) {
  const auto rows = HudPaletteRows(1920.0f, 1080.0f);
  EXPECT_FLOAT_EQ(rows[0].rect.x, 1628.0f);
  EXPECT_FLOAT_EQ(rows[0].rect.y, 174.0f);
  EXPECT_FLOAT_EQ(rows[15].rect.y, 654.0f);
  EXPECT_FLOAT_EQ(rows[15].rect.width, 234.0f);
  EXPECT_FLOAT_EQ(rows[15].rect.height, 26.0f);
  EXPECT_EQ(rows[15].id, 15);
}

// A press on a palette row and a release close by toggles the element; the file is written once,
// on release.
TEST_F(HudEditorScene, PalettePressWithoutMovingTogglesTheRow) {
  const Vector2 row = PaletteCentre(E::Score);
  struct Step {
    const char* name;
    Frame frame;
    bool fileWritten;
  };
  const std::vector<Step> steps = {
      {"press", Frame().Click(row.x, row.y), false},
      {"move 3 px", Frame().Down(row.x + 3.0f, row.y), false},
      {"release 4 px away", Frame().Release(row.x + 4.0f, row.y), true},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    Run(step.frame);
    EXPECT_EQ(fs::exists(settingsPath), step.fileWritten);
  }
  EXPECT_FALSE(settings.showScoreHud);
  EXPECT_TRUE(FileHas("showScoreHud=0"));
  EXPECT_TRUE(FileHas("scoreHudOffsetX=0"));
  EXPECT_EQ(state.dragElement, -1);
  EXPECT_EQ(state.selected, static_cast<int32_t>(E::Score));
  EXPECT_EQ(clicks, 2) << "press and release";

  // The notefield row only moves: a click changes nothing.
  const Vector2 notefield = PaletteCentre(E::Notefield);
  Run(Frame().Click(notefield.x, notefield.y));
  Run(Frame().Release(notefield.x, notefield.y));
  EXPECT_TRUE(HudElementVisible(settings, E::Notefield));
}

TEST_F(HudEditorScene, PaletteDragShowsAndCentresTheElement) {
  settings.showScoreHud = false;
  const Vector2 row = PaletteCentre(E::Score);
  Run(Frame().Click(row.x, row.y));
  EXPECT_EQ(state.dragElement, static_cast<int32_t>(E::Score));
  EXPECT_TRUE(state.dragFromPalette);
  Run(Frame().Down(1000.0f, 600.0f));
  Run(Frame().Down(400.0f, 500.0f));
  EXPECT_FALSE(fs::exists(settingsPath)) << "nothing written while dragging";
  EXPECT_FALSE(settings.showScoreHud) << "placed only on release";
  Run(Frame().Release(400.0f, 500.0f));
  EXPECT_TRUE(settings.showScoreHud);
  // Centred on the release point: 400 - 336 / 2 - 792 and 500 - 54 / 2 - 790.4.
  EXPECT_FLOAT_EQ(settings.scoreHudOffsetX, -560.0f);
  EXPECT_NEAR(settings.scoreHudOffsetY, -317.4f, 1e-3);
  const Rectangle placed = HudEditorRectFor(rects, E::Score).rect;
  EXPECT_NEAR(placed.x + placed.width * 0.5f, 400.0f, 1e-3);
  EXPECT_NEAR(placed.y + placed.height * 0.5f, 500.0f, 1e-3);
  EXPECT_TRUE(FileHas("showScoreHud=1"));
  EXPECT_TRUE(FileHas("scoreHudOffsetX=-560"));
}

TEST_F(HudEditorScene, PreviewDragFollowsTheMouseAndClampsTheOffset) {
  // Health is (798, 124.4, 324, 48); grabbed 102 px in and 15.6 px down.
  const float grabX = 900.0f;
  const float grabY = 140.0f;
  struct Step {
    const char* name;
    Frame frame;
    float offsetX;  // healthHudOffsetX after the frame
    bool fileWritten;
  };
  const std::vector<Step> steps = {
      {"press on Health", Frame().Click(grabX, grabY), 0.0f, false},
      {"move 50 right", Frame().Down(grabX + 50.0f, grabY), 50.0f, false},
      {"to an offset of 3000", Frame().Down(grabX + 3000.0f, grabY), 2400.0f, false},
      {"to an offset of -3000", Frame().Down(grabX - 3000.0f, grabY + 10.0f), -2400.0f, false},
      {"back to +120 and release", Frame().Down(grabX + 120.0f, grabY + 10.0f), 120.0f, false},
      {"release", Frame().Release(grabX + 120.0f, grabY + 10.0f), 120.0f, true},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    Run(step.frame);
    EXPECT_FLOAT_EQ(settings.healthHudOffsetX, step.offsetX);
    EXPECT_EQ(fs::exists(settingsPath), step.fileWritten);
  }
  EXPECT_NEAR(settings.healthHudOffsetY, 10.0f, 1e-3);
  EXPECT_TRUE(FileHas("healthHudOffsetX=120"));
  EXPECT_EQ(state.dragElement, -1);
  EXPECT_EQ(state.selected, static_cast<int32_t>(E::Health));

  // Beyond the limit in the other direction, stored at -2400 when released there.
  Run(Frame().Click(grabX + 120.0f, grabY + 10.0f));
  Run(Frame().Down(-5000.0f, grabY + 10.0f));
  Run(Frame().Release(-5000.0f, grabY + 10.0f));
  EXPECT_TRUE(FileHas("healthHudOffsetX=-2400"));
}

TEST_F(HudEditorScene, OverlappingElementsGiveTheHigherNumber) {
  // (800, 360) lies in the notefield, the judgement block and Judge Text.
  Run(Frame().Click(800.0f, 360.0f));
  EXPECT_EQ(state.dragElement, static_cast<int32_t>(E::JudgeText));
  Run(Frame().Release(800.0f, 360.0f));
  settings.showJudgementRating = false;  // hidden elements are not picked
  Run(Frame().Click(800.0f, 360.0f));
  EXPECT_EQ(state.dragElement, static_cast<int32_t>(E::Judgement));
  Run(Frame().Release(800.0f, 360.0f));
  Run(Frame().Click(10.0f, 1000.0f));  // nothing there
  EXPECT_EQ(state.dragElement, -1);
  EXPECT_EQ(clicks, 4);
}

TEST_F(HudEditorScene, ResetSelectedAndResetAll) {
  for (int32_t e = 0; e < kHudElementCount; ++e) SetHudElementOffset(settings, static_cast<E>(e), 12.0f, -7.0f);
  state.selected = static_cast<int32_t>(E::Burst);
  Run(Frame().Key(KEY_R));
  EXPECT_EQ(status, "Burst reset.");
  EXPECT_FLOAT_EQ(settings.burstHudOffsetX, 0.0f);
  EXPECT_FLOAT_EQ(settings.burstHudOffsetY, 0.0f);
  EXPECT_FLOAT_EQ(settings.sideHudOffsetX, 12.0f);
  EXPECT_TRUE(FileHas("burstHudOffsetX=0"));
  EXPECT_TRUE(FileHas("sideHudOffsetX=12"));

  Run(Frame().Key(KEY_R).Hold(KEY_RIGHT_SHIFT));
  EXPECT_EQ(status, "HUD layout reset.");
  const HudEditorRects fresh = BuildHudEditorRects(AppSettings{}, 1920.0f, 1080.0f);
  for (int32_t e = 0; e < kHudElementCount; ++e) {
    EXPECT_TRUE(SameRect(rects[static_cast<size_t>(e)].rect, fresh[static_cast<size_t>(e)].rect)) << e;
  }
  EXPECT_FLOAT_EQ(settings.notefieldOffsetX, 0.0f);
  EXPECT_FLOAT_EQ(settings.junkLabelOffsetY, 0.0f);
  EXPECT_TRUE(FileHas("junkLabelOffsetY=0"));
  EXPECT_EQ(clicks, 2);
}

TEST_F(HudEditorScene, SelectionKeysAndMenuSelect) {
  Run(Frame().Press(InputAction::MenuUp));
  EXPECT_EQ(state.selected, static_cast<int32_t>(E::JunkLabel)) << "up from the notefield wraps";
  Run(Frame().Press(InputAction::MenuSelect));
  EXPECT_FALSE(settings.showJunkLabels);
  EXPECT_TRUE(FileHas("showJunkLabels=0"));
  Run(Frame().Wheel(-2.0f));
  EXPECT_EQ(state.selected, 0);
  fs::remove(settingsPath);
  const HudEditorEffects effects = Run(Frame().Press(InputAction::MenuSelect));
  EXPECT_FALSE(effects.save) << "the notefield cannot be hidden";
  EXPECT_EQ(effects.clicks, 0);
  Run(Frame().Press(InputAction::MenuLeft).Press(InputAction::MenuRight));
  EXPECT_EQ(state.selected, 0);
  EXPECT_EQ(clicks, 3);
}

TEST_F(HudEditorScene, MenuBackSavesAndDropsTheDragWhereItIs) {
  Run(Frame().Click(900.0f, 140.0f));
  Run(Frame().Down(960.0f, 140.0f));
  Run(Frame().Down(980.0f, 140.0f).Press(InputAction::MenuBack));
  EXPECT_TRUE(left);
  EXPECT_EQ(state.dragElement, -1);
  EXPECT_TRUE(FileHas("healthHudOffsetX=60")) << "the offset reached before Menu Back";
}

// Leaving ends the frame's input: R and a new press of the leaving frame do nothing.
TEST_F(HudEditorScene, AfterMenuBackNoResetAndNoNewDrag) {
  settings.healthHudOffsetX = 40.0f;
  state.selected = static_cast<int32_t>(E::Health);
  Run(Frame().Press(InputAction::MenuBack).Key(KEY_R).Click(900.0f, 140.0f));
  EXPECT_TRUE(left);
  EXPECT_FLOAT_EQ(settings.healthHudOffsetX, 40.0f);
  EXPECT_EQ(state.dragElement, -1);
  EXPECT_EQ(clicks, 1);
}

// The click that opens the editor may still be held in its first frame: with no drag at the start
// (dragElement -1) the held button moves nothing.
TEST_F(HudEditorScene, AHeldButtonWithoutAPressDragsNothing) {
  EXPECT_EQ(HudEditorState{}.dragElement, -1);
  Run(Frame().Down(1500.0f, 900.0f));
  Run(Frame().Release(1500.0f, 900.0f));
  EXPECT_FLOAT_EQ(settings.notefieldOffsetX, 0.0f);
  EXPECT_FALSE(fs::exists(settingsPath));
  EXPECT_EQ(clicks, 0);
}

// The online overlay opened mid-drag and swallowed the release: the next frame the editor runs
// with the button up drops the drag and writes what it reached.
TEST_F(HudEditorScene, AMissedReleaseDropsTheDragAndSaves) {
  Run(Frame().Click(900.0f, 140.0f));
  Run(Frame().Down(950.0f, 140.0f));
  EXPECT_FALSE(fs::exists(settingsPath));
  // ... frames drawn behind the overlay, the button released there ...
  Run(Frame().Mouse(1300.0f, 700.0f));
  EXPECT_EQ(state.dragElement, -1);
  EXPECT_TRUE(FileHas("healthHudOffsetX=50"));
  // A later press elsewhere starts nothing stale.
  Run(Frame().Down(1400.0f, 700.0f));
  EXPECT_FLOAT_EQ(settings.healthHudOffsetX, 50.0f);
}

TEST_F(HudEditorScene, AnIdleFrameWritesNothing) {
  const HudEditorEffects effects = Run(Frame().Mouse(900.0f, 140.0f));
  EXPECT_FALSE(effects.save);
  EXPECT_EQ(effects.clicks, 0);
  EXPECT_FALSE(fs::exists(settingsPath));
}

TEST_F(HudEditorScene, EscapeLeavesWhileMenuBackHasNoKey) {
  settings.SetKey(InputAction::MenuBack, 0);
  Run(Frame().Key(KEY_ESCAPE));
  EXPECT_TRUE(left);
}

}  // namespace
}  // namespace clankrow
