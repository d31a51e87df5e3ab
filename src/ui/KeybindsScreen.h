// The Keybinds scene: the 31 input actions with their keys, rebinding one at a time. The shell keeps
// the selected row and the capture flag (ShellState::keybindsIndex, keybindsCapturing), calls
// HandleKeybindsInput once per frame, applies the returned effects and draws with DrawKeybinds.
//
// Capture, per frame:
//   idle       --click on a row / Menu Select--> capturing  ("Press a key. ...")
//   capturing  --first key of the frame's key queue--> idle (bound, saved; Backspace unbinds)
// While capturing every key binds, Escape and the Menu Back key included; the screen is left only
// from idle, by Menu Back (or Escape while Menu Back has no key).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ui/FrameInput.h"

namespace clankrow {

struct AppSettings;

// What one frame asks the shell to do: save settings.ini, set the status (when given), play
// `clicks` interface clicks, and go back to the Settings scene when `leave` is set.
struct KeybindsEffects {
  bool save = false;
  int32_t clicks = 0;
  bool leave = false;
  std::optional<std::string> status;
};

// Rows shown at once: max(1, trunc((H - 244) / 42)); 19 at 1080.
int32_t KeybindsVisibleRowCount(float height);
// The visible rows around `selected` for a W x H window: row j at (60, 142 + 42 j, W - 120, 34),
// id = its InputAction. Drawing and the click test share it.
std::vector<UiRect> KeybindHitboxes(int32_t selected, float width, float height);
// The same for the current window size.
std::vector<UiRect> KeybindHitboxes(int32_t selected);

// One frame of the scene's input; `selected` is the InputAction row (0..30).
KeybindsEffects HandleKeybindsInput(int32_t& selected, bool& capturing, AppSettings& settings,
                                    const FrameInput& input);

// Draws the screen: header ("Press a Key" while capturing, else "Keybinds") with the status as
// footer, the panel and the visible rows with each action's label and key name. Reads only.
void DrawKeybinds(const AppSettings& settings, int32_t selected, bool capturing, const std::string& status);

}  // namespace clankrow
