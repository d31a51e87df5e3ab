// A MatchSummary as a list of named fields, so that two summaries compare field by field and a
// difference names the field.
#pragma once

#include <ostream>
#include <vector>

#include "engine/MatchTypes.h"

namespace clankrow::test {

// One named number taken from a MatchSummary, so that a gtest comparison of two lists shows the
// field's name beside its value.
struct SummaryField {
  const char* name;
  double value;
  // Defaulted, so the name is compared as a pointer, not as text, and the value with double ==.
  bool operator==(const SummaryField& other) const = default;
};

// Printed as name=value, for example "winner=1", which is what a failed comparison shows.
inline std::ostream& operator<<(std::ostream& out, const SummaryField& field) {
  return out << field.name << "=" << field.value;
}

// Every field becomes a double in one fixed order, enums by their number and setComplete as 1 or
// 0, so two summaries' lists line up index by index.
inline std::vector<SummaryField> FieldsOf(const MatchSummary& s) {
  return {{"duration", s.duration},
          {"reason", static_cast<double>(s.reason)},
          {"winner", static_cast<double>(s.winner)},
          {"roundNumber", static_cast<double>(s.roundNumber)},
          {"playerRoundsWon", static_cast<double>(s.playerRoundsWon)},
          {"opponentRoundsWon", static_cast<double>(s.opponentRoundsWon)},
          {"setComplete", s.setComplete ? 1.0 : 0.0},
          {"playerValue", static_cast<double>(s.playerValue)},
          {"opponentValue", static_cast<double>(s.opponentValue)},
          {"playerPressure", static_cast<double>(s.playerPressure)},
          {"opponentPressure", static_cast<double>(s.opponentPressure)},
          {"playerScore", static_cast<double>(s.playerScore)},
          {"opponentScore", static_cast<double>(s.opponentScore)},
          {"playerMaxCombo", static_cast<double>(s.playerMaxCombo)},
          {"opponentMaxCombo", static_cast<double>(s.opponentMaxCombo)}};
}

}  // namespace clankrow::test
