// The scene cases of Settings, the HUD editor and Keybinds, and how the shell applies what their
// input asks for: follow-ups into the match and the audio, settings.ini, the status line, the
// interface clicks and the next scene. A failed save of these screens shows nothing; the file on
// disk keeps its last good state.
#pragma once

#include "app/ShellState.h"
#include "ui/FrameInput.h"
#include "ui/HudEditor.h"
#include "ui/KeybindsScreen.h"
#include "ui/SettingsMenu.h"

namespace clankrow {

// Each runs one frame of its scene: input, effects, drawing, end of frame.
void RunSettingsCase(ShellState& state, const FrameInput& input);
void RunHudEditorCase(ShellState& state, const FrameInput& input);
void RunKeybindsCase(ShellState& state, const FrameInput& input);

// What each case does with its screen's effects; tests call them too.
void ApplySettingsMenuEffects(ShellState& state, const SettingsMenuEffects& effects);
void ApplyHudEditorEffects(ShellState& state, const HudEditorEffects& effects);
void ApplyKeybindsEffects(ShellState& state, const KeybindsEffects& effects);

// The three screens as DrawSceneBehindOverlay shows them: no input, no hit list.
void DrawSettingsScene(const ShellState& state);
void DrawHudEditorScene(const ShellState& state);
void DrawKeybindsScene(const ShellState& state);

}  // namespace clankrow
