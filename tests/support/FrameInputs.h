// One frame's input for screen tests, built by hand: a 1920 x 1080 screen unless told otherwise,
// nothing pressed, the mouse at (0, 0).
//
//   HandleKeybindsInput(row, capturing, settings, Frame().Press(InputAction::MenuSelect));
//   Frame().Click(700, 396);           // left button went down at a point
//   Frame().Down(720, 400);            // held, the mouse now here
//   Frame().Release(730, 400);         // went up here
//   Frame().Key(KEY_BACKSPACE);        // a raw key went down (also queued for key capture)
//   Frame().Type("ab");                // characters typed
//   Frame().Mouse(-100, -100);         // the mouse off the screen
#pragma once

#include <string_view>

#include "records/InputBindings.h"
#include "ui/FrameInput.h"

namespace clankrow::test {

struct Frame {
  FrameInput input;

  explicit Frame(float width = 1920.0f, float height = 1080.0f) {
    input.screenWidth = width;
    input.screenHeight = height;
    input.frameDelta = 1.0f / 60.0f;
  }
  Frame& Press(InputAction action) {
    input.actionPressed[static_cast<size_t>(action)] = true;
    input.actionDown[static_cast<size_t>(action)] = true;
    return *this;
  }
  // An action held from an earlier frame (pressed there, not in this one).
  Frame& Held(InputAction action) {
    input.actionDown[static_cast<size_t>(action)] = true;
    return *this;
  }
  Frame& Key(int code) {
    input.keyPressed.set(static_cast<size_t>(code));
    input.keyDown.set(static_cast<size_t>(code));
    input.keyQueue.push_back(code);
    return *this;
  }
  Frame& Hold(int code) {
    input.keyDown.set(static_cast<size_t>(code));
    return *this;
  }
  Frame& Mouse(float x, float y) {
    input.mouse = {x, y};
    return *this;
  }
  Frame& Click(float x, float y) {
    input.mouse = {x, y};
    input.mousePressed[0] = true;
    input.mouseDown[0] = true;
    return *this;
  }
  Frame& Down(float x, float y) {
    input.mouse = {x, y};
    input.mouseDown[0] = true;
    return *this;
  }
  Frame& Release(float x, float y) {
    input.mouse = {x, y};
    input.mouseDown[0] = false;
    input.mouseReleased[0] = true;
    return *this;
  }
  Frame& Wheel(float movement) {
    input.wheel = movement;
    return *this;
  }
  // Characters typed in this frame: each byte of `text` as one code point (ASCII), or code points.
  Frame& Type(std::string_view text) {
    for (const char c : text) input.typed.push_back(static_cast<unsigned char>(c));
    return *this;
  }
  Frame& Type(std::u32string_view text) {
    for (const char32_t c : text) input.typed.push_back(static_cast<int32_t>(c));
    return *this;
  }
  Frame& Delta(float seconds) {
    input.frameDelta = seconds;
    return *this;
  }
  operator const FrameInput&() const { return input; }
};

}  // namespace clankrow::test
