#include "ui/KeybindsScreen.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "records/AppSettings.h"
#include "ui/MenuWidgets.h"
#include "ui/SettingsMenu.h"

namespace clankrow {

namespace {

constexpr float kRowLeft = 60.0f;
constexpr float kRowTop = 142.0f;
constexpr float kRowPitch = 42.0f;
constexpr float kRowHeight = 34.0f;

constexpr const char* kCaptureStatus = "Press a key. Backspace clears the selected binding.";

}  // namespace

int32_t KeybindsVisibleRowCount(float height) {
  return std::max(1, static_cast<int32_t>(std::trunc((height - 210.0f - 34.0f) / kRowPitch)));
}

std::vector<UiRect> KeybindHitboxes(int32_t selected, float width, float height) {
  const int32_t visible = KeybindsVisibleRowCount(height);
  const int32_t first = std::clamp(selected - visible / 2, 0, std::max(0, kInputActionCount - visible));
  std::vector<UiRect> rows;
  for (int32_t j = 0; j < visible && first + j < kInputActionCount; ++j) {
    rows.push_back({{kRowLeft, kRowTop + kRowPitch * static_cast<float>(j), width - 120.0f, kRowHeight}, first + j});
  }
  return rows;
}

std::vector<UiRect> KeybindHitboxes(int32_t selected) {
  return KeybindHitboxes(selected, static_cast<float>(GetScreenWidth()), static_cast<float>(GetScreenHeight()));
}

KeybindsEffects HandleKeybindsInput(int32_t& selected, bool& capturing, AppSettings& settings,
                                    const FrameInput& input) {
  KeybindsEffects effects;
  selected = std::clamp(selected, 0, kInputActionCount - 1);
  const auto action = [&selected] { return static_cast<InputAction>(selected); };

  if (capturing) {
    // The first key that went down in this frame binds, whatever it is; the frame loop has already
    // done its own work for global keys such as F3 and U.
    if (input.keyQueue.empty()) return effects;
    const int32_t key = input.keyQueue.front();
    settings.SetKey(action(), key == KEY_BACKSPACE ? 0 : key);
    effects.save = true;
    effects.status = fmt::format("{} -> {}", InputInfo(action()).label, KeyDisplayName(settings.Key(action())));
    capturing = false;
    ++effects.clicks;
    return effects;
  }

  bool activated = false;
  if (input.LeftClicked()) {
    if (const std::optional<int32_t> hit =
            HitTest(KeybindHitboxes(selected, input.screenWidth, input.screenHeight), input.mouse)) {
      selected = *hit;
      activated = true;
    }
  }
  if (MenuBackPressed(settings, input)) {
    // Leaving ends the frame's input: a click or Menu Select of the same frame must not start a
    // capture that the next visit would finish with the first key pressed.
    effects.leave = true;
    ++effects.clicks;
    return effects;
  }
  // A step ends the frame's input: Menu Select of the same frame does not capture the row it left.
  if (const int32_t clicks = StepMenuSelection(selected, kInputActionCount, input); clicks > 0) {
    effects.clicks += clicks;
    return effects;
  }
  if (activated || input.Pressed(InputAction::MenuSelect)) {
    capturing = true;
    effects.status = kCaptureStatus;
    ++effects.clicks;
  }
  return effects;
}

void DrawKeybinds(const AppSettings& settings, int32_t selected, bool capturing, const std::string& status) {
  const MenuStyle style = StyleFor(settings);
  const auto width = static_cast<float>(GetScreenWidth());
  const auto height = static_cast<float>(GetScreenHeight());
  DrawHeader(settings, capturing ? "Press a Key" : "Keybinds", status);
  DrawPanel({44.0f, 126.0f, width - 88.0f, height - 210.0f}, WithAlpha(style.panel, 244), WithAlpha(style.text, 63));
  for (const UiRect& entry : KeybindHitboxes(selected, width, height)) {
    const Rectangle rect = entry.rect;
    const bool isSelected = entry.id == selected;
    DrawPanel(rect, isSelected ? style.panelAlt : WithAlpha(style.panelAlt, 142),
              isSelected ? style.accent : WithAlpha(style.text, 45));
    const auto action = static_cast<InputAction>(entry.id);
    DrawTextLine(InputInfo(action).label, rect.x + 14.0f, rect.y + 8.0f, 17.0f, style.text);
    DrawTextLine(KeyDisplayName(settings.Key(action)), rect.x + rect.width - 190.0f, rect.y + 8.0f, 17.0f,
                 style.accentAlt);
  }
}

}  // namespace clankrow
