// The online account's requests and what their answers do: the login from the Account Login
// screen, the presence heartbeat that the frame loop sends every 30 s while logged in, the ping,
// and the one rule by which every successful answer updates the account's progress. The shell
// owns the OnlineAccount; these completions run on the main thread inside PollOnlineTasks.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "net/OnlineAccount.h"
#include "net/OnlineProtocol.h"

namespace clankrow {

class ProfileStore;
struct AccountDropdownState;

// Task keys (each launched unique).
inline constexpr std::string_view kAccountAuthKey = "account-auth";
inline constexpr std::string_view kAccountPingKey = "account-ping";
inline constexpr std::string_view kPresenceKey = "presence";
// Seconds of summed frame time between two heartbeats while logged in.
inline constexpr float kPresenceHeartbeatSeconds = 30.0f;

// Copies the progress of a successful answer into the account, each number clamped: rating, xp,
// weightedPlayXp, nextLevelXp and the achievement numbers at least 0, level at least 1,
// levelProgress 0..100; elo only when above 0; avatarUrl only when not empty. A failed answer
// changes nothing; name, token and the login flag are never touched here.
void ApplyOnlineProgress(OnlineAccount& account, const OnlineResult& result);

// Works, each one request on the backend host; the client version is this build's.
OnlineResult RequestAccountLogin(const std::string& host, uint16_t port, const std::string& username,
                                 const std::string& password, const std::string& clientHash, const std::string& hwid);
OnlineResult RequestPresenceHeartbeat(const std::string& host, uint16_t port, const std::string& token,
                                      const std::string& clientHash, const std::string& hwid);
OnlineResult RequestAccountPing(const std::string& host, uint16_t port);

// What the login's completion writes besides the account: the status line, the active local
// profile (renamed and saved), the three dropdown fields and the typed password (cleared).
struct AccountLoginTargets {
  std::string& statusText;
  OnlineAccount& account;
  ProfileStore& profiles;
  AccountDropdownState& dropdown;
  std::string& password;
};

// Completion of "account-auth". `sentName` is the user name the login was launched with. The
// status line shows the answer's message either way; a refused login changes nothing else (the
// password stays for another try). A successful one logs in under the answered name (the sent
// name when the answer has none), renames the active profile to it and saves profiles.tsv, takes
// the token (even an empty one) and the progress, shows the account's summary line as the
// dropdown's only line under "Account" and clears the password. settings.ini is not written.
void ApplyAccountLogin(const AccountLoginTargets& targets, const std::string& sentName, const OnlineResult& result);

// Completion of "presence": the progress of a successful answer; a failure is silent.
void ApplyPresenceHeartbeat(OnlineAccount& account, const OnlineResult& result);

// Completion of "account-ping": the answer's message, success or not.
void ApplyAccountPing(std::string& statusText, const OnlineResult& result);

}  // namespace clankrow
