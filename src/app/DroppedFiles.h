// Files and folders dropped on the window: replays, asset packs (a sound-effect pack becomes the
// active one), charts and chart folders, and on Account Login avatar images. The frame loop hands
// each frame's drop to HandleDroppedFiles.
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

// Where one dropped path goes in a scene.
DropTarget ClassifyDroppedPath(const std::filesystem::path& path, AppScene scene);

// Handles one frame's dropped paths in order (each replaces the status line; the last one's
// outcome stays), then marks the song view dirty and keeps Song Select's selection inside it.
// While the online overlay is open the whole drop is refused. Returns false when it was refused.
bool HandleDroppedFiles(ShellState& state, const std::vector<std::string>& paths);

}  // namespace clankrow
