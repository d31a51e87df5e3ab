/*
 * Lays out, reads input for, and draws the pause menu and the quit-match confirmation. Each
 * panel's rectangle comes from the screen size. The hitbox functions place rows or buttons inside
 * it, and the draw functions call those same hitbox functions, so what is drawn is what the
 * caller's hit tests use when built from the same size. The input steps update the caller's
 * selection and return a small request struct. Drawing only reads, and labels are looked up by
 * hitbox id.
 */
#include "ui/PauseScreens.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "records/AppSettings.h"
#include "ui/MenuWidgets.h"

// Sections: Layout, Input, Drawing.

namespace clankrow {

namespace {

// Indexed by row id, so the order must match PauseRow.
constexpr std::array<const char*, kPauseRowCount> kPauseLabels{"Resume", "Restart", "Song Select", "Main Menu"};
// Index 0 is Quit Match and 1 is Keep Playing, as in QuitConfirmButton.
constexpr std::array<const char*, 2> kQuitConfirmLabels{"Quit Match", "Keep Playing"};

// A label centred on a row with the library's plain text call; `lift` is half the line height the
// screen uses (9 for size 18, 8.5 for size 17).
void DrawRowLabel(const char* label, Rectangle row, int size, float lift, Color colour) {
  // Example: a 388 px row with a 60 px label gives x = row.x + 194 - 30.
  const float x = std::trunc(row.x + row.width * 0.5f - static_cast<float>(MeasureText(label, size)) * 0.5f);
  // Subtracting half the line height centres the text vertically, e.g. a 38 px row at size 18
  // gives row.y + 19 - 9.
  const float y = std::trunc(row.y + row.height * 0.5f - lift);
  DrawPlainText(label, static_cast<int>(x), static_cast<int>(y), size, colour);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Layout

Rectangle PausePanelRect(float screenWidth, float screenHeight) {
  // At W = 1280 the panel is 440 wide at x = 420. At W = 400 it shrinks to 320 wide at x = 40. It
  // is always 310 high and centred vertically.
  const float width = std::min(screenWidth - 80.0f, 440.0f);
  return {screenWidth / 2.0f - width / 2.0f, screenHeight / 2.0f - 155.0f, width, 310.0f};
}

std::vector<UiRect> PauseHitboxes(float screenWidth, float screenHeight) {
  const Rectangle panel = PausePanelRect(screenWidth, screenHeight);
  std::vector<UiRect> rows;
  for (int32_t i = 0; i < kPauseRowCount; ++i) {
    // Rows are 38 high on a 48 px pitch, so row 3 spans panel y + 236 to y + 274.
    rows.push_back({{panel.x + 26.0f, panel.y + 92.0f + 48.0f * static_cast<float>(i), panel.width - 52.0f, 38.0f}, i});
  }
  return rows;
}

Rectangle QuitConfirmPanelRect(float screenWidth, float screenHeight) {
  const float width = std::min(screenWidth - 80.0f, 520.0f);
  return {screenWidth / 2.0f - width / 2.0f, screenHeight / 2.0f - 115.0f, width, 230.0f};
}

std::vector<UiRect> QuitConfirmHitboxes(float screenWidth, float screenHeight) {
  const Rectangle panel = QuitConfirmPanelRect(screenWidth, screenHeight);
  // Two 26 px margins and a 14 px gap are taken off before halving. At pw = 520 each button is 227
  // wide.
  const float width = (panel.width - 52.0f - 14.0f) / 2.0f;
  return {{{panel.x + 26.0f, panel.y + 154.0f, width, 42.0f}, 0},
          {{panel.x + 26.0f + width + 14.0f, panel.y + 154.0f, width, 42.0f}, 1}};
}

// ---------------------------------------------------------------------------------------------
// Input

PauseInput HandlePauseInput(int32_t& selected, const FrameInput& input, const std::vector<UiRect>& rows) {
  PauseInput result;
  // Clamped before the click or step, so a stale out-of-range selection starts from a valid row.
  selected = std::clamp(selected, 0, kPauseRowCount - 1);
  // The click is read first, so a key step in the same frame moves away from the clicked row while
  // activate stays set.
  if (input.LeftClicked()) {
    if (const std::optional<int32_t> hit = HitTest(rows, input.mouse)) {
      selected = *hit;
      result.activate = true;
    }
  }
  // MenuBack overrides any click in the frame: Resume is selected and activated, and the key step
  // is skipped.
  if (input.Pressed(InputAction::MenuBack)) {
    selected = static_cast<int32_t>(PauseRow::Resume);
    result.activate = true;
  } else {
    result.clicks += StepMenuSelection(selected, kPauseRowCount, input, {.sideways = true});
  }
  // Activates whichever row is selected after the click and the step.
  if (input.Pressed(InputAction::MenuSelect)) result.activate = true;
  return result;
}

QuitConfirmInput HandleQuitConfirmInput(int32_t& selected, const FrameInput& input,
                                        const std::vector<UiRect>& buttons) {
  QuitConfirmInput result;
  selected = std::clamp(selected, 0, 1);
  if (input.LeftClicked()) {
    if (const std::optional<int32_t> hit = HitTest(buttons, input.mouse)) {
      selected = *hit;
      result.activate = true;
    }
  }
  // MenuBack also clears an activation set by a click in the same frame, and returns before any
  // step, so the selection keeps the clicked button.
  if (input.Pressed(InputAction::MenuBack)) {
    result.cancel = true;
    result.activate = false;
    return result;
  }
  result.clicks += StepMenuSelection(selected, 2, input, {.sideways = true});
  if (input.Pressed(InputAction::MenuSelect)) result.activate = true;
  return result;
}

// ---------------------------------------------------------------------------------------------
// Drawing

void DrawPauseMenu(const AppSettings& settings, const GameSimulation& match, int32_t selected,
                   const std::string& status) {
  const MenuStyle style = StyleFor(settings);
  const float W = static_cast<float>(GetScreenWidth());
  const float H = static_cast<float>(GetScreenHeight());
  const Rectangle panel = PausePanelRect(W, H);
  BeginTextLayer();
  // A translucent black layer over the whole screen dims the frozen match behind the panel.
  DrawRectangleRec({0.0f, 0.0f, W, H}, Color{0, 0, 0, 137});
  DrawPanel(panel, WithAlpha(style.panel, 244), WithAlpha(style.text, 76));
  DrawTextLine("Paused", panel.x + 26.0f, panel.y + 22.0f, 34.0f, style.text);
  DrawTextLine(FitTextToWidth(match.chartLabel(), 16, panel.width - 52.0f), panel.x + 28.0f, panel.y + 62.0f, 16.0f,
               style.mutedText);
  for (const UiRect& row : PauseHitboxes(W, H)) {
    const bool chosen = row.id == selected;
    DrawPanel(row.rect, chosen ? style.panelAlt : WithAlpha(style.panelAlt, 158),
                   chosen ? style.accent : WithAlpha(style.text, 45));
    // The row id doubles as the index into kPauseLabels.
    DrawRowLabel(kPauseLabels[static_cast<size_t>(row.id)], row.rect, 18, 9.0f, style.text);
  }
  if (!status.empty()) {
    // The status line goes near the panel's bottom edge, at panel y + 272.
    DrawCenteredLabel(FitTextToWidth(status, 15, panel.width - 52.0f),
                      {panel.x + 24.0f, panel.y + 272.0f, panel.width - 48.0f, 20.0f}, 15, style.mutedText);
  }
}

void DrawQuitConfirm(const AppSettings& settings, const GameSimulation& match, int32_t selected,
                     const std::string& status) {
  const MenuStyle style = StyleFor(settings);
  const float W = static_cast<float>(GetScreenWidth());
  const float H = static_cast<float>(GetScreenHeight());
  const Rectangle panel = QuitConfirmPanelRect(W, H);
  BeginTextLayer();
  // A lighter dim than the pause menu, over a match that keeps running.
  DrawRectangleRec({0.0f, 0.0f, W, H}, Color{0, 0, 0, 117});
  DrawPanel(panel, WithAlpha(style.panel, 249), WithAlpha(style.accent, 117));
  DrawTextLine("Quit match?", panel.x + 26.0f, panel.y + 24.0f, 31.0f, style.text);
  DrawTextLine(FitTextToWidth(match.chartLabel(), 16, panel.width - 52.0f), panel.x + 28.0f, panel.y + 64.0f, 16.0f,
               style.mutedText);
  DrawTextLine("The match keeps running until you confirm.", panel.x + 28.0f, panel.y + 96.0f, 15.0f,
               style.accentAlt);
  for (const UiRect& button : QuitConfirmHitboxes(W, H)) {
    const bool chosen = button.id == selected;
    // The selected button is outlined in accent for Quit Match and accentAlt for Keep Playing.
    const Color chosenOutline = button.id == 0 ? style.accent : style.accentAlt;
    DrawPanel(button.rect, chosen ? style.panelAlt : WithAlpha(style.panelAlt, 168),
                   chosen ? chosenOutline : WithAlpha(style.text, 45));
    DrawRowLabel(kQuitConfirmLabels[static_cast<size_t>(button.id)], button.rect, 17, 8.5f, style.text);
  }
  if (!status.empty()) {
    DrawCenteredLabel(FitTextToWidth(status, 14, panel.width - 52.0f),
                      {panel.x + 24.0f, panel.y + 202.0f, panel.width - 48.0f, 18.0f}, 14, style.mutedText);
  }
}

}  // namespace clankrow
