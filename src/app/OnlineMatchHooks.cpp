#include "app/OnlineMatchHooks.h"

#include <raylib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "app/FrameLoop.h"
#include "app/OnlinePlayHooks.h"
#include "app/RunStart.h"
#include "ui/MenuWidgets.h"

// Sections: Helpers, Matchmaking, Leaving and closing, Polls, Ready and start, Chart lock,
// The Online Lobby scene.

namespace clankrow {

namespace {

// ---------------------------------------------------------------------------------------------
// Helpers

constexpr float kLobbyPollSeconds = 0.5f;
// With both players ready the host's start may come at any moment: the other player's round begins
// at the poll that brings it, so the lobby asks more often then.
constexpr float kLobbyReadyPollSeconds = 0.1f;

bool Stale(const ShellState& state, int32_t generation) { return generation != state.onlineMatch.generation; }

std::string MatchmakingKey(int32_t generation) { return fmt::format("{}{}", kMatchmakingKeyPrefix, generation); }

// During play only the play poll moves the event cursor.
EventCursor AnswerCursor(const ShellState& state) {
  return OnlinePlay(state.run) ? EventCursor::Keep : EventCursor::Advance;
}

void TakeSnapshot(ShellState& state, const OnlineMatchSnapshot& snapshot, EventCursor cursor) {
  ApplyMatchSnapshot(state.onlineMatch, state.settings, snapshot, cursor, AvatarContextOf(state));
}

void Refuse(ShellState& state, std::string text) {
  state.statusText = std::move(text);
  PlayErrorSound(state.audio);
}

bool InLobby(const ShellState& state) { return state.account.loggedIn && !state.onlineMatch.matchId.empty(); }

void LaunchLeave(ShellState& state, const std::string& matchId) {
  const std::string key = fmt::format("leave-{}", state.onlineRequestCounter++);
  LaunchOnlineTask(
      state.onlineTasks, key,
      [host = state.endpoints.backendHost, port = state.endpoints.backendPort, token = state.account.token, matchId] {
        return RequestLeaveMatch(host, port, token, matchId);
      },
      [&state](OnlineResult result) { ApplyLeaveMatch(state, result); }, false);
}

// A poll of the match state ("lobby-poll", "songselect-poll") with the answer's completion.
void LaunchLobbyPoll(ShellState& state, const char* key, void (*apply)(ShellState&, int32_t, MatchReply)) {
  const OnlineMatchState& match = state.onlineMatch;
  const int32_t generation = match.generation;
  LaunchMatchTask(
      state.onlineTasks, key, true,
      [host = state.endpoints.backendHost, port = state.endpoints.backendPort, token = state.account.token,
       matchId = match.matchId, since = match.lastEventId] { return RequestMatchState(host, port, token, matchId, since); },
      // While a store runs no payload is taken in: a new one stays on the task's thread (and is
      // freed there) until a poll after the store.
      match.transferRunning ? PayloadUse::DigestOnly : PayloadUse::WhenNew, match.payloadSeen,
      [&state, generation, apply](MatchReply reply) { apply(state, generation, std::move(reply)); });
}

// The lobby chart's store and the deletion of what the cache bound evicted share one key: one runs
// at a time, so no deletion can meet a store of the same package folder.
constexpr const char* kLobbyChartStoreKey = "lobby-chart-store";

// Deletes cache entries the library has forgotten (and saved), off the main thread.
void LaunchCacheCleanup(ShellState& state, std::vector<std::filesystem::path> entries) {
  const std::filesystem::path root = state.songDatabase.root;
  const bool launched = LaunchOnlineTask(
      state.onlineTasks, kLobbyChartStoreKey,
      [root, entries] {
        RemoveReceivedEntries(root, entries);
        OnlineResult done;
        done.ok = true;
        return done;
      },
      {}, true);
  if (!launched) RemoveReceivedEntries(root, entries);
}

// The main thread's part of a finished store: the library update whatever became of the match (the
// files are on disk), then the match's transfer state unless the match has moved on.
void ApplyLobbyChartStore(ShellState& state, int32_t generation, const std::string& chartId,
                          const std::optional<LobbyStoreOutcome>& outcome, const OnlineResult& result) {
  std::optional<SongRecord> record;
  std::string message = result.message;
  if (outcome) {
    ImportResult imported;
    std::vector<std::filesystem::path> removable;
    record = ApplyLobbyStore(*outcome, chartId, state.songDatabase, state.songView, imported, removable);
    if (!removable.empty()) LaunchCacheCleanup(state, std::move(removable));
    message = imported.message;
  }
  if (Stale(state, generation)) return;
  OnlineMatchState& match = state.onlineMatch;
  match.transferRunning = false;
  if (!record) {
    match.transferFailed = true;
    match.transferFailure = message.empty() ? "Online map transfer failed." : message;
    state.statusText = match.transferFailure;
    return;
  }
  match.transferRecordId = record->id;
  state.statusText = message;
}

// Stores a new lobby payload on a task of its own; false (nothing started) while the previous store
// or its clean-up still runs.
bool LaunchLobbyChartStore(ShellState& state, std::string chartId, std::string payload) {
  LobbyStoreInput input;
  input.dataRoot = state.songDatabase.root;
  input.keptIds = state.songDatabase.ChartIdsWithRecords(state.replayStore);
  input.cacheMaxBytes = state.songDatabase.receivedCacheMaxBytes;
  input.maxPayloadBytes = state.lobbyPayloadMaxBytes;
  auto text = std::make_shared<std::string>(std::move(payload));
  auto box = std::make_shared<std::optional<LobbyStoreOutcome>>();
  const int32_t generation = state.onlineMatch.generation;
  return LaunchOnlineTask(
      state.onlineTasks, kLobbyChartStoreKey,
      [text, box, input = std::move(input)] {
        *box = StoreLobbyPayload(std::move(*text), input);
        OnlineResult done;
        done.ok = true;
        return done;
      },
      [&state, generation, chartId = std::move(chartId), box](OnlineResult result) {
        ApplyLobbyChartStore(state, generation, chartId, *box, result);
      },
      true);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Matchmaking

void RequestOnlineMatch(ShellState& state) {
  OnlineMatchState& match = state.onlineMatch;
  const int32_t generation = ++match.generation;
  const bool queued = match.matchId.empty();
  LaunchMatchTask(
      state.onlineTasks, MatchmakingKey(generation), false,
      [host = state.endpoints.backendHost, port = state.endpoints.backendPort, token = state.account.token,
       matchId = match.matchId, since = match.lastEventId] {
        return RequestMatchmaking(host, port, token, matchId, since);
      },
      PayloadUse::Drop, {},
      [&state, generation, queued](MatchReply reply) { ApplyMatchmaking(state, generation, std::move(reply), queued); });
  state.statusText = "Connecting to online match...";
  state.audio.PlayUi();
}

bool IsMatchmakingTaskKey(std::string_view key) { return key.starts_with(kMatchmakingKeyPrefix); }

void SettleOnlineAsksForShutdown(ShellState& state) {
  const auto asking = [&state] {
    return std::any_of(state.onlineTasks.begin(), state.onlineTasks.end(),
                       [](const OnlineTask& task) { return IsMatchmakingTaskKey(task.key); });
  };
  // Each ask's transfers end at their own time limits, so this wait has one too.
  while (asking()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    PollOnlineTasks(state.onlineTasks, IsMatchmakingTaskKey);
  }
}

void ApplyMatchmaking(ShellState& state, int32_t generation, MatchReply reply, bool queued) {
  if (Stale(state, generation)) {
    // The player gave the ask up while it was on its way (another choice of the menu, the game's
    // close), yet the backend made the match all the same: nobody would play it, and the next
    // player to queue would be put in it to wait for a host that has gone. A newer ask that is
    // still on its way may be answered with the same match, and the match held now is the
    // holder's own: neither is left here.
    const std::string& made = reply.snapshot.matchId;
    const std::string newerKey = MatchmakingKey(state.onlineMatch.generation);
    const bool newerAsk = std::any_of(state.onlineTasks.begin(), state.onlineTasks.end(),
                                      [&](const OnlineTask& task) { return task.key == newerKey; });
    if (reply.result.ok && queued && state.account.loggedIn && !made.empty() && made != state.onlineMatch.matchId &&
        !newerAsk) {
      LaunchLeave(state, made);
    }
    return;
  }
  if (!reply.result.ok) {
    state.statusText = reply.result.message;
    ResetOnlineMatchState(state);
    return;
  }
  const OnlineMatchSnapshot& snapshot = reply.snapshot;
  if (state.scene != AppScene::Multiplayer) {
    // The player went elsewhere while the request ran: a lobby nobody looks at would keep the other
    // player waiting, so the answered match is left at once.
    const std::string& matchId = snapshot.matchId.empty() ? state.onlineMatch.matchId : snapshot.matchId;
    if (state.account.loggedIn && !matchId.empty()) LaunchLeave(state, matchId);
    ResetOnlineMatchState(state);
    return;
  }
  TakeSnapshot(state, snapshot, AnswerCursor(state));
  state.statusText = fmt::format("{} Slot {} / {} / {}", reply.result.message, state.onlineMatch.slot,
                                 snapshot.matchStatus, snapshot.opponent);
  state.opponentMode = OpponentMode::LocalMultiplayer;
  state.lan.Stop();
  state.scene = AppScene::OnlineLobby;
}

// ---------------------------------------------------------------------------------------------
// Leaving and closing

void ResetOnlineMatchState(ShellState& state) { ResetOnlineMatchState(state.onlineMatch); }

void LeaveOnlineMatch(ShellState& state) {
  if (InLobby(state)) LaunchLeave(state, state.onlineMatch.matchId);
  ResetOnlineMatchState(state);
}

void ApplyLeaveMatch(ShellState& state, const OnlineResult& result) {
  if (!result.ok) state.statusText = "Online leave failed: " + result.message;
}

void CloseOnlineMatch(ShellState& state, const OnlineMatchSnapshot& snapshot, std::string_view fallback) {
  // The run played in it (if any) ends with it; a quit confirmation left open goes too.
  EndRun(state, RunExit::MatchClosed,
         !snapshot.closeReason.empty() ? std::string_view(snapshot.closeReason) : fallback);
}

// ---------------------------------------------------------------------------------------------
// Polls

void PollOnlineLobby(ShellState& state, float frameDelta) {
  OnlineMatchState& match = state.onlineMatch;
  match.lobbyPollTimer += frameDelta;
  const float period = match.ownReady && match.otherReady ? kLobbyReadyPollSeconds : kLobbyPollSeconds;
  if (!InLobby(state) || match.lobbyPollTimer < period) return;
  match.lobbyPollTimer = 0.0f;
  LaunchLobbyPoll(state, "lobby-poll", &ApplyLobbyPoll);
}

void PollSongSelectLobby(ShellState& state, float frameDelta) {
  OnlineMatchState& match = state.onlineMatch;
  if (!match.inLobby || OnlinePlay(state.run) || !InLobby(state)) return;
  match.lobbyPollTimer += frameDelta;
  if (match.lobbyPollTimer < kLobbyPollSeconds) return;
  match.lobbyPollTimer = 0.0f;
  LaunchLobbyPoll(state, "songselect-poll", &ApplySongSelectPoll);
}

void TakeLobbyPayload(ShellState& state, MatchReply& reply) {
  OnlineMatchState& match = state.onlineMatch;
  if (reply.payloadDigest.empty()) {
    match.transferFailed = false;
    return;
  }
  // A payload dropped on the task's thread was the one seen when the poll started; the match has
  // taken another one in since (its own chart lock), so this older answer is passed over.
  if (reply.payloadDigest == match.payloadSeen || reply.snapshot.chartPayload.empty()) return;
  // One store at a time: this payload is not marked seen, so a later poll brings it again.
  if (match.transferRunning) return;
  // A chart the library holds is played from there, whatever the payload holds.
  if (!reply.snapshot.chartId.empty() && state.songDatabase.FindSongById(reply.snapshot.chartId)) {
    match.payloadSeen = reply.payloadDigest;
    match.transferFailed = false;
    return;
  }
  if (!LaunchLobbyChartStore(state, reply.snapshot.chartId, std::move(reply.snapshot.chartPayload))) return;
  match.payloadSeen = reply.payloadDigest;
  match.transferRunning = true;
  match.transferFailed = false;
  match.transferFailure.clear();
  state.statusText = "Receiving the online map transfer...";
}

void ApplyLobbyPoll(ShellState& state, int32_t generation, MatchReply reply) {
  if (Stale(state, generation) || state.scene != AppScene::OnlineLobby) return;
  if (!reply.result.ok) {
    state.statusText = "Online lobby sync: " + reply.result.message;
    return;
  }
  const OnlineMatchSnapshot& snapshot = reply.snapshot;
  TakeSnapshot(state, snapshot, AnswerCursor(state));
  if (snapshot.matchStatus == kMatchClosed) {
    CloseOnlineMatch(state, snapshot, "Online lobby closed.");
  } else if (snapshot.matchStatus == kMatchStarted) {
    // A payload may first arrive with the start; the match begins at a poll after it is stored.
    TakeLobbyPayload(state, reply);
    if (!state.onlineMatch.transferRunning) BeginOnlineMatch(state, snapshot);
  } else {
    TakeLobbyPayload(state, reply);
    // A failed transfer's reason stays on the status line until the payload changes, and a running
    // one says so until it is done.
    const OnlineMatchState& match = state.onlineMatch;
    if (!match.transferFailed && !match.transferRunning) state.statusText = reply.result.message;
  }
}

void ApplySongSelectPoll(ShellState& state, int32_t generation, MatchReply reply) {
  if (Stale(state, generation) || OnlinePlay(state.run)) return;
  if (!reply.result.ok) {
    state.statusText = "Online lobby sync: " + reply.result.message;
    return;
  }
  const OnlineMatchSnapshot& snapshot = reply.snapshot;
  TakeSnapshot(state, snapshot, AnswerCursor(state));
  if (snapshot.matchStatus == kMatchClosed) {
    CloseOnlineMatch(state, snapshot, "Online lobby closed.");
  } else if (snapshot.matchStatus == kMatchStarted) {
    TakeLobbyPayload(state, reply);
    if (!state.onlineMatch.transferRunning) BeginOnlineMatch(state, snapshot);
  } else if (!reply.payloadDigest.empty()) {
    TakeLobbyPayload(state, reply);
  } else {
    state.onlineMatch.transferFailed = false;
    if (state.onlineMatch.inLobby && !state.songDatabase.FindSongById(snapshot.chartId)) {
      state.statusText = "Online lobby ready. Pick a shared chart or return to lobby.";
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Ready and start

void SetLobbyReady(ShellState& state, bool ready) {
  if (!InLobby(state)) {
    Refuse(state, "Join an online lobby first.");
    return;
  }
  const OnlineMatchState& match = state.onlineMatch;
  const int32_t generation = match.generation;
  const bool launched = LaunchMatchTask(
      state.onlineTasks, "lobby-ready", true,
      [host = state.endpoints.backendHost, port = state.endpoints.backendPort, token = state.account.token,
       matchId = match.matchId, ready] { return RequestLobbyReady(host, port, token, matchId, ready); },
      PayloadUse::Drop, {}, [&state, generation](MatchReply reply) { ApplyLobbyReady(state, generation, std::move(reply)); });
  if (launched) state.statusText = ready ? "Readying..." : "Clearing ready...";
}

void ApplyLobbyReady(ShellState& state, int32_t generation, MatchReply reply) {
  if (Stale(state, generation)) return;
  if (!reply.result.ok) {
    Refuse(state, reply.result.message);
    return;
  }
  TakeSnapshot(state, reply.snapshot, AnswerCursor(state));
  state.statusText = reply.result.message;
  state.audio.PlayUi();
}

void StartLobbyMatch(ShellState& state) {
  if (!InLobby(state)) {
    Refuse(state, "Join an online lobby first.");
    return;
  }
  if (!IsOnlineLobbyHost(state.onlineMatch, state.account)) {
    Refuse(state, "Only the lobby host can start the match.");
    return;
  }
  const OnlineMatchState& match = state.onlineMatch;
  const int32_t generation = match.generation;
  const bool launched = LaunchMatchTask(
      state.onlineTasks, "lobby-start", true,
      [host = state.endpoints.backendHost, port = state.endpoints.backendPort, token = state.account.token,
       matchId = match.matchId] { return RequestLobbyStart(host, port, token, matchId); },
      PayloadUse::Drop, {},  // the host's own chart
      [&state, generation](MatchReply reply) { ApplyLobbyStart(state, generation, std::move(reply)); });
  if (launched) state.statusText = "Starting online match...";
}

void ApplyLobbyStart(ShellState& state, int32_t generation, MatchReply reply) {
  if (Stale(state, generation)) return;
  if (!reply.result.ok) {
    Refuse(state, reply.result.message);
    return;
  }
  TakeSnapshot(state, reply.snapshot, AnswerCursor(state));
  if (reply.snapshot.matchStatus != kMatchStarted) {
    state.statusText = reply.result.message;
  } else if (!OnlinePlay(state.run)) {
    // A poll may have begun the match while this answer travelled; it begins only once.
    BeginOnlineMatch(state, reply.snapshot);
  }
}

// ---------------------------------------------------------------------------------------------
// Chart lock

void LockLobbyChart(ShellState& state, const SongRecord& record) {
  if (!InLobby(state)) {
    Refuse(state, "Join an online lobby before picking a shared chart.");
    return;
  }
  if (!IsOnlineLobbyHost(state.onlineMatch, state.account)) {
    Refuse(state, "Only the online lobby host can pick the shared chart.");
    return;
  }
  // Reading the charts and the music into the package is the task's work; a chart that does not
  // load or a package whose payload the other player would refuse comes back as the answer's
  // failure, and nothing is sent.
  const int32_t generation = state.onlineMatch.generation;
  const bool launched = LaunchMatchTask(
      state.onlineTasks, "chart-lock", true,
      [host = state.endpoints.backendHost, port = state.endpoints.backendPort, token = state.account.token,
       chartId = record.id, title = OnlineChartTitle(record),
       upload = PrepareLobbyChartUpload(state.songDatabase, record, state.lobbyPayloadMaxBytes)] {
        std::string error;
        std::optional<std::string> package = BuildLobbyChartPackage(upload, &error);
        if (!package) {
          OnlineResult refused;
          refused.message = error;
          return refused;
        }
        return RequestChartLock(host, port, token, chartId, title, *package);
      },
      PayloadUse::DigestOnly, {}, [&state, generation](MatchReply reply) { ApplyChartLock(state, generation, std::move(reply)); });
  state.statusText = launched ? "Uploading online lobby chart..." : "Online chart upload is already running.";
}

void ApplyChartLock(ShellState& state, int32_t generation, MatchReply reply) {
  if (Stale(state, generation) || state.onlineMatch.matchId.empty()) return;
  if (!reply.result.ok) {
    Refuse(state, reply.result.message);
    return;
  }
  TakeSnapshot(state, reply.snapshot, AnswerCursor(state));
  state.onlineMatch.payloadSeen = reply.payloadDigest;  // the own upload is not imported again
  state.onlineMatch.transferFailed = false;
  state.scene = AppScene::OnlineLobby;
  state.songSelect.justEntered = true;
  state.statusText = reply.result.message + " Both players must ready before host starts.";
}

// ---------------------------------------------------------------------------------------------
// The Online Lobby scene

void ApplyOnlineLobbyCommand(ShellState& state, OnlineLobbyCommand command) {
  OnlineMatchState& match = state.onlineMatch;
  switch (command) {
    case OnlineLobbyCommand::None: return;
    case OnlineLobbyCommand::Leave:
      LeaveOnlineMatch(state);
      state.scene = AppScene::Multiplayer;
      state.statusText = "Left online lobby.";
      state.audio.PlayUi();
      return;
    case OnlineLobbyCommand::ToggleReady: SetLobbyReady(state, !match.ownReady); return;
    case OnlineLobbyCommand::Start: StartLobbyMatch(state); return;
    case OnlineLobbyCommand::PickChart:
      state.opponentMode = OpponentMode::LocalMultiplayer;
      state.scene = AppScene::SongSelect;
      state.songSelect.justEntered = true;
      state.statusText = "Pick the online lobby chart.";
      state.audio.PlayUi();
      return;
    case OnlineLobbyCommand::ViewChart:
      state.statusText = match.chartTitle.empty() ? "Host has not picked a chart yet." : "Chart locked: " + match.chartTitle;
      state.audio.PlayUi();
      return;
  }
}

std::string OnlineUnusedOptionsText(const AppSettings& settings) {
  const std::vector<std::string> unused = OnlineUnusedOptions(settings);
  if (unused.empty()) return {};
  std::string names;
  for (const std::string& name : unused) names += (names.empty() ? "" : ", ") + name;
  return "Online rounds play the chart as it stands; not used: " + names + ".";
}

void DrawOnlineLobbyOf(const ShellState& state) {
  const OnlineMatchState& match = state.onlineMatch;
  const std::string unused = OnlineUnusedOptionsText(state.settings);
  DrawOnlineLobby({state.settings, state.account, match.matchId, match.slot, match.host, match.playerOne,
                   match.playerTwo, match.avatarOne.id != 0 ? &match.avatarOne : nullptr,
                   match.avatarTwo.id != 0 ? &match.avatarTwo : nullptr, match.ownReady, match.otherReady,
                   IsOnlineLobbyHost(match, state.account), match.chartTitle, state.statusText, unused});
}

void RunOnlineLobbyCase(ShellState& state, const FrameInput& input) {
  PollOnlineLobby(state, input.frameDelta);
  const OnlineMatchState& match = state.onlineMatch;
  const OnlineLobbyView view{IsOnlineLobbyHost(match, state.account), match.ownReady, match.otherReady,
                             !match.chartTitle.empty()};
  ApplyOnlineLobbyCommand(state, HandleOnlineLobbyInput(view, input));
  BeginDrawing();
  DrawOnlineLobbyOf(state);
  FinishFrame(state);
}

}  // namespace clankrow
