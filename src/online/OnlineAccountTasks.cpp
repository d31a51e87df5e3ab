/*
 * Sends the account's login, presence and ping requests and turns their answers into changes to
 * the account, the status line, the active profile and the account dropdown. Each Request function
 * builds its own temporary OnlineService, and the client version it sends is this build's
 * kClientVersion. The matching Apply function runs later with the returned result. Login and
 * heartbeat completions both go through ApplyOnlineProgress, so they clamp progress the same way.
 */
#include "online/OnlineAccountTasks.h"

#include <algorithm>

#include "net/OnlineService.h"
#include "online/AccountDropdown.h"
#include "records/ProfileStore.h"

namespace clankrow {

void ApplyOnlineProgress(OnlineAccount& account, const OnlineResult& result) {
  // A failed answer leaves every field unchanged, so a failed heartbeat cannot zero the shown
  // progress.
  if (!result.ok) return;
  account.rating = std::max(0, result.rating);
  // An answer with elo 0 or -5 keeps the previous Elo, while a rating of -5 is stored as 0.
  if (result.elo > 0) account.elo = result.elo;
  account.xp = std::max(0, result.xp);
  account.weightedPlayXp = std::max(0, result.weightedPlayXp);
  // For example, a level of 0 becomes 1, and a levelProgress of 130 becomes 100.
  account.level = std::max(1, result.level);
  account.levelProgress = std::clamp(result.levelProgress, 0, 100);
  account.nextLevelXp = std::max(0, result.nextLevelXp);
  account.achievementCount = std::max(0, result.achievementCount);
  account.achievementPoints = std::max(0, result.achievementPoints);
  if (!result.avatarUrl.empty()) account.avatarUrl = result.avatarUrl;
}

OnlineResult RequestAccountLogin(const std::string& host, uint16_t port, const std::string& username,
                                 const std::string& password, const std::string& clientHash, const std::string& hwid) {
  return OnlineService().Login(host, port, username, password, std::string(kClientVersion), clientHash, hwid);
}

OnlineResult RequestPresenceHeartbeat(const std::string& host, uint16_t port, const std::string& token,
                                      const std::string& clientHash, const std::string& hwid) {
  return OnlineService().Presence(host, port, token, std::string(kClientVersion), clientHash, hwid);
}

OnlineResult RequestAccountPing(const std::string& host, uint16_t port) { return OnlineService().Ping(host, port); }

void ApplyAccountLogin(const AccountLoginTargets& targets, const std::string& sentName, const OnlineResult& result) {
  // The message is set before the ok check, so a refused login still shows the backend's reason.
  targets.statusText = result.message;
  if (!result.ok) return;
  OnlineAccount& account = targets.account;
  account.loggedIn = true;
  // If "ana" was sent and the answer says "Ana", the account becomes "Ana"; if the answer has no
  // name, it stays "ana".
  account.username = result.username.empty() ? sentName : result.username;
  targets.profiles.SetActiveDisplayName(account.username);
  targets.profiles.Save();  // a failed write keeps the old file; the login itself stands
  account.token = result.token;
  // The progress is applied before the dropdown is rebuilt, so the summary line below is built
  // from the updated account.
  ApplyOnlineProgress(account, result);
  targets.dropdown.title = "Account";
  targets.dropdown.lines = {AccountSummaryLine(account)};
  targets.dropdown.scroll = 0;
  targets.password.clear();
}

// statusText is not written here, so a background heartbeat never replaces the status line.
void ApplyPresenceHeartbeat(OnlineAccount& account, const OnlineResult& result) { ApplyOnlineProgress(account, result); }

void ApplyAccountPing(std::string& statusText, const OnlineResult& result) { statusText = result.message; }

}  // namespace clankrow
