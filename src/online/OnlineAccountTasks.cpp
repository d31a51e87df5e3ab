#include "online/OnlineAccountTasks.h"

#include "net/OnlineService.h"

namespace clankrow {

OnlineResult RequestPresenceHeartbeat(const std::string& host, uint16_t port, const std::string& token,
                                      const std::string& clientHash, const std::string& hwid) {
  return OnlineService().Presence(host, port, token, std::string(kClientVersion), clientHash, hwid);
}

void ApplyPresenceHeartbeat(OnlineAccount& account, std::string& statusText, const OnlineResult& result) {}

}  // namespace clankrow
