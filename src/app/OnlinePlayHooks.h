// The shell's online match in play: its start from a "started" answer, the play poll and what it
// brings (the other player's inputs and bursts, the skip handshake, the end), the local inputs,
// bursts and skip requests sent as tasks, and the finish and uploads of the run finish. The
// gameplay scene and the run finish call these; guarded completions first check the generation
// they were launched with. Main thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "app/ShellState.h"
#include "online/OnlineMatch.h"
#include "online/OnlineMatchPlay.h"
#include "records/ReplayStore.h"

namespace clankrow {

// Starts play of the lobby chart from a "started" answer: the chart resolved and loaded (else the
// status says why, the error sound plays and the lobby stays, to try again with the next answer),
// the match on the own slot's board in LocalMultiplayer, the run's bookkeeping and capture, scene
// Playing, "Online map ready: <title>. Slot <n> / input delay <d>ms.". Returns whether it started.
bool BeginOnlineMatch(ShellState& state, const OnlineMatchSnapshot& snapshot);

// The gameplay scene's poll during online play: "play-poll-<n>" every 0.1 s of summed frame time,
// while fewer than four are on their way (one, while answers carry a large chart payload).
void PollOnlinePlay(ShellState& state, float frameDelta);
// Completion of "play-poll-<n>", launched after the events up to `since`. Answers may overlap and
// come in any order: an answer applies only its events above the cursor as it finds it, so each
// event acts once.
void ApplyPlayPoll(ShellState& state, int32_t generation, int64_t since, MatchReply reply);

// A judged local press at its relay song time (RelaySongTime), sent through the round's relay as
// "input-<n>" (again after a failure); a failure shows "Online input: <message>".
void SendOnlineInput(ShellState& state, Direction lane, NoteKind kind, double songTime);
// A local burst that fired at its relay song time: its report ("relay-<n>"), then the burst event
// ("burst-<n>"); a failure shows "Online burst: <message>". The caller plays the burst sound.
void SendOnlineBurst(ShellState& state, double songTime);
void ApplyOnlineInput(ShellState& state, int32_t generation, const OnlineResult& result);
void ApplyOnlineBurst(ShellState& state, int32_t generation, const OnlineResult& result);

// ---------------------------------------------------------------------------------------------
// The relay (src/online/OnlineRelay.h)
//
// Each online round sends through a relay of its own: BeginRun starts one for an online run, the
// run finish closes it (CloseOnlineRelay), and a run left any other way drops it with what it had
// not sent (DropOpenOnlineRelays). The frame loop pumps them all every frame, whatever the scene:
// a closed one sends its last clock report and then the match's finish ("finish-<n>"), and goes
// once the finish is answered. At exit, once the window has closed, a closed one is given up to
// kOnlineRelayShutdownSeconds to have its last report, presses and bursts taken by the backend
// (the other player's round waits for them to end), then its finish goes out.
inline constexpr double kOnlineRelayShutdownSeconds = 5.0;
void BeginOnlineRelay(ShellState& state);
// The finish to send once the round's last report is out; false (nothing to send) without a login,
// a match id or a relay.
bool CloseOnlineRelay(ShellState& state, bool won);
void DropOpenOnlineRelays(ShellState& state);
void PumpOnlineRelays(ShellState& state, float frameDelta);
// The gameplay frame's part, after the match's update: what the round's relay has due at the new
// clock (its clock report when one is due).
void SendOnlineClock(ShellState& state);
// The relays' requests ("input-", "relay-", "burst-", "finish-"): the shutdown spares them until
// FlushOnlineRelaysForShutdown.
bool IsOnlineRelayTaskKey(std::string_view key);
// At exit, before anything else of the shutdown: an online match the player still holds (in its
// lobby, in Song Select for its chart, or in a round that has not ended) is left as Quit Match and
// the lobby's Leave leave it ("leave-<n>", which the exit waits for like the uploads), so that the
// other player is told at its next poll instead of facing an empty seat. A round that has ended
// holds none: its finish is on its way.
void LeaveHeldOnlineMatchAtExit(ShellState& state);
// At exit, after the window has closed: the closed relays' last sends above, with only the relays'
// own completions run meanwhile. What they carry must have been taken by then: the caller
// (CloseShell) cancels every relay request still pending that the exit does not wait for (the
// finish is waited for like every upload).
void FlushOnlineRelaysForShutdown(ShellState& state);

// An online round counts the other player's board only as far as its reports say it has come
// (GameSimulation::ExpectPeerClock). A player none of whose reports could be read
// kOnlineReportGraceSeconds into the round (a game of an earlier version, or a backend that does
// not pass reports on) is played as one that sends none to the round's end: its board misses, and
// the round ends, as long behind this side's clock as one of its presses may take to come
// (GameSimulation::PeerMissDelay: 3 s of link lag at least), and its bursts count when their
// events come. Reports of it that come after that are left alone: the round is not counted one way
// and then the other.
inline constexpr double kOnlineReportGraceSeconds = 10.0;
// A reporting player whose round holds this side's back more than this many seconds (its game
// stalled or stopped, or the backend brings nothing of it) ends the match for both: this side
// leaves it, "<kOnlinePeerBehindText> " in Multiplayer, and the other finds its opponent gone.
// The backend's two legs (the other player's report to it, its answer to this side's poll) may
// each take seconds: the limit is twice the LAN's.
inline constexpr double kOnlinePeerBehindSeconds = 20.0;
inline constexpr const char* kOnlinePeerBehindText =
    "Online match stopped: the other player's game fell more than 20 s behind.";
// A game whose own frames did not run for more than kOnlineNotRunningSeconds in an online round
// (stopped, suspended, starved of time) finds its clock that far ahead of what the other player has
// heard of it, and the other player may have left meanwhile: it was this side that stood still, so
// it leaves the match with kOnlineNotRunningText and blames no one else. The frame loop asks before
// it applies the answers that came meanwhile (WatchOnlineStall); the gameplay scene again.
inline constexpr double kOnlineNotRunningSeconds = 10.0;
inline constexpr const char* kOnlineNotRunningText =
    "Online match stopped: this game was not running for more than 10 s.";
// True when the match was ended.
bool WatchOnlineStall(ShellState& state, float frameDelta);
// Once per frame of an online round, before its update: the stall above, the grace and the cut-off.
// True when the match was ended.
bool WatchOnlinePeer(ShellState& state, float frameDelta);
// The gameplay screen's notice ("Waiting for the other player...") while an online round waits for
// the other player, its own play going on meanwhile: mid-round, while a player that reports its
// clock holds the round back by more than kOnlineHeldBackNoticeSeconds (its reports or presses late,
// or its game gone; GameSimulation::PeerLag); once the round's end (the chart's end, the time limit,
// or a board out of health here) has come on this side's clock, while the round waits for it more
// than kOnlineWaitNoticeSeconds (GameSimulation::AgreedLag).
inline constexpr double kOnlineHeldBackNoticeSeconds = 2.0;
inline constexpr double kOnlineWaitNoticeSeconds = 0.5;
bool WaitingForOnlinePeer(const ShellState& state);

// Asks for ("skip-request-<n>") or accepts ("skip-accept-<n>") an intro skip during online play;
// the song time is the other player's when accepting one, else the intro-skip target.
void SendIntroSkip(ShellState& state, bool accept);
void ApplyIntroSkip(ShellState& state, int32_t generation, bool accept, MatchReply reply);
// The skip events of an answer, on this shell's match (ApplySkipEvents).
void ApplyShellSkipEvents(ShellState& state, const OnlineMatchSnapshot& snapshot, int64_t since);

// The run finish: the match's result ("finish-<n>", with the token and match id as they are now)
// and the run's uploads ("score-upload-<n>" of a singleplayer run, "play-upload-<n>" of a versus
// run), each with the replay written for the run, when there is one (its file, id, input count
// and checksum ride along; the completion's text tells whether there was one).
void LaunchMatchFinish(ShellState& state, bool won);
void LaunchScoreUpload(ShellState& state, RunUpload run, const std::optional<ReplayRecord>& replay);
void LaunchPlayUpload(ShellState& state, RunUpload run, const std::optional<ReplayRecord>& replay);

}  // namespace clankrow
