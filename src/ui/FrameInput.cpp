/*
 * Fills a FrameInput snapshot from raylib and the bound actions, and supplies the helpers screens
 * use on it: range-checked action lookups, hit-testing of laid-out rectangles, wheel-to-step
 * conversion and UTF-8 encoding. Typed text is filtered in two stages. TypedText drops control
 * characters, and AppendUtf8 drops values that are not code points.
 */
#include "ui/FrameInput.h"

#include <cmath>

#include "records/AppSettings.h"

namespace clankrow {

namespace {

size_t ActionIndex(InputAction action) { return static_cast<size_t>(action); }

// An integer cast to InputAction can lie outside the enum. This check makes Pressed and Down
// return false instead of indexing past kInputActionCount.
bool ValidAction(InputAction action) {
  const auto value = static_cast<int32_t>(action);
  return value >= 0 && value < kInputActionCount;
}

}  // namespace

bool FrameInput::Pressed(InputAction action) const { return ValidAction(action) && actionPressed[ActionIndex(action)]; }

bool FrameInput::Down(InputAction action) const { return ValidAction(action) && actionDown[ActionIndex(action)]; }

std::string FrameInput::TypedText() const {
  std::string text;
  for (const int32_t codepoint : typed) {
    // Only controls are dropped here; surrogates and out-of-range values are rejected later by
    // AppendUtf8.
    if (codepoint < 0x20 || codepoint == 0x7F) continue;
    AppendUtf8(text, codepoint);
  }
  return text;
}

FrameInput ReadFrameInput(const AppSettings& settings) {
  FrameInput input;
  for (int32_t value = 0; value < kInputActionCount; ++value) {
    const auto action = static_cast<InputAction>(value);
    input.actionPressed[static_cast<size_t>(value)] = settings.Pressed(action);
    input.actionDown[static_cast<size_t>(value)] = settings.Down(action);
  }
  // Starts at 1 because raylib uses key code 0 for no key, which KeyPressed and KeyDown also
  // reject.
  for (int key = 1; key < kKeyCodeLimit; ++key) {
    if (IsKeyPressed(key)) input.keyPressed.set(static_cast<size_t>(key));
    if (IsKeyDown(key)) input.keyDown.set(static_cast<size_t>(key));
  }
  // raylib's queues return 0 once empty, so each loop drains every key and character queued for
  // this frame. A second read in the same frame would find them gone.
  for (int key = GetKeyPressed(); key != 0; key = GetKeyPressed()) input.keyQueue.push_back(key);
  for (int codepoint = GetCharPressed(); codepoint != 0; codepoint = GetCharPressed()) {
    input.typed.push_back(codepoint);
  }
  input.mouse = GetMousePosition();
  for (int button = 0; button < 3; ++button) {
    input.mousePressed[static_cast<size_t>(button)] = IsMouseButtonPressed(button);
    input.mouseDown[static_cast<size_t>(button)] = IsMouseButtonDown(button);
    input.mouseReleased[static_cast<size_t>(button)] = IsMouseButtonReleased(button);
  }
  input.wheel = GetMouseWheelMove();
  if (IsFileDropped()) {
    FilePathList dropped = LoadDroppedFiles();
    for (unsigned int i = 0; i < dropped.count; ++i) {
      // Each path is copied into an owned string before UnloadDroppedFiles frees raylib's list.
      if (dropped.paths[i] != nullptr) input.droppedPaths.emplace_back(dropped.paths[i]);
    }
    UnloadDroppedFiles(dropped);
  }
  input.frameDelta = GetFrameTime();
  input.screenWidth = static_cast<float>(GetScreenWidth());
  input.screenHeight = static_cast<float>(GetScreenHeight());
  return input;
}

std::optional<int32_t> HitTest(const std::vector<UiRect>& rects, Vector2 point) {
  for (const UiRect& rect : rects) {
    if (CheckCollisionPointRec(point, rect.rect)) return rect.id;
  }
  return std::nullopt;
}

int32_t WheelDirection(float wheel) {
  // Written as a negated >= so that a NaN wheel value also yields 0, since every comparison with
  // NaN is false.
  if (!(std::fabs(wheel) >= 0.01f)) return 0;
  return wheel > 0.0f ? -1 : 1;
}

void AppendUtf8(std::string& out, int32_t codepoint) {
  const auto c = static_cast<uint32_t>(codepoint);
  // A negative value is rejected before the unsigned form is used. Surrogates U+D800..U+DFFF
  // cannot stand alone in UTF-8.
  if (codepoint < 0 || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return;
  // Each branch emits 1 to 4 bytes by range. For example, U+00E9 (233) takes the two-byte branch:
  // 0xC0 | (233 >> 6) = 0xC3, then 0x80 | 0x29 = 0xA9.
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace clankrow
