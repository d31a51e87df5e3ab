#include "app/LanGlue.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "app/ChartReshape.h"
#include "app/ImportJobs.h"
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
    // The peer closed the link while this side's pick was still on its way (it gave up on a link
    // that no longer carried it, or its player left): say what was lost, as the receiving side does.
    const RunState& run = state.run;
    if (event.message == "Disconnected." && LanChartOnItsWay(run) && !run.lanChartWait->reachedAt) {
      EndRun(state, RunExit::Disconnected, event.message + kLanChartNotDeliveredNote);
      return;
    }
    EndRun(state, RunExit::Disconnected, event.message);
  } else {
    state.statusText = event.message;
  }
}

// Whether the reason this side's last pick ended with still leads the status line (nothing else has
// taken the line since, but the progress of a chart on its way here).
bool PickEndStands(const ShellState& state) {
  const std::string& reason = state.lanPickEndReason;
  return !reason.empty() && state.statusText.starts_with(reason) &&
         (state.statusText.size() == reason.size() || state.statusText[reason.size()] == ' ');
}

// `text` after `pickEnd`, the reason this side's last pick ended with, when there is one.
std::string AfterPickEnd(const std::string& pickEnd, std::string text) {
  return pickEnd.empty() ? text : pickEnd + " " + text;
}

// `text` on the status line, after the reason this side's last pick ended with while that still
// stands there.
void ShowAfterPickEnd(ShellState& state, std::string text) {
  if (!PickEndStands(state)) state.lanPickEndReason.clear();
  state.statusText = AfterPickEnd(state.lanPickEndReason, std::move(text));
}

// This side's pick, still on its way to the host, gives way to the host's: the rest of it is not
// sent, and its run ends with the reason.
void YieldPick(ShellState& state) {
  state.lan.StopSendingPick();
  EndRun(state, RunExit::ChartNotTaken, kLanCrossedPickText);
}

void ApplyChartReceived(const NetworkEvent& event, LanMultiplayer::Role role, ShellState& state) {
  // The peer's OPTIONS for this chart name it by the fingerprint of the chart it sent, and so does
  // a refusal of it.
  const std::string chartId = ChartFingerprint(event.chart);
  // Both sides picked at once: the host keeps its own chart (the client takes the host's, below),
  // so the two boards always play the same notes. The peer stops waiting for its pick.
  if (role == LanMultiplayer::Role::Host && LanPlay(state.run)) {
    state.lan.SendChartRefused(chartId, "it is in a round of its own pick");
    return;
  }
  // The host's chart came whole before a frame saw it on its way (YieldCrossedLanPick).
  if (role == LanMultiplayer::Role::Client && LanChartOnItsWay(state.run)) YieldPick(state);
  // What became of the chart goes after the reason this side's own pick ended with, if that still
  // stands: the player sees both. It is said once.
  const std::string pickEnd = PickEndStands(state) ? state.lanPickEndReason : std::string();
  state.lanPickEndReason.clear();
  // A lead-in no chart file gives (this game's readers hold every chart's to the range) would move
  // this side's notes out of the round: the chart is neither stored nor played.
  if (const std::string refusal = LeadInRefusal(event.chart); !refusal.empty()) {
    const std::string reason = "it has " + refusal;
    state.statusText = AfterPickEnd(pickEnd, fmt::format("LAN map refused: {}.", reason));
    state.lan.SendChartRefused(chartId, reason);
    return;
  }

  ImportedChart received = event.chart;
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
  state.statusText = AfterPickEnd(pickEnd, std::move(status));
}

// The peer's options for the chart of the LAN run on now (once): its board is judged on the chart as
// the peer plays it, with the peer's no fail and the battle junk both have on. Options for another
// chart (a pick of the peer's that this side did not take) change nothing.
// The peer has this side's pick: a round that waited for that starts now. The options the peer
// sent with a pick of its own say only that it has that chart, even when it is the same one: both
// picked at once, and it is still to take this side's.
void EndChartWait(const NetworkEvent& event, RunState& run) {
  if (!LanChartOnItsWay(run) || event.chartId != run.lanChartId || event.ofItsOwnPick) return;
  run.lanChartWait.reset();
  run.lanStartedAt = std::chrono::steady_clock::now();
}

void ApplyPeerOptions(const NetworkEvent& event, ShellState& state) {
  state.lanPeerTells = true;
  RunState& run = state.run;
  EndChartWait(event, run);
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
  EndChartWait(event, run);
  if (LanPlay(run) && !run.peerJoined) run.peerOptionsRefusal = event.message;
  state.statusText = event.message;
}

// The peer will not play the chart this side's round waits on. A refusal of another chart (one
// this side no longer plays) changes nothing.
void ApplyPeerRefusedChart(const NetworkEvent& event, ShellState& state) {
  const RunState& run = state.run;
  if (!LanChartOnItsWay(run) || event.chartId != run.lanChartId) return;
  std::string reason = event.message;
  while (!reason.empty() && (reason.back() == '.' || reason.back() == ' ')) reason.pop_back();
  if (reason.empty()) reason = "it gave no reason";
  EndRun(state, RunExit::ChartNotTaken, fmt::format("The other player refused the chart: {}.", reason));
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
      case NetworkEventType::PeerRefusedChart: ApplyPeerRefusedChart(event, state); break;
    }
  }
}

void ProcessNetworkEvents(ShellState& state) {
  // The watch first: a link it ends says so with an event that the same frame applies, so no frame
  // plays on against a peer that is gone.
  WatchLanPeer(state);
  const LanMultiplayer::Role role = state.lan.role();
  ApplyNetworkEvents(state.lan.DrainEvents(), role, state);
  // After the events: an answer that came is taken before the wait for it can run out, and a
  // refusal that came has ended the wait before the host's chart could.
  YieldCrossedLanPick(state);
  WatchLanChartWait(state);
  ShowIncomingLanChart(state);
}

namespace {

using Clock = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;

// This side's LAN round is on: the round runs and its result is still to come.
bool LanRoundRuns(const ShellState& state) {
  return state.run.kind == RunKind::Lan && state.run.phase == RunPhase::Playing &&
         state.simulation.matchState == MatchState::Running;
}

// What the watch reads of the link and the shell in one frame.
struct LanWatchView {
  Clock::time_point now;
  Clock::time_point lastRan;      // the watch's run before this one
  bool peerSentAlive = false;     // the peer is watched in every scene
  bool roundWatchesPeer = false;  // this side's round runs and the peer tells its options or clock
  double silentSeconds = 0.0;     // since the peer was last heard from (in such a round: at most
                                  // since the round began)
};

bool ThisGameStoodStill(const LanWatchView& view, Clock::time_point connectedAt) {
  return view.lastRan > connectedAt && Seconds(view.now - view.lastRan).count() > kLanNotRunningSeconds;
}

bool PeerWentSilent(const LanWatchView& view) { return view.silentSeconds > kLanSilenceSeconds; }

bool PeerFellBehind(const LanWatchView& view, const ShellState& state) {
  return view.roundWatchesPeer && state.run.peerJoined && view.silentSeconds < kLanStillTalkingSeconds &&
         state.simulation.PeerLag() > kLanPeerBehindSeconds;
}

// Whether nothing of what waits for the peer has been taken for kLanStallSeconds. Keeps how much
// the peer had taken, and since when; a new connection, or a frame after this game stood still,
// starts the count anew.
bool LinkStalled(const LanWatchView& view, bool stoodStill, LanMultiplayer& lan, ShellState::LanWatch& watch) {
  const uint64_t delivered = lan.deliveredBytes();
  const Clock::time_point connectedAt = lan.connectedAt();
  if (stoodStill || connectedAt != watch.connectedAt || delivered != watch.delivered ||
      delivered >= lan.queuedBytes()) {
    watch.connectedAt = connectedAt;
    watch.delivered = delivered;
    watch.deliveredMovedAt = view.now;
    return false;
  }
  return Seconds(view.now - watch.deliveredMovedAt).count() > kLanStallSeconds;
}

}  // namespace

void WatchLanPeer(ShellState& state) {
  LanMultiplayer& lan = state.lan;
  LanWatchView view;
  view.now = Clock::now();
  view.lastRan = std::exchange(state.lanWatch.ranAt, view.now);
  lan.KeepAlive();
  if (!lan.connected()) return;
  // A peer that has sent ALIVE is watched in every scene. One that only tells its options or clock
  // (a game before ALIVE) is watched while a round runs: outside one it may have had nothing to say.
  // One that tells neither (a game that knew none of these lines) is never waited on.
  view.peerSentAlive = lan.peerHasSentAlive();
  view.roundWatchesPeer = LanRoundRuns(state) && state.lanPeerTells;
  const bool stoodStill = ThisGameStoodStill(view, lan.connectedAt());
  const bool watched = view.peerSentAlive || view.roundWatchesPeer;
  if (watched && stoodStill) {
    // The peer has heard nothing from here for as long, and what came from it, or did not, says
    // nothing about it.
    lan.Disconnect(kLanNotRunningText);
    return;
  }
  if (watched) {
    Clock::time_point heardFrom = lan.lastHeard();
    if (!view.peerSentAlive) heardFrom = std::max(heardFrom, state.run.lanStartedAt);
    view.silentSeconds = Seconds(view.now - heardFrom).count();
    if (PeerWentSilent(view)) {
      lan.Disconnect(kLanSilentText);
      return;
    }
    if (PeerFellBehind(view, state)) {
      lan.Disconnect(kLanPeerBehindText);
      return;
    }
  }
  if (LinkStalled(view, stoodStill, lan, state.lanWatch)) lan.Disconnect(kLanStalledText);
}

void YieldCrossedLanPick(ShellState& state) {
  if (state.lan.role() != LanMultiplayer::Role::Client || !LanChartOnItsWay(state.run)) return;
  if (state.lan.incomingChart()) YieldPick(state);
}

void WatchLanChartWait(ShellState& state) {
  RunState& run = state.run;
  if (!LanChartOnItsWay(run)) return;
  LanChartWait& wait = *run.lanChartWait;
  if (state.lan.deliveredBytes() < wait.to) return;
  const Clock::time_point now = Clock::now();
  if (!wait.reachedAt) wait.reachedAt = now;
  // A peer that picked at the same moment answers behind its own chart: while that still comes, it
  // is busy, not silent. (A game of today stops sending it; an earlier one sends it whole.)
  const Clock::time_point answerFrom = std::max(*wait.reachedAt, state.lan.incomingChartMovedAt());
  if (Seconds(now - answerFrom).count() > kLanChartAnswerSeconds) {
    EndRun(state, RunExit::ChartNotTaken, kLanNoAnswerText);
  }
}

std::string LanIncomingChartText(const LanChartProgress& progress) {
  const std::string what = progress.title.empty() ? std::string("a chart") : "\"" + progress.title + "\"";
  if (progress.expectedNotes > 0) {
    return fmt::format("Receiving {} of {} notes of {}...", GroupedDigits(progress.notes),
                       GroupedDigits(progress.expectedNotes), what);
  }
  return fmt::format("Receiving {} notes so far of {}...", GroupedDigits(progress.notes), what);
}

void ShowIncomingLanChart(ShellState& state) {
  if (const std::optional<LanChartProgress> incoming = state.lan.incomingChart()) {
    ShowAfterPickEnd(state, LanIncomingChartText(*incoming));
  }
}

std::optional<std::string> LanWaitNotice(const ShellState& state) {
  const RunState& run = state.run;
  if (LanChartOnItsWay(run)) {
    const LanChartWait& wait = *run.lanChartWait;
    const uint64_t delivered = state.lan.deliveredBytes();
    if (delivered >= wait.to) return std::string(kLanTakingChartText);
    const uint64_t total = std::max<uint64_t>(1, wait.to - wait.from);
    const uint64_t done = delivered > wait.from ? delivered - wait.from : 0;
    return fmt::format("Sending the chart to the other player: {}%", std::min<uint64_t>(99, done * 100 / total));
  }
  if (WaitingForLanPeer(state)) return std::string(kLanWaitingText);
  return std::nullopt;
}

bool WaitingForLanPeer(const ShellState& state) {
  return LanRoundRuns(state) && state.simulation.PeerLag() > kLanWaitNoticeSeconds;
}

}  // namespace clankrow
