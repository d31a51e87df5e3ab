/*
 * Gives each AppScene the title that screen headers show, with one case per enumerator.
 */
#include "ui/AppScene.h"

namespace clankrow {

const char* AppSceneName(AppScene scene) {
  switch (scene) {
    case AppScene::Setup: return "First Setup";
    case AppScene::MainMenu: return "Main Menu";
    case AppScene::Collections: return "Song Collections";
    case AppScene::Multiplayer: return "Multiplayer";
    case AppScene::OnlineLobby: return "Online Lobby";
    case AppScene::SongSelect: return "Song Select";
    case AppScene::AccountLogin: return "Account Login";
    case AppScene::Settings: return "Settings";
    case AppScene::HudEditor: return "HUD Editor";
    case AppScene::Keybinds: return "Keybinds";
    case AppScene::NetworkJoin: return "Network Join";
    case AppScene::Tutorial: return "Tutorial";
    case AppScene::Playing: return "Playing";
    case AppScene::Paused: return "Paused";
    case AppScene::Results: return "Results";
  }
  // Only a value outside the fifteen enumerators gets here, such as an int cast out of range,
  // because every listed case returns.
  return "Unknown";
}

}  // namespace clankrow
