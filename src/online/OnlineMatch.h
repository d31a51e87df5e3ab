// The online match and its lobby as the backend reports them, mirrored in one record the shell
// keeps for the program's lifetime (ShellState::onlineMatch), and the rules that only need that
// record: how a match answer is read (on the task's thread) and copied in, who hosts the lobby, how
// a lobby chart travels and is taken in, and the works of the match's requests. The shell's match
// flow (src/app/OnlineMatchFlow) launches the tasks and applies the answers.
//
// Late answers: a task of the match captures `generation` at launch; its completion does nothing
// when the generation has moved on (a reset or a newer matchmaking request).
//
// A lobby chart payload is the chart package text, or that text in hexadecimal:
//   CLANKROW_PACKAGE\t1\n...      taken as it is (longer than 8 bytes, begins with "CLANKROW_")
//   434c414e4b524f57...           decoded from hexadecimal digits of either case
#pragma once

#include <raylib.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/OnlineAccount.h"
#include "net/OnlineProtocol.h"
#include "net/OnlineService.h"
#include "online/Avatars.h"
#include "online/OnlineTasks.h"
#include "records/SongDatabase.h"

namespace clankrow {

struct AppSettings;
struct SongViewCache;

struct OnlineMatchState {
  int32_t generation = 0;     // raised by every reset and matchmaking request; only grows
  std::string matchId;        // empty outside a match
  int32_t slot = 0;           // 1 or 2; 0 when none
  int64_t lastEventId = 0;    // highest event id taken in; sent as "since" by the polls
  bool inLobby = false;       // the match status is "lobby" or "started"
  bool started = false;       // the match status is "started"
  bool ownReady = false;      // the ready flags as the backend reports them
  bool otherReady = false;
  bool ownSkipRequested = false;  // this player's intro-skip request is pending
  bool otherSkipPending = false;  // the other player asked to skip the intro
  double pendingSkipTime = 0.0;   // song time of that request, seconds
  // Skip events already applied, so that each id acts once in whatever order answers bring them:
  // every id up to skipEventsCovered (the play poll has fetched and applied all events up to
  // there), and the ids above it in skipEventsApplied (ascending, at most kMaxAppliedSkipEvents).
  int64_t skipEventsCovered = 0;
  std::vector<int64_t> skipEventsApplied;
  // The other player's relay reports of the round (src/net/OnlineProtocol.h): whether any came
  // (it reports, so its burst events are left to them), and the reports taken (their checksum
  // texts, sorted), since an answer may repeat every report of the match.
  bool peerReports = false;
  std::vector<std::string> relayReportsTaken;
  float playPollTimer = 0.0f;     // seconds since the last play poll
  // Play polls that may be on their way at once (src/app/OnlinePlayHooks.cpp): one until an answer
  // has shown that answers are small.
  size_t playPollsAtOnce = 1;
  float lobbyPollTimer = 0.0f;    // seconds since the last lobby or Song Select poll
  // The lobby chart transfer (see "The lobby chart" below). PayloadDigest of the last chart payload
  // taken from an answer (or of the own upload), so that a transfer is taken in once; whether its
  // store task still runs; whether taking it in failed and why (that status then stays until the
  // payload changes); and the record it resolves to.
  std::string payloadSeen;
  bool transferRunning = false;
  bool transferFailed = false;
  std::string transferFailure;
  std::string transferRecordId;
  std::string host;           // user name of the lobby host
  std::string playerOne;      // user names in slots 1 and 2
  std::string playerTwo;
  std::string avatarUrlOne;   // avatar URLs last applied for slots 1 and 2
  std::string avatarUrlTwo;
  Texture2D avatarOne{};      // slot 1's avatar, id 0 when none
  std::filesystem::path avatarPathOne;
  Texture2D avatarTwo{};      // slot 2's avatar
  std::filesystem::path avatarPathTwo;
  std::string chartTitle;     // the locked lobby chart's title as the backend reports it
};

// The match status texts the client acts on.
inline constexpr std::string_view kMatchLobby = "lobby";
inline constexpr std::string_view kMatchStarted = "started";
inline constexpr std::string_view kMatchClosed = "closed";

// Forgets the match: generation + 1, no match id, slot or events, every flag, timer, name, URL and
// the chart title cleared, both avatar textures unloaded. The input delay setting stays.
void ResetOnlineMatchState(OnlineMatchState& match);

// This player hosts the lobby: a match is held and the host's name equals the account's name byte
// for byte, or, while the backend names no host, this player has slot 1.
bool IsOnlineLobbyHost(const OnlineMatchState& match, const OnlineAccount& account);

// The own player number of match events and the local board: 2 with slot 2, else 1 (P1).
int32_t OwnPlayerNumber(const OnlineMatchState& match);

// Whether an answer may move `lastEventId`. During play only the play poll does, so that an answer
// of another request cannot jump past events the poll has not fetched yet.
enum class EventCursor { Keep, Advance };

// Copies a match answer in: match id and slot (when given and valid), lobby and started flags by
// the status, host and player names, both players' avatars (SyncMatchAvatar), the chart title,
// the ready flags as own and other by the new slot, lastEventId raised to the answer's lastEvent
// (with EventCursor::Advance), and a positive input delay into onlineInputDelayMs (at most 250;
// the settings are not saved).
void ApplyMatchSnapshot(OnlineMatchState& match, AppSettings& settings, const OnlineMatchSnapshot& snapshot,
                        EventCursor cursor, const AvatarContext& avatars);

// The chart title sent with a chart lock: "<artist> - " when there is an artist, the title,
// " [<difficulty>]" when there is one, " <meter>" when the meter is above 0.
std::string OnlineChartTitle(const SongRecord& record);

// A short fingerprint of a payload ("<length>:<hash>"), empty for an empty payload. Answers repeat
// the lobby's payload; comparing fingerprints costs nothing on the main thread.
std::string PayloadDigest(std::string_view payload);

// The chart package text of a payload by the payload rule above; nothing when it does not decode,
// and nothing, without decoding, when it is longer than a guest takes in (`maxPayloadBytes`,
// LobbyPayloadFits).
std::optional<std::string> LobbyPackageText(std::string_view payload,
                                            uint64_t maxPayloadBytes = kMaxLobbyPayloadBytes);

// ---------------------------------------------------------------------------------------------
// Match answers, read on the task's thread

// A match answer as its completion receives it. The work has parsed it already, so that a large
// chart payload costs the main thread nothing: the payload is moved into the snapshot and out of
// `result.lines`, and when it is the one the match had seen (or the completion has no use for it)
// it is dropped there; `payloadDigest` still tells what it was.
struct MatchReply {
  OnlineResult result;           // ok, message and the lines without the chart payload
  OnlineMatchSnapshot snapshot;  // parsed when ok; chartPayload possibly dropped (above)
  std::string payloadDigest;     // PayloadDigest of the payload as received; empty when none
  uint64_t payloadBytes = 0;     // the payload's size as received, whatever became of it
};

// What a match answer's completion needs of the chart payload.
enum class PayloadUse {
  Drop,        // nothing (play poll, ready, skip)
  DigestOnly,  // only its digest (the host's own chart lock)
  WhenNew,     // the payload when its digest differs from the one the match has seen; else only
               // the digest
};

// Reads a finished request's result into a MatchReply (on the task's thread).
MatchReply ReadMatchReply(OnlineResult result, PayloadUse use, std::string_view seenDigest);

// LaunchOnlineTask for a match request: the work runs `request` and reads its answer with
// ReadMatchReply; the completion gets the MatchReply (a task that could not run gets its failure).
using MatchRequest = std::function<OnlineResult()>;
using MatchCompletion = std::function<void(MatchReply)>;
bool LaunchMatchTask(std::vector<OnlineTask>& tasks, std::string key, bool unique, MatchRequest request,
                     PayloadUse use, std::string seenDigest, MatchCompletion done);

// ---------------------------------------------------------------------------------------------
// The lobby chart
//
// Both directions keep the main thread free of the package's files:
//   host:  LockLobbyChart (main: the song's chart files listed) -> task: charts read, music and
//          pictures read into the package text, uploaded -> ApplyChartLock (main)
//   guest: poll answer with a new payload (main: digest compared) -> task "lobby-chart-store":
//          decoded, read, bounded, files written, cache trim planned -> ApplyLobbyStore (main:
//          records into the library, saved) -> task: the files the cache bound evicted deleted
// Every received package stays, with its records, until the received-chart cache's bound pushes
// it out (the least recently received first, never one the player has scores or replays of).
// The host and the guest bound the payload alike (LobbyPayloadFits, src/net/OnlineService.h): the
// host refuses to lock a package whose payload the guest would refuse.

// How a lobby answer's chart was found: the record when there is one; `failed` when a payload was
// there but could not be taken in (the status says why), as opposed to still waiting for one.
struct LobbyChart {
  std::optional<SongRecord> record;
  bool failed = false;
};

// The lobby chart as a library record: the library's own record of the answer's chart id, else the
// record the match's transfer stored. Otherwise the status says why there is none: "Receiving the
// online map transfer..." while its store runs, the failure that stopped it, or "Waiting for the
// selected online map transfer.". Reads nothing but the library and the match record.
LobbyChart ResolveLobbyChart(const OnlineMatchSnapshot& snapshot, const OnlineMatchState& match,
                             const SongDatabase& database, std::string& statusText);

// What storing a received payload needs, copied on the main thread when its task is launched.
struct LobbyStoreInput {
  std::filesystem::path dataRoot;  // SongDatabase::root
  ChartIdSet keptIds;              // charts with scores or replays: never evicted
  uint64_t cacheMaxBytes = kReceivedChartCacheMaxBytes;
  uint64_t maxPayloadBytes = kMaxLobbyPayloadBytes;  // the longest payload taken in; tests lower it
};

// What the store hands back to the main thread.
struct LobbyStoreOutcome {
  std::string failure;                          // the status when the payload was not taken in
  StoredPackage stored;                         // the files written (stored.stored when taken in)
  std::vector<std::filesystem::path> evicted;   // cache entries the bound pushes out (oldest first)
};

// On the store task's thread: the payload decoded (payload rule above), read as a package, bounded
// and written below network_maps (StoreReceivedPackage), and the cache trim planned. Frees the
// payload and the package text as soon as each has been read. Failures: "Online map transfer
// refused: ..." (longer than input.maxPayloadBytes), "Online map transfer was not readable." (no
// package text), the package reader's error (or "Online map transfer failed."), the store's refusal
// or failure.
LobbyStoreOutcome StoreLobbyPayload(std::string payload, const LobbyStoreInput& input);

// On the main thread: the library update of a finished store. The evicted entries' records leave
// the library, the stored charts' records enter it (saved once), the song view is marked dirty.
// Returns the record of `chartId` or the package's first chart; `imported` receives the counts and
// the status message; `removable` the entries whose files may now be deleted
// (RemoveReceivedEntries, off the main thread), empty when the library could not be saved.
std::optional<SongRecord> ApplyLobbyStore(const LobbyStoreOutcome& outcome, std::string_view chartId,
                                          SongDatabase& database, SongViewCache& songView, ImportResult& imported,
                                          std::vector<std::filesystem::path>& removable);

// What building a lock's package needs, copied on the main thread.
struct LobbyChartUpload {
  SongRecord record;
  std::vector<std::filesystem::path> files;  // SongDatabase::TransferChartFiles of the record
  uint64_t maxPayloadBytes = kMaxLobbyPayloadBytes;  // what a guest takes in; tests lower it
};
LobbyChartUpload PrepareLobbyChartUpload(const SongDatabase& database, const SongRecord& record,
                                         uint64_t maxPayloadBytes = kMaxLobbyPayloadBytes);

// On the lock task's thread, before anything is sent: the package text of the song's transfer
// charts (the record's own chart alone when there are none; at most kMaxReceivedPackageCharts, the
// record's chart always among them). Nothing when the record's chart does not load (`error`: the
// reader's message, else "Could not load selected chart.") or when the guest would refuse the
// package's payload (LobbyPayloadFits; `error`: LobbyChartTooLargeText).
std::optional<std::string> BuildLobbyChartPackage(const LobbyChartUpload& upload, std::string* error);

// The host's refusal of a package whose payload of `payloadBytes` is longer than `maxPayloadBytes`:
// "Online chart upload refused: 170.8 MiB, more than the 160 MiB a transfer may hold. A package
// travels as hexadecimal, twice its size: use a smaller audio file or lighter pack."
std::string LobbyChartTooLargeText(uint64_t payloadBytes, uint64_t maxPayloadBytes = kMaxLobbyPayloadBytes);

// Both steps on the calling thread (tests, benchmarks).
std::optional<std::string> LobbyChartPackage(const SongDatabase& database, const SongRecord& record,
                                             std::string* error, uint64_t maxPayloadBytes = kMaxLobbyPayloadBytes);

// ---------------------------------------------------------------------------------------------
// Works (one backend request each; copies only)

// Matchmaking: the deployment check, then the held match's state (a rejoin) or the queue.
OnlineResult RequestMatchmaking(const std::string& host, uint16_t port, const std::string& token,
                                const std::string& matchId, int64_t lastEventId);
// The lobby poll, the Song Select poll and the play poll.
OnlineResult RequestMatchState(const std::string& host, uint16_t port, const std::string& token,
                               const std::string& matchId, int64_t since);
OnlineResult RequestLobbyReady(const std::string& host, uint16_t port, const std::string& token,
                               const std::string& matchId, bool ready);
OnlineResult RequestLobbyStart(const std::string& host, uint16_t port, const std::string& token,
                               const std::string& matchId);
OnlineResult RequestChartLock(const std::string& host, uint16_t port, const std::string& token,
                              const std::string& chartId, const std::string& chartTitle,
                              const std::string& chartPayload);
OnlineResult RequestLeaveMatch(const std::string& host, uint16_t port, const std::string& token,
                               const std::string& matchId);

}  // namespace clankrow
