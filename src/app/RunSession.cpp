#include "app/RunSession.h"

#include <utility>

#include "app/GameplayScene.h"
#include "app/OnlineMatchHooks.h"
#include "app/OnlinePlayHooks.h"
#include "app/RunStart.h"
#include "app/ShellState.h"
#include "engine/BattleBoard.h"

// Sections: Kinds, Beginning, Rounds, Ending.

namespace clankrow {

// ---------------------------------------------------------------------------------------------
// Kinds

RunKind RunKindForMode(OpponentMode mode) {
  switch (mode) {
    case OpponentMode::BotBattle: return RunKind::BotBattle;
    case OpponentMode::LocalMultiplayer: return RunKind::LocalVersus;
    case OpponentMode::Singleplayer: break;
  }
  return RunKind::Solo;
}

OpponentMode MatchModeOf(RunKind kind) {
  switch (kind) {
    case RunKind::BotBattle: return OpponentMode::BotBattle;
    case RunKind::LocalVersus:
    case RunKind::Lan:
    case RunKind::Online: return OpponentMode::LocalMultiplayer;
    case RunKind::None:
    case RunKind::Solo:
    case RunKind::ReplayPlayback: break;
  }
  return OpponentMode::Singleplayer;
}

RunRecords RecordsOf(RunKind kind) {
  switch (kind) {
    case RunKind::Solo: return RunRecords::Solo;
    case RunKind::BotBattle:
    case RunKind::LocalVersus:
    case RunKind::Lan:
    case RunKind::Online: return RunRecords::Versus;
    case RunKind::None:
    case RunKind::ReplayPlayback: break;
  }
  return RunRecords::None;
}

// Two players never share a match with autoplay, and a played-back replay is driven by its own
// presses: autoplay would judge the notes before them and the playback would not show the run.
bool AutoplayAllowed(RunKind kind) { return kind == RunKind::Solo || kind == RunKind::BotBattle; }

bool PausesOnBack(RunKind kind) {
  return kind != RunKind::None &&
         GameplayPauseAllowed(MatchModeOf(kind), kind == RunKind::Lan, kind == RunKind::Online);
}

bool StepsOnClockGrid(RunKind kind) { return kind != RunKind::None && kind != RunKind::Lan && kind != RunKind::Online; }

bool RunsBehindOverlay(RunKind kind) { return kind == RunKind::Lan || kind == RunKind::Online; }

bool RestartAllowed(RunKind kind) { return kind != RunKind::Lan && kind != RunKind::Online; }

bool RetryAllowed(RunKind kind) {
  return kind == RunKind::Solo || kind == RunKind::BotBattle || kind == RunKind::LocalVersus ||
         kind == RunKind::ReplayPlayback;
}

bool LanPlay(const RunState& run) { return run.kind == RunKind::Lan && run.phase != RunPhase::Off; }

// The finish sends the online result and forgets the match; Results is outside the match.
bool OnlinePlay(const RunState& run) { return run.kind == RunKind::Online && run.phase == RunPhase::Playing; }

bool LanChartOnItsWay(const RunState& run) { return LanPlay(run) && run.lanChartWait.has_value(); }

bool FeedsReplay(const RunState& run) {
  return run.replay == RunReplay::Playback && run.phase == RunPhase::Playing && run.playbackReplay.has_value();
}

// ---------------------------------------------------------------------------------------------
// Beginning

namespace {

// Configures the match for the new run and starts its music; false (with the status line and the
// error sound) when the chart cannot be loaded or a LAN pick cannot be sent. `used` receives the
// options the match was set up with, `lanPick` a LAN run's chart as loaded and its fingerprint.
bool ConfigureMatch(ShellState& state, NewRun& start, PlayOptions& used, std::optional<LanPick>& lanPick) {
  GameSimulation& match = state.simulation;
  if (start.chart) {
    const bool online = start.kind == RunKind::Online;
    used = online ? OnlinePlayOptions(*start.chart) : PlayOptionsFor(state.settings, *start.chart);
    if (start.kind == RunKind::Lan) lanPick = LanPick{*start.chart, start.lanChartId};
    StartLoadedChart(match, state.audio, state.settings, used, std::move(*start.chart), MatchModeOf(start.kind),
                     start.localBoard);
    // The other board is the peer's, over the link or through the backend: its presses arrive a
    // link or a relay later, on a clock that may run ahead of the peer's, so its misses are settled
    // only as late as its presses arrive, and both sides count the round alike. Through the backend
    // they may overtake each other, and the other player's reports say how far they have all come.
    if (start.kind == RunKind::Lan) match.SetPeerSlot(OtherSlot(start.localBoard));
    if (online) {
      match.SetPeerSlot(OtherSlot(start.localBoard), PeerLink::Relay);
      match.ExpectPeerClock();
    }
    return true;
  }
  if (!start.song) return false;
  switch (start.kind) {
    case RunKind::ReplayPlayback:
      if (!start.replay) return false;
      used = start.replayOptions ? *start.replayOptions
                                 : PlaybackOptionsOf(*start.replay, PlayOptionsOf(state.settings));
      return StartReplay(match, state.audio, state.settings, state.songDatabase, *start.song, *start.replay, used,
                         state.statusText);
    case RunKind::Lan:
      lanPick.emplace();
      if (!StartLanSelectedSong(match, state.audio, state.settings, state.songDatabase, state.lan, *start.song,
                                state.statusText, &used, &*lanPick)) {
        return false;
      }
      start.localBoard = state.lan.role() == LanMultiplayer::Role::Client ? PlayerSlot::P2 : PlayerSlot::P1;
      return true;
    default:
      return StartSong(match, state.audio, state.settings, state.songDatabase, *start.song, MatchModeOf(start.kind),
                       state.statusText, &used);
  }
}

RunReplay ReplayUseOf(const NewRun& start, bool chartInHand, bool autoplay) {
  if (start.kind == RunKind::ReplayPlayback) return RunReplay::Playback;
  if (start.kind == RunKind::None || !start.song || autoplay) return RunReplay::None;
  // A received LAN chart is the peer's pick: only the side that picked records the match.
  if (start.kind == RunKind::Lan && chartInHand) return RunReplay::None;
  return RunReplay::Capture;
}

void StartCaptureOf(ShellState& state) {
  const RunState& run = state.run;
  state.replayStore.CancelCapture();
  if (run.replay == RunReplay::Capture && run.song) {
    state.replayStore.StartCapture(run.song->id, run.song->title, MatchModeOf(run.kind));
    // A LAN or online round's replay holds only this side's presses: the file says so.
    if (run.options) {
      state.replayStore.SetCaptureOptions(*run.options, run.kind == RunKind::Lan || run.kind == RunKind::Online);
    }
  }
}

}  // namespace

bool BeginRun(ShellState& state, NewRun start) {
  const bool chartInHand = start.chart.has_value();
  PlayOptions used;
  std::optional<LanPick> lanPick;
  const uint64_t queuedBefore = state.lan.queuedBytes();
  if (!ConfigureMatch(state, start, used, lanPick)) return false;

  // The run before ends here, whatever it was: its playback, its confirmation and its capture
  // (a capture left running would be written at this run's finish under the earlier chart).
  RunState& run = state.run;
  state.replayCheck.Release(std::move(run.playbackReplay));
  run = RunState{};
  run.kind = start.kind;
  run.localBoard = start.localBoard;
  run.autoplay = state.settings.autoplay && AutoplayAllowed(start.kind);
  run.replay = ReplayUseOf(start, chartInHand, run.autoplay);
  run.song = std::move(start.song);
  run.options = used;
  if (start.kind == RunKind::Lan && lanPick) {
    run.lanChart = std::move(lanPick->chart);
    run.lanChartId = std::move(lanPick->chartId);
  }
  if (start.kind == RunKind::Lan) run.lanStartedAt = std::chrono::steady_clock::now();
  // A game that has shown it answers (ALIVE, OPTIONS) will say when it has the chart; one that has
  // not (a game before these lines) is played as before, from now.
  if (start.kind == RunKind::Lan && !chartInHand && (state.lan.peerHasSentAlive() || state.lanPeerTells)) {
    run.lanChartWait = LanChartWait{queuedBefore, state.lan.queuedBytes(), std::nullopt};
  }
  if (run.replay == RunReplay::Playback) run.playbackReplay = std::move(start.replay);
  run.phase = RunPhase::Playing;
  state.simulation.SetAutoplay(run.autoplay);
  StartCaptureOf(state);

  if (start.kind == RunKind::Lan || start.kind == RunKind::Online) {
    state.opponentMode = OpponentMode::LocalMultiplayer;
    state.localSlot = run.localBoard;
  }
  if (start.kind == RunKind::Online) {
    OnlineMatchState& online = state.onlineMatch;
    online.inLobby = true;
    online.started = true;
    // The first play poll asks for every event of the match.
    online.lastEventId = 0;
    online.playPollTimer = 0.0f;
    online.lobbyPollTimer = 0.0f;
    online.peerReports = false;
    online.relayReportsTaken.clear();
    online.playPollsAtOnce = 1;
    BeginOnlineRelay(state);
  }
  state.pauseIndex = 0;
  state.scene = AppScene::Playing;
  return true;
}

void RestartRun(ShellState& state) {
  RunState& run = state.run;
  state.simulation.Reset();
  state.audio.ResetPlayback();
  state.audio.PlayStart();
  run.replayFeed = ReplayFeed{};
  run.matchClock = 0.0;
  run.metronomeLastBeat = kNoMetronomeBeat;
  run.phase = RunPhase::Playing;
  StartCaptureOf(state);
}

// ---------------------------------------------------------------------------------------------
// Rounds

void BeginNextRound(ShellState& state) {
  RunState& run = state.run;
  state.simulation.StartNextSetRound();
  state.audio.ResetPlayback();
  state.audio.PlayStart();
  run.replayFeed = ReplayFeed{};
  run.matchClock = 0.0;
  run.metronomeLastBeat = kNoMetronomeBeat;
  run.phase = RunPhase::Playing;
  // The next round keeps no replay of its own (a restart records the set from its start again).
  state.replayStore.CancelCapture();
  state.scene = AppScene::Playing;
}

void EndRound(ShellState& state) {
  state.audio.StopMusic();
  // A battle can end under the quit confirmation; left open, it would greet the next run.
  state.run.quitConfirm.reset();
  state.run.phase = RunPhase::Finished;
}

std::optional<ReplayRecord> FinishRunCapture(ShellState& state, const BattleBoard& board, std::string* message) {
  return state.replayStore.FinishCapture(board, message);
}

bool FinishOnlineMatch(ShellState& state, bool won) {
  // The result goes once the round's last report is out, after the match record is forgotten.
  if (!CloseOnlineRelay(state, won)) return false;
  ResetOnlineMatchState(state);
  return true;
}

// ---------------------------------------------------------------------------------------------
// Ending

void EndRun(ShellState& state, RunExit exit, std::string_view reason) {
  RunState& run = state.run;
  const RunKind kind = run.kind;
  const bool toMainMenu = exit == RunExit::ToMainMenu || exit == RunExit::QuitMatch;
  // An online run's match is held until its finish was sent (or, without a login, to the end).
  const bool matchHeld = !state.onlineMatch.matchId.empty();

  // What every run leaves behind. The song stays: it names the last run. An online round that did
  // not finish sends nothing more (one that finished still sends its last report and result).
  DropOpenOnlineRelays(state);
  state.audio.StopMusic();
  state.replayStore.CancelCapture();
  std::optional<SongRecord> song = std::move(run.song);
  const PlayerSlot localBoard = run.localBoard;
  state.replayCheck.Release(std::move(run.playbackReplay));
  run = RunState{};
  run.song = std::move(song);
  run.localBoard = localBoard;
  state.pauseIndex = 0;

  // The link: a LAN run's goes down with it (unless it went down by itself), and the Main Menu is
  // outside every match, so the way there stops any link. Results' Back to Songs ends the match
  // of any link that has a role, even one that only listens beside a run of the player's own.
  const bool linkMatchEnds =
      kind == RunKind::Lan || (exit == RunExit::BackToSongs && state.lan.role() != LanMultiplayer::Role::Offline);
  const bool linkStays = exit == RunExit::Disconnected || exit == RunExit::ChartNotTaken;
  if ((linkMatchEnds && !linkStays) || toMainMenu) state.lan.Stop();
  // The online match: one the backend closed is only forgotten; an online run's is left with it,
  // and so is any held one on the way to the Main Menu.
  if (exit == RunExit::MatchClosed) {
    ResetOnlineMatchState(state);
  } else if (matchHeld && (kind == RunKind::Online || toMainMenu)) {
    LeaveOnlineMatch(state);
  }

  switch (exit) {
    case RunExit::ToSongSelect:
    case RunExit::BackToSongs:
      // Song Select is for the player's own runs: a LAN or online match ends on the Main Menu.
      if (linkMatchEnds || (kind == RunKind::Online && matchHeld)) {
        state.scene = AppScene::MainMenu;
        state.statusText = linkMatchEnds ? "Match ended." : "Online match ended.";
      } else {
        state.scene = AppScene::SongSelect;
        state.songSelect.justEntered = true;
        state.statusText = "Back to song select.";
      }
      return;
    case RunExit::ToMainMenu:
    case RunExit::QuitMatch:
      state.scene = AppScene::MainMenu;
      state.statusText = exit == RunExit::QuitMatch ? "Match quit." : "Returned to main menu.";
      return;
    case RunExit::Disconnected:
      // The match the link fed is dropped with it.
      state.simulation.Reset();
      state.opponentMode = OpponentMode::Singleplayer;
      run.song.reset();
      state.songSelect.justEntered = false;
      state.scene = AppScene::Multiplayer;
      state.statusText = std::string(reason) + " Match stopped.";
      return;
    case RunExit::MatchClosed:
      state.scene = AppScene::Multiplayer;
      state.statusText = reason.empty() ? std::string("Online match closed.") : std::string(reason);
      return;
    case RunExit::ChartNotTaken:
      state.scene = AppScene::SongSelect;
      state.songSelect.justEntered = true;
      state.statusText = std::string(reason);
      state.lanPickEndReason = state.statusText;
      return;
  }
}

}  // namespace clankrow
