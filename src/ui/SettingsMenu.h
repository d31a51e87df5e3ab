// The settings menu. The shell keeps one SettingsMenuState for the program's lifetime.
#pragma once

#include <cstdint>

namespace clankrow {

struct SettingsMenuState {
  int32_t category = 0;     // SettingsCategory shown
  int32_t row = 0;          // selected row
  bool inCategory = false;  // the rows of the category have the focus (else the category list)
};

}  // namespace clankrow
