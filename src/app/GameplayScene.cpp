#include "app/GameplayScene.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <vector>

#include <fmt/format.h>

#include "app/FrameLoop.h"
#include "app/LanGlue.h"
#include "app/OnlineMatchHooks.h"
#include "app/OnlinePlayHooks.h"
#include "app/ReplayPlayback.h"
#include "app/RunFinish.h"
#include "app/RunSession.h"
#include "app/SongSelectScene.h"
#include "ui/MenuWidgets.h"
#include "ui/PauseScreens.h"
#include "ui/ResultsScreen.h"
#include "ui/RaylibRenderer.h"

// Sections: Rules, Lanes, Quit confirmation and pause, Playing, Paused, Drawing.

namespace clankrow {

namespace {

InputAction Offset(InputAction first, Direction lane) {
  return static_cast<InputAction>(static_cast<int32_t>(first) + static_cast<int32_t>(lane));
}

void PlayClicks(AudioManager& audio, int32_t clicks) {
  for (int32_t i = 0; i < clicks; ++i) audio.PlayUi();
}

// Online input is sent only with an account and a match to send it to.
bool OnlineInputLive(const ShellState& state) {
  return OnlinePlay(state.run) && state.account.loggedIn && !state.onlineMatch.matchId.empty();
}

// A LAN run's match clock goes to the peer every kLanClockInterval of match time, and once more in
// the frame the round has ended: the peer's agreed round then knows how far this side's presses are
// complete (every press this side sends later has a song time at or after it).
constexpr double kLanClockInterval = 0.1;  // seconds

void SendLanClock(ShellState& state) {
  RunState& run = state.run;
  if (!LanPlay(run) || !state.lan.connected()) return;
  const GameSimulation& match = state.simulation;
  const bool ended = match.matchState != MatchState::Running;
  if (!ended && match.songTime - run.lanClockSent < kLanClockInterval) return;
  state.lan.SendClock(match.songTime);
  run.lanClockSent = match.songTime;
}

// The round stopped running (in this frame's update, or earlier in the frame: a remote press or
// burst, an online event) and its result is still to be stored.
bool RoundEndedUnfinished(const ShellState& state) {
  return state.run.phase == RunPhase::Playing && state.simulation.matchState != MatchState::Running;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Rules

bool GameplayPauseAllowed(OpponentMode mode, bool lanPlay, bool onlinePlay) {
  return mode == OpponentMode::Singleplayer && !lanPlay && !onlinePlay;
}

std::optional<NoteKind> ChooseBattleInputKind(PlayerSlot slot, bool attackPressed, bool defensePressed,
                                              bool dancePressed, bool ownJunk, std::optional<NoteKind> expected) {
  if (attackPressed && !defensePressed) return NoteKind::Attack;
  if (defensePressed && !attackPressed) return NoteKind::Defense;
  if (attackPressed && defensePressed) {
    if (ownJunk) return NoteKind::Defense;
    return expected ? *expected : NoteKind::Attack;
  }
  if (slot == PlayerSlot::P1 && dancePressed) return expected;
  return std::nullopt;
}

// ---------------------------------------------------------------------------------------------
// Lanes

std::optional<NoteKind> ResolveBattleInputKind(const GameSimulation& match, const FrameInput& input, PlayerSlot slot,
                                               Direction lane, double time) {
  const bool p2 = slot == PlayerSlot::P2;
  const bool attack = input.Pressed(Offset(p2 ? InputAction::P2AttackLeft : InputAction::P1AttackLeft, lane));
  const bool defense = input.Pressed(Offset(p2 ? InputAction::P2DefenseLeft : InputAction::P1DefenseLeft, lane));
  const bool dance = !p2 && input.Pressed(Offset(InputAction::P1DanceLeft, lane));
  if (!attack && !defense && !dance) return std::nullopt;
  const BattleBoard& own = p2 ? match.p2 : match.p1;
  const bool ownJunk = own.totalJunk() + own.totalQueuedJunk() > 0;
  return ChooseBattleInputKind(slot, attack, defense, dance, ownJunk, match.expectedBattleKind(slot, lane, time));
}

void HandlePlayerInput(GameSimulation& match, AudioManager& audio, const FrameInput& input, PlayerSlot slot,
                       ReplayStore* replays) {
  for (const Direction lane : kDirections) {
    const double t = match.songTime;
    const std::optional<NoteKind> kind = ResolveBattleInputKind(match, input, slot, lane, t);
    if (!kind) continue;
    audio.PlayJudgement(match.HitAtTime(slot, lane, *kind, t));
    if (replays != nullptr) replays->RecordInput(slot, lane, *kind, t);
  }
}

void UpdateHeldInputs(GameSimulation& match, const FrameInput& input, PlayerSlot slot, ReplayStore* replays) {
  const bool p2 = slot == PlayerSlot::P2;
  std::array<bool, 4> dance{};
  std::array<bool, 4> attack{};
  std::array<bool, 4> defense{};
  for (const Direction lane : kDirections) {
    const auto i = static_cast<size_t>(lane);
    dance[i] = input.Down(Offset(InputAction::P1DanceLeft, lane));
    attack[i] = input.Down(Offset(p2 ? InputAction::P2AttackLeft : InputAction::P1AttackLeft, lane));
    defense[i] = input.Down(Offset(p2 ? InputAction::P2DefenseLeft : InputAction::P1DefenseLeft, lane));
  }
  if (replays != nullptr) replays->RecordHeldKeys(slot, dance, attack, defense, match.songTime);
  match.UpdateHeldNotes(slot, dance, attack, defense);
}

void UpdateAutoplayHeldInputs(GameSimulation& match, PlayerSlot slot) {
  constexpr std::array<bool, 4> kAll{true, true, true, true};
  match.UpdateHeldNotes(slot, kAll, kAll, kAll);
}

// ---------------------------------------------------------------------------------------------
// Quit confirmation and pause

namespace {

void HandleQuitConfirm(ShellState& state, const FrameInput& input) {
  RunState& run = state.run;
  int32_t& selected = *run.quitConfirm;
  const QuitConfirmInput action =
      HandleQuitConfirmInput(selected, input, QuitConfirmHitboxes(input.screenWidth, input.screenHeight));
  PlayClicks(state.audio, action.clicks);
  const bool keepPlaying = action.activate && selected == static_cast<int32_t>(QuitConfirmButton::KeepPlaying);
  if (action.cancel || keepPlaying) {
    run.quitConfirm.reset();
    state.statusText = "Quit cancelled.";
    state.audio.PlayUi();
    return;
  }
  if (!action.activate) return;
  EndRun(state, RunExit::QuitMatch);
  state.audio.PlayUi();
}

void RequestPause(ShellState& state) {
  if (PausesOnBack(state.run.kind)) {
    state.audio.PauseMusic();
    state.scene = AppScene::Paused;
    state.pauseIndex = 0;
    state.statusText = "Paused.";
    return;
  }
  state.run.quitConfirm = static_cast<int32_t>(QuitConfirmButton::QuitMatch);
  state.statusText = "Confirm quit match.";
  state.audio.PlayUi();
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Playing

namespace {

void HandleIntroSkip(ShellState& state, const FrameInput& input) {
  RunState& run = state.run;
  GameSimulation& match = state.simulation;
  const bool clicked =
      input.LeftClicked() && CheckCollisionPointRec(input.mouse, SkipIntroButtonRect(input.screenWidth));
  if (run.kind == RunKind::Lan || !(input.Pressed(InputAction::SkipIntro) || clicked) || !CanSkipIntro(match)) {
    return;
  }
  if (OnlinePlay(run)) {
    if (state.onlineMatch.otherSkipPending) {
      SendIntroSkip(state, true);
    } else if (state.onlineMatch.ownSkipRequested) {
      state.statusText = "Waiting for the other player to accept skip.";
    } else {
      SendIntroSkip(state, false);
    }
    return;
  }
  match.SkipTo(IntroSkipTarget(match));
  state.audio.SeekForSimulation(match);
  run.metronomeLastBeat = kNoMetronomeBeat;
  state.statusText = "Skipped intro.";
  state.audio.PlayUi();
}

// A board's burst key fired its meter at `at` (else at the clock); the replay capture keeps it.
bool BurstFired(GameSimulation& match, const FrameInput& input, PlayerSlot board, ReplayStore& replays,
                std::optional<double> at = std::nullopt) {
  const InputAction key = board == PlayerSlot::P2 ? InputAction::P2Burst : InputAction::P1Burst;
  const double t = at.value_or(match.songTime);
  if (!input.Pressed(key) || !match.ActivateBurst(board, at)) return false;
  replays.RecordBurst(board, t);
  return true;
}

void FeedOnlineInputs(ShellState& state, const FrameInput& input, float dt) {
  GameSimulation& match = state.simulation;
  const PlayerSlot board = state.run.localBoard;
  // This side takes its presses at the time the relay carries to the other side, which judges
  // them there: both count the same offsets.
  const double t = RelaySongTime(match.songTime);
  if (BurstFired(match, input, board, state.replayStore, t)) {
    SendOnlineBurst(state, t);
    state.audio.PlayBurst();
  }
  for (const Direction lane : kDirections) {
    const std::optional<NoteKind> kind = ResolveBattleInputKind(match, input, board, lane, t);
    if (!kind) continue;
    state.audio.PlayJudgement(match.HitAtTime(board, lane, *kind, t));
    state.replayStore.RecordInput(board, lane, *kind, t);
    SendOnlineInput(state, lane, *kind, t);
  }
  PollOnlinePlay(state, dt);
}

void FeedLanInputs(ShellState& state, const FrameInput& input) {
  GameSimulation& match = state.simulation;
  const PlayerSlot board = state.run.localBoard;
  const double t = match.songTime;
  if (BurstFired(match, input, board, state.replayStore)) {
    // The peer places the burst at the clock it last heard of: this one.
    state.lan.SendClock(t);
    state.lan.SendBurst(board);
    state.audio.PlayBurst();
  }
  for (const Direction lane : kDirections) {
    const std::optional<NoteKind> kind = ResolveBattleInputKind(match, input, board, lane, t);
    if (!kind) continue;
    state.audio.PlayJudgement(match.HitAtTime(board, lane, *kind, t));
    state.lan.SendInput(board, lane, *kind, t);
    state.replayStore.RecordInput(board, lane, *kind, t);
  }
}

// Local keys by the match's mode; also a LAN run whose connection has dropped.
void FeedLocalInputs(ShellState& state, const FrameInput& input) {
  GameSimulation& match = state.simulation;
  const double t = match.songTime;
  if (match.opponentMode == OpponentMode::Singleplayer) {
    for (const Direction lane : kDirections) {
      if (!input.Pressed(Offset(InputAction::P1DanceLeft, lane))) continue;
      state.audio.PlayJudgement(match.HitAtTime(PlayerSlot::P1, lane, NoteKind::Dance, t));
      state.replayStore.RecordInput(PlayerSlot::P1, lane, NoteKind::Dance, t);
    }
    return;
  }
  const bool twoPlayers = match.opponentMode == OpponentMode::LocalMultiplayer;
  if (BurstFired(match, input, PlayerSlot::P1, state.replayStore)) state.audio.PlayBurst();
  if (twoPlayers && BurstFired(match, input, PlayerSlot::P2, state.replayStore)) state.audio.PlayBurst();
  HandlePlayerInput(match, state.audio, input, PlayerSlot::P1, &state.replayStore);
  if (twoPlayers) HandlePlayerInput(match, state.audio, input, PlayerSlot::P2, &state.replayStore);
}

// The inputs of a frame of a LAN or online match (or of a LAN run whose link dropped).
void FeedInputs(ShellState& state, const FrameInput& input, float dt) {
  const RunState& run = state.run;
  if (OnlineInputLive(state)) {
    FeedOnlineInputs(state, input, dt);
  } else if (LanPlay(run) && state.lan.connected()) {
    FeedLanInputs(state, input);
  } else {
    FeedLocalInputs(state, input);
  }
}

void UpdateHeldLanes(ShellState& state, const FrameInput& input) {
  const RunState& run = state.run;
  GameSimulation& match = state.simulation;
  if (FeedsReplay(run)) {
    HoldReplayLanes(match, *run.playbackReplay, state.run.replayFeed);
    return;
  }
  ReplayStore* replays = &state.replayStore;
  if (OnlinePlay(run) || (LanPlay(run) && state.lan.connected())) {
    const PlayerSlot local = run.localBoard;
    UpdateHeldInputs(match, input, local, replays);
    UpdateAutoplayHeldInputs(match, OtherSlot(local));
    return;
  }
  const OpponentMode mode = match.opponentMode;
  if (run.autoplay) {
    UpdateAutoplayHeldInputs(match, PlayerSlot::P1);
  } else {
    UpdateHeldInputs(match, input, PlayerSlot::P1, replays);
  }
  if (mode == OpponentMode::LocalMultiplayer) {
    UpdateHeldInputs(match, input, PlayerSlot::P2, replays);
  } else if (mode == OpponentMode::BotBattle) {
    UpdateAutoplayHeldInputs(match, PlayerSlot::P2);
  }
}

// A run on the clock grid: the frame's presses at the song time, then whole steps up to the last
// grid time the frame time reaches (the rest waits for the next frame). A playback feeds its inputs
// before each step instead. The same steps as the run's replay will take, whatever the frame rate.
void AdvanceOnClockGrid(ShellState& state, const FrameInput& input, float dt) {
  RunState& run = state.run;
  GameSimulation& match = state.simulation;
  const double frame = std::isfinite(dt) && dt > 0.0f ? static_cast<double>(dt) : 0.0;
  // The clock runs less than a step ahead of the song time; a song time moved by other means (an
  // intro skip, a new chart) takes the clock with it.
  if (!(run.matchClock >= match.songTime && run.matchClock < NextMatchStep(match.songTime))) {
    run.matchClock = match.songTime;
  }
  run.matchClock += frame;
  const bool playback = FeedsReplay(run);
  if (!playback) FeedLocalInputs(state, input);
  while (match.matchState == MatchState::Running) {
    const double next = NextMatchStep(match.songTime);
    if (next > run.matchClock || !(next > match.songTime)) break;
    if (playback) FeedDueReplayEvents(match, *run.playbackReplay, run.replayFeed, &state.audio);
    match.Update(next - match.songTime);
    if (match.matchState == MatchState::Running) UpdateHeldLanes(state, input);
  }
}

void SoundMetronome(ShellState& state) {
  const GameSimulation& match = state.simulation;
  if (!state.settings.metronomeEnabled || match.matchState != MatchState::Running) return;
  if (match.songTime < match.audioLeadIn()) return;
  const double floored = std::floor(match.songBeat() + 0.0001);
  if (!std::isfinite(floored)) return;
  // Beats far beyond any chart are held at the ends of the int range rather than overflowing.
  const auto beat = static_cast<int32_t>(std::clamp(floored, -2147483647.0, 2147483647.0));
  if (beat == state.run.metronomeLastBeat) return;
  state.audio.PlayMetronome((beat & 3) == 0);
  state.run.metronomeLastBeat = beat;
}

}  // namespace

void StepPlayingScene(ShellState& state, const FrameInput& input) {
  RunState& run = state.run;
  GameSimulation& match = state.simulation;
  // A round can end before this case runs: a remote press or burst applied with the LAN events, an
  // online event of a play poll. It is finished here, before anything else reads the frame's keys.
  if (RoundEndedUnfinished(state)) {
    SendLanClock(state);
    RecordRunFinish(state);
    return;
  }
  if (run.quitConfirm) {
    HandleQuitConfirm(state, input);
    if (state.scene != AppScene::Playing) return;
  } else if (input.Pressed(InputAction::MenuBack)) {
    RequestPause(state);
    return;  // the match does not advance in this frame
  }
  // The round stands at its start, its music silent, until the peer has this side's pick; the
  // screen says why (LanWaitNotice).
  if (LanChartOnItsWay(run)) return;
  if (RestartAllowed(run.kind) && input.Pressed(InputAction::Restart)) RestartRun(state);
  // An online round whose other player fell too far behind ends here.
  if (OnlinePlay(run) && WatchOnlinePeer(state, input.frameDelta)) return;
  HandleIntroSkip(state, input);
  const float dt = input.frameDelta;
  if (StepsOnClockGrid(run.kind)) {
    AdvanceOnClockGrid(state, input, dt);
  } else {
    FeedInputs(state, input, dt);
    match.Update(static_cast<double>(dt));
    if (match.matchState == MatchState::Running) UpdateHeldLanes(state, input);
    SendLanClock(state);
    if (OnlineInputLive(state)) SendOnlineClock(state);
  }
  state.audio.UpdateMusic(match, true);
  SoundMetronome(state);
  if (RoundEndedUnfinished(state)) RecordRunFinish(state);
}

void RunPlayingCase(ShellState& state, const FrameInput& input) {
  StepPlayingScene(state, input);
  DrawCurrentSceneAndFinish(state);
}

// ---------------------------------------------------------------------------------------------
// Paused

void StepPausedScene(ShellState& state, const FrameInput& input) {
  if (!PausesOnBack(state.run.kind)) {
    state.audio.ResumeMusic();
    state.scene = AppScene::Playing;
    state.statusText = "Pause is disabled in bot battles and multiplayer.";
    return;
  }
  const PauseInput action =
      HandlePauseInput(state.pauseIndex, input, PauseHitboxes(input.screenWidth, input.screenHeight));
  PlayClicks(state.audio, action.clicks);
  if (!action.activate) return;
  switch (static_cast<PauseRow>(state.pauseIndex)) {
    case PauseRow::Resume:
      state.audio.ResumeMusic();
      state.scene = AppScene::Playing;
      state.statusText = "Resumed.";
      break;
    case PauseRow::Restart:
      RestartRun(state);
      state.statusText = "Restarted.";
      state.scene = AppScene::Playing;
      break;
    case PauseRow::SongSelect: EndRun(state, RunExit::ToSongSelect); break;
    case PauseRow::MainMenu: EndRun(state, RunExit::ToMainMenu); break;
  }
  state.audio.PlayUi();
}

void RunPausedCase(ShellState& state, const FrameInput& input) {
  StepPausedScene(state, input);
  DrawCurrentSceneAndFinish(state);
}

// ---------------------------------------------------------------------------------------------
// Drawing

std::string GameplayLabel(const RunState& run) {
  if (!FeedsReplay(run)) return {};
  return fmt::format("REPLAY  {}", run.playbackReplay->timestamp);
}

void DrawGameplayPicture(const ShellState& state) {
  // A playback and an online round are set up with their own options, not the player's of now.
  if ((FeedsReplay(state.run) || state.run.kind == RunKind::Online) && state.run.options) {
    // The header's mods line names what the playback was set up with, not the player's choice now.
    AppSettings shown = state.settings;
    ApplyPlayOptions(shown, *state.run.options);
    shown.autoplay = false;
    RaylibRenderer::Draw(state.simulation, shown, GameplayLabel(state.run));
  } else {
    RaylibRenderer::Draw(state.simulation, state.settings, GameplayLabel(state.run));
  }
  if (!OnlinePlay(state.run)) return;
  const OnlineMatchState& online = state.onlineMatch;
  DrawOnlineGameplayAvatars(state.settings, state.simulation.opponentMode, online.playerOne, online.playerTwo,
                            online.avatarOne.id != 0 ? &online.avatarOne : nullptr,
                            online.avatarTwo.id != 0 ? &online.avatarTwo : nullptr);
}

namespace {

void DrawSkipButton(const AppSettings& settings, const MenuStyle& style, float screenWidth) {
  DrawPanel(SkipIntroButtonRect(screenWidth), WithAlpha(style.panel, 224), WithAlpha(style.accentAlt, 163));
  const std::string text = "Skip Intro  " + KeyDisplayName(settings.Key(InputAction::SkipIntro));
  const float x = std::trunc(screenWidth - 214.0f + 85.0f - static_cast<float>(MeasureText(text.c_str(), 16)) * 0.5f);
  DrawPlainText(text.c_str(), static_cast<int>(x), 129, 16, style.text);
}

void DrawSkipHandshake(const AppSettings& settings, const MenuStyle& style, float screenWidth, bool otherAsked) {
  const Rectangle panel{screenWidth * 0.5f - 260.0f, 116.0f, 520.0f, 92.0f};
  BeginTextLayer();  // a panel over the boards' tops
  DrawPanel(panel, WithAlpha(style.panel, 239), WithAlpha(otherAsked ? style.accent : style.accentAlt, 178));
  const float x = panel.x + 22.0f;
  DrawTextLine(otherAsked ? "Other player wants to skip the intro" : "Skip request sent", x, 134.0f, 22.0f,
               style.text);
  if (otherAsked) {
    DrawTextLine("Press " + KeyDisplayName(settings.Key(InputAction::SkipIntro)) + " to accept.", x, 170.0f, 17.0f,
                 style.accentAlt);
  } else {
    DrawTextLine("Waiting for the other player to accept.", x, 170.0f, 17.0f, style.mutedText);
  }
}

// Clear of the boards and their panels (LayoutGameplayNotice): the boards' own numbers stay in
// sight while the player waits.
void DrawGameplayNotice(const MenuStyle& style, const GameplayNoticeLayout& layout, const std::string& text) {
  BeginTextLayer();
  DrawPanel(layout.box, WithAlpha(style.panel, 239), WithAlpha(style.accentAlt, 178));
  DrawPlainText(text, layout.textX, layout.textY, layout.size, style.text);
}

}  // namespace

void DrawPlayingScene(const ShellState& state) {
  DrawGameplayPicture(state);
  const RunState& run = state.run;
  const GameSimulation& match = state.simulation;
  const MenuStyle style = StyleFor(state.settings);
  const float width = static_cast<float>(GetScreenWidth());
  if (run.quitConfirm) {
    DrawQuitConfirm(state.settings, match, *run.quitConfirm, state.statusText);
    return;
  }
  std::optional<std::string> notice = LanWaitNotice(state);
  if (!notice && WaitingForOnlinePeer(state)) notice = kLanWaitingText;
  if (notice) {
    DrawGameplayNotice(style,
                       LayoutGameplayNotice(*notice, width, static_cast<float>(GetScreenHeight()), state.settings,
                                            match.opponentMode, MeasureText),
                       *notice);
  }
  if (!CanSkipIntro(match)) return;
  const OnlineMatchState& online = state.onlineMatch;
  if (OnlinePlay(run) && (online.ownSkipRequested || online.otherSkipPending)) {
    DrawSkipHandshake(state.settings, style, width, online.otherSkipPending);
  } else if (run.kind != RunKind::Lan) {
    DrawSkipButton(state.settings, style, width);
  }
}

void DrawPausedScene(const ShellState& state) {
  DrawGameplayPicture(state);
  DrawPauseMenu(state.settings, state.simulation, state.pauseIndex, state.statusText);
}

void DrawCurrentSceneAndFinish(ShellState& state) {
  // Song Select's rows come from the browser cache, which a run may have left out of date.
  if (state.scene == AppScene::SongSelect) {
    CurrentSongView(state.songDatabase, state.songView, state.songSelect.query, state.songSelect.sort);
  }
  BeginDrawing();
  if (state.scene == AppScene::Playing) {
    DrawPlayingScene(state);
  } else {
    DrawSceneBehindOverlay(state);
  }
  FinishFrame(state);
}

}  // namespace clankrow
