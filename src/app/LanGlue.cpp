#include "app/LanGlue.h"

#include <filesystem>
#include <limits>
#include <optional>
#include <system_error>
#include <utility>

#include "app/RunStart.h"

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

void ApplyConnected(const NetworkEvent& event, LanMultiplayer::Role role, LanEventTargets& t) {
  t.statusText = event.message;
  if (role != LanMultiplayer::Role::Client || t.scene != AppScene::NetworkJoin) return;
  t.opponentMode = OpponentMode::LocalMultiplayer;
  t.scene = AppScene::SongSelect;
  t.songSelectJustEntered = true;
  t.statusText = kClientConnectedText;
}

void ApplyConnectionLost(const NetworkEvent& event, LanEventTargets& t) {
  t.statusText = event.message;
  RunState& run = t.run;
  if (run.lanPlay) {
    t.audio.StopMusic();
    t.simulation.Reset();
    t.opponentMode = OpponentMode::Singleplayer;
    t.scene = AppScene::Multiplayer;
    run.song.reset();
    run.resultRecorded = true;
    t.songSelectJustEntered = false;
    // The stopped run leaves nothing open behind it: no confirmation to reappear over the next
    // run, no capture of presses that will never be finished.
    run.quitConfirmOpen = false;
    t.replayStore.CancelCapture();
    t.statusText += " Match stopped.";
  }
  run.lanPlay = false;
}

void ApplyChartReceived(const NetworkEvent& event, LanMultiplayer::Role role, LanEventTargets& t) {
  RunState& run = t.run;
  // Both sides picked at once: the host keeps its own chart (the client takes the host's, below),
  // so the two boards always play the same notes.
  if (role == LanMultiplayer::Role::Host && run.lanPlay) return;

  ImportedChart received = event.chart;
  KeepOnlyLocalRegularMusic(received);
  ImportResult imported;
  const ChartIdSet kept = t.songDatabase.ChartIdsWithRecords(t.replayStore);
  const std::optional<SongRecord> record = t.songDatabase.ImportTransferredChart(received, &imported, &kept);
  ImportedChart chart = std::move(received);
  if (record) {
    if (std::optional<ImportedChart> loaded = t.songDatabase.LoadChart(*record)) {
      // The cache keeps no sender paths; a music file the sender named that exists here still plays.
      if (loaded->musicPath.empty()) loaded->musicPath = chart.musicPath;
      chart = std::move(*loaded);
    }
  }
  const PlayerSlot slot = role == LanMultiplayer::Role::Host ? PlayerSlot::P1 : PlayerSlot::P2;
  StartLoadedChart(t.simulation, t.audio, t.settings, std::move(chart), OpponentMode::LocalMultiplayer, slot);
  t.simulation.SetPeerSlot(OtherSlot(slot));

  t.opponentMode = OpponentMode::LocalMultiplayer;
  t.localSlot = slot;
  run.lanPlay = true;
  run.song = record;
  run.resultRecorded = true;
  t.scene = AppScene::Playing;
  // The run this one replaces ends here: a replay playback would keep feeding its inputs into the
  // LAN match, and a capture would be written at the finish under the earlier chart's id. The
  // receiving side records no replay of its own.
  run.onlineRun = false;
  run.replayPlayback = false;
  run.playbackReplay.reset();
  run.replayInputIndex = 0;
  run.quitConfirmOpen = false;
  run.metronomeLastBeat = std::numeric_limits<int32_t>::min();
  t.replayStore.CancelCapture();
  t.statusText = record ? "LAN map downloaded and imported: " + record->title
                        : "LAN map received. " + imported.message;
  if (record && imported.evicted > 0) {
    t.statusText += "." + ReceivedCacheTrimNote(imported.evicted, t.songDatabase.receivedCacheMaxBytes);
  }
}

void ApplyRemoteInput(const NetworkEvent& event, LanEventTargets& t) {
  // The peer drives only its own board.
  if (!t.run.lanPlay || event.slot == t.localSlot) return;
  const BoardEvent judged = t.simulation.HitAtTime(event.slot, event.direction, event.kind, event.songTime);
  t.audio.PlayJudgement(judged);
}

void ApplyRemoteBurst(const NetworkEvent& event, LanEventTargets& t) {
  if (!t.run.lanPlay || event.burstSlot == t.localSlot) return;
  if (t.simulation.ActivateBurst(event.burstSlot)) t.audio.PlayBurst();
}

}  // namespace

void ApplyNetworkEvents(const std::vector<NetworkEvent>& events, LanMultiplayer::Role role, LanEventTargets targets) {
  // Whatever was still queued when this side stopped the link belongs to a connection the player
  // has left: a chart queued just before must not start a LAN run without a link.
  if (role == LanMultiplayer::Role::Offline) return;
  for (const NetworkEvent& event : events) {
    switch (event.type) {
      case NetworkEventType::Connected: ApplyConnected(event, role, targets); break;
      case NetworkEventType::Disconnected:
      case NetworkEventType::Error: ApplyConnectionLost(event, targets); break;
      case NetworkEventType::ChartReceived: ApplyChartReceived(event, role, targets); break;
      case NetworkEventType::RemoteInput: ApplyRemoteInput(event, targets); break;
      case NetworkEventType::RemoteBurst: ApplyRemoteBurst(event, targets); break;
    }
  }
}

void ProcessNetworkEvents(LanMultiplayer& lan, LanEventTargets targets) {
  const LanMultiplayer::Role role = lan.role();
  ApplyNetworkEvents(lan.DrainEvents(), role, targets);
}

}  // namespace clankrow
