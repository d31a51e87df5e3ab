// Where Song Select (and the other screens that hold an online match) hand over to the online
// match flow: the lobby poll, locking a lobby chart, leaving the match and forgetting it. The
// online lobby work fills these in; until then each does nothing. Main thread only.
#pragma once

#include "app/ShellState.h"
#include "records/SongDatabase.h"

namespace clankrow {

// Song Select's lobby poll: while a lobby is held, polls the match every 0.5 s of summed frame time.
void PollSongSelectLobby(ShellState& state, float frameDelta);
// Song Select's pick while a lobby is held: the record becomes the lobby's chart.
void LockLobbyChart(ShellState& state, const SongRecord& record);
// Leaves the held online match on the backend.
void LeaveOnlineMatch(ShellState& state);
// Forgets the held online match.
void ResetOnlineMatchState(ShellState& state);

}  // namespace clankrow
