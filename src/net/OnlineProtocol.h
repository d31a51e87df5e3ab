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

#include <cstddef>
#include <cstdint>
#include <deque>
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

// ---------------------------------------------------------------------------------------------
// Texts and limits

// Every text a reply gives the client to show or keep (messages, user, host and player names,
// titles, avatar URLs, version texts, close reasons, event and desync texts) is cut to this many
// bytes when it is read, between UTF-8 characters, so that no reply can make a frame's drawing or
// text fitting slow. The token and the lobby chart payload are data and are never cut.
inline constexpr size_t kOnlineTextMaxBytes = 512;

// The text cut to kOnlineTextMaxBytes (CutToCharacterBoundary).
std::string OnlineText(std::string_view text);

// The most event and desync lines one match answer may hold: a poll fetches the events since the
// last one, and a rejoin or a POST answer a whole match's (two players pressing 20 keys a second for
// ten minutes make 24,000). The transport refuses an answer with more events, and keeps only the
// latest desync lines (a backend may repeat every report of the match, and a player may flood
// them); ParseOnlineMatchSnapshot reads no more.
inline constexpr size_t kOnlineMatchEventsMax = 65536;
inline constexpr size_t kOnlineMatchDesyncsMax = 1024;

// What one reply may become in memory: its body bytes, and its lines, each of which becomes one
// text of OnlineResult::lines (a reply of two-byte lines costs 20 times its size as texts). Each
// backend operation has its own cap (OnlineReplyCapOf, OnlineService.h); the default is no limit.
struct OnlineReplyCap {
  uint64_t maxBytes = UINT64_MAX;   // body bytes
  size_t maxLines = SIZE_MAX;       // non-empty lines
  size_t maxEvents = SIZE_MAX;      // "event=" lines among them
  size_t maxDesyncs = SIZE_MAX;     // "desync=" lines among them that are kept: the latest
};

// The messages of a reply that is refused while it is read.
inline constexpr std::string_view kOnlineCancelledMessage = "Online transfer cancelled.";
std::string OnlineReplyTooLargeMessage(uint64_t maxBytes);  // "Online reply was larger than 64 KiB."

// ---------------------------------------------------------------------------------------------
// Replies

// Reads a reply body as it arrives, in chunks of any size, into an OnlineResult: `ok` from the HTTP
// status (200..299) unless an "ok" line says otherwise ("1" is true, anything else false);
// message, token, username, avatarUrl and the nine numbers from their lines (the last line of a key
// wins; an unreadable number keeps the value it had; the texts cut to kOnlineTextMaxBytes, the
// token kept whole). Lines are split at LF with one trailing CR removed; empty ones are skipped.
// Each complete line is moved into the result as it arrives, so the reader never holds the body
// beside its lines. A reply over its cap, or one read while `cancelled` reports true (asked every
// chunk and every 4,096 lines), stops there: Feed returns false, reads nothing more, and Finish
// gives the failure:
//   "Online reply was larger than 64 KiB."          more bytes than cap.maxBytes (in KiB or MiB)
//   "Online reply had more than 256 lines."         more lines than cap.maxLines
//   "Online match answer had more than 65536 events."
//   "Online transfer cancelled."
// Desync lines past cap.maxDesyncs are not refused: each takes the place of the earliest one kept,
// so that the latest reports reach the match however many came before them.
class OnlineReplyReader {
public:
  explicit OnlineReplyReader(OnlineReplyCap cap = {}, bool (*cancelled)() = nullptr);

  bool Feed(std::string_view chunk);
  bool failed() const { return !failure_.empty(); }
  const std::string& failure() const { return failure_; }
  // The result for the reply's HTTP status. An empty body, whatever the status, is the failure
  // "Online server did not respond.". A failed read gives its failure, without lines.
  OnlineResult Finish(long statusCode);

private:
  void Take(std::string line);
  bool Fail(std::string message);

  OnlineReplyCap cap_;
  bool (*cancelled_)() = nullptr;
  OnlineResult result_;
  std::optional<bool> okLine_;  // the last "ok" line's value
  std::string partial_;         // the bytes of a line whose LF has not arrived yet
  uint64_t bytes_ = 0;
  size_t events_ = 0;
  // The desync lines kept, apart from result_.lines so that one dropped for a later one leaves
  // nothing behind (a flood of them costs the memory of the latest cap.maxDesyncs only); each with
  // how many of the other lines came before it, where Finish puts it back.
  struct KeptDesync {
    size_t after = 0;
    std::string line;
  };
  std::deque<KeptDesync> desyncs_;
  std::string failure_;
};

// A whole body through OnlineReplyReader.
OnlineResult ReadOnlineReply(long statusCode, std::string_view body, const OnlineReplyCap& cap = {},
                             bool (*cancelled)() = nullptr);

// The value after "key=" on the first line that starts with it; empty when no line does.
std::string OnlineValue(const OnlineResult& result, std::string_view key);
// The same value as a text to show or keep: cut to kOnlineTextMaxBytes.
std::string OnlineTextValue(const OnlineResult& result, std::string_view key);

// One match event: "event=" id|player|text|action|direction|kind|songTime|stamp
struct OnlineMatchEvent {
  int64_t id = 0;      // above 0; increases along the match's event log
  int32_t player = 0;  // 0 (the backend), 1 or 2
  std::string text;    // cut to kOnlineTextMaxBytes, like the action
  std::string action;  // "input", "burst", "skip_request", "skip_accept", ...
  Direction direction = Direction::Left;
  NoteKind kind = NoteKind::Dance;
  double songTime = 0.0;  // seconds on the match clock; 0 when unreadable or not finite
  int64_t stamp = 0;
};

// A match or lobby as the backend reports it. Texts and numbers come from the first line of their
// key, every text but the chart payload cut to kOnlineTextMaxBytes; `lastEvent` is raised to the
// highest event id read, so it can be sent back as `since`.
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
  std::vector<OnlineMatchEvent> events;  // valid event lines, in reply order, repeats kept; at most
                                         // kOnlineMatchEventsMax
  std::vector<std::string> desyncs;      // the text after "desync=" of each such line: the last
                                         // kOnlineMatchDesyncsMax
};

// One event line, with or without its "event=" prefix; nothing when it has fewer than eight fields,
// an id not above 0, a player other than 0, 1 or 2, or an empty action.
std::optional<OnlineMatchEvent> ParseOnlineMatchEvent(const std::string& line);

// Reads only `lines`; a failed result gives a default snapshot (callers check `ok` first). Reads
// the first kOnlineMatchEventsMax event lines and the last kOnlineMatchDesyncsMax desync lines only
// (the transport refuses an answer with more events and keeps no more desyncs).
OnlineMatchSnapshot ParseOnlineMatchSnapshot(const OnlineResult& result);

// ---------------------------------------------------------------------------------------------
// Relay reports
//
// Song times cross the backend with four decimals ("{:.4f}"); a side of an online round takes its
// own presses and bursts at that time too, so that both sides judge them alike.
double RelaySongTime(double songTime);

// What the event log cannot carry of an online round: how far a player's clock has gone, with how
// many presses and bursts the player made before it, and when each burst was fired (a burst event
// has no song time). They travel as desync reports (ReportDesync), which the backend passes on to
// both players of the match in "desync=" lines. What else a backend writes in such a line (the
// player's slot or account name, the song time, other fields, any separators) is its own affair, so
// the report's checksum text carries all of it and is found wherever it stands in the line:
//   ckr1_2_c_12.5000_37_1_<check>    player 2's clock passed 12.5 s after 37 presses and 1 burst
//   ckr1_1_b_11.0313_0_0_<check>     player 1 fired a burst at 11.0313 s
// (mark, player, kind, song time, counts, then 8 lower-case hexadecimal digits hashed from the text
// before them, so that other text that happens to look like a report is not taken for one; the hash
// is no signature, anyone can write a report that passes it). A game of an earlier version
// wrote its reports as bare words in the test backend's own wrapping, which is still read:
//   2|clock 37 1|12.5000|88          2|burst|11.0313|80
// A backend may repeat a report in later answers; a line that holds no report is skipped.
struct RelayReport {
  enum class Kind { Clock, Burst };
  int32_t player = 0;  // 1 or 2
  Kind kind = Kind::Clock;
  double songTime = 0.0;  // finite, as RelaySongTime gives it
  int32_t presses = 0;    // a clock report: made before songTime, 0 or more
  int32_t bursts = 0;
  bool operator==(const RelayReport&) const = default;
};
// The checksum text of a report (the time written with four decimals).
std::string RelayReportChecksum(const RelayReport& report);
// The report a desync text holds, anywhere in it; nothing when it holds none.
std::optional<RelayReport> ParseRelayReport(std::string_view desync);

}  // namespace clankrow
