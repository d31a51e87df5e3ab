// Texts of the Results screen that other screens reuse: the mode label, which Song Select shows in
// its title and info pills too.
#pragma once

#include <string>

#include "engine/MatchTypes.h"

namespace clankrow {

// "Singleplayer Dance", "Bot Battle", "Local Multiplayer"; "Unknown" for any other value.
std::string ModeLabel(OpponentMode mode);

}  // namespace clankrow
