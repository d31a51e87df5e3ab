#include "online/OnlineHubOverlay.h"

namespace clankrow {

std::string OnlineHubTabName(OnlineHubTab tab) {
  switch (tab) {
    case OnlineHubTab::Players: return "Players";
    case OnlineHubTab::WorldMap: return "World Map";
    case OnlineHubTab::Chat: return "Chat";
    case OnlineHubTab::Friends: return "Friends";
    case OnlineHubTab::Achievements: return "Achievements";
    case OnlineHubTab::Leaderboard: return "Leaderboard";
  }
  return "Online";
}

void HandleOnlineOverlayInput(OnlineHubState& hub, bool& skipSceneThisFrame, const FrameInput& input) {}

void DrawOnlineHubOverlay(const AppSettings& settings, const OnlineAccount& account, const OnlineHubState& hub) {}

}  // namespace clankrow
