// One frame's input as every screen reads it, and the clickable rectangle that screens lay out.
// The frame loop reads raylib once at the top of each frame (ReadFrameInput) and hands the same
// snapshot to the global keys, the drop handling and the current scene's input step; tests build
// FrameInput values by hand and need no window.
#pragma once

#include <raylib.h>

#include <array>
#include <bitset>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/InputBindings.h"

namespace clankrow {

struct AppSettings;

// raylib key codes run below this (its MAX_KEYBOARD_KEYS).
inline constexpr int kKeyCodeLimit = 512;

// The mouse buttons a screen reads, as indexes of the FrameInput button arrays.
enum class MouseButtonIndex : int32_t { Left = 0, Right = 1, Middle = 2 };

struct FrameInput {
  // Bound actions through AppSettings::Pressed / Down (keyboard and, unless the controller layout
  // is Off, gamepad 0), indexed by InputAction. Pressed: went down in this frame.
  std::array<bool, kInputActionCount> actionPressed{};
  std::array<bool, kInputActionCount> actionDown{};
  // Raw keys by raylib key code, for what is not an action (F3, F9, U, Backspace, Shift, ...).
  std::bitset<kKeyCodeLimit> keyPressed;
  std::bitset<kKeyCodeLimit> keyDown;
  // Keys that went down in this frame in the order the system reported them (raylib
  // GetKeyPressed); key capture takes the first.
  std::vector<int32_t> keyQueue;
  // Typed characters as Unicode code points, in order (raylib GetCharPressed).
  std::vector<int32_t> typed;
  Vector2 mouse{0.0f, 0.0f};  // pixels, origin top left
  std::array<bool, 3> mousePressed{};   // by MouseButtonIndex: went down in this frame
  std::array<bool, 3> mouseDown{};      // held
  std::array<bool, 3> mouseReleased{};  // went up in this frame
  float wheel = 0.0f;  // wheel movement of this frame; positive = up, towards the first row
  std::vector<std::string> droppedPaths;  // files and folders dropped on the window this frame
  float frameDelta = 0.0f;  // seconds the last frame took (raylib GetFrameTime)
  float screenWidth = 0.0f;   // pixels
  float screenHeight = 0.0f;

  bool Pressed(InputAction action) const;
  bool Down(InputAction action) const;
  bool KeyPressed(int key) const { return key > 0 && key < kKeyCodeLimit && keyPressed.test(static_cast<size_t>(key)); }
  bool KeyDown(int key) const { return key > 0 && key < kKeyCodeLimit && keyDown.test(static_cast<size_t>(key)); }
  bool MousePressed(MouseButtonIndex button) const { return mousePressed[static_cast<size_t>(button)]; }
  bool LeftClicked() const { return MousePressed(MouseButtonIndex::Left); }
  // The typed code points as UTF-8; code points that are not characters (surrogates, beyond
  // U+10FFFF, controls below U+0020 and U+007F) are left out.
  std::string TypedText() const;
};

// Reads this frame's input from raylib and the bindings of `settings`. Main thread, after the
// previous frame's EndDrawing; takes the dropped-file list from raylib and releases it.
FrameInput ReadFrameInput(const AppSettings& settings);

// One clickable row, field or button of a screen. `id` names the thing (a row index, a button, a
// song index), so scrolling cannot change what a click means.
struct UiRect {
  Rectangle rect{0.0f, 0.0f, 0.0f, 0.0f};
  int32_t id = 0;
};

// The id of the first rectangle that contains the point (raylib's point-in-rectangle test: left
// and top edges inside, right and bottom outside), or nothing.
std::optional<int32_t> HitTest(const std::vector<UiRect>& rects, Vector2 point);

// A menu step for one frame's wheel movement: 0 when its magnitude is below 0.01, -1 for a
// positive movement (wheel up, towards the first row), +1 otherwise. One event is one row,
// whatever its size.
int32_t WheelDirection(float wheel);

// Encodes a code point as UTF-8 onto `out`; nothing for a surrogate or a value beyond U+10FFFF.
void AppendUtf8(std::string& out, int32_t codepoint);

}  // namespace clankrow
