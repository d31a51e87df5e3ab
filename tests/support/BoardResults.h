// What Results shows of a board, as one comparable value, for tests that play a run and its
// replay and compare the two: score, max combo, health, the judgement total and the count of each
// rating, and the wife score as the percent text Results prints.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "engine/BattleBoard.h"
#include "ui/ResultsScreen.h"

namespace clankrow::test {

struct BoardResult {
  int32_t score, maxCombo, health, judgements;
  std::string percent;
  std::vector<int32_t> ratings;  // by HitRating, Empty to Marvelous
  bool operator==(const BoardResult&) const = default;
};

inline BoardResult ResultOf(const BattleBoard& board) {
  BoardResult result{board.score, board.maxCombo, board.health, board.totalJudgements(),
                     ResultPercent(board), {}};
  for (int32_t rating = 0; rating <= 6; ++rating) {
    result.ratings.push_back(board.ratingCount(static_cast<HitRating>(rating)));
  }
  return result;
}

inline std::ostream& operator<<(std::ostream& out, const BoardResult& r) {
  out << "{score " << r.score << ", combo " << r.maxCombo << ", health " << r.health << ", " << r.percent
      << ", ratings";
  for (const int32_t count : r.ratings) out << " " << count;
  return out << "}";
}

}  // namespace clankrow::test
