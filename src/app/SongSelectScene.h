// The Song Select scene's case of the frame loop: the screen's input, what its effects do to the
// shell (mods saved and applied, runs, replays and LAN matches started, scene changes), the song
// preview and the drawing. Main thread only.
//
// One frame:
//   input      HandleSongSelectInput over the frame's input (changes SongSelectState only)
//   lobby      the lobby poll while an online lobby is held
//   effects    clicks, status, mod steps, starts and exits, in the order the input produced them
//   preview    UpdateSongPreview on the selection as it is now
//   drawing    DrawSongSelect, then the end of the frame
#pragma once

#include <vector>

#include "app/ShellState.h"
#include "ui/FrameInput.h"
#include "ui/SongMods.h"
#include "ui/SongSelectScreen.h"

namespace clankrow {

void RunSongSelectCase(ShellState& state, const FrameInput& input);

// Applies the screen's effects in order; stops after one that leaves the scene.
void ApplySongSelectEffects(ShellState& state, const std::vector<SongSelectEffect>& effects);

// Starting the chart of a library record from Song Select: a LAN match while the LAN link has a
// role, the lobby's chart while an online lobby is held, else a run in the chosen mode. On success
// the run's bookkeeping is done and the scene becomes Playing.
void StartSelectedChart(ShellState& state, int32_t recordIndex);
// The newest replay of a library record, played back in the mode it was recorded in; a replay that
// cannot reach its recorded result starts nothing and the status line says why. Whether it can is
// decided off the main thread (ShellState::replayCheck): when that verdict is not in yet, the press
// is remembered ("Checking the replay...") and acted on by UpdateSelectedReplayVerdict once it is,
// as long as the song stays selected in Song Select.
void StartSelectedReplay(ShellState& state, int32_t recordIndex);
// Once per Song Select frame: takes a finished check's verdict (ShellState::replayVerdict, one per
// replay and set of conditions), acts on a waiting P press, and, while the Replay panel is shown,
// starts the check of the selected chart's newest replay when its verdict is not known.
void UpdateSelectedReplayVerdict(ShellState& state);

// The preview step of the frame, over the shell's song browser and audio.
void UpdateShellSongPreview(ShellState& state);
// Song Select's art slot, fitted to the banner area at the current screen size.
SongArtSlot ShellSongArt(ShellState& state);

// Song Select as drawn behind the online overlay and in its own case.
void DrawSongSelectOf(const ShellState& state);

}  // namespace clankrow
