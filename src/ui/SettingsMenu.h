// The Settings scene: six categories, then the rows of the open one (SettingsOptions.h). The shell
// keeps SettingsMenuState for the whole run, calls HandleSettingsMenuInput once per frame, applies
// the returned effects (save, click, follow-up, status, scene) and draws with DrawSettings. Layout,
// input and drawing share LayoutSettingsMenu, so a click always means the row that is drawn there.
#pragma once

#include <raylib.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ui/FrameInput.h"
#include "ui/SettingsOptions.h"

namespace clankrow {

struct AppSettings;
class AssetCatalog;

// Kept across visits: leaving and re-entering the scene shows the same category and row.
struct SettingsMenuState {
  int32_t category = 0;     // SettingsCategory, 0..5
  int32_t row = 0;          // position in the open (or selected) category's list
  bool inCategory = false;  // a category is open
};

// Where the scene goes after this frame.
enum class SettingsMenuLeave : int32_t { Stay = 0, MainMenu, HudEditor, Keybinds };

// What one frame of input asks the shell to do, in this order: apply the follow-up, save
// settings.ini, set the status (when given), play `clicks` interface clicks, change the scene.
struct SettingsMenuEffects {
  bool save = false;
  int32_t clicks = 0;
  SettingFollowUp followUp = SettingFollowUp::None;
  SettingsMenuLeave leave = SettingsMenuLeave::Stay;
  std::optional<std::string> status;
};

// Geometry of the screen for a W x H window. `rows` are the clickable rectangles: the six
// categories (ids 0..5) while none is open, else the visible rows of the open one (ids = their
// positions in the category's list).
struct SettingsMenuLayout {
  float panelX = 0;      // x0 = W / 2 - pw / 2
  float panelWidth = 0;  // pw = min(W - 88, 920)
  Rectangle panel{};     // (x0, 122, pw, H - 230)
  int32_t firstRow = 0;  // first visible list position (open category)
  std::vector<UiRect> rows;
};

// Menu Back went down in this frame; while Menu Back has no usable key (unbound on the Keybinds
// screen, or a code no key has), Escape counts as Menu Back. The settings screens are left only
// this way, so the player can always get out and bind it again.
bool MenuBackPressed(const AppSettings& settings, const FrameInput& input);

// Rows an open category shows at once: max(1, trunc((H - 348) / 36)); 20 at 1080, 10 at 720.
int32_t SettingsVisibleRowCount(float height);
// First list position shown with `row` selected out of `count`: clamp(row - v / 2, 0, count - v).
int32_t SettingsFirstVisibleRow(int32_t row, int32_t count, float height);
// The category is clamped to 0..5 for its list.
SettingsMenuLayout LayoutSettingsMenu(const SettingsMenuState& state, float width, float height);

// One frame of the scene's input. Edits `settings` in place (a row's step, Reset Keybinds) and
// moves the selection; the catalog lists the sound packs for the SFX row. A menu back while Menu
// Back has no key bound is Escape, so the menu never becomes a dead end.
SettingsMenuEffects HandleSettingsMenuInput(SettingsMenuState& state, AppSettings& settings,
                                            const AssetCatalog& catalog, const FrameInput& input);

// Draws the whole screen for the current window size: header with the status line as footer,
// the panel, the categories or the open category's visible rows, the hint. Reads only.
void DrawSettings(const AppSettings& settings, int32_t category, int32_t row, bool inCategory,
                  const std::string& status);

}  // namespace clankrow
