// The HUD editor. The shell keeps one HudEditorState for the program's lifetime.
#pragma once

#include <raylib.h>

#include <cstdint>

namespace clankrow {

struct HudEditorState {
  int32_t selected = 0;          // selected element
  int32_t dragElement = -1;      // element being dragged, -1 none
  bool dragFromPalette = false;  // the drag started on a palette row
  bool dragMoved = false;        // the mouse moved more than 4 px from pressPoint during this press
  Vector2 pressPoint{0.0f, 0.0f};  // mouse position of the press that started the drag
  Vector2 grabOffset{0.0f, 0.0f};  // mouse position relative to the dragged element
};

}  // namespace clankrow
