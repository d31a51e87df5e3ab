// The scene cases of the Multiplayer menu and Network Join, and what their input does to the shell:
// the LAN link started, stopped or joined, the online match left, the LAN port and host saved, the
// board the local player takes, the status line, the clicks and the next scene. Main thread only.
//
// Scene flow:
//   Multiplayer --Local Multiplayer / Host LAN Practice--> Song Select
//               --Join LAN Practice--> Network Join --Back--> Multiplayer
//                                                  --Connect, then the link's Connected--> Song Select
//               --Back / MenuBack--> Main Menu
//   Online Match stays on the menu until its request answers (the online match flow).
#pragma once

#include "app/ShellState.h"
#include "ui/FrameInput.h"
#include "ui/MultiplayerScreens.h"

namespace clankrow {

// Each runs one frame of its scene: input, effects, drawing, end of frame.
void RunMultiplayerCase(ShellState& state, const FrameInput& input);
void RunNetworkJoinCase(ShellState& state, const FrameInput& input);

// What the cases do with their screens' actions; tests call them too.
void ApplyMultiplayerAction(ShellState& state, const MultiplayerAction& action);
void ApplyNetworkJoinAction(ShellState& state, NetworkJoinAction action);

// The two screens as DrawSceneBehindOverlay shows them.
void DrawMultiplayerScene(const ShellState& state);
void DrawNetworkJoinScene(const ShellState& state);

}  // namespace clankrow
