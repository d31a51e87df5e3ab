#include "ui/ResultsScreen.h"

namespace clankrow {

std::string ModeLabel(OpponentMode mode) {
  switch (mode) {
    case OpponentMode::Singleplayer:
      return "Singleplayer Dance";
    case OpponentMode::BotBattle:
      return "Bot Battle";
    case OpponentMode::LocalMultiplayer:
      return "Local Multiplayer";
    default:
      return "Unknown";
  }
}

}  // namespace clankrow
