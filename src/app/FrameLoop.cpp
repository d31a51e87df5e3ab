/*
 * Runs one frame of the shell. RunFrame reads the input and then works through a fixed order: the
 * online stall check, the global keys (F3, F9, U), the overlay's input and the dropped files.
 * Unless the drop was refused, it goes on to the account heartbeat, online tasks, relays, import
 * jobs, overlay refresh, leaderboard, Discord presence, music and LAN events. skipSceneThisFrame
 * and hub.open decide whether the scene's own case runs or the scene is only drawn behind the
 * overlay, with a Playing run whose kind allows it still stepped on time alone. Every drawing path
 * opens with BeginDrawing and ends with FinishFrame. The lower sections apply Main Menu, First
 * Setup and Tutorial actions to the shell state.
 */
#include "app/FrameLoop.h"

#include <raylib.h>

#include <string>

#include <fmt/format.h>

#include "app/AccountLoginScene.h"
#include "app/Collections.h"
#include "app/DiscordPresenceContent.h"
#include "app/DroppedFiles.h"
#include "app/GameplayScene.h"
#include "app/LanGlue.h"
#include "app/OnlineMatchHooks.h"
#include "app/OnlinePlayHooks.h"
#include "app/MultiplayerScenes.h"
#include "app/RunFinish.h"
#include "app/RunSession.h"
#include "app/SongSelectScene.h"
#include "app/SettingsScenes.h"
#include "online/Avatars.h"
#include "online/OnlineAccountTasks.h"
#include "online/OnlineHubOverlay.h"
#include "ui/MenuWidgets.h"
#include "ui/PauseScreens.h"

// Sections: Frame, Global keys, Online housekeeping, Music and LAN, Drawing, Scene cases,
// Main Menu, First Setup, Tutorial.

namespace clankrow {

namespace {

// Plays one UI sound per click; a count of zero or less plays none.
void PlayClicks(AudioManager& audio, int32_t clicks) {
  for (int32_t i = 0; i < clicks; ++i) audio.PlayUi();
}

float ScreenWidth() { return static_cast<float>(GetScreenWidth()); }
float ScreenHeight() { return static_cast<float>(GetScreenHeight()); }

// A static empty profile stands in when no valid profile is active, so callers always get a usable
// reference.
const LocalProfile& ActiveProfile(const ProfileStore& store) {
  static const LocalProfile kNone{};
  const int32_t index = store.activeIndex;
  // Covers a negative index as well as one past the end of the list.
  if (index < 0 || static_cast<size_t>(index) >= store.profiles.size()) return kNone;
  return store.profiles[static_cast<size_t>(index)];
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Frame

FrameEnd RunFrame(ShellState& state, bool closeRequested) {
  // Returns before any input is read, so nothing of this frame runs on quit.
  if (closeRequested || WindowShouldClose()) return FrameEnd::Quit;
  const FrameInput input = ReadFrameInput(state.settings);
  // Before anything of this frame, the answers that came while this game stood still among them:
  // they may say that the other player left because of it.
  WatchOnlineStall(state, input.frameDelta);
  // Set from the overlay's state before the keys are read. HandleGlobalKeys tests F3 against this,
  // so F3 does nothing while the overlay is open.
  state.skipSceneThisFrame = state.hub.open;
  HandleGlobalKeys(state, input);
  HandleOverlayInput(state, input);
  // False only when paths arrive while the overlay is open; such a frame skips the housekeeping
  // block below and runs no scene case.
  const bool dropAccepted = HandleDroppedFiles(state, input.droppedPaths);
  // The avatar cache's clock advances even on a refused frame.
  state.avatarCache.clock += input.frameDelta;
  if (dropAccepted) {
    KeepAccountAlive(state, input.frameDelta);
    PollOnlineTasks(state.onlineTasks);
    PumpOnlineRelays(state, input.frameDelta);
    state.importJobs.Poll(state);
    RefreshOpenOverlay(state, input.frameDelta);
    FollowSongLeaderboard(state);
    // Built every accepted frame; BuildDiscordPresence gives the overlay precedence over the
    // scene.
    UpdateDiscordPresence(state);
    MusicHousekeeping(state);
    ApplyLanEvents(state);
  }
  // Runs on every frame, refused or not, so leaving Keybinds or Song Select always ends their
  // pending modes.
  EndLeftScreenModes(state);
  // A refused drop, an overlay opened or clicked this frame, or an overlay left open all skip the
  // scene's own input handling.
  if (!dropAccepted || state.skipSceneThisFrame || state.hub.open) {
    StepSceneBehindOverlay(state, input);
    BeginDrawing();
    DrawSceneBehindOverlay(state);
    FinishFrame(state);
    return FrameEnd::Continue;
  }
  // Each scene case opens and ends its own drawing.
  return RunSceneCase(state, input);
}

void StepSceneBehindOverlay(ShellState& state, const FrameInput& input) {
  // Scenes other than Playing, and Playing runs whose kind does not run behind the overlay, stand
  // still while the overlay is open; Paused is never stepped here.
  if (state.scene != AppScene::Playing || !RunsBehindOverlay(state.run.kind)) return;
  // The frame's time, without what the player pressed, clicked or typed: that went to the overlay.
  FrameInput withheld;
  withheld.frameDelta = input.frameDelta;
  withheld.screenWidth = input.screenWidth;
  withheld.screenHeight = input.screenHeight;
  StepPlayingScene(state, withheld);
}

void SayOverlayClosed(std::string& status) {
  // Replaces only the two overlay messages, so any other status set this frame survives closing
  // the overlay.
  if (status == kOverlayOpenText || status == kDropsRefusedText) status = kOverlayClosedText;
}

void SaveSettings(ShellState& state) {
  std::string error;
  // A failed save shows its error; a successful one leaves the status line as the caller set it.
  if (!state.settings.Save(state.settingsPath, &error)) state.statusText = error;
}

// ---------------------------------------------------------------------------------------------
// Global keys

void HandleGlobalKeys(ShellState& state, const FrameInput& input) {
  // F3 is tested before F9, so the flag here still reflects whether the overlay was open at the
  // start of the frame.
  if (!state.skipSceneThisFrame && input.KeyPressed(KEY_F3)) {
    state.settings.showPerformanceOverlay = !state.settings.showPerformanceOverlay;
    state.statusText = state.settings.showPerformanceOverlay ? "Performance overlay on." : "Performance overlay off.";
    SaveSettings(state);
    state.audio.PlayUi();
  }
  if (input.KeyPressed(KEY_F9)) {
    // The F9 press itself must not reach the scene, whether it opens or closes the overlay.
    state.skipSceneThisFrame = true;
    // Chat focus and scroll reset on both opening and closing, so the overlay reopens at the top
    // without typing into chat.
    state.hub.chatFocused = false;
    state.hub.scroll = 0;
    state.hub.open = !state.hub.open;
    if (state.hub.open) {
      state.statusText = kOverlayOpenText;
      RefreshOnlineHub(HubContextOf(state), true);
    } else {
      SayOverlayClosed(state.statusText);
    }
    state.audio.PlayUi();
  }
  // U also counts when it is typed into a text field: the update offer works everywhere.
  if (!state.hub.open && state.update.available && input.KeyPressed(KEY_U)) {
    // The endpoints and data folder come from the shell; the result is reported through
    // statusText.
    StartUpdateDownload(state.onlineTasks, state.update, state.dataDir, state.statusText, state.endpoints.updateHost,
                        state.endpoints.updatePort);
  }
}

void HandleOverlayInput(ShellState& state, const FrameInput& input) {
  const OnlineHubLayout layout = LayoutOnlineHub(input.screenWidth, input.screenHeight);
  const OnlineOverlayInput done =
      HandleOnlineOverlayInput(HubContextOf(state), state.onlineRequestCounter, input, layout);
  // Input the overlay consumed keeps the scene from also acting on it this frame.
  if (done.open) state.skipSceneThisFrame = true;
  if (done.closed) SayOverlayClosed(state.statusText);
  PlayClicks(state.audio, done.clicks);
}

// ---------------------------------------------------------------------------------------------
// Online housekeeping

void KeepAccountAlive(ShellState& state, float frameDelta) {
  // Logged-out frames neither sync the avatar nor accumulate heartbeat time.
  if (!state.account.loggedIn) return;
  SyncAccountAvatar(AvatarContextOf(state), state.account);
  state.presenceTimer += frameDelta;
  // Time adds up frame by frame; a heartbeat goes out once kPresenceHeartbeatSeconds have passed
  // since the last reset.
  if (state.presenceTimer < kPresenceHeartbeatSeconds) return;
  // The request lambda takes its own copies of host, port, token, hash and hwid; the apply lambda
  // holds a reference to state.account, so the shell must outlive the task.
  LaunchOnlineTask(
      state.onlineTasks, std::string(kPresenceKey),
      [host = state.endpoints.backendHost, port = state.endpoints.backendPort, token = state.account.token,
       hash = state.clientHash, hwid = state.hwid] { return RequestPresenceHeartbeat(host, port, token, hash.Value(), hwid); },
      [&account = state.account](OnlineResult result) { ApplyPresenceHeartbeat(account, result); },
      true);
  state.presenceTimer = 0.0f;  // also when a heartbeat was still pending
}

void RefreshOpenOverlay(ShellState& state, float frameDelta) {
  if (!state.hub.open || !state.account.loggedIn) return;
  state.hub.refreshTimer += frameDelta;
  // With a refresh interval of N seconds, the first frame whose accumulated time reaches N
  // refreshes and restarts the count.
  if (state.hub.refreshTimer < kOnlineHubRefreshSeconds) return;
  state.hub.refreshTimer = 0.0f;
  RefreshOnlineHub(HubContextOf(state), state.hub.tab == OnlineHubTab::Chat);
}

void FollowSongLeaderboard(ShellState& state) {
  // Runs whenever the overlay is open, in any scene, or while Song Select is showing.
  if (!state.hub.open && state.scene != AppScene::SongSelect) return;
  const std::vector<int32_t>& rows =
      CurrentSongView(state.songDatabase, state.songView, state.songSelect.query, state.songSelect.sort);
  const int32_t record = SelectedSongRecordIndex(state.songDatabase.songs, rows, state.songSelect.selectedRow,
                                                 state.songSelect.difficulty, state.songView);
  // With no selectable record, the leaderboard keeps whatever it last showed.
  if (record < 0) return;
  RefreshSongLeaderboard(HubContextOf(state), {state.songLeaderboard, state.leaderboardSongId},
                         state.songDatabase.songs[static_cast<size_t>(record)].id);
}

// ---------------------------------------------------------------------------------------------
// Music and LAN

void MusicHousekeeping(ShellState& state) {
  // During Playing and Paused this call is skipped here and music is left to the gameplay scenes.
  if (!AppSceneKeepsGameplayAlive(state.scene)) state.audio.UpdateMusic(state.simulation, false);
  // Clearing the preview id when leaving a preview scene means coming back starts the preview
  // again instead of treating it as already playing.
  if (!AppSceneUsesSongPreview(state.scene)) {
    state.audio.StopPreview();
    state.songSelect.previewSongId.clear();
    ClearSongArt(ShellSongArt(state));
  }
}

void ApplyLanEvents(ShellState& state) { ProcessNetworkEvents(state); }

void EndLeftScreenModes(ShellState& state) {
  // A key capture started in Keybinds cannot carry over into another scene.
  if (state.scene != AppScene::Keybinds) state.keybindsCapturing = false;
  // A replay waiting for its check plays only if Song Select is still where it was asked for.
  if (state.scene != AppScene::SongSelect) state.replayStartWanted.reset();
}

// ---------------------------------------------------------------------------------------------
// Drawing

namespace {

void DrawMainMenuOf(const ShellState& state) {
  // A texture id of 0 means no avatar texture is loaded, and the menu receives null.
  const Texture2D* avatar = state.accountAvatar.id != 0 ? &state.accountAvatar : nullptr;
  DrawMainMenu(state.settings, state.songDatabase, state.assetCatalog, ActiveProfile(state.profileStore), state.account,
               avatar, state.accountDropdown.open, state.accountDropdown.title, state.accountDropdown.lines,
               state.accountDropdown.scroll, state.mainMenuIndex, state.statusText);
}

}  // namespace

void DrawSceneBehindOverlay(const ShellState& state) {
  switch (state.scene) {
    case AppScene::Setup: DrawSetupScreen(state.settings, state.libraryPaths, state.setupIndex, state.statusText); break;
    case AppScene::MainMenu: DrawMainMenuOf(state); break;
    case AppScene::Collections:
      DrawCollectionsScreen(state.settings, state.dataDir, state.collectionsIndex, state.statusText);
      break;
    case AppScene::Tutorial: DrawTutorial(state.settings, state.statusText); break;
    case AppScene::SongSelect: DrawSongSelectOf(state); break;
    case AppScene::Settings: DrawSettingsScene(state); break;
    case AppScene::HudEditor: DrawHudEditorScene(state); break;
    case AppScene::Keybinds: DrawKeybindsScene(state); break;
    case AppScene::OnlineLobby: DrawOnlineLobbyOf(state); break;
    case AppScene::AccountLogin: DrawAccountLoginOf(state); break;
    case AppScene::Multiplayer: DrawMultiplayerScene(state); break;
    case AppScene::NetworkJoin: DrawNetworkJoinScene(state); break;
    case AppScene::Playing:
      DrawGameplayPicture(state);
      // The quit confirmation is drawn over the gameplay picture only while one is pending.
      if (state.run.quitConfirm) {
        DrawQuitConfirm(state.settings, state.simulation, *state.run.quitConfirm, state.statusText);
      }
      break;
    case AppScene::Paused: DrawPausedScene(state); break;
    case AppScene::Results: DrawResultsOf(state); break;
  }
}

void FinishFrame(ShellState& state) {
  // Records raylib's last frame time for the performance panel.
  RecordFrameTime(state.frameTimes, GetFrameTime());
  // Drawn after the scene's picture so the overlay lies on top of it.
  DrawOnlineHubOverlay(state.settings, state.account, state.hub);
  // The performance panel is drawn last, above both the scene and the overlay.
  if (state.settings.showPerformanceOverlay) {
    PerformanceInfo info;
    info.fps = GetFPS();
    info.targetFps = state.targetFrameRate;
    info.monitor = GetCurrentMonitor();
    info.refreshRate = GetMonitorRefreshRate(info.monitor);
    info.screenWidth = ScreenWidth();
    info.screenHeight = ScreenHeight();
    DrawPerformancePanel(state.settings, state.frameTimes, info);
  }
  // Ends the frame that the caller began with BeginDrawing.
  EndDrawing();
}

// ---------------------------------------------------------------------------------------------
// Scene cases

namespace {

FrameEnd RunMainMenuCase(ShellState& state, const FrameInput& input) {
  // The dropdown's line count drives both the layout and the bounds for scrolling.
  const auto lineCount = static_cast<int32_t>(state.accountDropdown.lines.size());
  const MainMenuLayout layout = LayoutMainMenu(input.screenWidth, input.screenHeight, lineCount);
  const MainMenuAction action = HandleMainMenuInput(state.mainMenuIndex, state.accountDropdown.open,
                                                    state.accountDropdown.scroll, lineCount, input, layout);
  // The action is applied before drawing, but the main menu is still drawn this frame even if the
  // scene changed; the new scene is drawn from the next frame.
  const FrameEnd end = ApplyMainMenuAction(state, action);
  BeginDrawing();
  DrawMainMenuOf(state);
  FinishFrame(state);
  return end;
}

void RunSetupCase(ShellState& state, const FrameInput& input) {
  const SetupLayout layout = LayoutSetupScreen(input.screenWidth, input.screenHeight);
  const SetupAction action = HandleSetupInput(state.setupIndex, input, layout);
  // The activated index is read as a SetupRow; frames with no activation change nothing.
  if (action.activate) ApplySetupActivation(state, static_cast<SetupRow>(*action.activate));
  PlayClicks(state.audio, action.clicks);
  BeginDrawing();
  DrawSetupScreen(state.settings, state.libraryPaths, state.setupIndex, state.statusText);
  FinishFrame(state);
}

void RunTutorialCase(ShellState& state, const FrameInput& input) {
  // The tutorial's hit boxes depend only on the screen height.
  const std::vector<UiRect> buttons = TutorialHitboxes(input.screenHeight);
  ApplyTutorialAction(state, HandleTutorialInput(input, buttons));
  BeginDrawing();
  DrawTutorial(state.settings, state.statusText);
  FinishFrame(state);
}

}  // namespace

FrameEnd RunSceneCase(ShellState& state, const FrameInput& input) {
  switch (state.scene) {
    case AppScene::Setup: RunSetupCase(state, input); return FrameEnd::Continue;
    case AppScene::MainMenu: return RunMainMenuCase(state, input);
    case AppScene::Collections: RunCollectionsCase(state, input); return FrameEnd::Continue;
    case AppScene::Tutorial: RunTutorialCase(state, input); return FrameEnd::Continue;
    case AppScene::SongSelect: RunSongSelectCase(state, input); return FrameEnd::Continue;
    case AppScene::Settings: RunSettingsCase(state, input); return FrameEnd::Continue;
    case AppScene::HudEditor: RunHudEditorCase(state, input); return FrameEnd::Continue;
    case AppScene::Keybinds: RunKeybindsCase(state, input); return FrameEnd::Continue;
    case AppScene::OnlineLobby: RunOnlineLobbyCase(state, input); return FrameEnd::Continue;
    case AppScene::AccountLogin: RunAccountLoginCase(state, input); return FrameEnd::Continue;
    case AppScene::Multiplayer: RunMultiplayerCase(state, input); return FrameEnd::Continue;
    case AppScene::NetworkJoin: RunNetworkJoinCase(state, input); return FrameEnd::Continue;
    case AppScene::Playing: RunPlayingCase(state, input); return FrameEnd::Continue;
    case AppScene::Paused: RunPausedCase(state, input); return FrameEnd::Continue;
    case AppScene::Results: RunResultsCase(state, input); return FrameEnd::Continue;
  }
  return FrameEnd::Continue;  // not reached: every scene has its case above
}

// ---------------------------------------------------------------------------------------------
// Main Menu

FrameEnd ApplyMainMenuAction(ShellState& state, const MainMenuAction& action) {
  // Clicks play even when the action activates nothing.
  PlayClicks(state.audio, action.clicks);
  // A dropdown button and a row activation from the same action are both applied, the button
  // first.
  if (action.button) StartDropdownRequest(state, *action.button);
  if (!action.activate) return FrameEnd::Continue;
  switch (static_cast<MainMenuRow>(*action.activate)) {
    case MainMenuRow::SingleplayerDance:
    case MainMenuRow::BotBattle:
      // Starting a single-machine mode stops any running LAN link first.
      state.lan.Stop();
      // The only two rows that reach here are BotBattle and SingleplayerDance.
      state.opponentMode = *action.activate == static_cast<int32_t>(MainMenuRow::BotBattle) ? OpponentMode::BotBattle
                                                                                            : OpponentMode::Singleplayer;
      state.scene = AppScene::SongSelect;
      // Song Select is told it was just entered; Tutorial's start does the same.
      state.songSelect.justEntered = true;
      break;
    case MainMenuRow::Multiplayer: state.scene = AppScene::Multiplayer; break;
    case MainMenuRow::Tutorial: state.scene = AppScene::Tutorial; break;
    case MainMenuRow::SongCollections:
      state.collectionsIndex = 0;
      state.scene = AppScene::Collections;
      break;
    case MainMenuRow::Settings: state.scene = AppScene::Settings; break;
    // Quit changes no scene and ends the frame loop through the return value.
    case MainMenuRow::Quit: return FrameEnd::Quit;
  }
  return FrameEnd::Continue;
}

void StartDropdownRequest(ShellState& state, DropdownButton button) {
  AccountDropdownState& dropdown = state.accountDropdown;
  // Shows one placeholder line both in the dropdown and on the status line until the result
  // arrives.
  const auto loading = [&](const char* title, const char* text) {
    dropdown.title = title;
    dropdown.lines = {text};
    dropdown.scroll = 0;
    state.statusText = text;
  };
  // Copied so the request lambdas capture their own values rather than the shell.
  const std::string host = state.endpoints.backendHost;
  const uint16_t port = state.endpoints.backendPort;
  std::string& status = state.statusText;
  switch (button) {
    case DropdownButton::Account: state.scene = AppScene::AccountLogin; break;
    case DropdownButton::OnlinePlayers:
      loading("Online Players", "Loading online players...");
      LaunchOnlineTask(
          state.onlineTasks, std::string(kDropdownOnlineKey), [host, port] { return RequestDropdownPlayers(host, port); },
          [&dropdown, &status](OnlineResult result) { ApplyDropdownPlayers(dropdown, status, result); }, true);
      break;
    case DropdownButton::Friends:
      // Logged out: the dropdown explains instead, and no request goes out.
      if (!state.account.loggedIn) {
        loading("Friends", "Login to view friends.");
        break;
      }
      loading("Friends", "Loading friends...");
      LaunchOnlineTask(
          state.onlineTasks, std::string(kDropdownFriendsKey),
          [host, port, token = state.account.token] { return RequestDropdownFriends(host, port, token); },
          [&dropdown, &status](OnlineResult result) { ApplyDropdownFriends(dropdown, status, result); }, true);
      break;
    case DropdownButton::Rankings:
      loading("Rankings", "Loading rankings...");
      LaunchOnlineTask(
          state.onlineTasks, std::string(kDropdownRankingsKey), [host, port] { return RequestDropdownRankings(host, port); },
          [&dropdown, &status](OnlineResult result) { ApplyDropdownRankings(dropdown, status, result); }, true);
      break;
  }
}

// ---------------------------------------------------------------------------------------------
// First Setup

namespace {

// The end of First Setup's scan, whatever it found: the folders and the finished setup saved. (The
// library import that brings the charts rebuilds the song browser's cache itself.)
void FinishSetupScan(ShellState& state, const LibraryFolderList& folders) {
  // Writes the folders into the settings and marks setup complete, whatever the scan found, then
  // saves.
  state.settings.songLibraryPaths = JoinLibraryPaths(folders);
  state.settings.setupComplete = true;
  SaveSettings(state);
}

}  // namespace

ImportApply ScanSetupLibraries(const LibraryFolderList& folders, ImportProgress& progress) {
  // A cancelled scan returns an empty ImportApply: nothing reaches the library, and setup is not
  // marked complete.
  ChartScan scan = ScanChartPathsForImport(folders, progress);
  if (scan.cancelled) return {};
  // The returned closure receives the shell later; the folder list is captured by copy because the
  // worker's arguments do not outlive this call.
  return [folders, scan = std::move(scan)](ShellState& state) mutable {
    StartLibraryImport(state, std::move(scan), [folders](ShellState& done, ImportResult total) {
      // For example, 2 folders with 10 new charts read "Scanned 2 libraries: 10 new, 0 updated, 0
      // skipped."
      done.statusText = fmt::format("Scanned {} libraries: {} new, {} updated, {} skipped.", folders.size(),
                                    total.added, total.updated, total.skipped);
      FinishSetupScan(done, folders);
    });
  };
}

void ApplySetupActivation(ShellState& state, SetupRow row) {
  switch (row) {
    case SetupRow::Scan:
      state.libraryPaths = DetectChartLibraries(state.settings);
      // With no folders found, setup is finished at once with an empty list instead of queueing an
      // empty scan.
      if (state.libraryPaths.empty()) {
        state.statusText = "No Etterna, StepMania, or osu! song folders were found.";
        FinishSetupScan(state, state.libraryPaths);
        break;
      }
      // The folders are listed and read on the import worker; the library takes the charts, and
      // the settings the folders, once every folder is read.
      state.statusText = fmt::format("Scanning {} libraries...", state.libraryPaths.size());
      // The job gets its own copy of the folder list, so later edits to libraryPaths do not affect
      // it.
      state.importJobs.Enqueue({"the chart libraries", {}, [folders = state.libraryPaths](ImportProgress& progress) {
                                  return ScanSetupLibraries(folders, progress);
                                }});
      break;
    case SetupRow::DetectKnownPaths:
      state.settings.autoScanLibraries = !state.settings.autoScanLibraries;
      // Toggling detection recomputes the listed folders from the new setting right away.
      state.libraryPaths = LibraryFoldersFor(state.settings);
      state.statusText =
          state.settings.autoScanLibraries ? "Known path detection enabled." : "Known path detection disabled.";
      SaveSettings(state);
      break;
    case SetupRow::Continue:
      // Continue saves the current folder list without scanning it.
      state.settings.songLibraryPaths = JoinLibraryPaths(state.libraryPaths);
      state.settings.setupComplete = true;
      state.scene = AppScene::MainMenu;
      state.statusText = "Setup saved. Drop song folders or asset packs anytime.";
      SaveSettings(state);
      break;
    case SetupRow::OpenSettings:
      // Unlike Continue, this does not write the library paths; the settings menu also starts from
      // its default state.
      state.settings.setupComplete = true;
      state.scene = AppScene::Settings;
      state.settingsMenu = SettingsMenuState{};
      state.statusText = "Setup saved. Settings opened.";
      SaveSettings(state);
      break;
  }
}

// ---------------------------------------------------------------------------------------------
// Tutorial

void ApplyTutorialAction(ShellState& state, TutorialAction action) {
  switch (action) {
    // No action returns before the click sound.
    case TutorialAction::None: return;
    case TutorialAction::Back: state.scene = AppScene::MainMenu; break;
    case TutorialAction::StartSingleplayer:
      state.opponentMode = OpponentMode::Singleplayer;
      state.scene = AppScene::SongSelect;
      state.songSelect.justEntered = true;
      break;
  }
  // Reached only for a real action, so each action plays exactly one UI sound.
  state.audio.PlayUi();
}

}  // namespace clankrow
