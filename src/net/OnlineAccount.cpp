/*
 * Turns an account record into display text: the skill as a rating in hundredths with two
 * decimals, and the one-line summary built on it.
 */
#include "net/OnlineAccount.h"

#include <algorithm>

#include <fmt/format.h>

namespace clankrow {

// A negative rating shows as "0.00"; 1234 shows as "12.34".
std::string SkillText(int32_t rating) { return fmt::format("{:.2f}", std::max(0, rating) / 100.0); }

std::string AccountSummaryLine(const OnlineAccount& account) {
  return fmt::format("{}  Lv {}  Skill {}  Elo {}", account.username, account.level, SkillText(account.rating),
                     account.elo);
}

}  // namespace clankrow
