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
//   PeerOptions-   the peer's options for the run on now were outside what a game of today sends:
//   Refused        the status line says which; the peer is played as one that tells no options
// A received chart is answered with this side's options before it starts (a picked one sends them
// with the chart: src/app/RunStart.*). With a peer that never tells its options or clock, its board
// is judged on this side's chart and options, as by a game that did not know these lines.
// With role Offline (this side stopped the link) every event is dropped.
void ApplyNetworkEvents(const std::vector<NetworkEvent>& events, LanMultiplayer::Role role, ShellState& state);

// Drains the shell's link and applies what it held, then keeps the link alive and watches the
// peer (WatchLanPeer).
void ProcessNetworkEvents(ShellState& state);

// A LAN round never waits on the peer without an end. While one runs (this side's round is on):
//   nothing at all came from a peer that tells its options or clock for kLanSilenceSeconds
//     (counted from the round's start at the earliest) -> kLanSilentText
//   the clock such a peer reports, still talking, is more than kLanPeerBehindSeconds behind this
//     side's (or none came that long into the round)                    -> kLanPeerBehindText
// and the link is ended from this side (LanMultiplayer::Disconnect): the match ends as a disconnect,
// "<text> Match stopped.", as when the peer closes it, and the peer finds the link closed. A peer
// silent for longer than kLanPeerQuietSeconds is left to the silence rule, so a game that stopped
// is told as silent whichever side started first. Outside a round the link only sends ALIVE.
inline constexpr double kLanSilenceSeconds = 10.0;
inline constexpr double kLanPeerBehindSeconds = 10.0;
inline constexpr double kLanPeerQuietSeconds = 1.0;
inline constexpr const char* kLanSilentText = "Disconnected: nothing came from the other player for 10 s.";
inline constexpr const char* kLanPeerBehindText =
    "Disconnected: the other player's game fell more than 10 s behind.";
// The gameplay screen says so once the agreed round has waited on the peer this long.
inline constexpr double kLanWaitNoticeSeconds = 1.0;
inline constexpr const char* kLanWaitingText = "Waiting for the other player...";
void WatchLanPeer(ShellState& state);
// Whether the gameplay screen shows kLanWaitingText now.
bool WaitingForLanPeer(const ShellState& state);

}  // namespace clankrow
