/*
 * Keeps the shell's online match record in step with the backend and moves lobby charts between
 * host and guest. A match request runs on a task's thread through LaunchMatchTask. There
 * ReadMatchReply takes out and fingerprints the chart payload, and the main thread's completion
 * then copies the snapshot in with ApplyMatchSnapshot. A guest's chart is decoded and written by
 * StoreLobbyPayload off the main thread, then entered into the library by ApplyLobbyStore on it. A
 * host's package is listed by PrepareLobbyChartUpload on the main thread and built by
 * BuildLobbyChartPackage on the task's. The Request functions each build a fresh OnlineService and
 * issue one backend call.
 */
#include "online/OnlineMatch.h"

#include <algorithm>
#include <memory>
#include <utility>

#include <fmt/format.h>

#include "charts/ChartSnapshot.h"
#include "net/OnlineService.h"
#include "online/Avatars.h"
#include "records/AppSettings.h"
#include "records/RecordTable.h"
#include "ui/MenuWidgets.h"
#include "ui/SongBrowser.h"

// Sections: Record, Payloads, Match answers, Lobby chart, Works.

namespace clankrow {

namespace {

// Prefix of the answer line that carries the chart payload; ReadMatchReply matches it at the start
// of a line and strips it, so the payload holds only the value.
constexpr std::string_view kPayloadKey = "chartPayload=";
// Ceiling for the input delay copied from a snapshot: an answer of 400 ms sets 250.
constexpr int32_t kInputDelayMaxMs = 250;

}  // namespace

// ---------------------------------------------------------------------------------------------
// Record

void ResetOnlineMatchState(OnlineMatchState& match) {
  // Read before the record is replaced, since the assignment below sets generation back to 0; a
  // completion that captured the old value then sees it has moved on.
  const int32_t generation = match.generation + 1;
  // The texture slots are cleared while the record still holds them, because the assignment below
  // overwrites both textures and paths with defaults.
  ClearTextureSlot(match.avatarOne, match.avatarPathOne);
  ClearTextureSlot(match.avatarTwo, match.avatarPathTwo);
  match = OnlineMatchState{};
  match.generation = generation;
}

bool IsOnlineLobbyHost(const OnlineMatchState& match, const OnlineAccount& account) {
  // Without a match id there is no lobby, so nobody hosts.
  if (match.matchId.empty()) return false;
  // A host name from the backend decides by exact string comparison, whatever the slot.
  if (!match.host.empty()) return match.host == account.username;
  return match.slot == 1;
}

// Slot 0 (no match) counts as player 1 too.
int32_t OwnPlayerNumber(const OnlineMatchState& match) { return match.slot == 2 ? 2 : 1; }

void ApplyMatchSnapshot(OnlineMatchState& match, AppSettings& settings, const OnlineMatchSnapshot& snapshot,
                        EventCursor cursor, const AvatarContext& avatars) {
  // An empty id or a slot outside 1 and 2 keeps the held value, so a sparse answer does not erase
  // it.
  if (!snapshot.matchId.empty()) match.matchId = snapshot.matchId;
  if (snapshot.slot == 1 || snapshot.slot == 2) match.slot = snapshot.slot;
  match.inLobby = snapshot.matchStatus == kMatchLobby || snapshot.matchStatus == kMatchStarted;
  match.started = snapshot.matchStatus == kMatchStarted;
  match.host = snapshot.host;
  match.playerOne = snapshot.playerOne;
  match.playerTwo = snapshot.playerTwo;
  // Each slot's avatar follows its player name and the URL the answer gives.
  SyncMatchAvatar(avatars, 1, match.playerOne, snapshot.playerOneAvatar);
  SyncMatchAvatar(avatars, 2, match.playerTwo, snapshot.playerTwoAvatar);
  match.chartTitle = snapshot.chartTitle;
  // Uses the slot as updated above, so an answer that assigns slot 2 swaps the ready flags in the
  // same call.
  const bool ownIsTwo = match.slot == 2;
  match.ownReady = ownIsTwo ? snapshot.playerTwoReady : snapshot.playerOneReady;
  match.otherReady = ownIsTwo ? snapshot.playerOneReady : snapshot.playerTwoReady;
  // The maximum keeps a late, older answer from moving the cursor back: with lastEventId 12 and an
  // answer of 9 it stays 12.
  if (cursor == EventCursor::Advance) match.lastEventId = std::max(match.lastEventId, snapshot.lastEvent);
  // Zero or negative leaves the setting alone.
  if (snapshot.inputDelayMs > 0) settings.onlineInputDelayMs = std::min(snapshot.inputDelayMs, kInputDelayMaxMs);
}

// Example: artist "A", title "T", difficulty "Hard", meter 9 give "A - T [Hard] 9"; with meter 0
// it ends at "[Hard]".
std::string OnlineChartTitle(const SongRecord& record) {
  std::string title;
  if (!record.artist.empty()) title = record.artist + " - ";
  title += record.title;
  if (!record.difficulty.empty()) title += " [" + record.difficulty + "]";
  if (record.meter > 0) title += fmt::format(" {}", record.meter);
  return title;
}

// ---------------------------------------------------------------------------------------------
// Payloads

std::string PayloadDigest(std::string_view payload) {
  // An empty payload has an empty digest, the same as an answer without a payload line.
  if (payload.empty()) return {};
  // The size in bytes, a colon, then the hash in hexadecimal, so two payloads of different length
  // never share a digest.
  return fmt::format("{}:{}", payload.size(), HexNoLeadingZeros(Fnv1a64(payload)));
}

std::optional<std::string> LobbyPackageText(std::string_view payload, uint64_t maxPayloadBytes) {
  // Longer than a guest takes in: not worth decoding.
  if (!LobbyPayloadFits(payload.size(), maxPayloadBytes)) return std::nullopt;
  // At least 9 bytes are needed for the 9-character prefix; plain package text passes through
  // unchanged, anything else is read as hexadecimal.
  if (payload.size() > 8 && payload.substr(0, 9) == "CLANKROW_") return std::string(payload);
  return DecodeHex(payload);
}

// ---------------------------------------------------------------------------------------------
// Match answers

MatchReply ReadMatchReply(OnlineResult result, PayloadUse use, std::string_view seenDigest) {
  MatchReply reply;
  // The first payload line is the payload (as OnlineValue reads it); it leaves the lines so that
  // neither the parse below nor the main thread copies or frees it.
  std::string payload;
  // Only the first line that starts with the key is taken; find_if stops there.
  const auto line = std::find_if(result.lines.begin(), result.lines.end(), [](const std::string& text) {
    return text.compare(0, kPayloadKey.size(), kPayloadKey) == 0;
  });
  if (line != result.lines.end()) {
    payload = std::move(*line);
    result.lines.erase(line);
    payload.erase(0, kPayloadKey.size());
  }
  // A failed request keeps a default snapshot, yet its payload size and digest are still filled in
  // below.
  if (result.ok) reply.snapshot = ParseOnlineMatchSnapshot(result);
  // Recorded before the payload may be dropped, so the completion still knows how large it was.
  reply.payloadBytes = payload.size();
  // With Drop the digest stays empty.
  if (use != PayloadUse::Drop) reply.payloadDigest = PayloadDigest(payload);
  // A start does not need the payload again: the chart was taken in when the payload was new.
  const bool wanted = use == PayloadUse::WhenNew && reply.payloadDigest != seenDigest;
  // The parse saw a later payload line, if any: the first one is the payload.
  reply.snapshot.chartPayload.clear();
  // Only WhenNew keeps the text, and only on success. If the seen digest equals the new one, for
  // example "5:" plus the same hash, the snapshot's payload stays empty.
  if (result.ok && wanted) reply.snapshot.chartPayload = std::move(payload);
  reply.result = std::move(result);
  return reply;
}

bool LaunchMatchTask(std::vector<OnlineTask>& tasks, std::string key, bool unique, MatchRequest request,
                     PayloadUse use, std::string seenDigest, MatchCompletion done) {
  // The work fills the box before its thread returns; the future's hand-over makes that visible to
  // the completion on the main thread.
  auto box = std::make_shared<std::optional<MatchReply>>();
  // The shared box is the only channel that carries the full MatchReply from the work to the
  // completion.
  return LaunchOnlineTask(
      tasks, std::move(key),
      [request = std::move(request), use, seen = std::move(seenDigest), box] {
        OnlineResult result = request();
        // Only ok and message go back through the task's own result; the lines travel inside the
        // box's MatchReply.
        OnlineResult summary;
        summary.ok = result.ok;
        summary.message = result.message;
        *box = ReadMatchReply(std::move(result), use, seen);
        return summary;
      },
      [box, done = std::move(done)](OnlineResult result) {
        // The box is empty only when the work did not run to the end.
        if (box->has_value()) {
          done(std::move(**box));
          return;
        }
        MatchReply failed;  // the work never ran or ended early: its failure
        failed.result = std::move(result);
        done(std::move(failed));
      },
      unique);
}

// ---------------------------------------------------------------------------------------------
// Lobby chart

LobbyChart ResolveLobbyChart(const OnlineMatchSnapshot& snapshot, const OnlineMatchState& match,
                             const SongDatabase& database, std::string& statusText) {
  // The library's own copy of the chart wins even while a transfer is running or has failed.
  if (!snapshot.chartId.empty()) {
    if (std::optional<SongRecord> own = database.FindSongById(snapshot.chartId)) return {std::move(own), false};
  }
  // Checked in this order: running, failed, stored record, then waiting. An empty return means no
  // record and not failed.
  if (match.transferRunning) {
    statusText = "Receiving the online map transfer...";
    return {};
  }
  if (match.transferFailed) {
    statusText = match.transferFailure;
    // failed tells the caller that a payload came and could not be taken in, not that one is still
    // awaited.
    return {std::nullopt, true};
  }
  if (!match.transferRecordId.empty()) {
    if (std::optional<SongRecord> stored = database.FindSongById(match.transferRecordId)) {
      return {std::move(stored), false};
    }
  }
  statusText = "Waiting for the selected online map transfer.";
  return {};
}

LobbyStoreOutcome StoreLobbyPayload(std::string payload, const LobbyStoreInput& input) {
  LobbyStoreOutcome outcome;
  // Refused before any decoding, with the size in the message.
  if (!LobbyPayloadFits(payload.size(), input.maxPayloadBytes)) {
    outcome.failure = TransferTooLargeText("Online map transfer", payload.size(), input.maxPayloadBytes);
    return outcome;
  }
  std::optional<std::string> text = LobbyPackageText(payload, input.maxPayloadBytes);
  // Releases the payload buffer before the package is parsed, so the two large buffers are not
  // held at once.
  payload = std::string();  // the largest buffer goes first
  if (!text) {
    outcome.failure = "Online map transfer was not readable.";
    return outcome;
  }
  std::string error;
  std::optional<ChartPackage> package = DeserializeChartPackage(*text, &error);
  text.reset();
  if (!package) {
    // A reader that gives no error text gets the generic failure.
    outcome.failure = error.empty() ? "Online map transfer failed." : error;
    return outcome;
  }
  outcome.stored = StoreReceivedPackage(input.dataRoot, *package);
  package.reset();
  // The store's own message becomes the status.
  if (!outcome.stored.stored) {
    outcome.failure = outcome.stored.result.message;
    return outcome;
  }
  // The trim plan gets the folder just written as its own argument, next to the kept ids and the
  // byte bound.
  outcome.evicted = PlanReceivedCacheTrim(input.dataRoot, input.cacheMaxBytes, input.keptIds, {outcome.stored.folder});
  return outcome;
}

std::optional<SongRecord> ApplyLobbyStore(const LobbyStoreOutcome& outcome, std::string_view chartId,
                                          SongDatabase& database, SongViewCache& songView, ImportResult& imported,
                                          std::vector<std::filesystem::path>& removable) {
  // Cleared first, so a store that is not saved hands back no files to delete.
  removable.clear();
  // Their records leave before the library is saved; their files only after that.
  database.ForgetReceivedEntries(outcome.evicted);
  // Evictions alone also count as a change that dirties the song view.
  const bool changed = outcome.stored.stored || !outcome.evicted.empty();
  bool saved = false;
  // Called even when nothing was stored, so evictions still reach the saved library.
  std::optional<SongRecord> record = database.ApplyStoredPackage(outcome.stored, chartId, &imported, &saved);
  if (!outcome.stored.stored) imported.message = outcome.failure;
  if (saved) {
    // Files become removable only once the library has been saved without their records.
    removable = outcome.evicted;
    imported.evicted = static_cast<int32_t>(outcome.evicted.size());
    imported.message += ReceivedCacheTrimNote(imported.evicted, database.receivedCacheMaxBytes);
  }
  if (changed) {
    songView.libraryDirty = true;
    songView.viewDirty = true;
  }
  return record;
}

LobbyChartUpload PrepareLobbyChartUpload(const SongDatabase& database, const SongRecord& record,
                                         uint64_t maxPayloadBytes) {
  // The file list is read on the main thread, since the build runs on a task's thread.
  return {record, database.TransferChartFiles(record), maxPayloadBytes};
}

std::string LobbyChartTooLargeText(uint64_t payloadBytes, uint64_t maxPayloadBytes) {
  return TransferTooLargeText("Online chart upload", payloadBytes, maxPayloadBytes) +
         " A package travels as hexadecimal, twice its size: use a smaller audio file or lighter pack.";
}

std::optional<std::string> BuildLobbyChartPackage(const LobbyChartUpload& upload, std::string* error) {
  // The record's own chart, as SongDatabase::LoadChart finds it: its chart index, else the first.
  std::string loadError;
  // The record's source is loaded on its own first, so its chart can be picked out even if the
  // transfer list lacks it.
  std::vector<ImportedChart> own = SongDatabase::LoadTransferChartFiles({upload.record.source}, &loadError);
  if (own.empty()) {
    if (error) *error = loadError.empty() ? "Could not load selected chart." : loadError;
    return std::nullopt;
  }
  auto chosen = std::find_if(own.begin(), own.end(),
                             [&](const ImportedChart& chart) { return chart.chartIndex == upload.record.chartIndex; });
  // Copied before `own` is cleared. If no chart has the record's index, the first one stands in.
  const ImportedChart ownChart = chosen != own.end() ? *chosen : own.front();
  own.clear();

  std::vector<ImportedChart> charts = SongDatabase::LoadTransferChartFiles(upload.files, nullptr);
  // With no transfer charts, the package holds only the record's chart.
  if (charts.empty()) charts.push_back(ownChart);
  if (charts.size() > static_cast<size_t>(kMaxReceivedPackageCharts)) {
    // More difficulties than a receiver takes: the first ones go, the picked one always among them.
    const auto last = charts.begin() + (kMaxReceivedPackageCharts - 1);
    const auto picked = std::find(charts.begin(), charts.end(), ownChart);
    if (picked != charts.end() && picked > last) std::rotate(last, picked, picked + 1);
    charts.resize(static_cast<size_t>(kMaxReceivedPackageCharts));
  }
  std::string text = SerializeChartPackage(charts);
  // The guest's bound, as the guest would count it: the payload a backend echoes. (Its other bounds
  // hold already: at most kMaxReceivedPackageCharts charts, three files each, files within the text.)
  if (const uint64_t payload = LobbyPayloadBytes(text.size()); !LobbyPayloadFits(payload, upload.maxPayloadBytes)) {
    if (error) *error = LobbyChartTooLargeText(payload, upload.maxPayloadBytes);
    return std::nullopt;
  }
  return text;
}

std::optional<std::string> LobbyChartPackage(const SongDatabase& database, const SongRecord& record,
                                             std::string* error, uint64_t maxPayloadBytes) {
  return BuildLobbyChartPackage(PrepareLobbyChartUpload(database, record, maxPayloadBytes), error);
}

// ---------------------------------------------------------------------------------------------
// Works

OnlineResult RequestMatchmaking(const std::string& host, uint16_t port, const std::string& token,
                                const std::string& matchId, int64_t lastEventId) {
  const OnlineService service;
  OnlineResult deployment = service.FetchDeployment(host, port);
  // A failed deployment check is returned as is, and no match call is made.
  if (!deployment.ok) return deployment;
  if (!matchId.empty()) return service.FetchMatchState(host, port, token, matchId, lastEventId);
  // With no match held, a plain queue request goes out with an empty chart id, title and payload.
  return service.QueueMatch(host, port, token, "", "", "");
}

OnlineResult RequestMatchState(const std::string& host, uint16_t port, const std::string& token,
                               const std::string& matchId, int64_t since) {
  return OnlineService().FetchMatchState(host, port, token, matchId, since);
}

OnlineResult RequestLobbyReady(const std::string& host, uint16_t port, const std::string& token,
                               const std::string& matchId, bool ready) {
  return OnlineService().SetMatchReady(host, port, token, matchId, ready);
}

OnlineResult RequestLobbyStart(const std::string& host, uint16_t port, const std::string& token,
                               const std::string& matchId) {
  return OnlineService().StartMatch(host, port, token, matchId);
}

OnlineResult RequestChartLock(const std::string& host, uint16_t port, const std::string& token,
                              const std::string& chartId, const std::string& chartTitle,
                              const std::string& chartPayload) {
  // A chart lock goes through the same queue call as matchmaking, now with the chart fields filled
  // in.
  return OnlineService().QueueMatch(host, port, token, chartId, chartTitle, chartPayload);
}

OnlineResult RequestLeaveMatch(const std::string& host, uint16_t port, const std::string& token,
                               const std::string& matchId) {
  return OnlineService().LeaveMatch(host, port, token, matchId);
}

}  // namespace clankrow
