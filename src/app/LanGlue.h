// What the LAN link's events do to the shell: connection status, received charts starting runs,
// the peer's presses and bursts. Called once per frame by the frame loop.
#pragma once

#include <optional>
#include <string>

#include "engine/GameSimulation.h"
#include "net/LanMultiplayer.h"
#include "records/AppSettings.h"
#include "records/SongDatabase.h"
#include "ui/AppScene.h"
#include "ui/AudioManager.h"

namespace clankrow {

// Drains and applies the LAN link's events. LAN play and its screens come with the Multiplayer
// work; until then no link is ever started, and nothing is applied.
void ProcessNetworkEvents(LanMultiplayer& lan, GameSimulation& simulation, AudioManager& audio, AppSettings& settings,
                          SongDatabase& songDatabase, AppScene& scene, OpponentMode& opponentMode,
                          PlayerSlot& localSlot, bool& lanPlay, std::optional<SongRecord>& song, bool& resultRecorded,
                          bool& songSelectJustEntered, std::string& statusText);

}  // namespace clankrow
