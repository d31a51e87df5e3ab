#include "ui/ResultsScreen.h"

#include "engine/GameSimulation.h"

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

std::string ResultsHeadline(const GameSimulation& match) {
  const bool p1Won = match.matchState == MatchState::P1Won;
  if (match.opponentMode == OpponentMode::Singleplayer) return p1Won ? "Stage Clear" : "Stage Failed";
  std::string headline = p1Won ? "Player 1" : match.opponentMode == OpponentMode::BotBattle ? "Bot" : "Player 2";
  headline += match.setComplete ? " Wins Set" : " Wins Round";
  return headline;
}

}  // namespace clankrow
