#include "app/ReplayPlayback.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

#include "app/RunStart.h"
#include "records/RecordTable.h"
#include "ui/AudioManager.h"

// Sections: Steps, Kinds, Results, Checks off the main thread.

namespace clankrow {

namespace {

constexpr double kReplayFeedAhead = 0.0005;  // seconds: an input is fed at the step this close to it
// Seconds a checked playback may run past the chart's end (or a battle's time limit) before it is
// taken as one that never ends.
constexpr double kCheckOverrun = 5.0;
// A recorded accuracy has six significant digits.
constexpr double kAccuracyTolerance = 1e-5;
// A check looks at its stop request this often: a few milliseconds of a long chart's steps.
constexpr uint32_t kStepsBetweenStopChecks = 1024;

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
                                 const AppSettings& settings, OpponentMode mode, std::stop_token stop) {
  GameSimulation match;
  ConfigureRunMatch(match, settings, chart, mode, PlayerSlot::P1);
  match.SetAutoplay(false);
  const double end = std::max(match.chartEndTime(), IsBattle(mode) ? match.roundTimeLimit : 0.0) + kCheckOverrun;
  uint64_t index = 0;
  uint32_t steps = 0;
  while (match.matchState == MatchState::Running && match.songTime <= end) {
    if (++steps % kStepsBetweenStopChecks == 0 && stop.stop_requested()) break;
    FeedDueReplayInputs(match, inputs, index, nullptr);
    match.Update(NextMatchStep(match.songTime) - match.songTime);
    if (match.matchState == MatchState::Running) HoldPlaybackLanes(match);
  }
  return match;
}

std::string ReplayResultRefusal(const ReplayRecord& replay, const ImportedChart& chart, const AppSettings& settings,
                                const std::optional<MatchSummaryRecord>& round, std::stop_token stop) {
  const std::optional<OpponentMode> mode = ReplayPlaybackMode(replay);
  if (!mode) return kReplayUnknownModeText;
  const GameSimulation match = PlayReplayThrough(replay.inputs, chart, settings, *mode, stop);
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

// ---------------------------------------------------------------------------------------------
// Checks off the main thread

ReplayVerdictKey ReplayVerdictKeyOf(const SongRecord& record, const ReplayRecord& listed, const AppSettings& settings) {
  return {listed.id, listed.inputChecksum, record.id, ReplayConditionsOf(settings)};
}

ReplayVerdict CheckStoredReplay(const ReplayCheckRequest& request, std::stop_token stop) {
  ReplayVerdict verdict;
  verdict.key = ReplayVerdictKeyOf(request.record, request.listed, request.settings);
  std::optional<ReplayRecord> replay = ReplayStore::LoadReplayFile(request.listed);
  if (!replay) return verdict;  // nothing to watch: P says so
  verdict.replayRead = true;
  verdict.refusal = ReplayKindRefusal(*replay);
  if (verdict.refusal.empty()) {
    // A chart that no longer loads is the start's to report; nothing is decided.
    const std::optional<ImportedChart> chart = SongDatabase::LoadChart(request.record, nullptr);
    if (!chart) {
      verdict.replay = std::move(replay);
      return verdict;
    }
    verdict.refusal = ReplayResultRefusal(*replay, *chart, request.settings, request.round, stop);
    if (stop.stop_requested()) return {};
  }
  verdict.conclusive = true;
  if (verdict.refusal.empty()) verdict.replay = std::move(replay);
  return verdict;
}

ReplayCheckWorker::~ReplayCheckWorker() {
  Cancel();
  for (auto& [job, thread] : stopping_) thread.request_stop();
  // The jthreads join as the members go.
}

void ReplayCheckWorker::ReapFinished() {
  std::erase_if(stopping_, [](const auto& entry) {
    const std::lock_guard<std::mutex> lock(entry.first->mutex);
    return entry.first->finished;  // the thread has left its work: joining it is immediate
  });
}

void ReplayCheckWorker::Cancel() {
  if (job_) {
    thread_.request_stop();
    stopping_.emplace_back(std::move(job_), std::move(thread_));
  }
  job_.reset();
  thread_ = std::jthread();
  runningKey_.reset();
  ReapFinished();
}

void ReplayCheckWorker::Start(ReplayCheckRequest request) {
  const ReplayVerdictKey key = ReplayVerdictKeyOf(request.record, request.listed, request.settings);
  if (runningKey_ && *runningKey_ == key) return;
  Cancel();
  auto job = std::make_shared<Job>();
  job_ = job;
  runningKey_ = key;
  thread_ = std::jthread([job, request = std::move(request)](std::stop_token stop) {
    ReplayVerdict verdict = CheckStoredReplay(request, stop);
    const std::lock_guard<std::mutex> lock(job->mutex);
    job->verdict = std::move(verdict);
    job->finished = true;
  });
}

std::optional<ReplayVerdict> ReplayCheckWorker::Take() {
  ReapFinished();
  if (!job_) return std::nullopt;
  std::optional<ReplayVerdict> verdict;
  {
    const std::lock_guard<std::mutex> lock(job_->mutex);
    if (!job_->finished) return std::nullopt;
    verdict = std::move(job_->verdict);
  }
  thread_.join();
  thread_ = std::jthread();
  job_.reset();
  runningKey_.reset();
  return verdict;
}

}  // namespace clankrow
