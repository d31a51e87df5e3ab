/*
 * Applies the other player's polled match events and relay reports to the local simulation and
 * sound, and runs the intro-skip handshake through flags kept in the match record. Repeats are
 * caught in different ways: remote events only within one answer and by `since`, relay reports by
 * a sorted list of checksums in the match record, and skip events by a rising cover id plus a
 * sorted list of ids above it. The request functions are blocking calls, each on a fresh
 * OnlineService. The Apply* completions turn their results into status text and account progress.
 */
#include "online/OnlineMatchPlay.h"

#include <algorithm>
#include <limits>
#include <unordered_set>

#include <fmt/format.h>

#include "net/OnlineService.h"
#include "online/OnlineAccountTasks.h"
#include "records/AppSettings.h"
#include "records/InputBindings.h"
#include "ui/AudioManager.h"

// Sections: Intro skip, Remote events, Skip events, Works, Finish and uploads.

namespace clankrow {

namespace {

constexpr double kIntroSkipLead = 1.2;        // seconds before the first note a skip lands
constexpr double kIntroSkipMinStart = 2.0;    // a chart starting earlier has no intro to skip
constexpr double kIntroSkipMinAhead = 0.75;   // the first note must be further ahead than this

// Any number other than 2, including the backend's player 0, maps to the P1 board.
PlayerSlot BoardOf(int32_t playerNumber) { return playerNumber == 2 ? PlayerSlot::P2 : PlayerSlot::P1; }

// Any own number other than 2 makes the other player 2.
int32_t OtherPlayerNumber(const OnlineMatchState& match) { return OwnPlayerNumber(match) == 2 ? 1 : 2; }

}  // namespace

// ---------------------------------------------------------------------------------------------
// Intro skip

bool CanSkipIntro(const GameSimulation& simulation) {
  if (simulation.matchState != MatchState::Running || !simulation.chart) return false;
  const double start = simulation.chartStartTime();
  // Both bounds are checked against the chart start. For example, start 10 with songTime 3 passes
  // (10 > 2 and 10 > 3.75), while start 1.5 never passes.
  return start > kIntroSkipMinStart && start > simulation.songTime + kIntroSkipMinAhead;
}

double IntroSkipTarget(const GameSimulation& simulation) {
  const double start = simulation.chartStartTime();
  // The result is the chart start minus the lead, clamped at 0. Start 10 gives 8.8; given
  // CanSkipIntro's bound, the target is at least 0.8.
  return std::max(0.0, std::min(start, start - kIntroSkipLead));
}

// ---------------------------------------------------------------------------------------------
// Remote events

int32_t ApplyRemoteEvents(GameSimulation& simulation, AudioManager& audio, const OnlineMatchState& match,
                          const OnlineMatchSnapshot& snapshot, int64_t since, bool burstEvents) {
  const int32_t other = OtherPlayerNumber(match);
  const PlayerSlot board = BoardOf(other);
  // The set lives only for this call, so repeats across calls are caught by `since`, not by it.
  std::unordered_set<int64_t> applied;
  int32_t count = 0;
  for (const OnlineMatchEvent& event : snapshot.events) {
    // Ids at or below `since` were applied by an earlier poll.
    if (event.id <= since || event.player != other) continue;
    const bool input = event.action == "input";
    // Bursts pass only with `burstEvents`; a peer that sends relay reports has its bursts taken
    // from those instead.
    if (!input && (event.action != "burst" || !burstEvents)) continue;
    // insert reports false for an id already seen in this answer, so a repeat is neither counted
    // nor replayed.
    if (!applied.insert(event.id).second) continue;  // an answer that repeats an event
    ++count;
    if (input) {
      // The hit is judged at the time the other player pressed, not at the local song time.
      const BoardEvent judged = simulation.HitAtTime(board, event.direction, event.kind, event.songTime);
      audio.PlayJudgement(judged);
    } else if (simulation.ActivateBurst(board)) {
      audio.PlayBurst();
    }
  }
  return count;
}

void ApplyRelayReports(GameSimulation& simulation, AudioManager& audio, OnlineMatchState& match,
                       const OnlineMatchSnapshot& snapshot) {
  const int32_t other = OtherPlayerNumber(match);
  const PlayerSlot board = BoardOf(other);
  // An answer may repeat every report of the match, in another wrapping or with other fields around
  // it: a report is the same by what it says, and the reports taken stay sorted by it.
  std::vector<std::string>& taken = match.relayReportsTaken;
  for (const std::string& text : snapshot.desyncs) {
    const std::optional<RelayReport> report = ParseRelayReport(text);
    // Reports that fail to parse, and reports naming another player, are dropped silently.
    if (!report || report->player != other) continue;
    // This is set before the duplicate test, so even a repeated report marks the peer as a
    // reporter.
    match.peerReports = true;
    std::string said = RelayReportChecksum(*report);
    // The key is the checksum of the parsed content, so one report in two wrappings matches. The
    // binary search needs `taken` to stay sorted, which the insert at `at` keeps.
    const auto at = std::lower_bound(taken.begin(), taken.end(), said);
    if (at != taken.end() && *at == said) continue;
    taken.insert(at, std::move(said));
    if (report->kind == RelayReport::Kind::Burst) {
      // The burst fires at the reported song time rather than now.
      if (simulation.ActivateBurst(board, report->songTime)) audio.PlayBurst();
    } else {
      simulation.ReportPeerClock(report->songTime, report->presses, report->bursts);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Skip events

namespace {

// Raises the cover to `id` and forgets the applied ids it now covers.
void CoverSkipEvents(OnlineMatchState& match, int64_t id) {
  if (id <= match.skipEventsCovered) return;
  match.skipEventsCovered = id;
  std::vector<int64_t>& applied = match.skipEventsApplied;
  // Since `applied` is sorted, upper_bound drops every id at or below the cover. For example, {5,
  // 8, 12} covered to 8 leaves {12}.
  applied.erase(applied.begin(), std::upper_bound(applied.begin(), applied.end(), id));
}

// True the first time an id is seen: it is then kept as applied.
bool TakeSkipEvent(OnlineMatchState& match, int64_t id) {
  if (id <= match.skipEventsCovered) return false;
  std::vector<int64_t>& applied = match.skipEventsApplied;
  const auto at = std::lower_bound(applied.begin(), applied.end(), id);
  if (at != applied.end() && *at == id) return false;
  applied.insert(at, id);
  // When a 65th id arrives, the lowest becomes the cover and is erased, so 64 remain and any later
  // id at or below it is refused.
  if (applied.size() > kMaxAppliedSkipEvents) CoverSkipEvents(match, applied.front());
  return true;
}

}  // namespace

void ApplySkipEvents(OnlineMatchState& match, const SkipTargets& targets, const OnlineMatchSnapshot& snapshot,
                     int64_t since) {
  const int32_t own = OwnPlayerNumber(match);
  const int32_t other = OtherPlayerNumber(match);
  // With `since` of 0 the cover does not move, so replayed answers rely on the applied list.
  CoverSkipEvents(match, since);
  for (const OnlineMatchEvent& event : snapshot.events) {
    const bool request = event.action == "skip_request";
    if (!request && event.action != "skip_accept") continue;
    // The id is taken before the player test, so events of player 0 are still marked seen.
    if (!TakeSkipEvent(match, event.id)) continue;
    if (event.player != own && event.player != other) continue;
    if (request && event.player == own) {
      match.ownSkipRequested = true;
    } else if (request) {
      match.otherSkipPending = true;
      match.pendingSkipTime = event.songTime;
      targets.statusText = fmt::format("Other player wants to skip the intro. Press {} to accept.",
                                       KeyDisplayName(targets.settings.Key(InputAction::SkipIntro)));
    } else {
      GameSimulation& simulation = targets.simulation;
      if (CanSkipIntro(simulation)) {
        double target = IntroSkipTarget(simulation);
        // The target is lowered to the accepting event's time only when that time lies ahead. For
        // example, target 8.8, now 3 and event 5 give 5.
        if (event.songTime > simulation.songTime) target = std::min(target, event.songTime);
        simulation.SkipTo(target);
        targets.audio.SeekForSimulation(simulation);
        // The lowest value makes the metronome treat the next beat as new after the jump.
        targets.metronomeLastBeat = std::numeric_limits<int32_t>::min();
        targets.statusText = "Both players skipped intro.";
        targets.audio.PlayUi();
      }
      // The handshake clears even when the skip was no longer possible.
      match.ownSkipRequested = false;
      match.otherSkipPending = false;
      match.pendingSkipTime = 0.0;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Works

OnlineResult RequestOnlineInput(const std::string& host, uint16_t port, const std::string& token,
                                const std::string& matchId, Direction lane, NoteKind kind, double songTime) {
  // The enums are sent as their integer values.
  return OnlineService().SendMatchInput(host, port, token, matchId, static_cast<int32_t>(lane),
                                        static_cast<int32_t>(kind), songTime);
}

OnlineResult RequestOnlineBurst(const std::string& host, uint16_t port, const std::string& token,
                                const std::string& matchId) {
  return OnlineService().SendMatchBurst(host, port, token, matchId);
}

OnlineResult RequestIntroSkip(const std::string& host, uint16_t port, const std::string& token,
                              const std::string& matchId, bool accept, double songTime) {
  // `accept` picks the action word the backend receives.
  return OnlineService().SendMatchSkip(host, port, token, matchId, accept ? "accept" : "request", songTime);
}

OnlineResult RequestMatchFinish(const std::string& host, uint16_t port, const std::string& token,
                                const std::string& matchId, bool won) {
  return OnlineService().FinishMatch(host, port, token, matchId, won);
}

OnlineResult RequestRunUpload(const std::string& host, uint16_t port, const std::string& token,
                              const RunUpload& run, const std::string& clientHash, const std::string& hwid) {
  // The build's client version travels as a string beside the caller's hash and hardware id.
  return OnlineService().SubmitScore(host, port, token, run.chartId, run.chartTitle, run.meter, run.score,
                                     run.accuracy, run.autoplay, run.failed, run.mode, std::string(kClientVersion),
                                     clientHash, hwid, run.replayFile, run.replayId, run.replayInputCount,
                                     run.replayChecksum);
}

// ---------------------------------------------------------------------------------------------
// Finish and uploads

void ApplyMatchFinish(std::string& statusText, OnlineAccount& account, const OnlineResult& result) {
  if (!result.ok) {
    statusText = "Online finish failed: " + result.message;
    return;
  }
  // Progress is applied first, so the status shows the updated Elo.
  ApplyOnlineProgress(account, result);
  statusText = fmt::format("{} Elo {}.", result.message, account.elo);
}

void ApplyScoreUpload(std::string& statusText, OnlineAccount& account, bool replaySaved, const OnlineResult& result) {
  if (!result.ok) {
    // On failure the text still reports what was saved locally, followed by the backend's message.
    statusText = (replaySaved ? "Score/replay saved. Online: " : "Score saved. Online: ") + result.message;
    return;
  }
  ApplyOnlineProgress(account, result);
  statusText = replaySaved ? "Play/replay saved online." : "Play saved online.";
}

void ApplyPlayUpload(std::string& statusText, OnlineAccount& account, bool replaySaved, const OnlineResult& result) {
  if (!result.ok) {
    statusText = (replaySaved ? "Match replay saved. Online: " : "Match result saved. Online: ") + result.message;
    return;
  }
  // The account changes only on success, as in the other completions.
  ApplyOnlineProgress(account, result);
  statusText = replaySaved ? "Match replay saved online." : "Match play saved online.";
}

}  // namespace clankrow
