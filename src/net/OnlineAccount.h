// The online account as the game keeps it while it runs. The shell owns one; the login and the
// progress updates of the online front end change it, the menus and the online screens show it.
// It lives beside the backend client so that the screens (src/ui) and the online front end
// (src/online) read the same record and show it the same way.
#pragma once

#include <cstdint>
#include <string>

namespace clankrow {

struct OnlineAccount {
  bool loggedIn = false;
  std::string username;
  std::string token;      // the session token; only in memory, never stored
  std::string avatarUrl;
  int32_t rating = 0;     // skill rating in hundredths
  int32_t elo = 1000;
  int32_t xp = 0;
  int32_t weightedPlayXp = 0;
  int32_t level = 1;
  int32_t levelProgress = 0;  // per cent, 0..100
  int32_t nextLevelXp = 120;
  int32_t achievementCount = 0;
  int32_t achievementPoints = 0;
};

// The skill shown for a rating in hundredths: max(0, rating) / 100 with two decimals ("12.34").
std::string SkillText(int32_t rating);

// "<name>  Lv <level>  Skill <skill>  Elo <elo>", the dropdown's line after a login and the hub's
// header.
std::string AccountSummaryLine(const OnlineAccount& account);

}  // namespace clankrow
