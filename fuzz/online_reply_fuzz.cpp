// Online backend replies: the input is a reply body (its first two bytes pick the HTTP status),
// read as a result and as a match snapshot with its events.
#include <cmath>
#include <string>
#include <string_view>
#include <vector>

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
  // Texts to show are cut when read.
  FUZZ_CHECK(result.message.size() <= kOnlineTextMaxBytes);
  FUZZ_CHECK(result.username.size() <= kOnlineTextMaxBytes && result.avatarUrl.size() <= kOnlineTextMaxBytes);

  // Read as it arrives, in two pieces split where the input says: the same result.
  OnlineReplyReader reader;
  const size_t split = body.empty() ? 0 : static_cast<unsigned char>(body[0]) % (body.size() + 1);
  reader.Feed(body.substr(0, split));
  reader.Feed(body.substr(split));
  const OnlineResult pieces = reader.Finish(status);
  FUZZ_CHECK(pieces.ok == result.ok && pieces.message == result.message && pieces.lines == result.lines);

  // Within a cap of a few lines and one desync line: read whole but for the desync lines, of which
  // the last one is kept, or refused with nothing kept when the body is over the cap.
  const OnlineResult capped = ReadOnlineReply(status, body, OnlineReplyCap{64, 3, 1, 1});
  size_t events = 0;
  size_t desyncs = 0;
  for (const std::string& line : result.lines) {
    events += line.starts_with("event=") ? 1 : 0;
    desyncs += line.starts_with("desync=") ? 1 : 0;
  }
  std::vector<std::string> kept;
  for (const std::string& line : result.lines) {
    if (!line.starts_with("desync=") || --desyncs == 0) kept.push_back(line);
  }
  if (body.size() > 64 || kept.size() > 3 || events > 1) {
    FUZZ_CHECK(!capped.ok && capped.lines.empty() && capped.message.starts_with("Online "));
  } else {
    FUZZ_CHECK(capped.lines == kept && capped.ok == result.ok);
  }

  const OnlineMatchSnapshot snapshot = ParseOnlineMatchSnapshot(result);
  FUZZ_CHECK(snapshot.lastEvent >= 0 || snapshot.events.empty());
  for (const std::string* text : {&snapshot.matchId, &snapshot.matchStatus, &snapshot.playerOne, &snapshot.playerTwo,
                                  &snapshot.playerOneAvatar, &snapshot.playerTwoAvatar, &snapshot.opponent,
                                  &snapshot.host, &snapshot.chartId, &snapshot.chartTitle, &snapshot.closeReason,
                                  &snapshot.serverModel}) {
    FUZZ_CHECK(text->size() <= kOnlineTextMaxBytes);
  }
  for (const OnlineMatchEvent& event : snapshot.events) {
    FUZZ_CHECK(event.id > 0 && event.id <= snapshot.lastEvent);
    FUZZ_CHECK(event.player >= 0 && event.player <= 2);
    FUZZ_CHECK(!event.action.empty() && event.action.size() <= kOnlineTextMaxBytes);
    FUZZ_CHECK(event.text.size() <= kOnlineTextMaxBytes);
    FUZZ_CHECK(std::isfinite(event.songTime));
    FUZZ_CHECK(static_cast<int32_t>(event.direction) >= 0 && static_cast<int32_t>(event.direction) <= 3);
    FUZZ_CHECK(static_cast<int32_t>(event.kind) >= 0 && static_cast<int32_t>(event.kind) <= 2);
  }
  // A desync text is a relay report only as the relay writes one: a player of the match, a finite
  // time, counts of 0 or more; every other text is skipped. A report's checksum text is read back as
  // the same report, also with the rest of the text around it.
  const auto checkReport = [](std::string_view desync) {
    const std::optional<RelayReport> report = ParseRelayReport(desync);
    if (!report) return;
    FUZZ_CHECK(report->player == 1 || report->player == 2);
    FUZZ_CHECK(std::isfinite(report->songTime));
    FUZZ_CHECK(report->presses >= 0 && report->bursts >= 0);
    if (report->kind == RelayReport::Kind::Burst) FUZZ_CHECK(report->presses == 0 && report->bursts == 0);
    RelayReport relayed = *report;
    relayed.songTime = RelaySongTime(relayed.songTime);
    if (relayed.songTime >= 0.0) {
      const std::string checksum = RelayReportChecksum(relayed);
      FUZZ_CHECK(ParseRelayReport(checksum) == relayed);
      FUZZ_CHECK(ParseRelayReport(std::string(desync.substr(0, 16)) + "|" + checksum + std::string(desync)) == relayed);
    }
  };
  for (const std::string& desync : snapshot.desyncs) checkReport(desync);
  checkReport(body);
  return 0;
}
