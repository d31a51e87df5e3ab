#include "app/LanGlue.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "app/ChartReshape.h"
#include "app/RunSession.h"
#include "app/RunStart.h"
#include "records/SongLibraryFiles.h"

namespace clankrow {

namespace {

constexpr char kClientConnectedText[] = "Connected. Pick a LAN map or wait for the host.";

// The peer names its own music file. Only an existing regular file here is kept: opening a FIFO or
// a device would block the main thread (or read forever), and a missing file plays nothing anyway.
void KeepOnlyLocalRegularMusic(ImportedChart& chart) {
  if (chart.musicPath.empty()) return;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(chart.musicPath, ec)) chart.musicPath.clear();
}

void ApplyConnected(const NetworkEvent& event, LanMultiplayer::Role role, ShellState& state) {
  state.lanPeerTells = false;
  state.statusText = event.message;
  if (role != LanMultiplayer::Role::Client || state.scene != AppScene::NetworkJoin) return;
  state.opponentMode = OpponentMode::LocalMultiplayer;
  state.scene = AppScene::SongSelect;
  state.songSelect.justEntered = true;
  state.statusText = kClientConnectedText;
}

void ApplyConnectionLost(const NetworkEvent& event, ShellState& state) {
  state.lanPeerTells = false;
  if (LanPlay(state.run)) {
    EndRun(state, RunExit::Disconnected, event.message);
  } else {
    state.statusText = event.message;
  }
}

void ApplyChartReceived(const NetworkEvent& event, LanMultiplayer::Role role, ShellState& state) {
  // Both sides picked at once: the host keeps its own chart (the client takes the host's, below),
  // so the two boards always play the same notes.
  if (role == LanMultiplayer::Role::Host && LanPlay(state.run)) return;
  // A lead-in no chart file gives (this game's readers hold every chart's to the range) would move
  // this side's notes out of the round: the chart is neither stored nor played.
  if (const std::string refusal = LeadInRefusal(event.chart); !refusal.empty()) {
    state.statusText = fmt::format("LAN map refused: it has {}.", refusal);
    return;
  }

  ImportedChart received = event.chart;
  // The peer's OPTIONS for this chart name it by the fingerprint of the chart it sent.
  const std::string chartId = ChartFingerprint(received);
  KeepOnlyLocalRegularMusic(received);
  ImportResult imported;
  const ChartIdSet kept = state.songDatabase.ChartIdsWithRecords(state.replayStore);
  std::optional<SongRecord> record = state.songDatabase.ImportTransferredChart(received, &imported, &kept);
  ImportedChart chart = std::move(received);
  if (record) {
    if (std::optional<ImportedChart> loaded = state.songDatabase.LoadChart(*record)) {
      // The cache keeps no sender paths; a music file the sender named that exists here still plays.
      if (loaded->musicPath.empty()) loaded->musicPath = chart.musicPath;
      chart = std::move(*loaded);
    }
  }
  std::string status = record ? "LAN map downloaded and imported: " + record->title
                              : "LAN map received. " + imported.message;
  if (record && imported.evicted > 0) {
    status += "." + ReceivedCacheTrimNote(imported.evicted, state.songDatabase.receivedCacheMaxBytes);
  }
  // What this side plays the chart with goes back before this side starts it, so a peer that knows
  // the line judges this side's board with it from the start (one that does not skips it).
  state.lan.SendOptions(PlayOptionsFor(state.settings, chart), chartId, chart.audioLeadIn);
  NewRun run;
  run.kind = RunKind::Lan;
  run.song = std::move(record);
  run.chart = std::move(chart);
  run.localBoard = role == LanMultiplayer::Role::Host ? PlayerSlot::P1 : PlayerSlot::P2;
  run.lanChartId = chartId;
  BeginRun(state, std::move(run));
  state.statusText = status;
}

// The peer's options for the chart of the LAN run on now (once): its board is judged on the chart as
// the peer plays it, with the peer's no fail and the battle junk both have on. Options for another
// chart (a pick of the peer's that this side did not take) change nothing.
void ApplyPeerOptions(const NetworkEvent& event, ShellState& state) {
  state.lanPeerTells = true;
  RunState& run = state.run;
  if (!LanPlay(run) || run.peerJoined || !run.peerOptionsRefusal.empty() || !run.lanChart ||
      event.chartId != run.lanChartId) {
    return;
  }
  run.peerJoined = true;
  ImportedChart asLoaded = *run.lanChart;
  asLoaded.audioLeadIn = event.leadIn;
  state.simulation.SetPeerOptions(ReshapeChartForRun(std::move(asLoaded), event.options), event.options.noFail,
                                  event.options.battleJunkEnabled);
}

// Options no game of today sends (a lead-in or an option out of range): the peer's board stays on
// this side's chart and options, and the peer is played as one that told none, its presses judged
// as they come. The status line says what was refused.
void ApplyPeerOptionsRefused(const NetworkEvent& event, ShellState& state) {
  state.lanPeerTells = true;
  RunState& run = state.run;
  if (LanPlay(run) && !run.peerJoined) run.peerOptionsRefusal = event.message;
  state.statusText = event.message;
}

void ApplyPeerClock(const NetworkEvent& event, ShellState& state) {
  state.lanPeerTells = true;
  if (LanPlay(state.run) && state.run.peerJoined) state.simulation.SetPeerClock(event.songTime);
}

// A peer that tells its options does so before it presses anything of a run: presses and bursts
// before them belong to a run it played before this one.
bool FromAnEarlierRun(const ShellState& state) {
  return state.lanPeerTells && !state.run.peerJoined && state.run.peerOptionsRefusal.empty();
}

void ApplyRemoteInput(const NetworkEvent& event, ShellState& state) {
  // The peer drives only its own board.
  if (!LanPlay(state.run) || event.slot == state.run.localBoard || FromAnEarlierRun(state)) return;
  const BoardEvent judged = state.simulation.HitAtTime(event.slot, event.direction, event.kind, event.songTime);
  state.audio.PlayJudgement(judged);
}

void ApplyRemoteBurst(const NetworkEvent& event, ShellState& state) {
  if (!LanPlay(state.run) || event.burstSlot == state.run.localBoard || FromAnEarlierRun(state)) return;
  if (state.simulation.ActivateBurst(event.burstSlot)) state.audio.PlayBurst();
}

}  // namespace

void ApplyNetworkEvents(const std::vector<NetworkEvent>& events, LanMultiplayer::Role role, ShellState& state) {
  // Whatever was still queued when this side stopped the link belongs to a connection the player
  // has left: a chart queued just before must not start a LAN run without a link.
  if (role == LanMultiplayer::Role::Offline) return;
  for (const NetworkEvent& event : events) {
    switch (event.type) {
      case NetworkEventType::Connected: ApplyConnected(event, role, state); break;
      case NetworkEventType::Disconnected:
      case NetworkEventType::Error: ApplyConnectionLost(event, state); break;
      case NetworkEventType::ChartReceived: ApplyChartReceived(event, role, state); break;
      case NetworkEventType::RemoteInput: ApplyRemoteInput(event, state); break;
      case NetworkEventType::RemoteBurst: ApplyRemoteBurst(event, state); break;
      case NetworkEventType::PeerOptions: ApplyPeerOptions(event, state); break;
      case NetworkEventType::PeerClock: ApplyPeerClock(event, state); break;
      case NetworkEventType::PeerOptionsRefused: ApplyPeerOptionsRefused(event, state); break;
    }
  }
}

void ProcessNetworkEvents(ShellState& state) {
  // The watch first: a link it ends says so with an event that the same frame applies, so no frame
  // plays on against a peer that is gone.
  WatchLanPeer(state);
  const LanMultiplayer::Role role = state.lan.role();
  ApplyNetworkEvents(state.lan.DrainEvents(), role, state);
}

namespace {

// This side's LAN round is on: the round runs and its result is still to come.
bool LanRoundRuns(const ShellState& state) {
  return state.run.kind == RunKind::Lan && state.run.phase == RunPhase::Playing &&
         state.simulation.matchState == MatchState::Running;
}

}  // namespace

void WatchLanPeer(ShellState& state) {
  LanMultiplayer& lan = state.lan;
  using Seconds = std::chrono::duration<double>;
  const auto now = std::chrono::steady_clock::now();
  const auto lastRan = std::exchange(state.lanWatchedAt, now);
  lan.KeepAlive();
  if (!lan.connected()) return;
  // A peer that keeps the link alive is watched in every scene. One that only tells its options or
  // clock (a game before ALIVE) is watched while a round runs: outside one it may have had nothing to
  // say. One that tells neither (a game that knew none of these lines) is never waited on, so nothing
  // needs ending; its silence may be a player who presses nothing.
  const bool keepsAlive = lan.peerKeepsAlive();
  const bool inRound = LanRoundRuns(state) && state.lanPeerTells;
  if (!keepsAlive && !inRound) return;
  // This game's own frames stood still (the process stopped, the machine slept): the peer has heard
  // nothing from here for as long, and what came from it, or did not, says nothing about it.
  if (lastRan > lan.connectedAt() && Seconds(now - lastRan).count() > kLanSilenceSeconds) {
    lan.Disconnect(kLanNotRunningText);
    return;
  }
  auto heardFrom = lan.lastHeard();
  if (!keepsAlive) heardFrom = std::max(heardFrom, state.run.lanStartedAt);
  const double silent = Seconds(now - heardFrom).count();
  if (silent > kLanSilenceSeconds) {
    lan.Disconnect(kLanSilentText);
    return;
  }
  // The clock rule counts only while the peer still talks: a peer gone quiet altogether is left to
  // the silence rule, so a game that stopped is told as silent whichever side started first.
  if (inRound && state.run.peerJoined && silent < kLanPeerQuietSeconds &&
      state.simulation.PeerLag() > kLanPeerBehindSeconds) {
    lan.Disconnect(kLanPeerBehindText);
  }
}

bool WaitingForLanPeer(const ShellState& state) {
  return LanRoundRuns(state) && state.simulation.PeerLag() > kLanWaitNoticeSeconds;
}

}  // namespace clankrow
