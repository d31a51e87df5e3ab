#include "app/OnlinePlayHooks.h"

#include <string>
#include <utility>

#include <fmt/format.h>

#include "app/OnlineMatchHooks.h"
#include "app/RunSession.h"
#include "app/RunStart.h"

// Sections: Start, Play poll, Inputs and bursts, Intro skip, Finish and uploads.

namespace clankrow {

namespace {

constexpr float kPlayPollSeconds = 0.1f;

bool Stale(const ShellState& state, int32_t generation) { return generation != state.onlineMatch.generation; }

bool CanSend(const ShellState& state) {
  return state.account.loggedIn && !state.onlineMatch.matchId.empty();
}

PlayerSlot OwnBoard(const OnlineMatchState& match) { return match.slot == 2 ? PlayerSlot::P2 : PlayerSlot::P1; }

std::string NumberedKey(ShellState& state, std::string_view prefix) {
  return fmt::format("{}{}", prefix, state.onlineRequestCounter++);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Start

bool BeginOnlineMatch(ShellState& state, const OnlineMatchSnapshot& snapshot) {
  const LobbyChart lobbyChart = ResolveLobbyChart(snapshot, state.onlineMatch, state.songDatabase, state.statusText);
  if (!lobbyChart.record) {
    PlayErrorSound(state.audio);
    return false;
  }
  const SongRecord& record = *lobbyChart.record;
  std::string error;
  std::optional<ImportedChart> chart = state.songDatabase.LoadChart(record, &error);
  if (!chart) {
    state.statusText = error.empty() ? "Could not load transferred online map." : error;
    PlayErrorSound(state.audio);
    return false;
  }
  const std::string text = fmt::format("Online map ready: {}. Slot {} / input delay {}ms.", record.title,
                                       OwnPlayerNumber(state.onlineMatch), state.settings.onlineInputDelayMs);
  NewRun run;
  run.kind = RunKind::Online;
  run.song = record;
  run.chart = std::move(*chart);
  run.localBoard = OwnBoard(state.onlineMatch);
  BeginRun(state, std::move(run));
  state.statusText = text;
  return true;
}

// ---------------------------------------------------------------------------------------------
// Play poll

void PollOnlinePlay(ShellState& state, float frameDelta) {
  if (!OnlinePlay(state.run) || !CanSend(state)) return;
  OnlineMatchState& match = state.onlineMatch;
  match.playPollTimer += frameDelta;
  if (match.playPollTimer < kPlayPollSeconds) return;
  match.playPollTimer = 0.0f;
  const int32_t generation = match.generation;
  const int64_t since = match.lastEventId;
  LaunchMatchTask(
      state.onlineTasks, "play-poll", true,
      [host = state.endpoints.backendHost, port = state.endpoints.backendPort, token = state.account.token,
       matchId = match.matchId, since] { return RequestMatchState(host, port, token, matchId, since); },
      PayloadUse::Drop, {},
      [&state, generation, since](MatchReply reply) { ApplyPlayPoll(state, generation, since, std::move(reply)); });
}

void ApplyPlayPoll(ShellState& state, int32_t generation, int64_t since, MatchReply reply) {
  if (Stale(state, generation) || !OnlinePlay(state.run)) return;
  if (!reply.result.ok) {
    state.statusText = "Online sync: " + reply.result.message;
    return;
  }
  const OnlineMatchSnapshot& snapshot = reply.snapshot;
  ApplyMatchSnapshot(state.onlineMatch, state.settings, snapshot, EventCursor::Advance, AvatarContextOf(state));
  if (snapshot.matchStatus == kMatchClosed || snapshot.opponentDisconnected) {
    CloseOnlineMatch(state, snapshot, "Online opponent disconnected.");
    return;
  }
  ApplyRemoteEvents(state.simulation, state.audio, state.onlineMatch, snapshot, since);
  ApplyShellSkipEvents(state, snapshot, since);
}

// ---------------------------------------------------------------------------------------------
// Inputs and bursts

void SendOnlineInput(ShellState& state, Direction lane, NoteKind kind, double songTime) {
  const int32_t generation = state.onlineMatch.generation;
  LaunchOnlineTask(
      state.onlineTasks, NumberedKey(state, "input-"),
      [host = state.endpoints.backendHost, port = state.endpoints.backendPort, token = state.account.token,
       matchId = state.onlineMatch.matchId, lane, kind, songTime] {
        return RequestOnlineInput(host, port, token, matchId, lane, kind, songTime);
      },
      [&state, generation](OnlineResult result) { ApplyOnlineInput(state, generation, result); }, false);
}

void SendOnlineBurst(ShellState& state) {
  const int32_t generation = state.onlineMatch.generation;
  LaunchOnlineTask(
      state.onlineTasks, NumberedKey(state, "burst-"),
      [host = state.endpoints.backendHost, port = state.endpoints.backendPort, token = state.account.token,
       matchId = state.onlineMatch.matchId] { return RequestOnlineBurst(host, port, token, matchId); },
      [&state, generation](OnlineResult result) { ApplyOnlineBurst(state, generation, result); }, false);
}

void ApplyOnlineInput(ShellState& state, int32_t generation, const OnlineResult& result) {
  if (Stale(state, generation) || result.ok) return;
  state.statusText = "Online input: " + result.message;
}

void ApplyOnlineBurst(ShellState& state, int32_t generation, const OnlineResult& result) {
  if (Stale(state, generation) || result.ok) return;
  state.statusText = "Online burst: " + result.message;
}

// ---------------------------------------------------------------------------------------------
// Intro skip

void SendIntroSkip(ShellState& state, bool accept) {
  if (!CanSend(state) || !OnlinePlay(state.run)) return;
  const OnlineMatchState& match = state.onlineMatch;
  const double songTime =
      accept && match.pendingSkipTime > 0.0 ? match.pendingSkipTime : IntroSkipTarget(state.simulation);
  const int32_t generation = match.generation;
  LaunchMatchTask(
      state.onlineTasks, NumberedKey(state, accept ? "skip-accept-" : "skip-request-"), false,
      [host = state.endpoints.backendHost, port = state.endpoints.backendPort, token = state.account.token,
       matchId = match.matchId, accept, songTime] {
        return RequestIntroSkip(host, port, token, matchId, accept, songTime);
      },
      PayloadUse::Drop, {},
      [&state, generation, accept](MatchReply reply) { ApplyIntroSkip(state, generation, accept, std::move(reply)); });
  state.statusText = accept ? "Accepting skip..." : "Requesting skip...";
}

void ApplyIntroSkip(ShellState& state, int32_t generation, bool accept, MatchReply reply) {
  if (Stale(state, generation)) return;
  if (!reply.result.ok) {
    state.statusText = "Online skip failed: " + reply.result.message;
    return;
  }
  // Only the play poll moves the event cursor during play; the skip events of this answer act
  // here, and once only.
  const EventCursor cursor = OnlinePlay(state.run) ? EventCursor::Keep : EventCursor::Advance;
  ApplyMatchSnapshot(state.onlineMatch, state.settings, reply.snapshot, cursor, AvatarContextOf(state));
  ApplyShellSkipEvents(state, reply.snapshot, 0);
  if (!accept) {
    state.onlineMatch.ownSkipRequested = true;
    state.statusText = "Skip request sent. Waiting for the other player.";
  }
}

void ApplyShellSkipEvents(ShellState& state, const OnlineMatchSnapshot& snapshot, int64_t since) {
  ApplySkipEvents(state.onlineMatch,
                  {state.simulation, state.audio, state.settings, state.statusText, state.run.metronomeLastBeat},
                  snapshot, since);
}

// ---------------------------------------------------------------------------------------------
// Finish and uploads

void LaunchMatchFinish(ShellState& state, bool won) {
  LaunchOnlineTask(
      state.onlineTasks, NumberedKey(state, "finish-"),
      [host = state.endpoints.backendHost, port = state.endpoints.backendPort, token = state.account.token,
       matchId = state.onlineMatch.matchId, won] { return RequestMatchFinish(host, port, token, matchId, won); },
      [&state](OnlineResult result) { ApplyMatchFinish(state.statusText, state.account, result); }, false);
}

namespace {

void AttachReplay(RunUpload& run, const std::optional<ReplayRecord>& replay) {
  if (!replay) return;
  run.replayFile = replay->file;
  run.replayId = replay->id;
  run.replayInputCount = replay->inputCount;
  run.replayChecksum = replay->inputChecksum;
}

}  // namespace

void LaunchScoreUpload(ShellState& state, RunUpload run, const std::optional<ReplayRecord>& replay) {
  AttachReplay(run, replay);
  const bool replaySaved = replay.has_value();
  LaunchOnlineTask(
      state.onlineTasks, NumberedKey(state, "score-upload-"),
      [host = state.endpoints.backendHost, port = state.endpoints.backendPort, token = state.account.token,
       run = std::move(run), hash = state.clientHash, hwid = state.hwid] {
        return RequestRunUpload(host, port, token, run, hash.Value(), hwid);
      },
      [&state, replaySaved](OnlineResult result) {
        ApplyScoreUpload(state.statusText, state.account, replaySaved, result);
      },
      false);
}

void LaunchPlayUpload(ShellState& state, RunUpload run, const std::optional<ReplayRecord>& replay) {
  AttachReplay(run, replay);
  const bool replaySaved = replay.has_value();
  LaunchOnlineTask(
      state.onlineTasks, NumberedKey(state, "play-upload-"),
      [host = state.endpoints.backendHost, port = state.endpoints.backendPort, token = state.account.token,
       run = std::move(run), hash = state.clientHash, hwid = state.hwid] {
        return RequestRunUpload(host, port, token, run, hash.Value(), hwid);
      },
      [&state, replaySaved](OnlineResult result) {
        ApplyPlayUpload(state.statusText, state.account, replaySaved, result);
      },
      false);
}

}  // namespace clankrow
