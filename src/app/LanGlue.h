// What the LAN link's events do to the shell: connection status, received charts starting runs,
// the peer's presses and bursts. The frame loop drains the link once per frame, before the scene's
// own work, whatever the scene (ProcessNetworkEvents); the events are applied by
// ApplyNetworkEvents, which tests feed by hand. Main thread only.
//
// Board assignment: the host plays P1, the joining side P2 (`localSlot`); the other board is the
// peer's, driven only by its INPUT and BURST lines.
#pragma once

#include <string>
#include <vector>

#include "app/RunState.h"
#include "engine/GameSimulation.h"
#include "net/LanMultiplayer.h"
#include "records/AppSettings.h"
#include "records/ReplayStore.h"
#include "records/SongDatabase.h"
#include "ui/AppScene.h"
#include "ui/AudioManager.h"

namespace clankrow {

// The shell's fields the events read and change, by reference for one call.
struct LanEventTargets {
  GameSimulation& simulation;
  AudioManager& audio;
  const AppSettings& settings;
  SongDatabase& songDatabase;
  ReplayStore& replayStore;        // a received chart cancels the capture of the run it replaces
  AppScene& scene;
  OpponentMode& opponentMode;
  PlayerSlot& localSlot;
  RunState& run;                   // lanPlay, song, resultRecorded, replay playback, quit confirmation
  bool& songSelectJustEntered;
  std::string& statusText;
};

// Applies the events in order as the link's `role` (read when they were drained) sees them:
//   Connected      status; a client on Network Join goes to Song Select in LocalMultiplayer
//   Disconnected,  status; a LAN run in progress is stopped (music, match, quit confirmation) and
//   Error          the player lands on Multiplayer with " Match stopped."; lanPlay ends in any case
//   ChartReceived  stored in the received-chart cache and started on the local board, replacing
//                  whatever ran (its replay playback, capture and quit confirmation end with it);
//                  a host already in a LAN run keeps its own pick and ignores the peer's
//   RemoteInput,   hit / burst on the peer's board while lanPlay; an event that names the local
//   RemoteBurst    board is dropped
// With role Offline (this side stopped the link) every event is dropped.
void ApplyNetworkEvents(const std::vector<NetworkEvent>& events, LanMultiplayer::Role role, LanEventTargets targets);

// Drains the link and applies what it held.
void ProcessNetworkEvents(LanMultiplayer& lan, LanEventTargets targets);

}  // namespace clankrow
