// The online overlay (F9) drawn over every scene: its input while open and its drawing at the end
// of each frame. The overlay's tabs and lists come with their own work; until then it takes no
// input and draws nothing, and F9 still opens and closes it.
#pragma once

#include <string>

#include "net/OnlineAccount.h"
#include "online/OnlineHub.h"
#include "ui/FrameInput.h"

namespace clankrow {

struct AppSettings;

// "Players", "World Map", "Chat", "Friends", "Achievements", "Leaderboard"; "Online" for any
// other value.
std::string OnlineHubTabName(OnlineHubTab tab);

// Nothing while the overlay is closed. Sets `skipSceneThisFrame` when it closes the overlay.
void HandleOnlineOverlayInput(OnlineHubState& hub, bool& skipSceneThisFrame, const FrameInput& input);

// Draws nothing while the overlay is closed.
void DrawOnlineHubOverlay(const AppSettings& settings, const OnlineAccount& account, const OnlineHubState& hub);

}  // namespace clankrow
