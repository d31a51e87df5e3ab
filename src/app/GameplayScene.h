// The Playing and Paused scenes' cases: where a run is played. Each frame of Playing handles the
// quit confirmation or the pause request, restart and intro skip, turns key presses (or the inputs
// of a replay, or LAN and online traffic) into hits on the match, advances it, keeps held lanes and
// the music in step, sounds the metronome, hands a match that has just ended to the run finish
// (src/app/RunFinish.*) and draws. Paused keeps the match and its music still under the pause menu.
// Main thread only.
//
// One Playing frame:
//    1  quit confirmation open: its input (a quit leaves for the Main Menu)
//    2  else MenuBack: pause (singleplayer) or open the confirmation; the match stands this frame
//    3  Restart (outside LAN and online play)
//    4  intro skip (key or button; online play asks the other player)
//    5  dt = the frame time
//    6  inputs: online play | LAN play | local keys by mode (at the frame's song time)
//    7  GameSimulation::Update(dt)
//    8  held lanes (while running)
//       (runs of the player's own and playbacks: 6 to 8 in whole steps of the clock grid,
//       src/app/ReplayPlayback.*, a playback feeding its inputs before each step)
//    9  music on the match clock
//   10  metronome
//   11  the match stopped running in this frame: the run finish (records, Results)
//   12  drawing of the scene the frame ended in
//
// Whenever a frame leaves its scene, it draws the scene it left for and finishes the frame: the
// graphics library takes a pressed key as pressed until a frame is finished, so this is what keeps
// the next scene from acting on the same press (a MenuBack that resumes never pauses again).
#pragma once

#include <raylib.h>

#include <optional>
#include <string>

#include "app/ShellState.h"
#include "engine/GameSimulation.h"
#include "online/OnlineMatchPlay.h"
#include "records/ReplayStore.h"
#include "ui/AudioManager.h"
#include "ui/FrameInput.h"
#include "ui/RenderPlan.h"

namespace clankrow {

// Pausing is for a singleplayer run outside LAN and online play; every other run has the quit
// confirmation instead.
bool GameplayPauseAllowed(OpponentMode mode, bool lanPlay, bool onlinePlay);

// CanSkipIntro and IntroSkipTarget (online/OnlineMatchPlay.h) decide the intro skip, online too.
// The skip button is SkipIntroButtonRect (ui/RenderPlan.h, where the online avatars keep clear of
// it); a click there asks for a skip even while the button is hidden.

// The note kind one lane's press makes in a battle, from the keys pressed in this frame:
//   attack only -> Attack; defense only -> Defense;
//   both -> Defense with junk on the own board (landed or queued), else the expected kind, else Attack;
//   neither -> P1's dance key: the expected kind (possibly none); otherwise none.
// `expected` is GameSimulation::expectedBattleKind of the slot's lane at the press time.
std::optional<NoteKind> ChooseBattleInputKind(PlayerSlot slot, bool attackPressed, bool defensePressed,
                                              bool dancePressed, bool ownJunk, std::optional<NoteKind> expected);
// The same choice for one lane of a board from this frame's keys, without hitting.
std::optional<NoteKind> ResolveBattleInputKind(const GameSimulation& match, const FrameInput& input, PlayerSlot slot,
                                               Direction lane, double time);
// Local battle input of one board: each lane, Left to Right, that resolves to a kind is hit at the
// song time, sounds its judgement and is recorded into the replay capture (when `replays` is given).
void HandlePlayerInput(GameSimulation& match, AudioManager& audio, const FrameInput& input, PlayerSlot slot,
                       ReplayStore* replays);
// Held lanes of one board from the keys held now: the P1 dance keys for either board, the slot's
// attack and defense keys; the replay capture (when `replays` is given) keeps every key that changed.
void UpdateHeldInputs(GameSimulation& match, const FrameInput& input, PlayerSlot slot, ReplayStore* replays = nullptr);
// Every lane held, for a board no local key drives (replays, the bot, the remote player).
void UpdateAutoplayHeldInputs(GameSimulation& match, PlayerSlot slot);

// Steps 1 to 11 of a Playing frame (no drawing); tests drive runs with it.
void StepPlayingScene(ShellState& state, const FrameInput& input);
// One Paused frame without drawing: resume, restart, Song Select or Main Menu.
void StepPausedScene(ShellState& state, const FrameInput& input);
// The scene cases: the step, then the drawing of whatever scene the frame ended in, then the end
// of the frame.
void RunPlayingCase(ShellState& state, const FrameInput& input);
void RunPausedCase(ShellState& state, const FrameInput& input);

// "REPLAY  <timestamp>" during replay playback, else empty.
std::string GameplayLabel(const RunState& run);
// The board (and in online play the players' badges), as every gameplay frame starts.
void DrawGameplayPicture(const ShellState& state);
// A Playing frame as the case draws it: the picture, then the confirmation, the skip handshake
// panel or the skip button.
void DrawPlayingScene(const ShellState& state);
// A Paused frame: the picture under the pause menu.
void DrawPausedScene(const ShellState& state);
// Draws the scene the shell is in now (as DrawSceneBehindOverlay, but Playing with its skip button)
// and finishes the frame: the end of every case of this file and of Results.
void DrawCurrentSceneAndFinish(ShellState& state);

}  // namespace clankrow
