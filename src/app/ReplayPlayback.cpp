#include "app/ReplayPlayback.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

#include "app/RunStart.h"
#include "records/RecordTable.h"
#include "ui/AudioManager.h"

// Sections: Steps, Kinds, Results.

namespace clankrow {

namespace {

constexpr double kReplayFeedAhead = 0.0005;  // seconds: an input is fed at the step this close to it
// Seconds a checked playback may run past the chart's end (or a battle's time limit) before it is
// taken as one that never ends.
constexpr double kCheckOverrun = 5.0;
// A recorded accuracy has six significant digits.
constexpr double kAccuracyTolerance = 1e-5;

bool IsBattle(OpponentMode mode) { return mode != OpponentMode::Singleplayer; }

}  // namespace

// ---------------------------------------------------------------------------------------------
// Steps

double NextMatchStep(double songTime) {
  // A song time on the grid is k / 500 exactly, and k / 500 * 500 lies within a few ulps of k: the
  // small bias keeps it from reading as k - 1 (a step of length 0).
  const double steps = std::floor(songTime * kMatchStepsPerSecond + 1e-6);
  return (steps + 1.0) / kMatchStepsPerSecond;
}

void FeedDueReplayInputs(GameSimulation& match, const std::vector<ReplayInput>& inputs, uint64_t& index,
                         AudioManager* audio) {
  const double t = match.songTime;
  while (index < inputs.size() && inputs[index].time <= t + kReplayFeedAhead) {
    const ReplayInput& press = inputs[index];
    const BoardEvent event = match.HitAtTime(press.slot, press.lane, press.kind, press.time);
    if (audio != nullptr) audio->PlayJudgement(event);
    ++index;
  }
}

void HoldPlaybackLanes(GameSimulation& match) {
  constexpr std::array<bool, 4> kAll{true, true, true, true};
  match.UpdateHeldNotes(PlayerSlot::P1, kAll, kAll, kAll);
  if (IsBattle(match.opponentMode)) match.UpdateHeldNotes(PlayerSlot::P2, kAll, kAll, kAll);
}

// ---------------------------------------------------------------------------------------------
// Kinds

std::optional<OpponentMode> ReplayPlaybackMode(const ReplayRecord& replay) {
  for (const OpponentMode mode : {OpponentMode::Singleplayer, OpponentMode::BotBattle, OpponentMode::LocalMultiplayer}) {
    if (replay.mode == ModeName(mode)) return mode;
  }
  return std::nullopt;
}

ReplayConditions ReplayConditionsOf(const AppSettings& settings) {
  return {settings.laneMod,      settings.patternDensity, settings.chartFilter,
          settings.playbackRate, settings.chartOffsetMs,  settings.noFail,
          settings.battleJunkEnabled, settings.botSkill,  settings.botPersonality};
}

std::string ReplayKindRefusal(const ReplayRecord& replay) {
  const std::optional<OpponentMode> mode = ReplayPlaybackMode(replay);
  if (!mode) return kReplayUnknownModeText;
  if (*mode == OpponentMode::LocalMultiplayer) {
    const auto pressed = [&](PlayerSlot slot) {
      return std::any_of(replay.inputs.begin(), replay.inputs.end(),
                         [slot](const ReplayInput& input) { return input.slot == slot; });
    };
    if (!pressed(PlayerSlot::P1) || !pressed(PlayerSlot::P2)) return kReplayOnePlayerText;
  }
  return {};
}

// ---------------------------------------------------------------------------------------------
// Results

std::optional<MatchSummaryRecord> RoundSummaryOfReplay(const ReplayStore& store, const ReplayRecord& replay) {
  // The list is newest first: the oldest match stands last.
  for (auto it = store.summaries.rbegin(); it != store.summaries.rend(); ++it) {
    const MatchSummaryRecord& summary = *it;
    if (summary.chartId == replay.chartId && summary.mode == replay.mode && summary.timestamp >= replay.timestamp &&
        summary.playerScore == replay.score && summary.playerMaxCombo == replay.maxCombo) {
      return summary;
    }
  }
  return std::nullopt;
}

GameSimulation PlayReplayThrough(const std::vector<ReplayInput>& inputs, const ImportedChart& chart,
                                 const AppSettings& settings, OpponentMode mode) {
  GameSimulation match;
  ConfigureRunMatch(match, settings, chart, mode, PlayerSlot::P1);
  match.SetAutoplay(false);
  const double end = std::max(match.chartEndTime(), IsBattle(mode) ? match.roundTimeLimit : 0.0) + kCheckOverrun;
  uint64_t index = 0;
  while (match.matchState == MatchState::Running && match.songTime <= end) {
    FeedDueReplayInputs(match, inputs, index, nullptr);
    match.Update(NextMatchStep(match.songTime) - match.songTime);
    if (match.matchState == MatchState::Running) HoldPlaybackLanes(match);
  }
  return match;
}

std::string ReplayResultRefusal(const ReplayRecord& replay, const ImportedChart& chart, const AppSettings& settings,
                                const std::optional<MatchSummaryRecord>& round) {
  const std::optional<OpponentMode> mode = ReplayPlaybackMode(replay);
  if (!mode) return kReplayUnknownModeText;
  const GameSimulation match = PlayReplayThrough(replay.inputs, chart, settings, *mode);
  if (match.matchState == MatchState::Running) return kReplayOtherResultText;
  const BattleBoard& board = match.p1;
  bool same = board.score == replay.score && board.maxCombo == replay.maxCombo && board.health == replay.health &&
              std::abs(board.accuracy() - replay.accuracy) <= kAccuracyTolerance;
  if (round && IsBattle(*mode)) {
    const MatchSummary& summary = match.summary;
    same = same && summary.winner == round->winner && summary.reason == round->reason &&
           summary.playerValue == round->playerValue && summary.opponentValue == round->opponentValue &&
           summary.opponentScore == round->opponentScore && summary.opponentMaxCombo == round->opponentMaxCombo;
  }
  return same ? std::string() : std::string(kReplayOtherResultText);
}

}  // namespace clankrow
