/*
 * Turns input on the Multiplayer menu and the Network Join screen into changes to the shell, and
 * draws both scenes. Each Run*Case lays out its screen, has the input handler produce an action
 * from the frame's input, applies it and only then draws. The local, host and join rows first stop
 * any earlier link, drop its queued events and leave any online match, so a new attempt never
 * inherits an old one's events; Connect and Back on Network Join stop the link too.
 */
#include "app/MultiplayerScenes.h"

#include <raylib.h>

#include "app/FrameLoop.h"
#include "app/OnlineMatchHooks.h"

namespace clankrow {

namespace {

// One UI sound per counted click; a count of zero or below plays nothing.
void PlayClicks(AudioManager& audio, int32_t clicks) {
  for (int32_t i = 0; i < clicks; ++i) audio.PlayUi();
}

// Ends whatever the link was doing before a new start. What the old attempt had queued is dropped
// with it: the next drain would otherwise apply it as if the new attempt had sent it.
void StopLanLink(LanMultiplayer& lan) {
  lan.Stop();
  lan.DrainEvents();
}

// What every LAN and local choice of the menu leaves behind: no link, no online match, no LAN run.
void LeaveOtherMatches(ShellState& state) {
  StopLanLink(state.lan);
  LeaveOnlineMatch(state);
}

void ActivateMultiplayerRow(ShellState& state, MultiplayerRow row) {
  switch (row) {
    case MultiplayerRow::OnlineMatch:
      // An online match needs a logged-in account; without one, only the status line changes and
      // the menu stays.
      if (!state.account.loggedIn) {
        state.statusText = "Login before joining a server-owned online match.";
        return;
      }
      RequestOnlineMatch(state);
      return;
    case MultiplayerRow::LocalMultiplayer:
      LeaveOtherMatches(state);
      state.songSelect.justEntered = true;
      state.opponentMode = OpponentMode::LocalMultiplayer;
      state.scene = AppScene::SongSelect;
      return;
    case MultiplayerRow::HostLan:
      LeaveOtherMatches(state);
      // The port comes from SteppedLanPort with a step of 0, the same call Connect makes, so host
      // and client derive it from networkPort alike.
      state.lan.StartHost(static_cast<uint16_t>(SteppedLanPort(state.settings.networkPort, 0)));
      state.statusText = "Hosting LAN practice. For online PvP, use Online Match (Server).";
      state.opponentMode = OpponentMode::LocalMultiplayer;
      // The host always plays P1; the joining side is set to P2 here and again on Connect.
      state.localSlot = PlayerSlot::P1;
      state.scene = AppScene::SongSelect;
      state.songSelect.justEntered = true;
      return;
    case MultiplayerRow::JoinLan:
      LeaveOtherMatches(state);
      state.networkJoinHost = state.settings.networkHost;
      state.localSlot = PlayerSlot::P2;
      state.statusText = "Type LAN practice host address and press Enter.";
      state.scene = AppScene::NetworkJoin;
      return;
    // The port row does nothing on activation; its value changes only through portSteps.
    case MultiplayerRow::LanPort: return;
    case MultiplayerRow::Back: state.scene = AppScene::MainMenu; return;
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Effects

void ApplyMultiplayerAction(ShellState& state, const MultiplayerAction& action) {
  PlayClicks(state.audio, action.clicks);
  // Back is applied before activate, so an action carrying both ends on whatever scene the
  // activated row sets.
  if (action.back) state.scene = AppScene::MainMenu;
  if (!action.portSteps.empty()) {
    // Steps apply in order, each to the result of the previous one, and the settings are saved
    // once for the whole batch.
    for (const int32_t step : action.portSteps) {
      state.settings.networkPort = SteppedLanPort(state.settings.networkPort, step);
    }
    SaveSettings(state);
  }
  if (action.activate) ActivateMultiplayerRow(state, static_cast<MultiplayerRow>(*action.activate));
}

void ApplyNetworkJoinAction(ShellState& state, NetworkJoinAction action) {
  switch (action) {
    case NetworkJoinAction::None: return;
    case NetworkJoinAction::Back:
      StopLanLink(state.lan);
      state.scene = AppScene::Multiplayer;
      break;
    case NetworkJoinAction::Connect: {
      // An empty typed address falls back to kDefaultLanHost, and the address actually used is
      // saved, so the next JoinLan visit starts from it.
      const std::string host = state.networkJoinHost.empty() ? std::string(kDefaultLanHost) : state.networkJoinHost;
      state.settings.networkHost = host;
      SaveSettings(state);
      // Settings are saved before the link starts, so the address is kept even if the connection
      // never succeeds.
      StopLanLink(state.lan);
      state.lan.StartClient(host, static_cast<uint16_t>(SteppedLanPort(state.settings.networkPort, 0)));
      state.statusText = "Connecting to LAN host...";
      state.localSlot = PlayerSlot::P2;
      break;
    }
  }
  // None has already returned, so only Back and Connect play the click.
  state.audio.PlayUi();
}

// ---------------------------------------------------------------------------------------------
// Drawing

void DrawMultiplayerScene(const ShellState& state) {
  DrawMultiplayerMenu(state.settings, state.lan, state.account, state.multiplayerIndex, state.statusText);
}

void DrawNetworkJoinScene(const ShellState& state) {
  DrawNetworkJoin(state.settings, state.lan, state.networkJoinHost, state.statusText);
}

// ---------------------------------------------------------------------------------------------
// Scene cases

void RunMultiplayerCase(ShellState& state, const FrameInput& input) {
  // Input is handled before BeginDrawing, so the menu drawn this frame already shows the status
  // and port the action just set.
  const MultiplayerLayout layout = LayoutMultiplayerMenu(input.screenWidth, input.screenHeight);
  ApplyMultiplayerAction(state, HandleMultiplayerInput(state.multiplayerIndex, input, layout));
  BeginDrawing();
  DrawMultiplayerScene(state);
  FinishFrame(state);
}

void RunNetworkJoinCase(ShellState& state, const FrameInput& input) {
  const std::vector<UiRect> buttons = NetworkJoinHitboxes(input.screenWidth);
  ApplyNetworkJoinAction(state, HandleNetworkJoinInput(state.networkJoinHost, input, buttons));
  BeginDrawing();
  DrawNetworkJoinScene(state);
  FinishFrame(state);
}

}  // namespace clankrow
