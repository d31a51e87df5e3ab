// The online account's requests: login, the presence heartbeat that keeps the login alive, and the
// progress the backend reports.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "net/OnlineAccount.h"
#include "net/OnlineProtocol.h"

namespace clankrow {

inline constexpr std::string_view kPresenceKey = "presence";
// Seconds of summed frame time between two heartbeats while logged in.
inline constexpr float kPresenceHeartbeatSeconds = 30.0f;

// Work of "presence": the token, this build's version, its hash and the machine id.
OnlineResult RequestPresenceHeartbeat(const std::string& host, uint16_t port, const std::string& token,
                                      const std::string& clientHash, const std::string& hwid);
// Completion of "presence". The account's progress update comes with the login work; until then
// the answer is dropped.
void ApplyPresenceHeartbeat(OnlineAccount& account, std::string& statusText, const OnlineResult& result);

}  // namespace clankrow
