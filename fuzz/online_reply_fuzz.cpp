// Online backend replies: the input is a reply body (its first two bytes pick the HTTP status),
// read as a result and as a match snapshot with its events.
#include <cmath>

#include "FuzzSupport.h"
#include "net/OnlineProtocol.h"

using namespace clankrow;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  long status = 200;
  if (size >= 2) {
    status = 100 + (data[0] | (data[1] << 8)) % 500;
    data += 2;
    size -= 2;
  }
  const std::string_view body = fuzz::AsText(data, size);
  const OnlineResult result = ReadOnlineReply(status, body);
  FUZZ_CHECK(!result.message.empty());
  if (body.empty()) FUZZ_CHECK(!result.ok && result.lines.empty());
  for (const std::string& line : result.lines) {
    FUZZ_CHECK(!line.empty() && line.find('\n') == std::string::npos);
  }

  const OnlineMatchSnapshot snapshot = ParseOnlineMatchSnapshot(result);
  FUZZ_CHECK(snapshot.lastEvent >= 0 || snapshot.events.empty());
  for (const OnlineMatchEvent& event : snapshot.events) {
    FUZZ_CHECK(event.id > 0 && event.id <= snapshot.lastEvent);
    FUZZ_CHECK(event.player >= 0 && event.player <= 2);
    FUZZ_CHECK(!event.action.empty());
    FUZZ_CHECK(std::isfinite(event.songTime));
    FUZZ_CHECK(static_cast<int32_t>(event.direction) >= 0 && static_cast<int32_t>(event.direction) <= 3);
    FUZZ_CHECK(static_cast<int32_t>(event.kind) >= 0 && static_cast<int32_t>(event.kind) <= 2);
  }
  return 0;
}
