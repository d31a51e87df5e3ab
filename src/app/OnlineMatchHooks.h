// The shell's online match flow up to the start of play: matchmaking from the Multiplayer screen,
// the lobby and its poll, ready and start, the host's chart pick and its transfer to the other
// player, leaving and closing; and the Online Lobby scene's case. Every request is a background
// task; its completion here runs on the main thread and first checks the match generation it was
// launched with (stale answers change nothing). Main thread only.
//
//   Multiplayer --RequestOnlineMatch--> (answer) OnlineLobby --chart pick--> SongSelect
//   SongSelect --LockLobbyChart--> (answer) OnlineLobby --both ready, Start--> (answer) Playing
//   any answer "closed" --CloseOnlineMatch--> Multiplayer
#pragma once

#include <string_view>

#include "app/ShellState.h"
#include "online/OnlineMatch.h"
#include "records/SongDatabase.h"
#include "ui/FrameInput.h"
#include "ui/OnlineLobbyScreen.h"

namespace clankrow {

// ---------------------------------------------------------------------------------------------
// What the screens call

// The Multiplayer screen's online row (logged in): a new generation and its "matchmaking-<n>" task,
// which rejoins the held match or queues; "Connecting to online match...".
void RequestOnlineMatch(ShellState& state);
inline constexpr std::string_view kMatchmakingKeyPrefix = "matchmaking-";
bool IsMatchmakingTaskKey(std::string_view key);
// At exit, once the window has closed: each ask for a match still on its way is waited for (until
// its answer or its own transfer time limits) with only the asks' completions run, so that a match
// the backend made for an ask the exit gave up is left ("leave-<n>", which the exit waits for like
// the uploads). An ask that gets no answer in time leaves whatever the backend made of it.
void SettleOnlineAsksForShutdown(ShellState& state);
// Forgets the held online match (OnlineMatchState reset).
void ResetOnlineMatchState(ShellState& state);
// Leaves the held match on the backend ("leave-<n>", logged in with a match id) and forgets it
// (ResetOnlineMatchState): what every way out of a match that the player gives up does.
void LeaveOnlineMatch(ShellState& state);
// Ends the match on this side (EndRun, MatchClosed): the run played in it ends, the state is reset,
// scene Multiplayer, status the answer's close reason, else `fallback`, else "Online match closed.".
void CloseOnlineMatch(ShellState& state, const OnlineMatchSnapshot& snapshot, std::string_view fallback);
// The lobby requests ("lobby-ready", "lobby-start"); refused with a status and the error sound
// without a lobby, and the start also for a player who does not host it.
void SetLobbyReady(ShellState& state, bool ready);
void StartLobbyMatch(ShellState& state);
// Song Select's pick while a lobby is held: the host uploads the record's chart package as the
// lobby chart ("chart-lock"). The task builds the package (the charts and music are read there);
// a package whose payload, sent as hexadecimal (twice its text), would pass kMaxLobbyPayloadBytes
// (160 MiB, so above 80 MiB of package text) is refused before anything is sent (LobbyPayloadFits).
void LockLobbyChart(ShellState& state, const SongRecord& record);
// Song Select's lobby poll: while in a lobby and not playing, "songselect-poll" every 0.5 s.
void PollSongSelectLobby(ShellState& state, float frameDelta);
// The Online Lobby scene's poll: "lobby-poll" every 0.5 s while logged in with a match id.
void PollOnlineLobby(ShellState& state, float frameDelta);

// ---------------------------------------------------------------------------------------------
// Completions (launched with the generation `generation`)

// `queued`: the ask held no match when it was made (it queued for a new one). A stale answer of such
// an ask leaves the match it made, unless that is the match held now or a newer ask is on its way.
void ApplyMatchmaking(ShellState& state, int32_t generation, MatchReply reply, bool queued = true);
void ApplyLobbyPoll(ShellState& state, int32_t generation, MatchReply reply);
void ApplySongSelectPoll(ShellState& state, int32_t generation, MatchReply reply);
void ApplyLobbyReady(ShellState& state, int32_t generation, MatchReply reply);
void ApplyLobbyStart(ShellState& state, int32_t generation, MatchReply reply);
void ApplyChartLock(ShellState& state, int32_t generation, MatchReply reply);
// Not guarded: a failed leave is always shown ("Online leave failed: <message>").
void ApplyLeaveMatch(ShellState& state, const OnlineResult& result);

// A lobby answer's chart payload taken in once per distinct payload: moved out of the reply to the
// "lobby-chart-store" task, which decodes and stores it; its completion puts the charts into the
// library. One store at a time (a payload that arrives meanwhile is taken at a later poll); a
// failure is remembered so that its status stays until the payload changes.
void TakeLobbyPayload(ShellState& state, MatchReply& reply);

// ---------------------------------------------------------------------------------------------
// The Online Lobby scene

// Carries out one frame's command of the lobby screen.
void ApplyOnlineLobbyCommand(ShellState& state, OnlineLobbyCommand command);
// The scene's frame: poll, input, drawing, end of frame.
void RunOnlineLobbyCase(ShellState& state, const FrameInput& input);
// The screen as the shell draws it (also behind the online overlay).
void DrawOnlineLobbyOf(const ShellState& state);
// "Online rounds play the chart as it stands; not used: Playback Rate 1.50x, No Fail." for the
// options set that an online round does not use (OnlineUnusedOptions); empty when none is set.
std::string OnlineUnusedOptionsText(const AppSettings& settings);

}  // namespace clankrow
