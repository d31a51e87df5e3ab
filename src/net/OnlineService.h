// The client of the online backend: one member per backend operation, each one blocking HTTPS
// request. The online front end and the shell call these from their background tasks, never from
// the frame loop; every failure comes back inside the OnlineResult.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <iterator>
#include <string>
#include <string_view>

#include "net/OnlineProtocol.h"
#include "records/SongDatabase.h"

namespace clankrow {

// The two hosts the game talks to, always on port 443 and always over verified TLS: the backend
// (accounts, lists, chat, scores, matches, avatar files) and the update host (the version file
// "/latest.txt" and client builds). Tests pass 127.0.0.1 and their own port instead.
inline constexpr std::string_view kOnlineBackendHost = "online.clankrow.net";
inline constexpr std::string_view kOnlineUpdateHost = "updates.clankrow.net";
inline constexpr uint16_t kOnlinePort = 443;
// This build's version, sent as clientVersion with logins, presence and uploads and compared with
// the version the update host announces.
inline constexpr std::string_view kClientVersion = "0.1.7";

// Certificates of the test backend: a PEM file trusted instead of the system's store. Only tests
// call this; the empty path (the default) means the system's trust store. Verification of the peer
// and of its host name is never switched off.
void SetOnlineCaFile(const std::string& path);

// The whole-transfer time limit of a backend request (the connect limit, `connectLimit`, lies within
// it): `shortLimit` for a form body of at most 1 MiB whose reply is capped at 16 MiB or less,
// `longLimit` for the rest (avatar images, replays and chart packages sent; match answers, which may
// carry a chart package). A request that has not ended by then fails with libcurl's "Timeout was
// reached"; the shutdown waits for an upload no longer than that (src/online/OnlineTasks.h).
struct OnlineRequestTimeLimits {
  std::chrono::milliseconds shortLimit{5000};
  std::chrono::milliseconds longLimit{45000};
  std::chrono::milliseconds connectLimit{2500};  // the connection and its TLS handshake
};
// The limits in force. Tests that need a request to run into its limit set shorter ones, and tests
// of what replies hold, whose outcome must not hang on the machine's speed, longer ones,
// process-wide; OnlineRequestTimeLimits{} restores the game's own.
OnlineRequestTimeLimits CurrentOnlineRequestTimeLimits();
void SetOnlineRequestTimeLimits(const OnlineRequestTimeLimits& limits);

// While set, every transfer in flight ends within about a second, new ones end at once and a reply
// being read stops, with "Online transfer cancelled.". A process-wide switch (tests use it).
void SetOnlineTransfersCancelled(bool cancelled);
// The calling thread's own switch: while *flag is set, the transfers made on this thread (and the
// reading of their replies) end the same way. The online task runner gives each task's thread one,
// so that the shell can end some tasks at shutdown and let others finish. nullptr: none. The flag
// must outlive the thread's transfers.
void SetThreadOnlineCancelFlag(const std::atomic<bool>* flag);
// True while the process-wide switch or the calling thread's own is set.
bool OnlineTransfersCancelled();

// What a download fetches; each kind has its own size limit, so that a server cannot fill the disk.
enum class OnlineDownloadKind : int32_t {
  Avatar = 0,        // another player's upload: at most 2 MiB, the upload limit
  ClientUpdate = 1,  // a client build from the update host: 1 GiB
  PackArchive = 2,   // a pack collection's ZIP archive: 8 GiB
};
uint64_t OnlineDownloadMaxBytes(OnlineDownloadKind kind);

// Uploads: an avatar image of 1 byte to 2 MiB; a replay file of 1 byte to 5 MiB.
inline constexpr uint64_t kAvatarUploadMaxBytes = 2097152;
inline constexpr uint64_t kReplayUploadMaxBytes = 5242880;

// ---------------------------------------------------------------------------------------------
// The lobby chart payload
//
// The lobby host uploads its song's chart package text; the other player receives it as the
// "chartPayload=" line of every match answer. A key=value line cannot hold the text's line breaks,
// so a backend echoes it as hexadecimal, twice the text's bytes:
//
//   host:  package text, 80 MiB at most  --QueueMatch-->  backend
//   guest: chartPayload=<hex, 160 MiB at most>            (refused beyond, before decoding)
//
// One bound decides both sides: the guest refuses a longer payload, the host refuses to lock a
// package whose payload would be longer, and a match answer's cap holds the longest payload beside
// the rest of the answer. (Within it, the package's other bounds hold on their own: the host sends
// at most kMaxReceivedPackageCharts charts with three files each, and its files are at most half
// the text.)

// The longest payload a guest takes in, counted as received, before decoding: as long as the text
// of the largest received package.
inline constexpr uint64_t kMaxLobbyPayloadBytes = kMaxReceivedPackageBytes;
// The payload of a package text of `packageTextBytes`, in its longer, hexadecimal form.
constexpr uint64_t LobbyPayloadBytes(uint64_t packageTextBytes) { return 2 * packageTextBytes; }
// Whether a guest takes in a payload of `payloadBytes`: what both the guest's store and the host's
// chart lock ask. `maxPayloadBytes` is kMaxLobbyPayloadBytes; tests lower it.
constexpr bool LobbyPayloadFits(uint64_t payloadBytes, uint64_t maxPayloadBytes = kMaxLobbyPayloadBytes) {
  return payloadBytes <= maxPayloadBytes;
}

// ---------------------------------------------------------------------------------------------
// Reply caps

// Every backend operation (the download has its own limits, OnlineDownloadMaxBytes).
enum class OnlineOperation : int32_t {
  Ping, Login, Presence, FetchDeployment, FetchLatestVersion, UpdateAvatar, AddFriend, FetchOnlinePlayers,
  FetchFriends, FetchUsers, FetchCharts, FetchLeaderboard, FetchRankings, FetchAchievements, FetchChat, SendChat,
  QueueMatch, FetchMatchState, SetMatchReady, StartMatch, SendMatchBurst, FinishMatch, SpectateMatch,
  FetchMatchReplay, LeaveMatch, SubmitScore, SendMatchSkip, ReportDesync, SendMatchInput,
};

// What each kind of answer can really need; a reply over its cap fails (OnlineReplyReader), so that
// no reply can fill the game's memory or keep a task's thread reading.
//   status:  ok, message, token, names, an avatar URL, progress numbers, a version file
inline constexpr OnlineReplyCap kOnlineStatusReplyCap{64 * 1024, 256};
//   list:    friends, rankings, a song's scores, achievements, the chat since the last message
inline constexpr OnlineReplyCap kOnlineListReplyCap{512 * 1024, 4096};
//   players: everyone online, for the world map (the hub keeps up to 10,000)
inline constexpr OnlineReplyCap kOnlinePlayersReplyCap{2 * 1024 * 1024, 12288};
//   match:   the state, the events and desyncs since the last poll, and the lobby's chart payload,
//            as long as a guest takes in (kMaxLobbyPayloadBytes); beside it 16 MiB for the rest:
//            the payload's key, the state's keys and the 66,560 event and desync lines at about
//            250 bytes each
inline constexpr uint64_t kOnlineMatchAnswerRestBytes = uint64_t{16} << 20;
inline constexpr OnlineReplyCap kOnlineMatchReplyCap{kMaxLobbyPayloadBytes + kOnlineMatchAnswerRestBytes,
                                                     kOnlineMatchEventsMax + kOnlineMatchDesyncsMax + 256,
                                                     kOnlineMatchEventsMax, kOnlineMatchDesyncsMax};

struct OnlineOperationCap {
  OnlineOperation operation;
  OnlineReplyCap cap;
};
// One row per operation, in the order of OnlineOperation.
inline constexpr OnlineOperationCap kOnlineReplyCaps[] = {
    {OnlineOperation::Ping, kOnlineStatusReplyCap},
    {OnlineOperation::Login, kOnlineStatusReplyCap},
    {OnlineOperation::Presence, kOnlineStatusReplyCap},
    {OnlineOperation::FetchDeployment, kOnlineStatusReplyCap},
    {OnlineOperation::FetchLatestVersion, kOnlineStatusReplyCap},
    {OnlineOperation::UpdateAvatar, kOnlineStatusReplyCap},
    {OnlineOperation::AddFriend, kOnlineStatusReplyCap},
    {OnlineOperation::FetchOnlinePlayers, kOnlinePlayersReplyCap},
    {OnlineOperation::FetchFriends, kOnlineListReplyCap},
    {OnlineOperation::FetchUsers, kOnlinePlayersReplyCap},
    {OnlineOperation::FetchCharts, kOnlineListReplyCap},
    {OnlineOperation::FetchLeaderboard, kOnlineListReplyCap},
    {OnlineOperation::FetchRankings, kOnlineListReplyCap},
    {OnlineOperation::FetchAchievements, kOnlineListReplyCap},
    {OnlineOperation::FetchChat, kOnlineListReplyCap},
    {OnlineOperation::SendChat, kOnlineStatusReplyCap},
    {OnlineOperation::QueueMatch, kOnlineMatchReplyCap},
    {OnlineOperation::FetchMatchState, kOnlineMatchReplyCap},
    {OnlineOperation::SetMatchReady, kOnlineMatchReplyCap},
    {OnlineOperation::StartMatch, kOnlineMatchReplyCap},
    {OnlineOperation::SendMatchBurst, kOnlineStatusReplyCap},
    {OnlineOperation::FinishMatch, kOnlineStatusReplyCap},
    {OnlineOperation::SpectateMatch, kOnlineMatchReplyCap},
    {OnlineOperation::FetchMatchReplay, kOnlineMatchReplyCap},
    {OnlineOperation::LeaveMatch, kOnlineStatusReplyCap},
    {OnlineOperation::SubmitScore, kOnlineStatusReplyCap},
    {OnlineOperation::SendMatchSkip, kOnlineMatchReplyCap},
    {OnlineOperation::ReportDesync, kOnlineStatusReplyCap},
    {OnlineOperation::SendMatchInput, kOnlineStatusReplyCap},
};

constexpr bool OnlineReplyCapsInOrder() {
  for (size_t i = 0; i < std::size(kOnlineReplyCaps); ++i) {
    if (static_cast<size_t>(kOnlineReplyCaps[i].operation) != i) return false;
  }
  return std::size(kOnlineReplyCaps) == static_cast<size_t>(OnlineOperation::SendMatchInput) + 1;
}
static_assert(OnlineReplyCapsInOrder());

constexpr OnlineReplyCap OnlineReplyCapOf(OnlineOperation operation) {
  return kOnlineReplyCaps[static_cast<size_t>(operation)].cap;
}

// ---------------------------------------------------------------------------------------------
// Operations

// Holds no data: copies are free, and every member can run on any thread at the same time.
// Each takes the host and the port first. Texts are sent as they are (percent-encoded); GET
// operations put the token into the query, POST operations into the form body. Song times go out
// with four decimals ("{:.4f}"); `since` and event ids are 64-bit. Each reply is held to its
// operation's cap (kOnlineReplyCaps); the match answers, which may carry the chart package, get the
// long time limit.
class OnlineService {
public:
  // GET /health
  OnlineResult Ping(const std::string& host, uint16_t port) const;
  // POST /login: username, password, clientVersion, clientHash, hwid. The only request that sends
  // the password, and only in the body.
  OnlineResult Login(const std::string& host, uint16_t port, const std::string& username,
                     const std::string& password, const std::string& clientVersion,
                     const std::string& clientHash, const std::string& hwid) const;
  // POST /presence: token, clientVersion, clientHash, hwid
  OnlineResult Presence(const std::string& host, uint16_t port, const std::string& token,
                        const std::string& clientVersion, const std::string& clientHash,
                        const std::string& hwid) const;
  // GET /deployment
  OnlineResult FetchDeployment(const std::string& host, uint16_t port) const;
  // GET /latest.txt (the update host): keys "version", "linuxArtifact", "download"
  OnlineResult FetchLatestVersion(const std::string& host, uint16_t port) const;
  // POST /account/avatar: token, fileName, avatarHex. A file that is missing, not a regular file,
  // empty or above 2 MiB is refused without a request: "Avatar file was missing or larger than 2 MB.".
  OnlineResult UpdateAvatar(const std::string& host, uint16_t port, const std::string& token,
                            const std::filesystem::path& imageFile) const;
  // POST /friends/add: token, friend
  OnlineResult AddFriend(const std::string& host, uint16_t port, const std::string& token,
                         const std::string& friendName) const;
  // GET /online: "user=" lines
  OnlineResult FetchOnlinePlayers(const std::string& host, uint16_t port) const;
  // GET /friends?token=T: "friend=" lines
  OnlineResult FetchFriends(const std::string& host, uint16_t port, const std::string& token) const;
  // GET /users
  OnlineResult FetchUsers(const std::string& host, uint16_t port) const;
  // GET /charts
  OnlineResult FetchCharts(const std::string& host, uint16_t port) const;
  // GET /leaderboard?chartId=I: "entry=" lines
  OnlineResult FetchLeaderboard(const std::string& host, uint16_t port, const std::string& chartId) const;
  // GET /rankings: "entry=" lines
  OnlineResult FetchRankings(const std::string& host, uint16_t port) const;
  // GET /achievements?token=T: progress and "achievement=" lines
  OnlineResult FetchAchievements(const std::string& host, uint16_t port, const std::string& token) const;
  // GET /chat?token=T&since=N, a negative `since` sent as 0: "chat=" lines after message N
  OnlineResult FetchChat(const std::string& host, uint16_t port, const std::string& token, int64_t since) const;
  // POST /chat/send: token, text
  OnlineResult SendChat(const std::string& host, uint16_t port, const std::string& token,
                        const std::string& text) const;
  // POST /matches/queue: token, chartId, chartTitle, chartPayload (three empty texts enter
  // matchmaking; the lobby host sends its chart). Replies with a match state.
  OnlineResult QueueMatch(const std::string& host, uint16_t port, const std::string& token,
                          const std::string& chartId, const std::string& chartTitle,
                          const std::string& chartPayload) const;
  // GET /matches/state?token=T&matchId=M&since=N, `since` as given: a match state with the events after N
  OnlineResult FetchMatchState(const std::string& host, uint16_t port, const std::string& token,
                               const std::string& matchId, int64_t since) const;
  // POST /matches/ready: token, matchId, ready ("1" or "0")
  OnlineResult SetMatchReady(const std::string& host, uint16_t port, const std::string& token,
                             const std::string& matchId, bool ready) const;
  // POST /matches/start: token, matchId
  OnlineResult StartMatch(const std::string& host, uint16_t port, const std::string& token,
                          const std::string& matchId) const;
  // POST /matches/burst: token, matchId
  OnlineResult SendMatchBurst(const std::string& host, uint16_t port, const std::string& token,
                              const std::string& matchId) const;
  // POST /matches/finish: token, matchId, result ("win" or "loss")
  OnlineResult FinishMatch(const std::string& host, uint16_t port, const std::string& token,
                           const std::string& matchId, bool won) const;
  // GET /matches/spectate?token=T&matchId=M&since=N
  OnlineResult SpectateMatch(const std::string& host, uint16_t port, const std::string& token,
                             const std::string& matchId, int64_t since) const;
  // GET /matches/replay?token=T&matchId=M
  OnlineResult FetchMatchReplay(const std::string& host, uint16_t port, const std::string& token,
                                const std::string& matchId) const;
  // POST /matches/leave: token, matchId
  OnlineResult LeaveMatch(const std::string& host, uint16_t port, const std::string& token,
                          const std::string& matchId) const;
  // GET of `remotePath` (already percent-encoded; a missing leading '/' is added) into
  // `destination` through destination + ".part"; the limit of `kind` caps its size. On success
  // OnlineValue(result, "path") is the destination. See DownloadToFile for the failures.
  OnlineResult DownloadFile(const std::string& host, uint16_t port, const std::string& remotePath,
                            const std::filesystem::path& destination, OnlineDownloadKind kind) const;
  // POST /scores: token, chartId, chartTitle, chartMeter, score, accuracy ("{:.4f}"), autoplay,
  // failed ("1"/"0"), mode, clientVersion, clientHash, hwid, then, unless autoplay and only when
  // the replay file holds 1 byte to 5 MiB, replayHex, replayId, replayInputCount (negative as 0),
  // replayChecksum. An unusable replay file only leaves the four replay fields out.
  OnlineResult SubmitScore(const std::string& host, uint16_t port, const std::string& token,
                           const std::string& chartId, const std::string& chartTitle, int32_t chartMeter,
                           int32_t score, double accuracy, bool autoplay, bool failed, const std::string& mode,
                           const std::string& clientVersion, const std::string& clientHash,
                           const std::string& hwid, const std::filesystem::path& replayFile,
                           const std::string& replayId, int32_t replayInputCount,
                           const std::string& replayChecksum) const;
  // POST /matches/skip: token, matchId, action ("request" or "accept"), songTime
  OnlineResult SendMatchSkip(const std::string& host, uint16_t port, const std::string& token,
                             const std::string& matchId, const std::string& action, double songTime) const;
  // POST /matches/desync: token, matchId, checksum, songTime, lastEvent
  OnlineResult ReportDesync(const std::string& host, uint16_t port, const std::string& token,
                            const std::string& matchId, const std::string& checksum, double songTime,
                            int64_t lastEvent) const;
  // POST /matches/input: token, matchId, direction (0..3), kind (0..2), songTime; numbers unclamped
  OnlineResult SendMatchInput(const std::string& host, uint16_t port, const std::string& token,
                              const std::string& matchId, int32_t direction, int32_t kind,
                              double songTime) const;
};

}  // namespace clankrow
