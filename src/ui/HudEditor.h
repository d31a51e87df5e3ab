// The HUD editor scene: a sample single-board gameplay screen on which the sixteen HUD elements are
// dragged into place, and a palette that shows, hides and drops them. Positions are the elements'
// offset pairs in AppSettings, visibility their show flags; the gameplay renderer reads the same
// keys. The shell keeps HudEditorState for the whole run; each frame it builds the element
// rectangles once (BuildHudEditorRects), hands them to HandleHudEditorInput, applies the effects
// and draws with DrawHudEditor from the same rectangles.
//
// A drag, per frame (dragElement >= 0 while one lives):
//   press on a palette row    -> palette drag: a label follows the mouse
//   press on a visible element (topmost first) -> preview drag: the element follows the mouse,
//                               its offset changes every frame, settings.ini is not written
//   button up in this frame   -> palette drag moved > 4 px: shown and centred on the mouse;
//                               not moved: the row's visibility flips; preview drag: ends.
//                               settings.ini is written once, here.
//   Menu Back                 -> the drag is dropped where it is; settings.ini is written.
//   button found up without a release the editor saw (the online overlay was open) -> the drag
//                               is dropped where it is; settings.ini is written.
#pragma once

#include <raylib.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "charts/ChartModel.h"
#include "ui/FrameInput.h"
#include "ui/MenuWidgets.h"

namespace clankrow {

struct AppSettings;

enum class HudEditorElement : int32_t {
  Notefield = 0,
  GameplayHeader = 1,
  Health = 2,
  Score = 3,
  SideStats = 4,
  Burst = 5,
  Judgement = 6,
  JudgeText = 7,
  ComboText = 8,
  AccuracyText = 9,
  TimingText = 10,
  TimingBar = 11,
  JudgeCounts = 12,
  PlayerMessage = 13,
  OpponentMessage = 14,
  JunkLabel = 15,
};
inline constexpr int32_t kHudElementCount = 16;

// Offsets are screen pixels, each stored within -2400..2400.
inline constexpr float kHudOffsetLimit = 2400.0f;

// "Notefield" .. "Junk Label"; "HUD" for any other value.
std::string HudElementName(HudEditorElement element);
// The element's flag (judgement parts also need showJudgementHud; both messages share
// showPlayerMessages); the notefield and any other value are always visible.
bool HudElementVisible(const AppSettings& settings, HudEditorElement element);
// Stores the element's own flag. Showing a judgement part (7..12) also shows the judgement HUD;
// hiding one leaves it. The notefield and other values change nothing.
void SetHudElementVisible(AppSettings& settings, HudEditorElement element, bool visible);
// Stores x and y, each clamped to -2400..2400, in the element's offset pair; other values change
// nothing. Without x and y: the pair back to 0, 0.
void SetHudElementOffset(AppSettings& settings, HudEditorElement element, float x, float y);
void SetHudElementOffset(AppSettings& settings, HudEditorElement element);

// One rectangle per element, in element order, on a W x H screen.
struct HudPreviewLayout {
  std::array<Rectangle, kHudElementCount> rects{};
};
HudPreviewLayout BuildHudPreviewLayout(const AppSettings& settings, float width, float height);
HudPreviewLayout BuildHudPreviewLayout(const AppSettings& settings);  // current window size
// The element's rectangle; the zero rectangle for a value outside the sixteen.
Rectangle HudElementRect(const HudPreviewLayout& layout, HudEditorElement element);

struct HudEditorRect {
  HudEditorElement element = HudEditorElement::Notefield;
  Rectangle rect{};      // where the element is drawn now
  Rectangle baseRect{};  // where it would be with its own offset pair at 0, 0 (the others as they are)
  bool visible = false;  // HudElementVisible
};
using HudEditorRects = std::array<HudEditorRect, kHudElementCount>;
// The sixteen entries in element order. Allocates nothing, so a frame can build them freely.
HudEditorRects BuildHudEditorRects(const AppSettings& settings, float width, float height);
HudEditorRects BuildHudEditorRects(const AppSettings& settings);  // current window size
// The entry of that element; the first entry for a value outside the sixteen.
const HudEditorRect& HudEditorRectFor(const HudEditorRects& rects, HudEditorElement element);

// The palette rows for a screen W x H: row i at (W - 292, 174 + p i, 234, 26), id = element, with
// the pitch p = 32, or less on a window too short for sixteen such rows inside the palette panel
// (which ends at H - 88, above the help lines): min(32, (H - 292) / 15), 28.53 at 720 px.
std::array<UiRect, kHudElementCount> HudPaletteRows(float width, float height);

// The preview board's samples: eight notes (lanes 0..3 twice, at 0.08 .. 0.96 of the way from the
// note start 42 px inside the board to the receptor line 58 px inside its other end) and the four
// receptors on their panels.
struct BoardGlyph {
  Vector2 centre{};
  Direction lane = Direction::Left;
  float size = 0.0f;
};
struct BoardSamples {
  std::array<BoardGlyph, 8> notes{};
  std::array<BoardGlyph, 4> receptors{};
  std::array<Rectangle, 4> receptorPanels{};
};
BoardSamples PlanBoardSamples(Rectangle board, const AppSettings& settings);

// The name tag of each visible element: a small panel (18 px high: a mark, the name at size 13)
// beside the element's outline, never inside it. It may lie inside an element that holds this one
// (the board holds the judgement block, the block its parts) but crosses no outline, covers no
// other element, none of the board's sample notes and receptors, no other tag, nothing outside the
// preview (the window left of the palette, 12 px clear of it) and not `reserved` (the status line).
// The places tried, in order: above the outline at its left end, then at its right end, below it
// likewise, left of it at its top, right of it at its top, then both sides at its bottom; then, for
// a part packed into the judgement block, right and left of the block's outline (then the board's)
// on its own row and the rows next to it (at most three tag rows up or down). The first where the
// whole name fits wins; where it fits nowhere, the place with the most room holds the name cut to
// that room (FitTextToWidth, at least one character and "..."), and where not even that fits the
// element has no tag. Tags are placed in element order, each clear of those before it.
struct HudElementTag {
  bool shown = false;
  Rectangle rect{};  // the tag's panel
  std::string text;  // the name, or the part of it that fits
};
using HudElementTags = std::array<HudElementTag, kHudElementCount>;
inline constexpr float kHudTagHeight = 18.0f;
HudElementTags PlaceHudElementTags(const AppSettings& settings, const HudEditorRects& rects, float width, float height,
                                   Rectangle reserved, TextMeasure measure);

// Kept for the whole run; entering the editor keeps the last selection.
struct HudEditorState {
  int32_t selected = 0;           // palette highlight, R reset, Menu Select toggle
  int32_t dragElement = -1;       // element being dragged, -1 none
  bool dragFromPalette = false;   // the drag started on a palette row
  bool dragMoved = false;         // the mouse went more than 4 px from pressPoint during this press
  Vector2 pressPoint{0.0f, 0.0f}; // mouse position of the press that started the drag
  Vector2 grabOffset{0.0f, 0.0f}; // mouse minus the element's top-left (preview), half the row (palette)
};

// What one frame asks the shell to do: save settings.ini, set the status (when given), play
// `clicks` interface clicks, and go back to the Settings scene when `leave` is set.
struct HudEditorEffects {
  bool save = false;
  int32_t clicks = 0;
  bool leave = false;
  std::optional<std::string> status;
};

// One frame of the scene's input. `rects` must be BuildHudEditorRects of the settings for this
// frame's screen size; when the input moves or resets an element they are rebuilt in place, so
// they always describe the settings as they are when the call returns (ready for drawing).
HudEditorEffects HandleHudEditorInput(HudEditorState& state, AppSettings& settings, const FrameInput& input,
                                      HudEditorRects& rects);

// Draws the whole editor from the frame's rectangles; `mouse` places the palette drag's label.
void DrawHudEditor(const AppSettings& settings, const HudEditorState& state, const HudEditorRects& rects,
                   Vector2 mouse, const std::string& status);
// The same with the rectangles built here and the current mouse position (the scene drawn behind
// the online overlay).
void DrawHudEditor(const AppSettings& settings, int32_t selected, int32_t dragElement, bool dragFromPalette,
                   const std::string& status);

}  // namespace clankrow
