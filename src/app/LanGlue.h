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

// Watches the peer (WatchLanPeer), then drains the shell's link and applies what it held.
void ProcessNetworkEvents(ShellState& state);

// Every wait on a connected peer ends. The link is ended from this side (LanMultiplayer::Disconnect)
// when
//   nothing at all came for kLanSilenceSeconds from a peer that has sent ALIVE (in any scene: menus,
//     a chart half received, Results, between rounds), or from a peer that tells its options or
//     clock while this side's round is on (counted from the round's start at the earliest)
//                                                                        -> kLanSilentText
//   in such a round, the peer still talking, the agreed round is held back by it more than
//     kLanPeerBehindSeconds (GameSimulation::PeerLag)                     -> kLanPeerBehindText
//   this game's own frames did not run for kLanSilenceSeconds while such a peer was connected: it
//     was this side that went silent, so neither rule above may blame the peer -> kLanNotRunningText
// The match then ends as a disconnect, "<text> Match stopped.", as when the peer closes it, and the
// peer finds the link closed. A peer silent for longer than kLanPeerQuietSeconds is left to the
// silence rule, so a game that stopped is told as silent whichever side started first. A peer that
// has sent none of ALIVE, OPTIONS and CLOCK is never cut off.
inline constexpr double kLanSilenceSeconds = 10.0;
inline constexpr double kLanPeerBehindSeconds = 10.0;
inline constexpr double kLanPeerQuietSeconds = 1.0;
inline constexpr const char* kLanSilentText = "Disconnected: nothing came from the other player for 10 s.";
inline constexpr const char* kLanPeerBehindText =
    "Disconnected: the other player's game fell more than 10 s behind.";
inline constexpr const char* kLanNotRunningText = "Disconnected: this game was not running for more than 10 s.";
// The gameplay screen says so while the agreed round is held back by the peer more than this
// (GameSimulation::PeerLag: the measure the cut-off above uses).
inline constexpr double kLanWaitNoticeSeconds = 1.0;
inline constexpr const char* kLanWaitingText = "Waiting for the other player...";
void WatchLanPeer(ShellState& state);
// Whether the gameplay screen shows kLanWaitingText now.
bool WaitingForLanPeer(const ShellState& state);

}  // namespace clankrow
