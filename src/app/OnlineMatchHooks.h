// Where the screens and the gameplay scene hand over to the online match flow: the lobby poll,
// locking a lobby chart, leaving the match and forgetting it; during online play the play poll, the
// local presses, bursts and intro-skip requests sent to the backend; at the end of a run the match
// finish and the score uploads. The online lobby and match work fills these in; until then each
// does nothing (OnlineChartTitle excepted: the run finish stores its text). Main thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/ShellState.h"
#include "engine/MatchTypes.h"
#include "records/ReplayStore.h"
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

// The chart title sent with a chart lock and stored by the run finish of a versus run: "Artist - "
// when there is an artist, the title, " [difficulty]" when there is one, " meter" when above 0.
std::string OnlineChartTitle(const SongRecord& record);

// --- during online play (the gameplay scene calls these only with a logged-in account and a match)

// Launches the unique "play-poll" request (the scene sums its 0.1 s period).
void PollOnlineMatchPlay(ShellState& state);
// Sends one judged local press at a song time (seconds).
void SendOnlineInput(ShellState& state, Direction lane, NoteKind kind, double songTime);
// Sends a local burst that has fired (the scene plays its sound).
void SendOnlineBurst(ShellState& state);
// Asks the other player to skip the intro, or accepts their request.
void SendIntroSkip(ShellState& state, bool accept);

// --- at the end of a run

// Reports the end of the online match: whether the local player won.
void FinishOnlineMatch(ShellState& state, bool won);
// Uploads a finished singleplayer run of a library song (mode "Singleplayer", autoplay false), with
// its replay when one was written.
void StartScoreUpload(ShellState& state, const SongRecord& song, int32_t score, double accuracy, bool failed,
                      const std::optional<ReplayRecord>& replay);
// Uploads a finished versus run of the local board under a mode text ("Multiplayer" in LAN and
// online play, else the stored mode name), with its replay when one was written.
void StartPlayUpload(ShellState& state, const std::string& chartId, const std::string& chartTitle, int32_t meter,
                     int32_t score, double accuracy, bool failed, const std::string& modeText,
                     const std::optional<ReplayRecord>& replay);

}  // namespace clankrow
