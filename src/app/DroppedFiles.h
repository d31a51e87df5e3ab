// Files and folders dropped on the window: replays, asset packs (a sound-effect pack becomes the
// active one), charts and chart folders, and on Account Login avatar images. The frame loop hands
// each frame's drop to HandleDroppedFiles. Charts are read on the import worker (ImportJobs.h) and
// join the library in a later frame; a drop during a run waits for the run to end.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "ui/AppScene.h"

namespace clankrow {

struct ShellState;

enum class DropTarget {
  Avatar,           // an image on Account Login: the avatar to upload
  AvatarUnshown,    // a WebP image on Account Login: refused, the game cannot show it
  Replay,           // ".kwr" in any case: imported as a replay
  PackOrCharts,     // tried as an asset pack, else imported as charts
  Refused,          // names no file or folder of its own ("/", "x/..", "")
};

// The status line of a drop refused while the online overlay is open.
inline constexpr const char* kDropsRefusedText = "Close the online overlay before dropping files.";

// Where one dropped path goes in a scene.
DropTarget ClassifyDroppedPath(const std::filesystem::path& path, AppScene scene);

// Handles one frame's dropped paths in order (each replaces the status line; the last one's
// outcome stays), then marks the song view dirty and keeps Song Select's selection inside it.
// The paths that are no asset pack become one chart import job, queued after the drop's replays,
// whose one result (the counts and notes of all of them) replaces the status line and does the
// same to the view when it is applied. While the online overlay is open the whole drop is refused
// (false). During Playing and Paused the paths wait in state.dropsDuringRun; the first call
// outside those scenes with the overlay closed handles them, before any new ones, as one drop.
bool HandleDroppedFiles(ShellState& state, const std::vector<std::string>& paths);

// After the library or the drop changed what the view shows: the view rebuilt, and Song Select's
// row and difficulty kept inside it. The per-record part of the cache is the caller's: a library
// import swaps in one built for the new library, and a change of the library's size rebuilds it.
void KeepSongSelectionInView(ShellState& state);

}  // namespace clankrow
