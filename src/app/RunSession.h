// The life of a run, owned in one place: what kind of run it is (decided once, when it begins),
// what follows from that kind, and the only functions that start and stop what a run holds (the
// music, the replay capture or playback, the LAN run, the online match) and clear what it leaves
// behind. Song Select, the Results retry, a received LAN chart and an online start begin runs here;
// the pause menu, the quit confirmation, the Results buttons, a lost LAN link and a closed online
// match end them here. Main thread only.
//
//   BeginRun ──> Playing ──(the round ends)──> Finished (Results) ──EndRun(exit)──> Off
//      ^           │  ^  RestartRun                │  BeginNextRound / retry: BeginRun
//      │           │  └────────────────────────────┘
//      │           └──EndRun(exit): pause rows, "Quit Match", link lost, match closed──> Off
//      └── a new run replaces whatever ran (a received LAN chart, a retry)
//
// What each kind means:
//   kind            match mode        local board          autoplay  stores           replay    retry  Escape   overlay
//   Solo            Singleplayer      P1                   setting   solo records     capture   yes    pause    stands
//   BotBattle       BotBattle         P1                   setting   versus records   capture   yes    confirm  stands
//   LocalVersus     LocalMultiplayer  P1                   off       versus records   capture   yes    confirm  stands
//   Lan             LocalMultiplayer  host P1, guest P2    off       versus records   picker    no     confirm  runs on
//   Online          LocalMultiplayer  slot 2: P2, else P1  off       versus records   capture   no     confirm  runs on
//   ReplayPlayback  the replay's      P1                   off       nothing          playback  yes*   pause    stands
// (solo records: the score of a cleared run, profile and replay; versus records: profile, replay
// and match summary, and the online finish; an autoplayed run captures and stores nothing;
// "picker": only the side that picked the LAN chart captures; "overlay": what the round does while
// the online overlay is up: it runs on, as it does under the quit confirmation, but unlike there
// (where the lane keys still play) without the player's keys, which go to the overlay, so this
// side's notes pass unplayed; *: Retry after a playback plays the song as an ordinary run. A playback
// runs in the mode its replay was recorded in, src/app/ReplayPlayback.*. Every kind but Lan and
// Online steps the match on the clock grid of that file.)
//
// Where EndRun leads, and what it ends besides the run itself (music, capture, playback,
// confirmation, pause row, metronome), by exit:
//   ToSongSelect  Song Select; a LAN run: its link stopped, Main Menu "Match ended."; an online run
//                 whose match is held: the match left, Main Menu "Online match ended."
//   BackToSongs   as ToSongSelect, but while the LAN link has any role (a host listening beside a
//                 run of the player's own too) the link is stopped: Main Menu "Match ended."
//   ToMainMenu    Main Menu "Returned to main menu."; any link stopped, any held match left
//   QuitMatch     Main Menu "Match quit."; the same
//   Disconnected  Multiplayer "<reason> Match stopped."; the match reset, the mode Singleplayer
//   MatchClosed   Multiplayer "<reason>" (else "Online match closed."); the online match forgotten
//   ChartNotTaken Song Select "<reason>"; the link kept, so the players can pick again
// A LAN run's link is stopped by every exit but Disconnected and ChartNotTaken, an online run's
// match is left by every exit but MatchClosed.
#pragma once

#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "app/ReplayPlayback.h"
#include "charts/ChartModel.h"
#include "engine/MatchTypes.h"
#include "records/ReplayStore.h"
#include "records/SongDatabase.h"

namespace clankrow {

struct ShellState;
class BattleBoard;

inline constexpr int32_t kNoMetronomeBeat = std::numeric_limits<int32_t>::min();

enum class RunKind : uint8_t { None, Solo, BotBattle, LocalVersus, Lan, Online, ReplayPlayback };

// Where a run is in its life. Off: no run (before the first, or after EndRun). Playing: the round
// runs (Playing and Paused scenes) and its result is still to be stored. Finished: the round ended
// and its result was stored once (Results).
enum class RunPhase : uint8_t { Off, Playing, Finished };

// What the run does with replays, decided when it begins.
enum class RunReplay : uint8_t { None, Capture, Playback };

// What the finish of a round stores.
enum class RunRecords : uint8_t { None, Solo, Versus };

// The ways out of a run. The exit names what happened; EndRun decides where the player lands.
enum class RunExit : uint8_t {
  ToSongSelect,  // pause row "Song Select" (a LAN or held online match ends there instead: Main Menu)
  BackToSongs,   // Results "Back to Songs": as ToSongSelect, and any LAN link role ends on the Main Menu
  ToMainMenu,    // pause row "Main Menu", Results "Main Menu"
  QuitMatch,     // the quit confirmation's "Quit Match"
  Disconnected,  // the LAN link went down under a LAN run (Multiplayer)
  MatchClosed,   // the backend closed the online match, in play or in the lobby (Multiplayer)
  ChartNotTaken,  // the LAN peer refused the chart this side picked, or never answered it (Song Select)
};
inline constexpr int32_t kRunExitCount = 7;

// A LAN pick of this side, to a peer that answers charts (it has sent ALIVE or OPTIONS): the round
// stands at its start until the peer has the chart, which its OPTIONS for it say, so that both
// rounds start together however long the chart takes to cross the link. Main thread only.
//
//   pick ── chart and options queued ──> the link writes them ──> all taken by the peer ──> OPTIONS
//   (round at 0, "Sending the chart...")              ("Waiting for the other player...")   (round runs)
//
// A refusal of the chart (CHART_REFUSED), or no answer kLanChartAnswerSeconds after it has all
// reached the peer, ends the run (RunExit::ChartNotTaken).
struct LanChartWait {
  uint64_t from = 0;  // the link's queued bytes before the chart ...
  uint64_t to = 0;    // ... and after it and its options (LanMultiplayer::queuedBytes)
  // When the link first saw every byte of it taken by the peer (deliveredBytes reached `to`).
  std::optional<std::chrono::steady_clock::time_point> reachedAt;
};

// The current run: what BeginRun decided, and how far it has come. The shell keeps one; it survives
// scene changes, and only the functions below change its kind and phase.
struct RunState {
  // Decided by BeginRun, for the whole run.
  RunKind kind = RunKind::None;
  PlayerSlot localBoard = PlayerSlot::P1;  // the board the local keys drive
  bool autoplay = false;                   // the match plays the local board by itself
  RunReplay replay = RunReplay::None;
  std::optional<SongRecord> song;             // the library record of the run (or the last one)
  std::optional<ReplayRecord> playbackReplay;  // RunReplay::Playback: the replay fed to the match
  // What the match was set up with (a playback: its replay's); a capture keeps it in the file.
  std::optional<PlayOptions> options;
  // A LAN run: the chart as loaded, before the song mods, and its fingerprint as the peer knows it;
  // the peer's board is set up on it once the peer's options for it have come (peerJoined).
  std::optional<ImportedChart> lanChart;
  std::string lanChartId;
  bool peerJoined = false;
  // Why the peer's options for this run were refused (out of range; empty: they were not): it is
  // played as a peer that tells none, later OPTIONS of this run change nothing, and Results says so.
  std::string peerOptionsRefusal;
  double lanClockSent = -1.0;  // the match clock last sent to the peer (a LAN run)
  // An online run: seconds of frame time it has played, and whether the other player, who has
  // sent no relay report in kOnlineReportGraceSeconds of it, is played as one that sends none.
  double onlineSeconds = 0.0;
  bool peerReportsGivenUp = false;
  // Set while the round waits for the peer to have this side's pick (LanChartWait).
  std::optional<LanChartWait> lanChartWait;
  // When a LAN run began, on the steady clock: the peer's silence is counted from here at the
  // earliest (it may have had nothing to say in the menus before).
  std::chrono::steady_clock::time_point lanStartedAt{};
  // How far it has come.
  RunPhase phase = RunPhase::Off;
  ReplayFeed replayFeed;                     // how far playbackReplay has been fed
  // Seconds of frame time the match has been given, less than a step ahead of its song time: runs
  // that step on the clock grid follow it in whole steps, up to the last grid time it has reached.
  double matchClock = 0.0;
  std::optional<int32_t> quitConfirm;        // while "Quit match?" is shown: 0 "Quit Match", 1 "Keep Playing"
  int32_t metronomeLastBeat = kNoMetronomeBeat;  // the last beat sounded; kNoMetronomeBeat: none yet
};

// ---------------------------------------------------------------------------------------------
// What follows from the kind

// The kind of an ordinary run from the mode the menus chose.
RunKind RunKindForMode(OpponentMode mode);
OpponentMode MatchModeOf(RunKind kind);
// Solo runs store their score, battles and versus runs their versus records, playback nothing.
RunRecords RecordsOf(RunKind kind);
// Whether the autoplay setting may play this kind of run.
bool AutoplayAllowed(RunKind kind);
// Escape pauses these; every other run asks "Quit match?" while the match runs on.
bool PausesOnBack(RunKind kind);
// Whether the match advances on the clock grid of src/app/ReplayPlayback.* (the runs whose replays
// play back, and their playbacks) rather than by each frame's time (LAN and online matches, whose
// peers keep time frame by frame).
bool StepsOnClockGrid(RunKind kind);
// Whether the round runs on behind the online overlay: a LAN or online round, whose other game
// goes on meanwhile, so that standing still would only put this side behind it. The player's own
// runs stand still under the overlay.
bool RunsBehindOverlay(RunKind kind);
// Restart (R, the pause menu) and Results' Retry / Next Round / New Set; never in LAN and online
// matches.
bool RestartAllowed(RunKind kind);
bool RetryAllowed(RunKind kind);

// A LAN match is on from its start until it is left (its Results included: the link stays up).
bool LanPlay(const RunState& run);
// An online match is being played: from its start until its round ends or it is left.
bool OnlinePlay(const RunState& run);
// A LAN run whose round stands at its start until the peer has the chart (LanChartWait).
bool LanChartOnItsWay(const RunState& run);
// The run plays back a replay's presses instead of reading keys.
bool FeedsReplay(const RunState& run);

// ---------------------------------------------------------------------------------------------
// Beginning and ending

// What a new run starts from.
struct NewRun {
  RunKind kind = RunKind::Solo;
  std::optional<SongRecord> song;          // the library record; required unless `chart` is given
  std::optional<ImportedChart> chart;      // a chart in hand (received from the LAN peer, the online
                                           // lobby's); without one the song's chart is loaded
  std::optional<ReplayRecord> replay;      // ReplayPlayback: the replay to play back ...
  std::optional<PlayOptions> replayOptions;  // ... set up with these (its check's; else its own or today's)
  PlayerSlot localBoard = PlayerSlot::P1;  // Lan with a chart in hand, Online: this side's board
  std::string lanChartId;  // Lan with a chart in hand: its fingerprint as the picker computed it
};

// Begins a run: loads the chart when none is in hand (a failure only sets the status line and plays
// the error sound; the run before stays as it was), sends a LAN pick to the peer, applies the song
// mods, configures the match and starts the music; then ends what the run before left (its
// capture, playback and confirmation), decides the run's kind, board, autoplay and replay use,
// starts the capture, and enters Playing. The status line is the loader's ("Playing <title>",
// "Replaying ...", "LAN map shared: ..."); a caller with a chart in hand writes its own.
bool BeginRun(ShellState& state, NewRun start);
// The same run again from its start: the match, the music, the replay inputs, the metronome and a
// fresh capture. No status text.
void RestartRun(ShellState& state);
// Results' Next Round: the set goes on in a new round without a capture.
void BeginNextRound(ShellState& state);

// The end of a round, as the run finish reaches it: the music stops, the confirmation closes, the
// run is Finished (its result is stored once). The finish stores before it calls this.
void EndRound(ShellState& state);
// The run finish's replay: the capture written with the board's result (nothing without a capture).
std::optional<ReplayRecord> FinishRunCapture(ShellState& state, const BattleBoard& board, std::string* message);
// The run finish of an online match: the round's relay closed, which sends the result
// ("finish-<n>") once its last clock report is out, and the match forgotten; false (and the match
// kept) without a login or a match id.
bool FinishOnlineMatch(ShellState& state, bool won);

// Leaves the run by `exit` (table above). `reason`: the link's or the backend's message
// (Disconnected, MatchClosed). Plays no sound: the callers that answer a key play the click. Safe
// with no run on (a lobby that closes).
void EndRun(ShellState& state, RunExit exit, std::string_view reason = {});

}  // namespace clankrow
