#include "app/LanGlue.h"

namespace clankrow {

void ProcessNetworkEvents(LanMultiplayer& lan, GameSimulation& simulation, AudioManager& audio, AppSettings& settings,
                          SongDatabase& songDatabase, AppScene& scene, OpponentMode& opponentMode,
                          PlayerSlot& localSlot, bool& lanPlay, std::optional<SongRecord>& song, bool& resultRecorded,
                          bool& songSelectJustEntered, std::string& statusText) {}

}  // namespace clankrow
