#include "app/OnlinePlayHooks.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "app/OnlineMatchHooks.h"
#include "app/RunSession.h"
#include "app/RunStart.h"

// Sections: Start, Play poll, Inputs and bursts, Intro skip, Finish and uploads.

namespace clankrow {

namespace {

constexpr float kPlayPollSeconds = 0.1f;
// Play polls that may be on their way at once. One at a time, an answer slow to come would hold
// the next poll back as long again: what the other player did would arrive up to twice as late as
// the backend answers. But a backend that repeats the lobby's chart payload in every answer (the
// test backend does) makes each poll a download of megabytes, which polls side by side only share
// and slow down: with such answers, one at a time.
constexpr size_t kPlayPollsInFlight = 4;
constexpr uint64_t kSmallPollAnswerBytes = 256 * 1024;  // the payload an answer may carry and be small
constexpr std::string_view kPlayPollKey = "play-poll-";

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
  const auto polling = std::count_if(state.onlineTasks.begin(), state.onlineTasks.end(),
                                     [](const OnlineTask& task) { return task.key.starts_with(kPlayPollKey); });
  if (static_cast<size_t>(polling) >= match.playPollsAtOnce) return;
  match.playPollTimer = 0.0f;
  const int32_t generation = match.generation;
  const int64_t since = match.lastEventId;
  LaunchMatchTask(
      state.onlineTasks, NumberedKey(state, kPlayPollKey), false,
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
  state.onlineMatch.playPollsAtOnce = reply.payloadBytes <= kSmallPollAnswerBytes ? kPlayPollsInFlight : 1;
  const OnlineMatchSnapshot& snapshot = reply.snapshot;
  // Polls overlap: the events up to the cursor came with answers taken before this one.
  const int64_t applied = std::max(since, state.onlineMatch.lastEventId);
  ApplyMatchSnapshot(state.onlineMatch, state.settings, snapshot, EventCursor::Advance, AvatarContextOf(state));
  if (snapshot.matchStatus == kMatchClosed || snapshot.opponentDisconnected) {
    CloseOnlineMatch(state, snapshot, "Online opponent disconnected.");
    return;
  }
  // The reports first: a player that sends them sends each burst twice, as a report with its time
  // and as an event for a game of an earlier version; only the report counts then. A player played
  // as one without reports stays so.
  if (!state.run.peerReportsGivenUp) ApplyRelayReports(state.simulation, state.audio, state.onlineMatch, snapshot);
  ApplyRemoteEvents(state.simulation, state.audio, state.onlineMatch, snapshot, applied,
                    !state.onlineMatch.peerReports);
  ApplyShellSkipEvents(state, snapshot, applied);
}

// ---------------------------------------------------------------------------------------------
// Inputs and bursts

namespace {

// The relay of the round being played; none once it has closed.
OnlineRelayLink* OpenRelay(ShellState& state) {
  if (state.onlineRelays.empty() || state.onlineRelays.back().relay.closed()) return nullptr;
  return &state.onlineRelays.back();
}

OnlineRelayLink* RelayBySerial(ShellState& state, uint64_t serial) {
  for (OnlineRelayLink& link : state.onlineRelays) {
    if (link.serial == serial) return &link;
  }
  return nullptr;
}

void ApplyRelayAnswer(ShellState& state, uint64_t serial, int32_t generation, const RelayRequest& request,
                      const OnlineResult& result) {
  if (OnlineRelayLink* link = RelayBySerial(state, serial)) link->relay.Answered(request.id, result.ok, state.onlineRelayClock);
  switch (request.kind) {
    case RelayRequest::Kind::Press: ApplyOnlineInput(state, generation, result); break;
    case RelayRequest::Kind::BurstReport:
    case RelayRequest::Kind::BurstEvent: ApplyOnlineBurst(state, generation, result); break;
    // A clock report that failed is overtaken by the next (the last one is made again).
    case RelayRequest::Kind::ClockReport: break;
    case RelayRequest::Kind::Finish: ApplyMatchFinish(state.statusText, state.account, result); break;
  }
}

OnlineResult RequestRelayed(const OnlineRelayTarget& to, const RelayRequest& request, int64_t lastEvent) {
  const OnlineService service;
  switch (request.kind) {
    case RelayRequest::Kind::Press:
      return RequestOnlineInput(to.host, to.port, to.token, to.matchId, request.lane, request.noteKind,
                                request.songTime);
    case RelayRequest::Kind::BurstReport:
    case RelayRequest::Kind::ClockReport: {
      RelayReport report;
      report.player = to.player;
      report.kind = request.kind == RelayRequest::Kind::ClockReport ? RelayReport::Kind::Clock : RelayReport::Kind::Burst;
      report.songTime = request.songTime;
      report.presses = request.presses;
      report.bursts = request.bursts;
      return service.ReportDesync(to.host, to.port, to.token, to.matchId, RelayReportChecksum(report),
                                  request.songTime, lastEvent);
    }
    case RelayRequest::Kind::BurstEvent: return RequestOnlineBurst(to.host, to.port, to.token, to.matchId);
    case RelayRequest::Kind::Finish: return RequestMatchFinish(to.host, to.port, to.token, to.matchId, request.won);
  }
  return {};
}

std::string_view RelayKeyPrefix(RelayRequest::Kind kind) {
  switch (kind) {
    case RelayRequest::Kind::Press: return "input-";
    case RelayRequest::Kind::BurstEvent: return "burst-";
    case RelayRequest::Kind::Finish: return "finish-";
    case RelayRequest::Kind::BurstReport:
    case RelayRequest::Kind::ClockReport: break;
  }
  return "relay-";
}

// Launches what the link has due. `clock`: the live match clock of its round while that runs;
// `now`: the relays' clock, or later (at exit).
void SendDue(ShellState& state, OnlineRelayLink& link, double clock, std::optional<double> now = std::nullopt) {
  const std::vector<RelayRequest> due = link.relay.Due(clock, now.value_or(state.onlineRelayClock));
  if (due.empty()) return;
  // Answers of a round that is over are not shown (a stale generation), but for the finish's.
  const bool current = link.target.matchId == state.onlineMatch.matchId;
  const int32_t generation = current ? state.onlineMatch.generation : state.onlineMatch.generation - 1;
  const int64_t lastEvent = current ? state.onlineMatch.lastEventId : 0;
  for (const RelayRequest& request : due) {
    LaunchOnlineTask(
        state.onlineTasks, NumberedKey(state, RelayKeyPrefix(request.kind)),
        [to = link.target, request, lastEvent] { return RequestRelayed(to, request, lastEvent); },
        [&state, serial = link.serial, generation, request](OnlineResult result) {
          ApplyRelayAnswer(state, serial, generation, request, result);
        },
        false);
  }
}

}  // namespace

void SendOnlineInput(ShellState& state, Direction lane, NoteKind kind, double songTime) {
  OnlineRelayLink* link = OpenRelay(state);
  if (link == nullptr) return;
  link->relay.Press(lane, kind, songTime);
  SendDue(state, *link, state.simulation.songTime);
}

void SendOnlineBurst(ShellState& state, double songTime) {
  OnlineRelayLink* link = OpenRelay(state);
  if (link == nullptr) return;
  link->relay.Burst(songTime);
  SendDue(state, *link, state.simulation.songTime);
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

// ---------------------------------------------------------------------------------------------
// The relay

void BeginOnlineRelay(ShellState& state) {
  DropOpenOnlineRelays(state);
  OnlineRelayLink link;
  link.serial = ++state.onlineRelaySerial;
  link.target = {state.endpoints.backendHost, state.endpoints.backendPort, state.account.token,
                 state.onlineMatch.matchId, OwnPlayerNumber(state.onlineMatch)};
  state.onlineRelays.push_back(std::move(link));
}

bool CloseOnlineRelay(ShellState& state, bool won) {
  if (!CanSend(state)) return false;
  OnlineRelayLink* link = OpenRelay(state);
  if (link == nullptr) {
    LaunchMatchFinish(state, won);
    return true;
  }
  link->relay.Close(state.simulation.songTime, won, state.onlineRelayClock);
  SendDue(state, *link, state.simulation.songTime);
  return true;
}

void DropOpenOnlineRelays(ShellState& state) {
  std::erase_if(state.onlineRelays, [](const OnlineRelayLink& link) { return !link.relay.closed(); });
}

void PumpOnlineRelays(ShellState& state, float frameDelta) {
  if (std::isfinite(frameDelta) && frameDelta > 0.0f) state.onlineRelayClock += frameDelta;
  for (size_t i = 0; i < state.onlineRelays.size(); ++i) {
    // SendDue may launch tasks but never changes the list.
    OnlineRelayLink& link = state.onlineRelays[i];
    SendDue(state, link, state.simulation.songTime);
  }
  std::erase_if(state.onlineRelays, [](const OnlineRelayLink& link) { return link.relay.finished(); });
}

void SendOnlineClock(ShellState& state) {
  if (OnlineRelayLink* link = OpenRelay(state)) SendDue(state, *link, state.simulation.songTime);
}

bool IsOnlineRelayTaskKey(std::string_view key) {
  for (const RelayRequest::Kind kind : {RelayRequest::Kind::Press, RelayRequest::Kind::ClockReport,
                                        RelayRequest::Kind::BurstEvent, RelayRequest::Kind::Finish}) {
    if (key.starts_with(RelayKeyPrefix(kind))) return true;
  }
  return false;
}

void FlushOnlineRelaysForShutdown(ShellState& state) {
  using Clock = std::chrono::steady_clock;
  const auto closing = [&state] {
    return std::any_of(state.onlineRelays.begin(), state.onlineRelays.end(), [](const OnlineRelayLink& link) {
      return link.relay.closed() && !link.relay.finishSent();
    });
  };
  Clock::time_point last = Clock::now();
  const Clock::time_point deadline = last + std::chrono::duration_cast<Clock::duration>(
                                                std::chrono::duration<double>(kOnlineRelayShutdownSeconds));
  while (closing() && last < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // The relays' answers only: the window and the audio device are gone, and other completions
    // (an avatar's texture, a sound) would touch them.
    PollOnlineTasks(state.onlineTasks, IsOnlineRelayTaskKey);
    const Clock::time_point now = Clock::now();
    PumpOnlineRelays(state, std::chrono::duration<float>(now - last).count());
    last = now;
  }
  for (OnlineRelayLink& link : state.onlineRelays) {
    if (!link.relay.closed() || link.relay.finishSent()) continue;
    // What has not reached the backend by now will not: the finish goes at once.
    SendDue(state, link, 0.0, state.onlineRelayClock + OnlineRelay::kCloseLimitSeconds + 1.0);
  }
}

void LeaveHeldOnlineMatchAtExit(ShellState& state) {
  if (CanSend(state) && state.run.kind == RunKind::Online && state.run.phase == RunPhase::Playing) {
    // The round goes as with Quit Match: what its relay had not sent is dropped, the match left.
    EndRun(state, RunExit::QuitMatch);
    return;
  }
  // Forgetting the match also gives up an ask for one still on its way: its answer is then stale,
  // and the match the backend made for it is left when it comes (ApplyMatchmaking, at exit
  // SettleOnlineAsksForShutdown).
  LeaveOnlineMatch(state);
}

bool WatchOnlineStall(ShellState& state, float frameDelta) {
  if (!OnlinePlay(state.run) || !(frameDelta > kOnlineNotRunningSeconds)) return false;
  LeaveOnlineMatch(state);
  EndRun(state, RunExit::MatchClosed, kOnlineNotRunningText);
  PlayErrorSound(state.audio);
  return true;
}

bool WatchOnlinePeer(ShellState& state, float frameDelta) {
  if (WatchOnlineStall(state, frameDelta)) return true;
  RunState& run = state.run;
  GameSimulation& match = state.simulation;
  if (std::isfinite(frameDelta) && frameDelta > 0.0f) run.onlineSeconds += frameDelta;
  if (!state.onlineMatch.peerReports) {
    if (!run.peerReportsGivenUp && run.onlineSeconds > kOnlineReportGraceSeconds) {
      run.peerReportsGivenUp = true;
      match.ForgetPeerClock();
    }
    return false;
  }
  if (match.matchState != MatchState::Running || match.PeerLag() <= kOnlinePeerBehindSeconds) return false;
  LeaveOnlineMatch(state);
  EndRun(state, RunExit::MatchClosed, kOnlinePeerBehindText);
  PlayErrorSound(state.audio);
  return true;
}

bool WaitingForOnlinePeer(const ShellState& state) {
  if (!OnlinePlay(state.run)) return false;
  const GameSimulation& match = state.simulation;
  if (match.matchState != MatchState::Running) return false;
  // Before its first report a player may be one that sends none: nothing is said of it then.
  const bool reported = match.peerClock && std::isfinite(*match.peerClock);
  if (reported && match.PeerLag() > kOnlineHeldBackNoticeSeconds) return true;
  const bool endCame = match.songTime >= std::min(match.chartEndTime(), match.roundTimeLimit) ||
                       match.p1.health <= 0 || match.p2.health <= 0;
  return endCame && match.AgreedLag() > kOnlineWaitNoticeSeconds;
}

}  // namespace clankrow
