/*
 * Reads the backend's line replies and the match and relay texts carried in them.
 * OnlineReplyReader takes a body in chunks, splits it at LF, enforces byte, line, event and desync
 * caps, and fills an OnlineResult from key=value lines as they arrive. Feed may be called any
 * number of times, then Finish once, which moves the result out, puts the kept desync lines back
 * where they came, and settles ok. OnlineValue and the match snapshot reader look values up in the
 * stored lines. Relay reports are written as a marked token with hash check digits, and read back
 * from that token or from the older bar-separated form.
 */
#include "net/OnlineProtocol.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "charts/LineFields.h"
#include "charts/TextHash.h"
#include "charts/TextParse.h"

// Sections:
//   Number readers
//   Replies
//   Match state
//   Relay reports

namespace clankrow {

namespace {

// ---------------------------------------------------------------------------------------------
// Number readers
//
// Every number of a reply is read whole, with no trimming: an optional '-' and at least one digit,
// anything after the digits ignored ("12abc" is 12); "+3", " 3", "-" and values out of range fall back.

int32_t ParseIntOr(std::string_view text, int32_t fallback) { return IntOr(text, fallback); }

// Text that does not read gives 0, so an event id that does not read is refused later by the id >
// 0 check.
int64_t ParseLongLongOr(std::string_view text) { return ReadLeadingInt64(text).value_or(0); }

// Only these exact words are true; "TRUE", "0" and a missing key (an empty value) are false.
bool ParseBool(std::string_view text) { return text == "1" || text == "true" || text == "ready"; }

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && text.substr(0, prefix.size()) == prefix;
}

// ---------------------------------------------------------------------------------------------
// Replies

void ApplyReplyLine(OnlineResult& result, std::string_view key, std::string_view value) {
  // Pairs a reply key with an int32 member of OnlineResult, so one loop serves all the number
  // keys.
  struct NumberKey {
    std::string_view key;
    int32_t OnlineResult::*field;
  };
  static constexpr NumberKey kNumberKeys[] = {
      {"rating", &OnlineResult::rating},
      {"elo", &OnlineResult::elo},
      {"xp", &OnlineResult::xp},
      {"weightedPlayXp", &OnlineResult::weightedPlayXp},
      {"level", &OnlineResult::level},
      {"levelProgress", &OnlineResult::levelProgress},
      {"nextLevelXp", &OnlineResult::nextLevelXp},
      {"achievementCount", &OnlineResult::achievementCount},
      {"achievementPoints", &OnlineResult::achievementPoints},
  };
  // Text values are cut by OnlineText; a key that matches nothing here is still kept in
  // result.lines.
  if (key == "message") {
    result.message = OnlineText(value);
  } else if (key == "token") {
    result.token = value;  // data sent back to the backend: never cut
  } else if (key == "username") {
    result.username = OnlineText(value);
  } else if (key == "avatarUrl") {
    result.avatarUrl = OnlineText(value);
  } else {
    for (const NumberKey& number : kNumberKeys) {
      if (key == number.key) {
        // A value that does not read keeps the field as it was, so "elo=x" after "elo=1200" leaves
        // 1200; the last readable value of a repeated key wins.
        result.*number.field = ParseIntOr(value, result.*number.field);
        break;
      }
    }
  }
}

// How often a long read asks whether it was cancelled, in lines.
constexpr size_t kCancelCheckLines = 4096;

// Lines with these prefixes get their own caps in Take and are picked out again by
// ParseOnlineMatchSnapshot.
constexpr std::string_view kEventPrefix = "event=";
constexpr std::string_view kDesyncPrefix = "desync=";

}  // namespace

std::string OnlineText(std::string_view text) { return CutToCharacterBoundary(text, kOnlineTextMaxBytes); }

// Uses the largest unit that divides maxBytes exactly: 2097152 gives "2 MiB", 3072 gives "3 KiB",
// 1536 gives "1536 bytes".
std::string OnlineReplyTooLargeMessage(uint64_t maxBytes) {
  constexpr uint64_t kKiB = 1024;
  constexpr uint64_t kMiB = kKiB * 1024;
  if (maxBytes >= kMiB && maxBytes % kMiB == 0) {
    return fmt::format("Online reply was larger than {} MiB.", maxBytes / kMiB);
  }
  if (maxBytes >= kKiB && maxBytes % kKiB == 0) {
    return fmt::format("Online reply was larger than {} KiB.", maxBytes / kKiB);
  }
  return fmt::format("Online reply was larger than {} bytes.", maxBytes);
}

// A null `cancelled` means the reader never checks for cancellation.
OnlineReplyReader::OnlineReplyReader(OnlineReplyCap cap, bool (*cancelled)()) : cap_(cap), cancelled_(cancelled) {}

// Drops everything gathered, so that only the message is left, and always returns false so that
// callers can return its result.
bool OnlineReplyReader::Fail(std::string message) {
  failure_ = std::move(message);
  result_ = OnlineResult{};
  desyncs_.clear();
  partial_ = std::string();
  return false;
}

bool OnlineReplyReader::Feed(std::string_view chunk) {
  // After a failure every later chunk is ignored.
  if (failed()) return false;
  if (cancelled_ != nullptr && cancelled_()) return Fail(std::string(kOnlineCancelledMessage));
  // Compares with the room left instead of adding, so the sum cannot overflow; bytes_ therefore
  // never passes maxBytes (maxBytes 100, bytes_ 90: a chunk of 11 fails).
  if (chunk.size() > cap_.maxBytes - bytes_) return Fail(OnlineReplyTooLargeMessage(cap_.maxBytes));
  bytes_ += chunk.size();
  size_t start = 0;
  size_t taken = 0;
  while (start < chunk.size()) {
    const size_t end = chunk.find('\n', start);
    // The unterminated tail waits in partial_ for the next chunk or for Finish.
    if (end == std::string_view::npos) {
      partial_.append(chunk.substr(start));
      break;
    }
    // A line wholly inside this chunk is copied directly; one begun in an earlier chunk is
    // completed in partial_ and moved out.
    if (partial_.empty()) {
      Take(std::string(chunk.substr(start, end - start)));
    } else {
      partial_.append(chunk.substr(start, end - start));
      Take(std::move(partial_));
      // Reassigned after the move so that partial_ is surely empty for the next line.
      partial_ = std::string();
    }
    if (failed()) return false;
    start = end + 1;
    // taken counts only the complete lines of this call, so a large body is checked every
    // kCancelCheckLines lines within one Feed.
    if (++taken % kCancelCheckLines == 0 && cancelled_ != nullptr && cancelled_()) {
      return Fail(std::string(kOnlineCancelledMessage));
    }
  }
  return true;
}

void OnlineReplyReader::Take(std::string line) {
  // An empty line, including a bare CR, is neither kept nor counted against any cap.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (line.empty()) return;
  if (StartsWith(line, kDesyncPrefix)) {
    // With no room for desyncs at all, desync lines are dropped and do not count toward maxLines.
    if (cap_.maxDesyncs == 0) return;
    // A desync line past the cap takes the place of the earliest one kept: it does not count as one
    // line more.
    if (desyncs_.size() >= cap_.maxDesyncs) {
      desyncs_.pop_front();
    } else if (result_.lines.size() + desyncs_.size() >= cap_.maxLines) {
      Fail(fmt::format("Online reply had more than {} lines.", cap_.maxLines));
      return;
    }
    // No key of the reply is read from it.
    desyncs_.push_back({result_.lines.size(), std::move(line)});
    return;
  }
  // Other lines and kept desync lines share the cap: with maxLines 3, two lines and one kept
  // desync make a fourth line fail.
  if (result_.lines.size() + desyncs_.size() >= cap_.maxLines) {
    Fail(fmt::format("Online reply had more than {} lines.", cap_.maxLines));
    return;
  }
  // events_ grows only for event= lines, because of the &&; the whole reply fails once it passes
  // maxEvents.
  if (StartsWith(line, kEventPrefix) && ++events_ > cap_.maxEvents) {
    Fail(fmt::format("Online match answer had more than {} events.", cap_.maxEvents));
    return;
  }
  result_.lines.push_back(std::move(line));
  const std::string_view taken = result_.lines.back();
  // The key is everything before the first '=', so a value may hold '='; a line without '=' is
  // kept but sets nothing.
  const size_t equals = taken.find('=');
  if (equals == std::string_view::npos) return;
  const std::string_view key = taken.substr(0, equals);
  // The last ok line decides: "1" is true, any other value false, and either overrides the HTTP
  // status in Finish.
  if (key == "ok") {
    okLine_ = taken.substr(equals + 1) == "1";
  } else {
    ApplyReplyLine(result_, key, taken.substr(equals + 1));
  }
}

// The unterminated last line is taken first, so a body without a final LF still counts it.
OnlineResult OnlineReplyReader::Finish(long statusCode) {
  if (!failed() && !partial_.empty()) Take(std::move(partial_));
  if (failed()) {
    OnlineResult failure;
    failure.message = failure_;
    return failure;
  }
  // A body with no bytes is reported as no response, whatever the status code.
  if (bytes_ == 0) {
    OnlineResult silent;
    silent.message = "Online server did not respond.";
    return silent;
  }
  OnlineResult result = std::move(result_);
  // Desyncs are kept in arrival order, so their `after` values never decrease: lines A and B with
  // D taken after A (after = 1) merge as A, D, B.
  if (!desyncs_.empty()) {
    // The desync lines kept go back among the others, where they came.
    std::vector<std::string> lines;
    lines.reserve(result.lines.size() + desyncs_.size());
    size_t other = 0;
    for (KeptDesync& kept : desyncs_) {
      for (; other < kept.after; ++other) lines.push_back(std::move(result.lines[other]));
      lines.push_back(std::move(kept.line));
    }
    for (; other < result.lines.size(); ++other) lines.push_back(std::move(result.lines[other]));
    result.lines = std::move(lines);
    desyncs_.clear();
  }
  // Without an ok line a 2xx status counts as success: 204 is ok, 302 is not.
  result.ok = okLine_.value_or(statusCode >= 200 && statusCode <= 299);
  if (result.message.empty()) result.message = result.ok ? "Online request succeeded." : "Online request failed.";
  return result;
}

// Feed's result is not needed: Finish reports any failure through the message.
OnlineResult ReadOnlineReply(long statusCode, std::string_view body, const OnlineReplyCap& cap, bool (*cancelled)()) {
  OnlineReplyReader reader(cap, cancelled);
  reader.Feed(body);
  return reader.Finish(statusCode);
}

namespace {

// The value of OnlineValue as a view into the result's line.
std::string_view ValueView(const OnlineResult& result, std::string_view key) {
  // The size check and the '=' test make "elo" match only "elo=..." and not "elox=..." or a bare
  // "elo"; the first such line wins. A missing key gives an empty view, like an empty value,
  // pointing into result.lines.
  for (const std::string& line : result.lines) {
    if (line.size() > key.size() && line[key.size()] == '=' && StartsWith(line, key)) {
      return std::string_view(line).substr(key.size() + 1);
    }
  }
  return {};
}

}  // namespace

// Whole, uncut; OnlineTextValue below cuts it as any other shown text.
std::string OnlineValue(const OnlineResult& result, std::string_view key) {
  return std::string(ValueView(result, key));
}

std::string OnlineTextValue(const OnlineResult& result, std::string_view key) {
  return OnlineText(ValueView(result, key));
}

// ---------------------------------------------------------------------------------------------
// Match state

std::optional<OnlineMatchEvent> ParseOnlineMatchEvent(const std::string& line) {
  // The prefix is optional: a bare field list reads the same.
  constexpr std::string_view kPrefix = "event=";
  std::string_view rest = line;
  if (StartsWith(rest, kPrefix)) rest.remove_prefix(kPrefix.size());

  // Every '|' starts a field, so "...|0|" ends with an empty stamp (SplitFields would drop it).
  constexpr size_t kFields = 8;
  std::string_view fields[kFields];
  size_t count = 0;
  size_t start = 0;
  // Every '|' opens one field, up to eight, and anything after an eighth '|' is ignored:
  // "5|1|hi|press|2|1|3.5|" gives eight fields with an empty stamp, while "5|1|hi|press|2|1|3.5"
  // has seven and is refused.
  while (count < kFields) {
    const size_t bar = rest.find('|', start);
    fields[count++] = rest.substr(start, bar == std::string_view::npos ? std::string_view::npos : bar - start);
    if (bar == std::string_view::npos) break;
    start = bar + 1;
  }
  if (count < kFields) return std::nullopt;

  OnlineMatchEvent event;
  event.id = ParseLongLongOr(fields[0]);
  event.player = ParseIntOr(fields[1], 0);
  event.text = OnlineText(fields[2]);
  event.action = OnlineText(fields[3]);
  event.direction = ClampDirection(ParseIntOr(fields[4], 0));
  // Out-of-range kinds go to the nearest end: 7 reads as 2, -1 as 0.
  event.kind = static_cast<NoteKind>(std::clamp(ParseIntOr(fields[5], 0), 0, 2));
  // Not finite, out of range or no number at all: the event happened at song time 0.
  event.songTime = DoubleOr(fields[6], 0.0);
  event.stamp = ParseLongLongOr(fields[7]);
  // player 0 passes; only values outside 0..2, a non-positive id or an empty action refuse the
  // event.
  if (event.id <= 0 || event.player < 0 || event.player > 2 || event.action.empty()) return std::nullopt;
  return event;
}

// Missing keys give empty text, 0 or false; numbers are read from the uncut values.
OnlineMatchSnapshot ParseOnlineMatchSnapshot(const OnlineResult& result) {
  OnlineMatchSnapshot snapshot;
  const auto text = [&](std::string_view key) { return OnlineTextValue(result, key); };
  const auto number = [&](std::string_view key) { return ValueView(result, key); };
  snapshot.matchId = text("matchId");
  snapshot.slot = ParseIntOr(number("slot"), 0);
  snapshot.matchStatus = text("matchStatus");
  snapshot.playerOne = text("playerOne");
  snapshot.playerTwo = text("playerTwo");
  snapshot.playerOneAvatar = text("playerOneAvatar");
  snapshot.playerTwoAvatar = text("playerTwoAvatar");
  snapshot.opponent = text("opponent");
  snapshot.host = text("host");
  snapshot.chartId = text("chartId");
  snapshot.chartTitle = text("chartTitle");
  snapshot.chartPayload = OnlineValue(result, "chartPayload");  // data: never cut
  snapshot.closeReason = text("closeReason");
  snapshot.serverModel = text("serverModel");
  snapshot.inputDelayMs = ParseIntOr(number("inputDelayMs"), 0);
  snapshot.spectatorCount = ParseIntOr(number("spectatorCount"), 0);
  snapshot.playerOneReady = ParseBool(number("playerOneReady"));
  snapshot.playerTwoReady = ParseBool(number("playerTwoReady"));
  snapshot.opponentDisconnected = ParseBool(number("opponentDisconnected"));
  snapshot.serverTime = ParseLongLongOr(number("serverTime"));
  // Starts from the reply's lastEvent and is raised to the highest id parsed below, so it is never
  // lower than either.
  snapshot.lastEvent = ParseLongLongOr(number("lastEvent"));

  size_t desyncLines = 0;
  for (const std::string& line : result.lines) {
    if (StartsWith(line, kEventPrefix)) {
      // Once kOnlineMatchEventsMax events are stored, later event lines are skipped; lines that
      // fail to parse do not count toward it.
      if (snapshot.events.size() >= kOnlineMatchEventsMax) continue;
      if (std::optional<OnlineMatchEvent> event = ParseOnlineMatchEvent(line)) {
        snapshot.lastEvent = std::max(snapshot.lastEvent, event->id);
        snapshot.events.push_back(std::move(*event));
      }
    } else if (StartsWith(line, kDesyncPrefix)) {
      ++desyncLines;
    }
  }
  // The latest reports are the ones that tell most: only the last kOnlineMatchDesyncsMax are read.
  size_t skip = desyncLines > kOnlineMatchDesyncsMax ? desyncLines - kOnlineMatchDesyncsMax : 0;
  snapshot.desyncs.reserve(desyncLines - skip);
  for (const std::string& line : result.lines) {
    if (!StartsWith(line, kDesyncPrefix)) continue;
    if (skip > 0) {
      --skip;
      continue;
    }
    snapshot.desyncs.push_back(OnlineText(std::string_view(line).substr(kDesyncPrefix.size())));
  }
  return snapshot;
}

// ---------------------------------------------------------------------------------------------
// Relay reports

namespace {

// At least one character, and only decimal digits.
bool AllDigits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A whole number of 0 or more, all of the text.
std::optional<int32_t> ReadCount(std::string_view text) {
  // The digit check refuses signs, spaces and trailing text, which the leading-number reader alone
  // would accept.
  if (!AllDigits(text)) return std::nullopt;
  return ReadLeadingInt(text);
}

// A token reads "ckr1_" player "_" kind "_" time "_" presses "_" bursts "_", then
// kRelayCheckDigits hex digits.
constexpr std::string_view kRelayMark = "ckr1_";
constexpr size_t kRelayCheckDigits = 8;

// The last kRelayCheckDigits of the text's hash.
std::string RelayCheck(std::string_view text) { return TextHashHex(text).substr(16 - kRelayCheckDigits); }

// Lowercase only: check digits written in uppercase do not read.
bool IsLowerHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// A song time as the relay writes it: digits, a point and digits.
std::optional<double> ReadRelayTime(std::string_view text) {
  // Both sides of the point must be non-empty digits: "12.5000" reads; "12", ".5", "-1.0" and
  // "1e3" do not.
  const size_t point = text.find('.');
  if (point == std::string_view::npos || !AllDigits(text.substr(0, point)) || !AllDigits(text.substr(point + 1))) {
    return std::nullopt;
  }
  const std::optional<double> time = ReadLeadingDouble(text);
  if (!time || !std::isfinite(*time)) return std::nullopt;
  return time;
}

// The report whose mark begins `text`, whatever follows its check digits.
std::optional<RelayReport> ReadRelayToken(std::string_view text) {
  // mark player _ kind _ time _ presses _ bursts _ check
  std::string_view fields[5];
  // Each of the five fields must be ended by '_'; an empty field passes here and is refused by its
  // reader below.
  size_t at = kRelayMark.size();
  for (std::string_view& field : fields) {
    const size_t bar = text.find('_', at);
    if (bar == std::string_view::npos) return std::nullopt;
    field = text.substr(at, bar - at);
    at = bar + 1;
  }
  // Anything after the check digits is ignored, so a token followed by other text still reads.
  const std::string_view check = text.substr(at, kRelayCheckDigits);
  if (check.size() != kRelayCheckDigits || !std::all_of(check.begin(), check.end(), IsLowerHex)) return std::nullopt;
  // at - 1 leaves out the '_' before the check, the same span RelayReportChecksum hashes.
  if (check != RelayCheck(text.substr(0, at - 1))) return std::nullopt;
  RelayReport report;
  if (fields[0] != "1" && fields[0] != "2") return std::nullopt;
  report.player = fields[0] == "1" ? 1 : 2;
  if (fields[1] != "c" && fields[1] != "b") return std::nullopt;
  report.kind = fields[1] == "c" ? RelayReport::Kind::Clock : RelayReport::Kind::Burst;
  const std::optional<double> time = ReadRelayTime(fields[2]);
  const std::optional<int32_t> presses = ReadCount(fields[3]);
  const std::optional<int32_t> bursts = ReadCount(fields[4]);
  if (!time || !presses || !bursts) return std::nullopt;
  report.songTime = *time;
  // A burst report's counts tell nothing (this version writes 0): they are not kept.
  if (report.kind == RelayReport::Kind::Clock) {
    report.presses = *presses;
    report.bursts = *bursts;
  }
  return report;
}

// The earlier version's wrapping: player|clock <presses> <bursts>|songTime[|lastEvent], or
// player|burst|songTime[|lastEvent].
std::optional<RelayReport> ReadBareRelayReport(std::string_view desync) {
  std::string_view fields[4];
  size_t count = 0;
  size_t start = 0;
  while (count < 4) {
    const size_t bar = desync.find('|', start);
    fields[count++] = desync.substr(start, bar == std::string_view::npos ? std::string_view::npos : bar - start);
    if (bar == std::string_view::npos) break;
    start = bar + 1;
  }
  // The older form needs at least player, kind and time fields.
  if (count < 3) return std::nullopt;
  RelayReport report;
  report.player = ParseIntOr(fields[0], 0);
  if (report.player != 1 && report.player != 2) return std::nullopt;
  const std::optional<double> time = ReadLeadingDouble(fields[2]);
  if (!time) return std::nullopt;
  report.songTime = *time;
  const std::string_view what = fields[1];
  // A burst report leaves presses and bursts unset here.
  if (what == "burst") {
    report.kind = RelayReport::Kind::Burst;
    return report;
  }
  // "clock <presses> <bursts>", each a whole number of 0 or more.
  constexpr std::string_view kClock = "clock ";
  if (!StartsWith(what, kClock)) return std::nullopt;
  const std::string_view counts = what.substr(kClock.size());
  // The first space splits the counts: "clock 12 3" gives 12 and 3; "clock 12  3" fails, since the
  // second count would start with a space.
  const size_t space = counts.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  const std::optional<int32_t> presses = ReadCount(counts.substr(0, space));
  const std::optional<int32_t> bursts = ReadCount(counts.substr(space + 1));
  if (!presses || !bursts) return std::nullopt;
  report.kind = RelayReport::Kind::Clock;
  report.presses = *presses;
  report.bursts = *bursts;
  return report;
}

}  // namespace

double RelaySongTime(double songTime) {
  if (!std::isfinite(songTime)) return songTime;
  // The text the backend receives, read back: exactly what the other side will read.
  return DoubleOr(fmt::format("{:.4f}", songTime), songTime);
}

std::string RelayReportChecksum(const RelayReport& report) {
  const std::string text =
      fmt::format("{}{}_{}_{:.4f}_{}_{}", kRelayMark, report.player, report.kind == RelayReport::Kind::Clock ? 'c' : 'b',
                  report.songTime + 0.0, report.presses, report.bursts);  // + 0.0: never "-0.0000"
  // The check is over all of the text before the final '_', the span ReadRelayToken checks.
  return text + "_" + RelayCheck(text);
}

std::optional<RelayReport> ParseRelayReport(std::string_view desync) {
  // Every occurrence of the mark is tried, so leading text or an earlier mark that fails its check
  // does not hide a valid token; only if none reads is the older form tried on the whole text.
  for (size_t at = desync.find(kRelayMark); at != std::string_view::npos; at = desync.find(kRelayMark, at + 1)) {
    if (std::optional<RelayReport> report = ReadRelayToken(desync.substr(at))) return report;
  }
  return ReadBareRelayReport(desync);
}

}  // namespace clankrow
