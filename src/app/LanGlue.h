// What the LAN link's events do to the shell: connection status, received charts starting runs,
// the peer's presses and bursts. The frame loop drains the link once per frame, before the scene's
// own work, whatever the scene (ProcessNetworkEvents); the events are applied by
// ApplyNetworkEvents, which tests feed by hand. Main thread only.
//
// Board assignment: the host plays P1, the joining side P2 (the run's local board); the other board
// is the peer's, driven only by its INPUT and BURST lines.
#pragma once

#include <vector>

#include "app/ShellState.h"
#include "net/LanMultiplayer.h"

namespace clankrow {

// Applies the events in order as the link's `role` (read when they were drained) sees them:
//   Connected      status; a client on Network Join goes to Song Select in LocalMultiplayer
//   Disconnected,  status; a LAN run in progress ends (EndRun, Disconnected: the match dropped) and
//   Error          the player lands on Multiplayer with " Match stopped."
//   ChartReceived  stored in the received-chart cache and begun as a LAN run on the local board
//                  (BeginRun), replacing whatever ran (its replay playback, capture and quit
//                  confirmation end with it); a host already in a LAN run keeps its own pick and
//                  ignores the peer's
//   RemoteInput,   hit / burst on the peer's board while a LAN run is on; an event that names the
//   RemoteBurst    local board is dropped (a round it ends is finished by the Playing case), and so
//                  is one of a peer that tells its options before it has told them for this run
//                  (it belongs to an earlier run)
//   PeerOptions    the peer's options for the chart of the LAN run on now: its board is set up on
//                  the chart as the peer plays it (GameSimulation::SetPeerOptions); options for
//                  another chart change nothing
//   PeerClock      how far the peer's match clock has gone (GameSimulation::SetPeerClock)
// A received chart is answered with this side's options before it starts (a picked one sends them
// with the chart: src/app/RunStart.*). With a peer that never tells its options or clock, its board
// is judged on this side's chart and options, as by a game that did not know these lines.
// With role Offline (this side stopped the link) every event is dropped.
void ApplyNetworkEvents(const std::vector<NetworkEvent>& events, LanMultiplayer::Role role, ShellState& state);

// Drains the shell's link and applies what it held.
void ProcessNetworkEvents(ShellState& state);

}  // namespace clankrow
