/*
 * Turns one frame of Account Login screen input into shell changes and then draws the screen.
 * RunAccountLoginCase gets the frame's effects from HandleAccountLoginInput and passes them to
 * ApplyAccountLoginEffects. That function carries out the user name follow-up, the saves, the UI
 * clicks and leaving, or else the chosen row's action. The three request starters launch keyed
 * online tasks. Their work lambdas copy host, port and credentials by value, while their result
 * callbacks hold the shell state by reference and write the outcome back into it.
 */
#include "app/AccountLoginScene.h"

#include <raylib.h>

#include <filesystem>

#include "app/FrameLoop.h"
#include "app/RunStart.h"
#include "charts/PathText.h"
#include "online/Avatars.h"
#include "online/OnlineAccountTasks.h"

namespace clankrow {

namespace {

// A refusal only sets the status line and plays the error sound; no task is launched.
void Refuse(ShellState& state, const char* text) {
  state.statusText = text;
  PlayErrorSound(state.audio);
}

void StartLogin(ShellState& state) {
  // Settings are saved first, so the typed user name is stored before the request goes out.
  SaveSettings(state);
  // The name is copied now, so the result is applied under the name that was sent even if the
  // field is edited while the request runs.
  const std::string sentName = state.settings.username;
  const bool launched = LaunchOnlineTask(
      state.onlineTasks, std::string(kAccountAuthKey),
      [host = state.endpoints.backendHost, port = state.endpoints.backendPort, name = sentName,
       password = state.loginPassword, hash = state.clientHash, hwid = state.hwid] {
        return RequestAccountLogin(host, port, name, password, hash.Value(), hwid);
      },
      [&state, sentName](OnlineResult result) {
        ApplyAccountLogin({state.statusText, state.account, state.profileStore, state.accountDropdown,
                           state.loginPassword},
                          sentName, result);
      },
      true);
  // A launch that returns false is reported as a request already running under this key, and no
  // second request starts.
  state.statusText = launched ? "Logging in..." : "Account request already running.";
  state.audio.PlayUi();
}

void StartAvatarUpload(ShellState& state) {
  if (!state.account.loggedIn) {
    Refuse(state, "Login before uploading an avatar.");
    return;
  }
  // An empty path is refused before its extension is checked.
  if (state.avatarPath.empty() || !IsAvatarExtension(LowerExtension(std::filesystem::path(state.avatarPath)))) {
    Refuse(state, "Choose a png, jpg, gif, or bmp avatar.");
    return;
  }
  const bool launched = LaunchOnlineTask(
      state.onlineTasks, std::string(kAvatarUploadKey),
      [host = state.endpoints.backendHost, port = state.endpoints.backendPort, token = state.account.token,
       file = std::filesystem::path(state.avatarPath)] { return RequestAvatarUpload(host, port, token, file); },
      [&state](OnlineResult result) {
        ApplyAvatarUpload(state.statusText, state.account, AvatarContextOf(state), result);
      }, true);
  state.statusText = launched ? "Uploading avatar..." : "Avatar upload already running.";
  state.audio.PlayUi();
}

void StartPing(ShellState& state) {
  const bool launched = LaunchOnlineTask(
      state.onlineTasks, std::string(kAccountPingKey),
      [host = state.endpoints.backendHost, port = state.endpoints.backendPort] { return RequestAccountPing(host, port); },
      [&state](OnlineResult result) { ApplyAccountPing(state.statusText, result); }, true);
  state.statusText = launched ? "Pinging online backend..." : "Ping already running.";
  state.audio.PlayUi();
}

}  // namespace

void ApplyAccountLoginEffects(ShellState& state, const AccountLoginEffects& effects) {
  if (effects.usernameChanged) {
    // The logged-in account keeps the name it logged in under: its token and the lobby's host test
    // belong to that name. Logged out, the shown account name is the one being typed.
    if (!state.account.loggedIn) state.account.username = state.settings.username;
    // The active profile's display name follows the setting whether or not an account is logged
    // in.
    state.profileStore.SetActiveDisplayName(state.settings.username);
  }
  if (effects.saveProfiles) state.profileStore.Save();
  if (effects.saveSettings) SaveSettings(state);
  // One UI sound is played per counted click; a count of zero or less plays none.
  for (int32_t i = 0; i < effects.clicks; ++i) state.audio.PlayUi();
  // Leaving ends the effects here, so a row activation in the same effects is ignored.
  if (effects.leave) {
    state.scene = AppScene::MainMenu;
    return;
  }
  if (!effects.activate) return;
  switch (*effects.activate) {
    case AccountLoginRow::Login: StartLogin(state); break;
    case AccountLoginRow::UploadAvatar: StartAvatarUpload(state); break;
    case AccountLoginRow::Ping: StartPing(state); break;
    // Back saves the settings itself before returning to the main menu, while the leave effect
    // saves only when saveSettings asks.
    case AccountLoginRow::Back:
      SaveSettings(state);
      state.scene = AppScene::MainMenu;
      state.audio.PlayUi();
      break;
    default: break;
  }
}

void DrawAccountLoginOf(const ShellState& state) {
  DrawAccountLogin(state.settings, state.account, state.loginPassword, state.avatarPath, state.accountLoginField,
                   state.statusText);
}

void RunAccountLoginCase(ShellState& state, const FrameInput& input) {
  // Input is applied before drawing, so each frame shows the state after its own effects.
  ApplyAccountLoginEffects(state, HandleAccountLoginInput(state.accountLoginField, state.settings.username,
                                                          state.loginPassword, state.avatarPath, input));
  BeginDrawing();
  DrawAccountLoginOf(state);
  FinishFrame(state);
}

}  // namespace clankrow
