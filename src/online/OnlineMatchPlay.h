// An online match in play: the other player's inputs and bursts taken from the play poll's answers,
// the intro-skip handshake between the two players, and the finish and upload requests with what
// their answers show. Functions over the match record, the match and a match answer; the shell's
// match flow (src/app/OnlineMatchFlow) launches the tasks and calls these from their completions.
//
// The intro-skip handshake, A asking and B accepting:
//   A: SkipIntro -> "skip-request" -> answer: A.ownSkipRequested
//   B: play poll brings A's skip_request -> B.otherSkipPending, pendingSkipTime, the accept prompt
//   B: SkipIntro -> "skip-accept" (A's time) -> answer's skip_accept: B skips
//   A: play poll brings the same skip_accept: A skips, to the same song time
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "engine/GameSimulation.h"
#include "net/OnlineAccount.h"
#include "net/OnlineProtocol.h"
#include "online/OnlineMatch.h"

namespace clankrow {

struct AppSettings;
class AudioManager;

// The intro may be skipped: the match runs a chart whose first note comes after 2.0 s and more than
// 0.75 s after the current song time.
bool CanSkipIntro(const GameSimulation& simulation);
// Where a skip lands: 1.2 s before the first note, not before 0.
double IntroSkipTarget(const GameSimulation& simulation);

// The other player's "input" and "burst" events of a play poll's answer, in answer order, on the
// other player's board: an input is judged at its own song time (HitAtTime, then its judgement
// sound), a burst fires that board's meter (the burst sound when it did). Only events of the other
// slot's player number act (never the backend's player 0, never the own number), only those above
// `since`, the last event id the poll had asked after, and each id once. Burst events act only
// with `burstEvents` (a player that sends relay reports has its bursts taken from them). Returns
// how many acted.
int32_t ApplyRemoteEvents(GameSimulation& simulation, AudioManager& audio, const OnlineMatchState& match,
                          const OnlineMatchSnapshot& snapshot, int64_t since, bool burstEvents = true);
// The other player's relay reports (src/net/OnlineProtocol.h) in a play poll's answer, each once
// by what it says (an answer may repeat it, wrapped otherwise):
// its bursts fire that board's meter at their times (the burst sound when one did), its clock
// reports go to GameSimulation::ReportPeerClock. Sets OnlineMatchState::peerReports when that
// player has sent any.
void ApplyRelayReports(GameSimulation& simulation, AudioManager& audio, OnlineMatchState& match,
                       const OnlineMatchSnapshot& snapshot);

// What the skip events of an answer change besides the match record.
struct SkipTargets {
  GameSimulation& simulation;
  AudioManager& audio;
  const AppSettings& settings;    // the SkipIntro key named in the accept prompt
  std::string& statusText;
  int32_t& metronomeLastBeat;     // none again after a skip
};

// Applied skip event ids kept above the play poll's cover; past this many (only a backend that
// sends skip events by the hundred gets there) the lowest counts as covered.
inline constexpr size_t kMaxAppliedSkipEvents = 64;

// The answer's skip events in order, each id once whatever order answers bring them in: a play
// poll passes `since`, the event id it asked after (earlier polls applied every event up to it);
// the skip answers, which repeat every event of the match, pass 0. Ids up to the cover and those
// applied before are passed over (OnlineMatchState::skipEventsCovered, skipEventsApplied).
// The own "skip_request" marks the own request; the other
// player's sets the pending request with its song time and the prompt "Other player wants to skip
// the intro. Press <key> to accept."; a "skip_accept" of either player skips the intro while it
// can be skipped (to the intro-skip target, or to the event's time when that lies ahead of the
// current song time and before the target; the music follows, "Both players skipped intro.", the
// interface click) and clears the handshake either way. Events of player 0 change nothing.
void ApplySkipEvents(OnlineMatchState& match, const SkipTargets& targets, const OnlineMatchSnapshot& snapshot,
                     int64_t since = 0);

// ---------------------------------------------------------------------------------------------
// Finish and uploads

// A finished run as an upload sends it.
struct RunUpload {
  std::string chartId;
  std::string chartTitle;
  int32_t meter = 0;
  int32_t score = 0;
  double accuracy = 0.0;
  bool autoplay = false;
  bool failed = false;
  std::string mode;                     // "Singleplayer" for a score upload
  std::filesystem::path replayFile;     // empty when no replay was written
  std::string replayId;
  int32_t replayInputCount = 0;
  std::string replayChecksum;
};

// Works.
OnlineResult RequestOnlineInput(const std::string& host, uint16_t port, const std::string& token,
                                const std::string& matchId, Direction lane, NoteKind kind, double songTime);
OnlineResult RequestOnlineBurst(const std::string& host, uint16_t port, const std::string& token,
                                const std::string& matchId);
OnlineResult RequestIntroSkip(const std::string& host, uint16_t port, const std::string& token,
                              const std::string& matchId, bool accept, double songTime);
OnlineResult RequestMatchFinish(const std::string& host, uint16_t port, const std::string& token,
                                const std::string& matchId, bool won);
// The run's score (with its replay when one was written), with this build's identity.
OnlineResult RequestRunUpload(const std::string& host, uint16_t port, const std::string& token,
                              const RunUpload& run, const std::string& clientHash, const std::string& hwid);

// Completions (no generation check: they report on a match or run already over).
// "<message> Elo <elo>." after the progress, or "Online finish failed: <message>".
void ApplyMatchFinish(std::string& statusText, OnlineAccount& account, const OnlineResult& result);
// "Play/replay saved online." / "Play saved online.", or "Score/replay saved. Online: " /
// "Score saved. Online: " + message, by whether a replay was saved for the run.
void ApplyScoreUpload(std::string& statusText, OnlineAccount& account, bool replaySaved, const OnlineResult& result);
// "Match replay saved online." / "Match play saved online.", or "Match replay saved. Online: " /
// "Match result saved. Online: " + message.
void ApplyPlayUpload(std::string& statusText, OnlineAccount& account, bool replaySaved, const OnlineResult& result);

}  // namespace clankrow
