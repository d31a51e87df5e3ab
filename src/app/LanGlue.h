// What the LAN link's events do to the shell: connection status, received charts starting runs,
// the peer's presses and bursts. The frame loop drains the link once per frame, before the scene's
// own work, whatever the scene (ProcessNetworkEvents); the events are applied by
// ApplyNetworkEvents, which tests feed by hand. Main thread only.
//
// Board assignment: the host plays P1, the joining side P2 (the run's local board); the other board
// is the peer's, driven only by its INPUT and BURST lines.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/ShellState.h"
#include "net/LanMultiplayer.h"

namespace clankrow {

// Applies the events in order as the link's `role` (read when they were drained) sees them:
//   Connected      status; a client on Network Join goes to Song Select in LocalMultiplayer
//   Disconnected,  status; a LAN run in progress ends (EndRun, Disconnected: the match dropped) and
//   Error          the player lands on Multiplayer with " Match stopped." (a peer that closed the
//                  link before this side's pick had reached it: kLanChartNotDeliveredNote first)
//   ChartReceived  stored in the received-chart cache and begun as a LAN run on the local board
//                  (BeginRun), replacing whatever ran (its replay playback, capture and quit
//                  confirmation end with it); a host already in a LAN run keeps its own pick, and
//                  a chart whose lead-in no chart file gives is not played: either is refused to
//                  the peer (CHART_REFUSED, with the reason); a client whose own pick still waits
//                  stops sending it (YieldCrossedLanPick) and says so before the chart's status
//   RemoteInput,   hit / burst on the peer's board while a LAN run is on; an event that names the
//   RemoteBurst    local board is dropped (a round it ends is finished by the Playing case), and so
//                  is one of a peer that tells its options before it has told them for this run
//                  (it belongs to an earlier run)
//   PeerOptions    the peer's options for the chart of the LAN run on now: its board is set up on
//                  the chart as the peer plays it (GameSimulation::SetPeerOptions), and a round that
//                  waited for the peer to have this side's pick starts (not on the options the peer
//                  sent with a pick of its own: both may pick one chart at once); options for
//                  another chart change nothing
//   PeerClock      how far the peer's match clock has gone (GameSimulation::SetPeerClock)
//   PeerOptions-   the peer's options for the run on now were outside what a game of today sends:
//   Refused        the status line says which; the peer is played as one that tells no options (it
//                  has the chart: a round waiting for that starts)
//   PeerRefused-   the peer will not play the chart this side's round waits on: the run ends
//   Chart          (RunExit::ChartNotTaken) with "The other player refused the chart: <reason>."
// A received chart is answered with this side's options before it starts (a picked one sends them
// with the chart: src/app/RunStart.*). With a peer that never tells its options or clock, its board
// is judged on this side's chart and options, as by a game that did not know these lines.
// With role Offline (this side stopped the link) every event is dropped.
void ApplyNetworkEvents(const std::vector<NetworkEvent>& events, LanMultiplayer::Role role, ShellState& state);

// The frame loop's LAN step: WatchLanPeer, the shell's link drained and what it held applied, then
// the waits that the applied events may have ended (YieldCrossedLanPick, WatchLanChartWait) and the
// status of a chart on its way here (ShowIncomingLanChart).
void ProcessNetworkEvents(ShellState& state);

// Every wait on a connected peer ends. Each frame, whatever the scene, WatchLanPeer keeps this side
// of the link alive (LanMultiplayer::KeepAlive), then ends the link from this side
// (LanMultiplayer::Disconnect) with the text of the first of these rules that holds:
//   this game stood still   its own frames did not run for kLanNotRunningSeconds while a watched
//                           peer was connected: it was this side that went silent, so no rule
//                           below may blame the peer                          -> kLanNotRunningText
//   the peer went silent    nothing at all came from a watched peer for kLanSilenceSeconds
//                                                                             -> kLanSilentText
//   the peer fell behind    in a round whose peer tells its clock, the peer still talking (heard
//                           within kLanStillTalkingSeconds: one gone quiet altogether is left to the
//                           silence rule, so a game that stopped is told as silent whichever side
//                           started first), the agreed round is held back by it more than
//                           kLanPeerBehindSeconds (GameSimulation::PeerLag)  -> kLanPeerBehindText
//   the link stalled        bytes are queued for the peer and none of them was taken for
//                           kLanStallSeconds (LanMultiplayer::deliveredBytes): the peer has stopped
//                           reading or the link carries nothing               -> kLanStalledText
// A watched peer is one that has sent ALIVE (watched in every scene: menus, a chart half received,
// Results, between rounds), or one that tells its options or clock while this side's round runs
// (counted from the round's start at the earliest). A peer that has sent none of ALIVE, OPTIONS
// and CLOCK is never cut off for silence or lag: its silence may be a player who presses nothing.
// The stall rule holds for every peer, except in the first frame after this game stood still.
// The match then ends as a disconnect, "<text> Match stopped.", as when the peer closes it, and the
// peer finds the link closed.
inline constexpr double kLanNotRunningSeconds = 10.0;
inline constexpr double kLanSilenceSeconds = 10.0;
inline constexpr double kLanStillTalkingSeconds = 1.0;
inline constexpr double kLanPeerBehindSeconds = 10.0;
inline constexpr double kLanStallSeconds = 10.0;
inline constexpr const char* kLanNotRunningText = "Disconnected: this game was not running for more than 10 s.";
inline constexpr const char* kLanSilentText = "Disconnected: nothing came from the other player for 10 s.";
inline constexpr const char* kLanPeerBehindText =
    "Disconnected: the other player's game fell more than 10 s behind.";
inline constexpr const char* kLanStalledText =
    "Disconnected: nothing this game sent reached the other player for 10 s.";
// Added to a bare "Disconnected." when the peer closed the link before this side's pick had all
// reached it (as kLanChartDroppedNote is on the receiving side).
inline constexpr const char* kLanChartNotDeliveredNote = " The chart had not all reached the other player.";
void WatchLanPeer(ShellState& state);

// Both players picked at once. The host keeps its pick; the joining side takes the host's chart.
// So a client whose round waits for the host to take its pick (LanChartWait) gives it up as soon as
// a chart of the host's is on its way here: it stops sending the rest of its own and the options
// queued with it (LanMultiplayer::StopSendingPick), so that neither the host's chart (on a link
// both directions share) nor this side's answer to it waits behind it, and its run ends
// (RunExit::ChartNotTaken) with kLanCrossedPickText, after which the host's chart shows its
// progress and is played as any received chart. The host's refusal of the pick, should it still
// come whole, changes nothing.
inline constexpr const char* kLanCrossedPickText = "Both players picked: the host's chart is played.";
void YieldCrossedLanPick(ShellState& state);

// A round that waits for the peer to have this side's pick (LanChartWait) waits at most this long
// once the chart has all reached the peer and the peer's own chart, if it sends one, has stopped
// coming (LanMultiplayer::incomingChartMovedAt: a peer that answers behind a chart of its own still
// on the link is not silent); then the run ends (RunExit::ChartNotTaken) with kLanNoAnswerText and
// the link stays.
inline constexpr double kLanChartAnswerSeconds = 10.0;
inline constexpr const char* kLanNoAnswerText =
    "The other player did not take the chart: no answer came for 10 s after it arrived.";
void WatchLanChartWait(ShellState& state);

// While the peer sends a chart, the status line says how far it has come (LanIncomingChartText):
// after the reason this side's own pick ended unplayed with (ShellState::lanPickEndReason), while
// that still leads the line (both picked at once), else alone. What becomes of that chart
// (ChartReceived) follows the reason too, once.
void ShowIncomingLanChart(ShellState& state);
// "Receiving 1,204 of 5,000 notes of "<title>"..." (or "Receiving 1,204 notes so far of ..." when
// the sender did not tell the count; "a chart" when no title has come yet). The figures come before
// the title: where the status line has too little room (after a kept reason, on a small window),
// the cut falls in the title, never in the figures.
std::string LanIncomingChartText(const LanChartProgress& progress);

// The gameplay screen's notice of a LAN round that waits, or nothing: while this side's pick is on
// its way, "Sending the chart to the other player: 42%", then once it has all reached the peer
// "Waiting for the other player to take the chart..."; while the agreed round is held back by the
// peer more than kLanWaitNoticeSeconds (GameSimulation::PeerLag: the measure the cut-off above
// uses), kLanWaitingText.
inline constexpr double kLanWaitNoticeSeconds = 1.0;
inline constexpr const char* kLanWaitingText = "Waiting for the other player...";
inline constexpr const char* kLanTakingChartText = "Waiting for the other player to take the chart...";
std::optional<std::string> LanWaitNotice(const ShellState& state);
// Whether the gameplay screen shows kLanWaitingText now.
bool WaitingForLanPeer(const ShellState& state);

}  // namespace clankrow
