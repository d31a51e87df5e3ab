// The online backend's reply formats: a reply body of key=value lines becomes an OnlineResult, and a
// match or lobby reply becomes an OnlineMatchSnapshot with its events. Pure functions, no I/O; the
// transport (OnlineService) and the online front end call them on any thread.
//
// A reply body, one key=value pair per line (LF or CR LF), unknown keys kept in `lines`:
//   ok=1
//   message=Logged in.
//   token=4f2a...
//   event=12|2|x|input|1|0|3.2500|99
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "charts/ChartModel.h"

namespace clankrow {

// The outcome of one backend request. A fresh result is the failure "nothing read yet".
struct OnlineResult {
  bool ok = false;
  std::string message;
  std::string token;
  std::string username;
  std::string avatarUrl;
  int32_t rating = 0;  // skill rating in hundredths
  int32_t elo = 0;
  int32_t xp = 0;
  int32_t weightedPlayXp = 0;
  int32_t level = 1;
  int32_t levelProgress = 0;  // per cent of the way to the next level
  int32_t nextLevelXp = 120;
  int32_t achievementCount = 0;
  int32_t achievementPoints = 0;
  std::vector<std::string> lines;  // every non-empty reply line, in order, key=value lines included
};

// The result of a reply that arrived: `ok` from the HTTP status (200..299) unless an "ok" line says
// otherwise ("1" is true, anything else false); message, token, username, avatarUrl and the nine
// numbers from their lines (the last line of a key wins; an unreadable number keeps the value it
// had). An empty body, whatever the status, is the failure "Online server did not respond.".
OnlineResult ReadOnlineReply(long statusCode, std::string_view body);

// The value after "key=" on the first line that starts with it; empty when no line does.
std::string OnlineValue(const OnlineResult& result, std::string_view key);

// One match event: "event=" id|player|text|action|direction|kind|songTime|stamp
struct OnlineMatchEvent {
  int64_t id = 0;      // above 0; increases along the match's event log
  int32_t player = 0;  // 0 (the backend), 1 or 2
  std::string text;
  std::string action;  // "input", "burst", "skip_request", "skip_accept", ...
  Direction direction = Direction::Left;
  NoteKind kind = NoteKind::Dance;
  double songTime = 0.0;  // seconds on the match clock; 0 when unreadable or not finite
  int64_t stamp = 0;
};

// A match or lobby as the backend reports it. Texts and numbers come from the first line of their
// key; `lastEvent` is raised to the highest event id read, so it can be sent back as `since`.
struct OnlineMatchSnapshot {
  std::string matchId;
  int32_t slot = 0;  // 1 plays P1, 2 plays P2
  std::string matchStatus;  // "lobby", "started", "closed"
  std::string playerOne;
  std::string playerTwo;
  std::string playerOneAvatar;
  std::string playerTwoAvatar;
  std::string opponent;
  std::string host;
  std::string chartId;
  std::string chartTitle;
  std::string chartPayload;  // chart package text, or that text in hexadecimal
  std::string closeReason;
  std::string serverModel;
  int32_t inputDelayMs = 0;
  int32_t spectatorCount = 0;
  bool playerOneReady = false;
  bool playerTwoReady = false;
  bool opponentDisconnected = false;
  int64_t serverTime = 0;
  int64_t lastEvent = 0;
  std::vector<OnlineMatchEvent> events;  // valid event lines, in reply order, repeats kept
  std::vector<std::string> desyncs;      // the text after "desync=" of each such line
};

// One event line, with or without its "event=" prefix; nothing when it has fewer than eight fields,
// an id not above 0, a player other than 0, 1 or 2, or an empty action.
std::optional<OnlineMatchEvent> ParseOnlineMatchEvent(const std::string& line);

// Reads only `lines`; a failed result gives a default snapshot (callers check `ok` first).
OnlineMatchSnapshot ParseOnlineMatchSnapshot(const OnlineResult& result);

}  // namespace clankrow
