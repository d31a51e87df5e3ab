// The shell's online match in play: its start from a "started" answer, the play poll and what it
// brings (the other player's inputs and bursts, the skip handshake, the end), the local inputs,
// bursts and skip requests sent as tasks, and the finish and uploads of the run finish. The
// gameplay scene and the run finish call these; guarded completions first check the generation
// they were launched with. Main thread only.
#pragma once

#include <cstdint>
#include <optional>

#include "app/ShellState.h"
#include "online/OnlineMatch.h"
#include "online/OnlineMatchPlay.h"
#include "records/ReplayStore.h"

namespace clankrow {

// Starts play of the lobby chart from a "started" answer: the chart resolved and loaded (else the
// status says why, the error sound plays and the lobby stays, to try again with the next answer),
// the match on the own slot's board in LocalMultiplayer, the run's bookkeeping and capture, scene
// Playing, "Online map ready: <title>. Slot <n> / input delay <d>ms.". Returns whether it started.
bool BeginOnlineMatch(ShellState& state, const OnlineMatchSnapshot& snapshot);

// The gameplay scene's poll during online play: "play-poll" every 0.1 s of summed frame time.
void PollOnlinePlay(ShellState& state, float frameDelta);
// Completion of "play-poll", launched after the events up to `since`.
void ApplyPlayPoll(ShellState& state, int32_t generation, int64_t since, MatchReply reply);

// A judged local press, sent as "input-<n>"; a failure shows "Online input: <message>".
void SendOnlineInput(ShellState& state, Direction lane, NoteKind kind, double songTime);
// A local burst that fired, sent as "burst-<n>"; a failure shows "Online burst: <message>". The
// caller plays the burst sound.
void SendOnlineBurst(ShellState& state);
void ApplyOnlineInput(ShellState& state, int32_t generation, const OnlineResult& result);
void ApplyOnlineBurst(ShellState& state, int32_t generation, const OnlineResult& result);

// Asks for ("skip-request-<n>") or accepts ("skip-accept-<n>") an intro skip during online play;
// the song time is the other player's when accepting one, else the intro-skip target.
void SendIntroSkip(ShellState& state, bool accept);
void ApplyIntroSkip(ShellState& state, int32_t generation, bool accept, MatchReply reply);
// The skip events of an answer, on this shell's match (ApplySkipEvents).
void ApplyShellSkipEvents(ShellState& state, const OnlineMatchSnapshot& snapshot, int64_t since);

// The run finish: the match's result ("finish-<n>", with the token and match id as they are now)
// and the run's uploads ("score-upload-<n>" of a singleplayer run, "play-upload-<n>" of a versus
// run), each with the replay written for the run, when there is one (its file, id, input count
// and checksum ride along; the completion's text tells whether there was one).
void LaunchMatchFinish(ShellState& state, bool won);
void LaunchScoreUpload(ShellState& state, RunUpload run, const std::optional<ReplayRecord>& replay);
void LaunchPlayUpload(ShellState& state, RunUpload run, const std::optional<ReplayRecord>& replay);

}  // namespace clankrow
