/*
 * Runs one frame of the Settings, HUD editor and Keybinds scenes and applies what their input
 * handlers return. Each case hands the frame's input to its screen's handler, passes the effects
 * to its Apply function, draws, stores the frame's hit list and ends the frame. The Apply
 * functions keep one order: save settings.ini, set the status line, play the clicks, then change
 * scene. The settings menu first runs its follow-up into the match and audio. The Draw functions
 * redraw each screen from ShellState alone.
 */
#include "app/SettingsScenes.h"

#include <raylib.h>

#include <limits>

#include "app/FrameLoop.h"
#include "ui/SettingsOptions.h"

namespace clankrow {

namespace {

// One interface sound per requested click; zero or a negative count plays nothing.
void PlayClicks(AudioManager& audio, int32_t clicks) {
  for (int32_t i = 0; i < clicks; ++i) audio.PlayUi();
}

// These screens report no failed write: AppSettings::Save replaces the file whole or leaves it.
void SaveQuietly(const ShellState& state) { state.settings.Save(state.settingsPath); }

}  // namespace

// ---------------------------------------------------------------------------------------------
// Effects

void ApplySettingsMenuEffects(ShellState& state, const SettingsMenuEffects& effects) {
  // The follow-up pushes the changed setting into the match, audio and asset catalog before the
  // save, status or scene change.
  ApplySettingFollowUp(effects.followUp, state.settings, state.simulation, state.audio, state.assetCatalog,
                       state.opponentMode);
  if (effects.followUp == SettingFollowUp::Metronome) {
    // The smallest int means no beat sounded yet, so after a metronome change the next beat is
    // sounded instead of being taken as already played.
    state.run.metronomeLastBeat = std::numeric_limits<int32_t>::min();
  }
  if (effects.save) SaveQuietly(state);
  if (effects.status) state.statusText = *effects.status;
  PlayClicks(state.audio, effects.clicks);
  // Stay keeps the scene; each other value switches scene from the next frame on.
  switch (effects.leave) {
    case SettingsMenuLeave::Stay: break;
    case SettingsMenuLeave::MainMenu: state.scene = AppScene::MainMenu; break;
    case SettingsMenuLeave::HudEditor: state.scene = AppScene::HudEditor; break;
    case SettingsMenuLeave::Keybinds: state.scene = AppScene::Keybinds; break;
  }
}

void ApplyHudEditorEffects(ShellState& state, const HudEditorEffects& effects) {
  if (effects.save) SaveQuietly(state);
  if (effects.status) state.statusText = *effects.status;
  PlayClicks(state.audio, effects.clicks);
  // The HUD editor only ever leaves back to Settings.
  if (effects.leave) state.scene = AppScene::Settings;
}

void ApplyKeybindsEffects(ShellState& state, const KeybindsEffects& effects) {
  if (effects.save) SaveQuietly(state);
  if (effects.status) state.statusText = *effects.status;
  PlayClicks(state.audio, effects.clicks);
  if (effects.leave) state.scene = AppScene::Settings;
}

// ---------------------------------------------------------------------------------------------
// Scene cases

void RunSettingsCase(ShellState& state, const FrameInput& input) {
  // Effects are applied before drawing, so this frame already shows their result.
  ApplySettingsMenuEffects(state, HandleSettingsMenuInput(state.settingsMenu, state.settings, state.assetCatalog, input));
  BeginDrawing();
  DrawSettingsScene(state);
  // Laid out from the menu state after the input, so the mouse targets match the rows just drawn.
  state.frameHitList = LayoutSettingsMenu(state.settingsMenu, input.screenWidth, input.screenHeight).rows;
  FinishFrame(state);
}

void RunHudEditorCase(ShellState& state, const FrameInput& input) {
  // Built once for the frame; the input rebuilds them only when it moves, shows or hides something.
  HudEditorRects rects = BuildHudEditorRects(state.settings, input.screenWidth, input.screenHeight);
  // The handler gets the same rects the drawing below uses.
  ApplyHudEditorEffects(state, HandleHudEditorInput(state.hudEditor, state.settings, input, rects));
  BeginDrawing();
  DrawHudEditor(state.settings, state.hudEditor, rects, input.mouse, state.statusText);
  const auto palette = HudPaletteRows(input.screenWidth, input.screenHeight);
  // Only the palette rows are mouse targets in the hit list.
  state.frameHitList.assign(palette.begin(), palette.end());
  FinishFrame(state);
}

void RunKeybindsCase(ShellState& state, const FrameInput& input) {
  ApplyKeybindsEffects(state, HandleKeybindsInput(state.keybindsIndex, state.keybindsCapturing, state.settings, input));
  BeginDrawing();
  DrawKeybindsScene(state);
  state.frameHitList = KeybindHitboxes(state.keybindsIndex, input.screenWidth, input.screenHeight);
  FinishFrame(state);
}

// ---------------------------------------------------------------------------------------------
// Drawing

void DrawSettingsScene(const ShellState& state) {
  DrawSettings(state.settings, state.settingsMenu.category, state.settingsMenu.row, state.settingsMenu.inCategory,
               state.statusText);
}

void DrawHudEditorScene(const ShellState& state) {
  DrawHudEditor(state.settings, state.hudEditor.selected, state.hudEditor.dragElement,
                state.hudEditor.dragFromPalette, state.statusText);
}

void DrawKeybindsScene(const ShellState& state) {
  DrawKeybinds(state.settings, state.keybindsIndex, state.keybindsCapturing, state.statusText);
}

}  // namespace clankrow
