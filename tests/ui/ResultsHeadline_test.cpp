// The Results headline, which the run finish and the Discord presence reuse: stage clear or failed
// in solo play, the winner of the round or set in battles.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/GameSimulation.h"
#include "ui/ResultsScreen.h"

namespace clankrow {
namespace {

TEST(ResultsHeadline, Table) {
  struct Row {
    OpponentMode mode;
    MatchState state;
    bool setComplete;
    std::string expected;
  };
  const std::vector<Row> rows = {
      {OpponentMode::Singleplayer, MatchState::P1Won, false, "Stage Clear"},
      {OpponentMode::Singleplayer, MatchState::P2Won, true, "Stage Failed"},
      {OpponentMode::Singleplayer, MatchState::Running, false, "Stage Failed"},
      {OpponentMode::BotBattle, MatchState::P1Won, false, "Player 1 Wins Round"},
      {OpponentMode::BotBattle, MatchState::P2Won, true, "Bot Wins Set"},
      {OpponentMode::LocalMultiplayer, MatchState::P2Won, false, "Player 2 Wins Round"},
      {OpponentMode::LocalMultiplayer, MatchState::P1Won, true, "Player 1 Wins Set"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.expected);
    GameSimulation match;
    match.opponentMode = row.mode;
    match.matchState = row.state;
    match.setComplete = row.setComplete;
    EXPECT_EQ(ResultsHeadline(match), row.expected);
  }
}

}  // namespace
}  // namespace clankrow
