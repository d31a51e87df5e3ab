// The three settings screens drawn into a real 1920 x 1080 window, read back at known pixels: the
// selected row's accent bar and fill, the unselected rows' translucent fill, the HUD editor's
// element outline marks, palette rows and the palette drag label; and the HUD editor's element
// names, as recorded while drawn.
#include <gtest/gtest.h>

#include "records/AppSettings.h"
#include "support/TestWindow.h"
#include "ui/HudEditor.h"
#include "ui/KeybindsScreen.h"
#include "ui/MenuWidgets.h"
#include "ui/SettingsMenu.h"

namespace clankrow {
namespace {

using test::Blend;
using test::ColorNear;
using test::ScreenPixel;

AppSettings Quiet() {
  AppSettings settings;
  settings.backgroundGrid = false;
  return settings;
}

class SettingsScreensWindow : public test::WindowTest {
protected:
  void SetUp() override {
    OpenWindow(1920, 1080);
    if (GetScreenWidth() != 1920 || GetScreenHeight() != 1080) GTEST_SKIP() << "another test opened a smaller window";
  }
};

TEST_F(SettingsScreensWindow, SettingsRowsAndCategories) {
  const AppSettings settings = Quiet();
  const MenuStyle style = StyleFor(settings);
  const Color panel = Blend(WithAlpha(style.panel, 244), style.background);
  const Color unselected = Blend(WithAlpha(style.panelAlt, 122), panel);

  // HUD row 22 selected: rows 3..22 shown, row 22 the last one, at y = 216 + 36 x 19 = 900.
  BeginDrawing();
  DrawSettings(settings, static_cast<int32_t>(SettingsCategory::Hud), 22, true, "status");
  EXPECT_TRUE(ColorNear(ScreenPixel(532, 914), style.accent)) << "accent bar (530, 906, 5, 16)";
  EXPECT_TRUE(ColorNear(ScreenPixel(1390, 914), style.panelAlt)) << "selected fill";
  EXPECT_TRUE(ColorNear(ScreenPixel(1390, 230), unselected)) << "first shown row";
  EXPECT_TRUE(ColorNear(ScreenPixel(532, 230), unselected)) << "no bar on other rows";
  EXPECT_TRUE(ColorNear(ScreenPixel(1390, 947), panel)) << "nothing below the last row";
  EndDrawing();

  // Categories, the third selected: its bar at (526, 276, 5, 38).
  BeginDrawing();
  DrawSettings(settings, 2, 0, false, "");
  EXPECT_TRUE(ColorNear(ScreenPixel(528, 300), style.accent));
  EXPECT_TRUE(ColorNear(ScreenPixel(528, 170), unselected)) << "the first category has none";
  EXPECT_TRUE(ColorNear(ScreenPixel(1380, 280), style.panelAlt));
  EndDrawing();
}

TEST_F(SettingsScreensWindow, KeybindsRows) {
  const AppSettings settings = Quiet();
  const MenuStyle style = StyleFor(settings);
  const Color panel = Blend(WithAlpha(style.panel, 244), style.background);
  BeginDrawing();
  DrawKeybinds(settings, 30, false, "");
  // Row 30 is the last of rows 12..30: (60, 898, 1800, 34).
  EXPECT_TRUE(ColorNear(ScreenPixel(1000, 915), style.panelAlt));
  EXPECT_TRUE(ColorNear(ScreenPixel(1000, 897), style.accent)) << "selected outline, drawn on the edge";
  EXPECT_TRUE(ColorNear(ScreenPixel(1000, 159), Blend(WithAlpha(style.panelAlt, 142), panel)));
  EndDrawing();
}

TEST_F(SettingsScreensWindow, HudEditorMarksPaletteAndDragLabel) {
  const AppSettings settings = Quiet();
  const MenuStyle style = StyleFor(settings);
  HudEditorState state;
  state.selected = static_cast<int32_t>(HudEditorElement::Health);
  const HudEditorRects rects = BuildHudEditorRects(settings);
  BeginDrawing();
  DrawHudEditor(settings, state, rects, {0.0f, 0.0f}, "");
  // Health (798, 124.4): its mark (803, 129.4, 8, 8) in accent; Score's in text at alpha 91.
  EXPECT_TRUE(ColorNear(ScreenPixel(807, 133), style.accent));
  const Rectangle score = HudEditorRectFor(rects, HudEditorElement::Score).rect;
  EXPECT_FALSE(ColorNear(ScreenPixel(static_cast<int>(score.x) + 9, static_cast<int>(score.y) + 9), style.accent, 20));
  // The selected palette row (1628, 238, 234, 26) is opaque panelAlt between name and state word.
  EXPECT_TRUE(ColorNear(ScreenPixel(1760, 251), style.panelAlt));
  EndDrawing();

  state.dragElement = static_cast<int32_t>(HudEditorElement::Score);
  state.dragFromPalette = true;
  BeginDrawing();
  DrawHudEditor(settings, state, rects, {400.0f, 600.0f}, "");
  EXPECT_TRUE(ColorNear(ScreenPixel(330, 590), Blend(WithAlpha(style.panelAlt, 209), style.background)));
  EndDrawing();
}

// Every element shown is named on the preview (left of the palette, whose rows name them too), the
// selected one and all the others, in the colour of its outline, and no name covers another text.
TEST_F(SettingsScreensWindow, HudEditorNamesEveryShownElement) {
  AppSettings settings = Quiet();
  for (int32_t e = 0; e < kHudElementCount; ++e) SetHudElementVisible(settings, static_cast<HudEditorElement>(e), true);
  SetHudElementVisible(settings, HudEditorElement::JudgeCounts, false);
  HudEditorState state;
  state.selected = static_cast<int32_t>(HudEditorElement::Score);
  TextRecorder recorder;
  BeginDrawing();
  DrawHudEditor(settings, state, BuildHudEditorRects(settings), {0.0f, 0.0f}, "Drag HUD elements onto the preview.");
  EndDrawing();
  const float paletteX = 1920.0f - 306.0f;
  for (int32_t e = 0; e < kHudElementCount; ++e) {
    const auto element = static_cast<HudEditorElement>(e);
    SCOPED_TRACE(HudElementName(element));
    int named = 0;
    for (const RecordedText& text : recorder.texts()) {
      // Names are drawn at size 13 (the Burst panel's own title says "Burst" too, larger).
      const bool onPreview = text.rect.x + text.rect.width <= paletteX;
      if (text.text == HudElementName(element) && text.rect.height == 13.0f && onPreview) ++named;
    }
    EXPECT_EQ(named, element == HudEditorElement::JudgeCounts ? 0 : 1);
  }
}

}  // namespace
}  // namespace clankrow
