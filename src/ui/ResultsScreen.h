// Texts of the Results screen that other screens reuse: the mode label, which Song Select shows in
// its title and info pills too, and the headline, which the run finish's status line and the
// Discord presence begin with.
#pragma once

#include <string>

#include "engine/MatchTypes.h"

namespace clankrow {

class GameSimulation;

// "Singleplayer Dance", "Bot Battle", "Local Multiplayer"; "Unknown" for any other value.
std::string ModeLabel(OpponentMode mode);

// Singleplayer: "Stage Clear" when P1 won, else "Stage Failed". Battles: the winner ("Player 1"
// when P1 won, else "Bot" in a bot battle and "Player 2" otherwise), then " Wins Set" when the set
// is complete, else " Wins Round".
std::string ResultsHeadline(const GameSimulation& match);

}  // namespace clankrow
