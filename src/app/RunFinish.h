// The end of a run and the Results scene. When the Playing case finds the round ended (in its own
// update, or earlier in the frame by a remote press or an online event), it hands over to
// RecordRunFinish: it stores what the run achieved, once per round, starts the online uploads, ends
// the round (src/app/RunSession.*) and moves to Results (which that frame draws). The Results case
// then leads back to Song Select, to the Main Menu (both through EndRun), or into the next run
// (retry, next round, new set). Main thread only.
//
// What a finished run stores:
//   singleplayer, library song, not yet recorded   score (cleared runs only), profile, replay
//   singleplayer, autoplay                          nothing ("Autoplay run not saved.")
//   battle or versus run                            profile, replay, match summary (autoplay: none)
//   replay playback, run without a song             nothing
// A store that cannot write leaves its file as it was and says so in the status line; the run
// still reaches Results.
#pragma once

#include "app/ShellState.h"
#include "ui/FrameInput.h"

namespace clankrow {

// The finish of a run whose round has stopped running: records and uploads (only while the round's
// result is not yet stored), status line, the round ended (music stopped, confirmation closed),
// scene Results with its first button selected. No drawing.
void RecordRunFinish(ShellState& state);

// Results offers Retry for a library song of a kind that may be retried (not LAN or online), and not
// while the LAN link is a client.
bool ResultsRetryAllowed(const ShellState& state);

// One Results frame without drawing: the selection and what the activated button does.
void StepResultsScene(ShellState& state, const FrameInput& input);
// The case: the step, then the drawing of the scene the frame ended in, then the end of the frame.
void RunResultsCase(ShellState& state, const FrameInput& input);
// The Results screen of the last run, as every frame of the scene draws it.
void DrawResultsOf(const ShellState& state);

}  // namespace clankrow
