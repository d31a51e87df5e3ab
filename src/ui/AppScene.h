// The fifteen scenes the frame loop dispatches on, their names, and the two facts the loop needs
// about each. The shell owns the current scene; screens, online completions and the LAN glue change
// it.
#pragma once

#include <cstdint>

namespace clankrow {

enum class AppScene : int32_t {
  Setup = 0,
  MainMenu = 1,
  Collections = 2,
  Multiplayer = 3,
  OnlineLobby = 4,
  SongSelect = 5,
  AccountLogin = 6,
  Settings = 7,
  HudEditor = 8,
  Keybinds = 9,
  NetworkJoin = 10,
  Tutorial = 11,
  Playing = 12,
  Paused = 13,
  Results = 14,
};
inline constexpr int32_t kAppSceneCount = 15;

// What a screen's header shows: "First Setup", "Main Menu", "Song Select", ...; "Unknown" otherwise.
const char* AppSceneName(AppScene scene);

// Playing and Paused keep the match (and its music) alive.
constexpr bool AppSceneKeepsGameplayAlive(AppScene scene) {
  return scene == AppScene::Playing || scene == AppScene::Paused;
}
// Only Song Select plays song previews.
constexpr bool AppSceneUsesSongPreview(AppScene scene) { return scene == AppScene::SongSelect; }

}  // namespace clankrow
