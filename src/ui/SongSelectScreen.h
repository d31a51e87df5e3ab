// Song Select: browsing the library, the song preview and the mods panel. The shell keeps one
// SongSelectState for the program's lifetime.
#pragma once

#include <raylib.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "ui/SongBrowser.h"

namespace clankrow {

struct SongSelectState {
  std::string query;               // search text
  SongSort sort = SongSort::Title;
  int32_t selectedRow = 0;         // row of the current song view
  int32_t difficulty = 0;          // position within the selected row's difficulty group
  bool justEntered = false;        // set by whoever enters the scene: its first frame ignores keys
  std::string previewSongId;       // song whose preview plays; cleared outside Song Select
  Texture2D artTexture{};          // preview art (banner or background), id 0 when none
  std::filesystem::path artPath;   // the file artTexture was loaded from
};

}  // namespace clankrow
