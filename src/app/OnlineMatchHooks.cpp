#include "app/OnlineMatchHooks.h"

namespace clankrow {

void PollSongSelectLobby(ShellState& state, float frameDelta) {}

void LockLobbyChart(ShellState& state, const SongRecord& record) {}

void LeaveOnlineMatch(ShellState& state) {}

void ResetOnlineMatchState(ShellState& state) {}

}  // namespace clankrow
