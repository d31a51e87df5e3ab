// The stand-in of a scene whose screen is not built yet: the frame with the scene's name and a
// line saying so; MenuBack returns to the Main Menu.
#pragma once

#include <string>

#include "ui/FrameInput.h"

namespace clankrow {

struct AppSettings;

// True when the player asked to leave (MenuBack).
bool HandlePlaceholderInput(const FrameInput& input);
void DrawPlaceholderScreen(const AppSettings& settings, const std::string& title, const std::string& status);

}  // namespace clankrow
