#include "online/OnlineHubOverlay.h"

namespace clankrow {

void HandleOnlineOverlayInput(OnlineHubState& hub, bool& skipSceneThisFrame, const FrameInput& input) {}

void DrawOnlineHubOverlay(const AppSettings& settings, const OnlineAccount& account, const OnlineHubState& hub) {}

}  // namespace clankrow
