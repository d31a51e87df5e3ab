// The frame loop: one pass per displayed frame on the main thread, doing the frame's global work in
// a fixed order and then handing the frame to the current scene's case, or, while the online
// overlay is up, only drawing the scene behind it (a round with another player's game runs on
// there, without the player's keys). main runs RunFrame until it returns Quit.
//
// One frame:
//    1  close request?            -> Quit (nothing drawn)
//    2  overlay open now?         -> skipSceneThisFrame
//    3  F3 performance panel      (overlay closed)
//    4  F9 online overlay         (every scene)
//    5  U update download         (overlay closed, update known)
//    6  overlay input
//    7  dropped files             (refused while the overlay is open: 8-14 skipped, straight to 15)
//    8  avatar and presence heartbeat (logged in)
//    9  online task completions; chart import jobs (progress, results outside runs)
//   10  overlay lists every 3 s   (overlay open, logged in)
//   11  song leaderboard          (overlay open or Song Select)
//   12  Discord presence
//   13  music housekeeping
//   14  LAN events; then a left screen's modes end (the Keybinds key capture)
//   15  overlay up: a LAN or online round runs on without keys (also in a refused drop's frame,
//       whose relays and LAN events wait for the next); draw the scene behind it, end the frame
//   16  else: the scene's case (input, update, drawing, end of frame)
#pragma once

#include <string>

#include "app/ShellState.h"
#include "ui/FrameInput.h"
#include "ui/MainMenu.h"
#include "ui/SetupScreens.h"

namespace clankrow {

enum class FrameEnd { Continue, Quit };

// One pass. `closeRequested`: something besides the window (a signal) asked the game to close.
FrameEnd RunFrame(ShellState& state, bool closeRequested);

// The status lines of the online overlay's open and shut.
inline constexpr const char* kOverlayOpenText = "Online overlay open.";
inline constexpr const char* kOverlayClosedText = "Online overlay closed.";
// The overlay's shut says so, but a line written while it was up stays for the player to read: the
// end of a round that ran on behind it (the result and rating, why the match stopped), an answer,
// a LAN event, an import. Only what the overlay itself put there (its open, a refused drop) gives
// way.
void SayOverlayClosed(std::string& status);

// The steps, in frame order.
void HandleGlobalKeys(ShellState& state, const FrameInput& input);  // 3-5
void HandleOverlayInput(ShellState& state, const FrameInput& input);  // 6
void KeepAccountAlive(ShellState& state, float frameDelta);         // 8
void RefreshOpenOverlay(ShellState& state, float frameDelta);       // 10
void FollowSongLeaderboard(ShellState& state);                      // 11
void MusicHousekeeping(ShellState& state);                          // 13
void ApplyLanEvents(ShellState& state);                             // 14
// What a screen holds only while it is shown ends once the shell is elsewhere, whatever moved it
// (its own Back, a received LAN chart, an online answer): the Keybinds key capture, a replay
// waiting in Song Select for its check. Runs after 14,
// before the scene is handed the frame.
void EndLeftScreenModes(ShellState& state);
// 15: the scene's step while the overlay is up (or was toggled in this frame): a round whose other
// game goes on (RunsBehindOverlay) is stepped with nothing pressed, its clock, music, the other
// board and its end going on as under the quit confirmation (where, unlike here, the lane keys
// still play); every other scene stands still. A refused drop's frame steps it too: a frame left
// out would put its clock that far behind the other game's, while its relays' requests and the LAN
// events it skipped only wait a frame.
void StepSceneBehindOverlay(ShellState& state, const FrameInput& input);
void DrawSceneBehindOverlay(const ShellState& state);               // 15
FrameEnd RunSceneCase(ShellState& state, const FrameInput& input);  // 16
// Records the frame time, draws the overlay layer and the performance panel, ends the drawing.
void FinishFrame(ShellState& state);

// What the screens' actions do to the shell; the scene cases call them, tests too.
FrameEnd ApplyMainMenuAction(ShellState& state, const MainMenuAction& action);
void StartDropdownRequest(ShellState& state, DropdownButton button);
void ApplySetupActivation(ShellState& state, SetupRow row);
// The import job of the Setup scan (worker side): lists and reads every folder; its apply step
// puts the charts in the library and sets the summary, songLibraryPaths and setupComplete.
ImportApply ScanSetupLibraries(const LibraryFolderList& folders, ImportProgress& progress);
void ApplyTutorialAction(ShellState& state, TutorialAction action);

// Saves the settings; a failed save puts its message on the status line.
void SaveSettings(ShellState& state);

}  // namespace clankrow
