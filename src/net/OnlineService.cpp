/*
 * Builds every request the game sends to the online backend. Each OnlineService method turns its
 * arguments into a GET path with query values or a POST form, then hands it to Request through Get
 * or Post, which attach the reply cap of that operation; the OnlineResult comes back unchanged.
 * The methods are const and keep no state between calls, so any order of calls works and each call
 * stands alone. Files for upload (avatar, replay) are read whole and sent as hexadecimal form
 * fields, while downloads go to DownloadToFile with a byte limit chosen by their kind.
 */
#include "net/OnlineService.h"

#include <algorithm>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "charts/ChartSnapshot.h"
#include "charts/FileBytes.h"
#include "net/OnlineTransport.h"
#include "records/SongDatabase.h"

// Sections:
//   Helpers
//   Account and lists
//   Matches
//   Files and scores

namespace clankrow {

namespace fs = std::filesystem;

namespace {

// ---------------------------------------------------------------------------------------------
// Helpers

OnlineResult Get(OnlineOperation operation, const std::string& host, uint16_t port, const std::string& path) {
  // The operation chooses only the reply cap; a GET never carries form fields, so every argument
  // has to be in the path.
  return Request(host, port, "GET", path, {}, OnlineReplyCapOf(operation));
}

// The same as Get but with a form body; the operation again chooses only the reply cap, not the
// path.
OnlineResult Post(OnlineOperation operation, const std::string& host, uint16_t port, const std::string& path,
                  const OnlineFormFields& fields) {
  return Request(host, port, "POST", path, fields, OnlineReplyCapOf(operation));
}

// Song times are sent with four decimals, the precision RelaySongTime rounds to, so both sides
// judge a time the same way: 12.5 becomes "12.5000".
std::string SongTimeText(double songTime) { return fmt::format("{:.4f}", songTime); }

// token=T&matchId=M, the start of every match query.
std::string MatchQuery(const std::string& token, const std::string& matchId) {
  // Each value goes through QueryValue on its own before the two are joined with '&'; the match
  // queries add "&since=" after it.
  return QueryValue("token", token) + "&" + QueryValue("matchId", matchId);
}

// The file's bytes when it is a regular file (links followed) of 1 to `maxBytes` bytes that reads
// whole; nothing otherwise.
std::optional<std::string> ReadBinaryFile(const fs::path& path, uint64_t maxBytes) {
  // Filesystem errors are reported through `ec` rather than thrown, so a missing or unreadable
  // file becomes nothing instead of an exception.
  std::error_code ec;
  // fs::status follows symbolic links, so a link to a regular file passes; a directory, a missing
  // path or a status error all give nothing.
  if (!fs::is_regular_file(fs::status(path, ec)) || ec) return std::nullopt;
  // The size is measured before the read so that a file over `maxBytes` is never loaded into
  // memory at all.
  const uintmax_t size = fs::file_size(path, ec);
  // An empty file is refused along with one that is too large, so the range is 1 to `maxBytes`
  // bytes inclusive.
  if (ec || size == 0 || size > maxBytes) return std::nullopt;
  std::optional<std::string> bytes = ReadFileBytes(path);
  // A file that changed size since it was measured is not the file that was checked.
  if (!bytes || bytes->size() != size) return std::nullopt;
  // On success the bytes hold exactly the `size` that was checked against the cap.
  return bytes;
}

}  // namespace

// Each kind of download has its own byte limit: an avatar shares the upload cap, a client update
// may be 1 GiB (1 << 30) and a pack archive 8 GiB (8 << 30).
uint64_t OnlineDownloadMaxBytes(OnlineDownloadKind kind) {
  switch (kind) {
    case OnlineDownloadKind::Avatar: return kAvatarUploadMaxBytes;
    case OnlineDownloadKind::ClientUpdate: return uint64_t{1} << 30;
    case OnlineDownloadKind::PackArchive: return uint64_t{8} << 30;
  }
  // A value outside the listed kinds leaves the switch and gets 16 MiB (16 << 20 = 16,777,216
  // bytes).
  return uint64_t{16} << 20;
}

// ---------------------------------------------------------------------------------------------
// Account and lists

OnlineResult OnlineService::Ping(const std::string& host, uint16_t port) const {
  // A GET with no token or query, so it works before login.
  return Get(OnlineOperation::Ping, host, port, "/health");
}

// Login sends the credentials together with the client's version, hash and hwid in one form; the
// token comes back in the result's `token`.
OnlineResult OnlineService::Login(const std::string& host, uint16_t port, const std::string& username,
                                  const std::string& password, const std::string& clientVersion,
                                  const std::string& clientHash, const std::string& hwid) const {
  return Post(OnlineOperation::Login, host, port, "/login",
              {{"username", username},
               {"password", password},
               {"clientVersion", clientVersion},
               {"clientHash", clientHash},
               {"hwid", hwid}});
}

// Sends the token with the same client identity fields as Login.
OnlineResult OnlineService::Presence(const std::string& host, uint16_t port, const std::string& token,
                                     const std::string& clientVersion, const std::string& clientHash,
                                     const std::string& hwid) const {
  return Post(OnlineOperation::Presence, host, port, "/presence",
              {{"token", token}, {"clientVersion", clientVersion}, {"clientHash", clientHash}, {"hwid", hwid}});
}

OnlineResult OnlineService::FetchDeployment(const std::string& host, uint16_t port) const {
  return Get(OnlineOperation::FetchDeployment, host, port, "/deployment");
}

OnlineResult OnlineService::FetchLatestVersion(const std::string& host, uint16_t port) const {
  return Get(OnlineOperation::FetchLatestVersion, host, port, "/latest.txt");
}

OnlineResult OnlineService::AddFriend(const std::string& host, uint16_t port, const std::string& token,
                                      const std::string& friendName) const {
  return Post(OnlineOperation::AddFriend, host, port, "/friends/add", {{"token", token}, {"friend", friendName}});
}

OnlineResult OnlineService::FetchOnlinePlayers(const std::string& host, uint16_t port) const {
  return Get(OnlineOperation::FetchOnlinePlayers, host, port, "/online");
}

OnlineResult OnlineService::FetchFriends(const std::string& host, uint16_t port, const std::string& token) const {
  // The token travels in the query string here because a GET has no form.
  return Get(OnlineOperation::FetchFriends, host, port, "/friends?" + QueryValue("token", token));
}

OnlineResult OnlineService::FetchUsers(const std::string& host, uint16_t port) const {
  return Get(OnlineOperation::FetchUsers, host, port, "/users");
}

OnlineResult OnlineService::FetchCharts(const std::string& host, uint16_t port) const {
  return Get(OnlineOperation::FetchCharts, host, port, "/charts");
}

OnlineResult OnlineService::FetchLeaderboard(const std::string& host, uint16_t port, const std::string& chartId) const {
  return Get(OnlineOperation::FetchLeaderboard, host, port, "/leaderboard?" + QueryValue("chartId", chartId));
}

OnlineResult OnlineService::FetchRankings(const std::string& host, uint16_t port) const {
  return Get(OnlineOperation::FetchRankings, host, port, "/rankings");
}

OnlineResult OnlineService::FetchAchievements(const std::string& host, uint16_t port, const std::string& token) const {
  return Get(OnlineOperation::FetchAchievements, host, port, "/achievements?" + QueryValue("token", token));
}

OnlineResult OnlineService::FetchChat(const std::string& host, uint16_t port, const std::string& token,
                                      int64_t since) const {
  // A negative `since` is clamped to 0, so -5 is sent as since=0.
  return Get(OnlineOperation::FetchChat, host, port,
             fmt::format("/chat?{}&since={}", QueryValue("token", token), std::max<int64_t>(since, 0)));
}

OnlineResult OnlineService::SendChat(const std::string& host, uint16_t port, const std::string& token,
                                     const std::string& text) const {
  return Post(OnlineOperation::SendChat, host, port, "/chat/send", {{"token", token}, {"text", text}});
}

// ---------------------------------------------------------------------------------------------
// Matches

OnlineResult OnlineService::QueueMatch(const std::string& host, uint16_t port, const std::string& token,
                                       const std::string& chartId, const std::string& chartTitle,
                                       const std::string& chartPayload) const {
  return Post(OnlineOperation::QueueMatch, host, port, "/matches/queue",
              {{"token", token}, {"chartId", chartId}, {"chartTitle", chartTitle}, {"chartPayload", chartPayload}});
}

OnlineResult OnlineService::FetchMatchState(const std::string& host, uint16_t port, const std::string& token,
                                            const std::string& matchId, int64_t since) const {
  // Unlike chat, `since` is sent as given; OnlineMatchSnapshot::lastEvent is the value meant to be
  // passed back here.
  return Get(OnlineOperation::FetchMatchState, host, port,
             fmt::format("/matches/state?{}&since={}", MatchQuery(token, matchId), since));
}

OnlineResult OnlineService::SetMatchReady(const std::string& host, uint16_t port, const std::string& token,
                                          const std::string& matchId, bool ready) const {
  // The ready flag is sent as "1" or "0".
  return Post(OnlineOperation::SetMatchReady, host, port, "/matches/ready",
              {{"token", token}, {"matchId", matchId}, {"ready", ready ? "1" : "0"}});
}

OnlineResult OnlineService::StartMatch(const std::string& host, uint16_t port, const std::string& token,
                                       const std::string& matchId) const {
  return Post(OnlineOperation::StartMatch, host, port, "/matches/start", {{"token", token}, {"matchId", matchId}});
}

OnlineResult OnlineService::SendMatchBurst(const std::string& host, uint16_t port, const std::string& token,
                                           const std::string& matchId) const {
  return Post(OnlineOperation::SendMatchBurst, host, port, "/matches/burst", {{"token", token}, {"matchId", matchId}});
}

OnlineResult OnlineService::FinishMatch(const std::string& host, uint16_t port, const std::string& token,
                                        const std::string& matchId, bool won) const {
  // The outcome is sent as the word "win" or "loss", not as a number.
  return Post(OnlineOperation::FinishMatch, host, port, "/matches/finish",
              {{"token", token}, {"matchId", matchId}, {"result", won ? "win" : "loss"}});
}

OnlineResult OnlineService::SpectateMatch(const std::string& host, uint16_t port, const std::string& token,
                                          const std::string& matchId, int64_t since) const {
  // Builds the same query as FetchMatchState, with the spectate path.
  return Get(OnlineOperation::SpectateMatch, host, port,
             fmt::format("/matches/spectate?{}&since={}", MatchQuery(token, matchId), since));
}

OnlineResult OnlineService::FetchMatchReplay(const std::string& host, uint16_t port, const std::string& token,
                                             const std::string& matchId) const {
  // Sends no `since`, so the reply holds the whole match.
  return Get(OnlineOperation::FetchMatchReplay, host, port, "/matches/replay?" + MatchQuery(token, matchId));
}

OnlineResult OnlineService::LeaveMatch(const std::string& host, uint16_t port, const std::string& token,
                                       const std::string& matchId) const {
  return Post(OnlineOperation::LeaveMatch, host, port, "/matches/leave", {{"token", token}, {"matchId", matchId}});
}

OnlineResult OnlineService::SendMatchSkip(const std::string& host, uint16_t port, const std::string& token,
                                          const std::string& matchId, const std::string& action,
                                          double songTime) const {
  // `action` is passed through as given, and the time is written with four decimals so that both
  // sides see the same skip time.
  return Post(OnlineOperation::SendMatchSkip, host, port, "/matches/skip",
              {{"token", token}, {"matchId", matchId}, {"action", action}, {"songTime", SongTimeText(songTime)}});
}

OnlineResult OnlineService::ReportDesync(const std::string& host, uint16_t port, const std::string& token,
                                         const std::string& matchId, const std::string& checksum, double songTime,
                                         int64_t lastEvent) const {
  // The checksum text carries the whole report (RelayReportChecksum); `lastEvent` is written as a
  // plain decimal integer.
  return Post(OnlineOperation::ReportDesync, host, port, "/matches/desync",
              {{"token", token},
               {"matchId", matchId},
               {"checksum", checksum},
               {"songTime", SongTimeText(songTime)},
               {"lastEvent", fmt::format("{}", lastEvent)}});
}

OnlineResult OnlineService::SendMatchInput(const std::string& host, uint16_t port, const std::string& token,
                                           const std::string& matchId, int32_t direction, int32_t kind,
                                           double songTime) const {
  // Direction and kind are sent as their integer values, which the caller has already converted
  // from the enums.
  return Post(OnlineOperation::SendMatchInput, host, port, "/matches/input",
              {{"token", token},
               {"matchId", matchId},
               {"direction", fmt::format("{}", direction)},
               {"kind", fmt::format("{}", kind)},
               {"songTime", SongTimeText(songTime)}});
}

// ---------------------------------------------------------------------------------------------
// Files and scores

OnlineResult OnlineService::UpdateAvatar(const std::string& host, uint16_t port, const std::string& token,
                                         const fs::path& imageFile) const {
  // The file is checked and read before any request, so a bad file fails without touching the
  // network.
  const std::optional<std::string> bytes = ReadBinaryFile(imageFile, kAvatarUploadMaxBytes);
  if (!bytes) {
    // A default OnlineResult has ok false, so this refusal is a failure that carries only its
    // message and no lines.
    OnlineResult refused;
    refused.message = "Avatar file was missing or larger than 2 MB.";
    return refused;
  }
  // Only the file name is sent, not its folder; hex encoding doubles the size, so a file at the
  // cap becomes twice that many characters.
  return Post(OnlineOperation::UpdateAvatar, host, port, "/account/avatar",
              {{"token", token}, {"fileName", imageFile.filename().string()}, {"avatarHex", EncodeHex(*bytes)}});
}

OnlineResult OnlineService::DownloadFile(const std::string& host, uint16_t port, const std::string& remotePath,
                                         const fs::path& destination, OnlineDownloadKind kind) const {
  // The kind decides only the byte limit; the path and the destination are passed through
  // unchanged.
  return DownloadToFile(host, port, remotePath, destination, OnlineDownloadMaxBytes(kind));
}

OnlineResult OnlineService::SubmitScore(const std::string& host, uint16_t port, const std::string& token,
                                        const std::string& chartId, const std::string& chartTitle,
                                        int32_t chartMeter, int32_t score, double accuracy, bool autoplay,
                                        bool failed, const std::string& mode, const std::string& clientVersion,
                                        const std::string& clientHash, const std::string& hwid,
                                        const fs::path& replayFile, const std::string& replayId,
                                        int32_t replayInputCount, const std::string& replayChecksum) const {
  // Accuracy is sent with four decimals, and the flags as "1" or "0".
  OnlineFormFields fields{
      {"token", token},
      {"chartId", chartId},
      {"chartTitle", chartTitle},
      {"chartMeter", fmt::format("{}", chartMeter)},
      {"score", fmt::format("{}", score)},
      {"accuracy", fmt::format("{:.4f}", accuracy)},
      {"autoplay", autoplay ? "1" : "0"},
      {"failed", failed ? "1" : "0"},
      {"mode", mode},
      {"clientVersion", clientVersion},
      {"clientHash", clientHash},
      {"hwid", hwid},
  };
  // An autoplay run never carries a replay; an unusable replay file only leaves the replay out.
  if (!autoplay && !replayFile.empty()) {
    // The replay is read with its own cap; the four replay fields are added together or not at
    // all, so the backend never gets a replay without its id and checksum.
    if (std::optional<std::string> replay = ReadBinaryFile(replayFile, kReplayUploadMaxBytes)) {
      fields.emplace_back("replayHex", EncodeHex(*replay));
      fields.emplace_back("replayId", replayId);
      // A negative input count is sent as 0.
      fields.emplace_back("replayInputCount", fmt::format("{}", std::max(replayInputCount, 0)));
      fields.emplace_back("replayChecksum", replayChecksum);
    }
  }
  // The fields are moved into the request, since the replay hex may be large.
  return Post(OnlineOperation::SubmitScore, host, port, "/scores", std::move(fields));
}

}  // namespace clankrow
