#include "net/OnlineProtocol.h"

#include <algorithm>

#include "charts/LineFields.h"
#include "charts/TextParse.h"

// Sections:
//   Number readers
//   Replies
//   Match state

namespace clankrow {

namespace {

// ---------------------------------------------------------------------------------------------
// Number readers
//
// Every number of a reply is read whole, with no trimming: an optional '-' and at least one digit,
// anything after the digits ignored ("12abc" is 12); "+3", " 3", "-" and values out of range fall back.

int32_t ParseIntOr(std::string_view text, int32_t fallback) { return IntOr(text, fallback); }

int64_t ParseLongLongOr(std::string_view text) { return ReadLeadingInt64(text).value_or(0); }

bool ParseBool(std::string_view text) { return text == "1" || text == "true" || text == "ready"; }

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && text.substr(0, prefix.size()) == prefix;
}

// ---------------------------------------------------------------------------------------------
// Replies

void ApplyReplyLine(OnlineResult& result, std::string_view key, std::string_view value) {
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
  if (key == "ok") {
    result.ok = value == "1";
  } else if (key == "message") {
    result.message = value;
  } else if (key == "token") {
    result.token = value;
  } else if (key == "username") {
    result.username = value;
  } else if (key == "avatarUrl") {
    result.avatarUrl = value;
  } else {
    for (const NumberKey& number : kNumberKeys) {
      if (key == number.key) {
        result.*number.field = ParseIntOr(value, result.*number.field);
        break;
      }
    }
  }
}

}  // namespace

OnlineResult ReadOnlineReply(long statusCode, std::string_view body) {
  OnlineResult result;
  if (body.empty()) {
    result.message = "Online server did not respond.";
    return result;
  }
  result.ok = statusCode >= 200 && statusCode <= 299;
  ForEachLine(body, [&](std::string_view line) {
    result.lines.emplace_back(line);
    const size_t equals = line.find('=');
    if (equals != std::string_view::npos) ApplyReplyLine(result, line.substr(0, equals), line.substr(equals + 1));
    return true;
  });
  if (result.message.empty()) result.message = result.ok ? "Online request succeeded." : "Online request failed.";
  return result;
}

std::string OnlineValue(const OnlineResult& result, std::string_view key) {
  for (const std::string& line : result.lines) {
    if (line.size() > key.size() && line[key.size()] == '=' && StartsWith(line, key)) {
      return line.substr(key.size() + 1);
    }
  }
  return {};
}

// ---------------------------------------------------------------------------------------------
// Match state

std::optional<OnlineMatchEvent> ParseOnlineMatchEvent(const std::string& line) {
  constexpr std::string_view kPrefix = "event=";
  std::string_view rest = line;
  if (StartsWith(rest, kPrefix)) rest.remove_prefix(kPrefix.size());

  // Every '|' starts a field, so "...|0|" ends with an empty stamp (SplitFields would drop it).
  constexpr size_t kFields = 8;
  std::string_view fields[kFields];
  size_t count = 0;
  size_t start = 0;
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
  event.text = fields[2];
  event.action = fields[3];
  event.direction = ClampDirection(ParseIntOr(fields[4], 0));
  event.kind = static_cast<NoteKind>(std::clamp(ParseIntOr(fields[5], 0), 0, 2));
  // Not finite, out of range or no number at all: the event happened at song time 0.
  event.songTime = DoubleOr(fields[6], 0.0);
  event.stamp = ParseLongLongOr(fields[7]);
  if (event.id <= 0 || event.player < 0 || event.player > 2 || event.action.empty()) return std::nullopt;
  return event;
}

OnlineMatchSnapshot ParseOnlineMatchSnapshot(const OnlineResult& result) {
  OnlineMatchSnapshot snapshot;
  const auto text = [&](std::string_view key) { return OnlineValue(result, key); };
  snapshot.matchId = text("matchId");
  snapshot.slot = ParseIntOr(text("slot"), 0);
  snapshot.matchStatus = text("matchStatus");
  snapshot.playerOne = text("playerOne");
  snapshot.playerTwo = text("playerTwo");
  snapshot.playerOneAvatar = text("playerOneAvatar");
  snapshot.playerTwoAvatar = text("playerTwoAvatar");
  snapshot.opponent = text("opponent");
  snapshot.host = text("host");
  snapshot.chartId = text("chartId");
  snapshot.chartTitle = text("chartTitle");
  snapshot.chartPayload = text("chartPayload");
  snapshot.closeReason = text("closeReason");
  snapshot.serverModel = text("serverModel");
  snapshot.inputDelayMs = ParseIntOr(text("inputDelayMs"), 0);
  snapshot.spectatorCount = ParseIntOr(text("spectatorCount"), 0);
  snapshot.playerOneReady = ParseBool(text("playerOneReady"));
  snapshot.playerTwoReady = ParseBool(text("playerTwoReady"));
  snapshot.opponentDisconnected = ParseBool(text("opponentDisconnected"));
  snapshot.serverTime = ParseLongLongOr(text("serverTime"));
  snapshot.lastEvent = ParseLongLongOr(text("lastEvent"));

  constexpr std::string_view kDesync = "desync=";
  for (const std::string& line : result.lines) {
    if (StartsWith(line, "event=")) {
      if (std::optional<OnlineMatchEvent> event = ParseOnlineMatchEvent(line)) {
        snapshot.lastEvent = std::max(snapshot.lastEvent, event->id);
        snapshot.events.push_back(std::move(*event));
      }
    } else if (StartsWith(line, kDesync)) {
      snapshot.desyncs.push_back(line.substr(kDesync.size()));
    }
  }
  return snapshot;
}

}  // namespace clankrow
