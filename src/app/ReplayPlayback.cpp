#include "app/ReplayPlayback.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <utility>

#include "app/RunStart.h"
#include "charts/FileBytes.h"
#include "records/RecordTable.h"
#include "records/SettingEnums.h"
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

void FeedDueReplayEvents(GameSimulation& match, const ReplayRecord& replay, ReplayFeed& feed, AudioManager* audio) {
  const double due = match.songTime + kReplayFeedAhead;
  while (feed.burstIndex < replay.bursts.size() && replay.bursts[feed.burstIndex].time <= due) {
    const bool fired = match.ActivateBurst(replay.bursts[feed.burstIndex].slot);
    if (fired && audio != nullptr) audio->PlayBurst();
    ++feed.burstIndex;
  }
  const std::vector<ReplayInput>& inputs = replay.inputs;
  while (feed.inputIndex < inputs.size() && inputs[feed.inputIndex].time <= due) {
    const ReplayInput& press = inputs[feed.inputIndex];
    const BoardEvent event = match.HitAtTime(press.slot, press.lane, press.kind, press.time);
    if (audio != nullptr) audio->PlayJudgement(event);
    ++feed.inputIndex;
  }
}

void HoldReplayLanes(GameSimulation& match, const ReplayRecord& replay, ReplayFeed& feed) {
  constexpr std::array<bool, 4> kAll{true, true, true, true};
  const bool battle = IsBattle(match.opponentMode);
  if (!replay.options) {
    match.UpdateHeldNotes(PlayerSlot::P1, kAll, kAll, kAll);
    if (battle) match.UpdateHeldNotes(PlayerSlot::P2, kAll, kAll, kAll);
    return;
  }
  const double due = match.songTime + kReplayFeedAhead;
  while (feed.heldIndex < replay.heldChanges.size() && replay.heldChanges[feed.heldIndex].time <= due) {
    const ReplayHeldChange& change = replay.heldChanges[feed.heldIndex];
    feed.held[change.slot == PlayerSlot::P2 ? 1 : 0][static_cast<size_t>(change.kind)][static_cast<size_t>(change.lane)] =
        change.down;
    ++feed.heldIndex;
  }
  const auto hold = [&](PlayerSlot slot) {
    const HeldKeys& keys = feed.held[slot == PlayerSlot::P2 ? 1 : 0];
    match.UpdateHeldNotes(slot, keys[0], keys[1], keys[2]);
  };
  // The boards in the order the run gave them their keys: P1, then the bot or the second player.
  hold(PlayerSlot::P1);
  if (match.opponentMode == OpponentMode::BotBattle) match.UpdateHeldNotes(PlayerSlot::P2, kAll, kAll, kAll);
  if (match.opponentMode == OpponentMode::LocalMultiplayer) hold(PlayerSlot::P2);
}

// ---------------------------------------------------------------------------------------------
// Kinds

std::optional<OpponentMode> ReplayPlaybackMode(const ReplayRecord& replay) {
  for (const OpponentMode mode : {OpponentMode::Singleplayer, OpponentMode::BotBattle, OpponentMode::LocalMultiplayer}) {
    if (replay.mode == ModeName(mode)) return mode;
  }
  return std::nullopt;
}

std::string ReplayKindRefusal(const ReplayRecord& replay) {
  if (!ReplayPlaybackMode(replay)) return kReplayUnknownModeText;
  if (replay.options && replay.network) return kReplayNetworkText;
  return {};
}

std::string OldReplayRefusal(const PlayOptions& today, OpponentMode mode) {
  AppSettings shown;
  ApplyPlayOptions(shown, today);
  return "Not played back: saved before replays kept their options, and it does not reach its result under "
         "today's (" + ActiveGameplayModsName(shown, mode == OpponentMode::BotBattle) + ").";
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

GameSimulation PlayReplayThrough(const ReplayRecord& replay, const ImportedChart& chart, const PlayOptions& options,
                                 OpponentMode mode, std::stop_token stop) {
  GameSimulation match;
  // The note speed only paces a chart-less battle's procedural notes; a replay always has a chart.
  ConfigureRunMatch(match, options, 1.0f, false, chart, mode, PlayerSlot::P1);
  const double end = std::max(match.chartEndTime(), IsBattle(mode) ? match.roundTimeLimit : 0.0) + kCheckOverrun;
  ReplayFeed feed;
  uint32_t steps = 0;
  while (match.matchState == MatchState::Running && match.songTime <= end) {
    if (++steps % kStepsBetweenStopChecks == 0 && stop.stop_requested()) break;
    FeedDueReplayEvents(match, replay, feed, nullptr);
    match.Update(NextMatchStep(match.songTime) - match.songTime);
    if (match.matchState == MatchState::Running) HoldReplayLanes(match, replay, feed);
  }
  return match;
}

PlayOptions PlaybackOptionsOf(const ReplayRecord& replay, const PlayOptions& today) {
  return replay.options ? *replay.options : today;
}

std::string ReplayResultRefusal(const ReplayRecord& replay, const ImportedChart& chart, const PlayOptions& today,
                                const std::optional<MatchSummaryRecord>& round, std::stop_token stop) {
  const std::optional<OpponentMode> mode = ReplayPlaybackMode(replay);
  if (!mode) return kReplayUnknownModeText;
  const GameSimulation match = PlayReplayThrough(replay, chart, PlaybackOptionsOf(replay, today), *mode, stop);
  const BattleBoard& board = match.p1;
  bool same = match.matchState != MatchState::Running && board.score == replay.score &&
              board.maxCombo == replay.maxCombo && board.health == replay.health &&
              std::abs(board.accuracy() - replay.accuracy) <= kAccuracyTolerance;
  if (same && round && IsBattle(*mode)) {
    const MatchSummary& summary = match.summary;
    same = summary.winner == round->winner && summary.reason == round->reason &&
           summary.playerValue == round->playerValue && summary.opponentValue == round->opponentValue &&
           summary.opponentScore == round->opponentScore && summary.opponentMaxCombo == round->opponentMaxCombo;
  }
  if (same) return {};
  if (replay.options) return kReplayOtherResultText;
  // A file from before the network line: a versus round of one player's presses is what a LAN or
  // online round left (the other player's came over the network), and no options bring it back.
  const auto onlySlot = [&](PlayerSlot slot) {
    return std::all_of(replay.inputs.begin(), replay.inputs.end(), [&](const ReplayInput& press) { return press.slot == slot; });
  };
  const bool onePlayer = !replay.inputs.empty() && onlySlot(replay.inputs.front().slot);
  if (*mode == OpponentMode::LocalMultiplayer && onePlayer) return kReplayNetworkText;
  return OldReplayRefusal(today, *mode);
}

// ---------------------------------------------------------------------------------------------
// Checks off the main thread

ReplayVerdictKey ReplayVerdictKeyOf(const SongRecord& record, const ReplayRecord& listed, const AppSettings& settings) {
  return {listed.id, listed.inputChecksum, record.id, PlayOptionsOf(settings)};
}

bool VerdictHolds(const ReplayVerdict& verdict, const ReplayVerdictKey& key) {
  const ReplayVerdictKey& judged = verdict.key;
  return judged.replayId == key.replayId && judged.inputChecksum == key.inputChecksum &&
         judged.chartId == key.chartId && (verdict.optionsKept || judged.today == key.today);
}

ReplayVerdict CheckStoredReplay(const ReplayCheckRequest& request, std::stop_token stop) {
  ReplayVerdict verdict;
  verdict.key = ReplayVerdictKeyOf(request.record, request.listed, request.settings);
  // The read looks at a flag rather than the token.
  std::atomic<bool> cancelled{false};
  const std::stop_callback onStop(stop, [&cancelled] { cancelled = true; });
  std::string tooLarge;
  std::optional<ReplayRecord> replay = ReplayStore::LoadReplayFile(request.listed, &tooLarge, &cancelled);
  if (stop.stop_requested()) return {};
  // A file that is there but not whole is the player's to keep: said damaged, never touched.
  if (!replay && (!tooLarge.empty() || IsRegularFile(request.listed.file))) {
    verdict.replayRead = true;
    verdict.conclusive = true;
    verdict.refusal = tooLarge.empty() ? std::string(kReplayDamagedText) : "Not played back: " + tooLarge + ".";
    return verdict;
  }
  if (!replay) return verdict;  // no file to watch: P says so
  verdict.replayRead = true;
  verdict.optionsKept = replay->options.has_value();
  verdict.playOptions = PlaybackOptionsOf(*replay, verdict.key.today);
  verdict.refusal = ReplayKindRefusal(*replay);
  if (verdict.refusal.empty()) {
    // A chart that no longer loads is the start's to report; nothing is decided.
    const std::optional<ImportedChart> chart = SongDatabase::LoadChart(request.record, nullptr);
    if (!chart) {
      verdict.replay = std::move(replay);
      return verdict;
    }
    verdict.refusal = ReplayResultRefusal(*replay, *chart, verdict.key.today, request.round, stop);
    if (stop.stop_requested()) return {};
  }
  verdict.conclusive = true;
  if (verdict.refusal.empty()) verdict.replay = std::move(replay);
  return verdict;
}

ReplayCheckWorker::~ReplayCheckWorker() {
  Cancel();
  // The jthread asks its check to stop and joins as the member goes.
}

bool ReplayCheckWorker::Finished() const {
  const std::lock_guard<std::mutex> lock(job_->mutex);
  return job_->finished;
}

size_t ReplayCheckWorker::checksAtWork() const { return job_ && !Finished() ? 1 : 0; }

void ReplayCheckWorker::Launch(ReplayCheckRequest request) {
  auto job = std::make_shared<Job>();
  job_ = job;
  jobWanted_ = true;
  thread_ = std::jthread([job, request = std::move(request)](std::stop_token stop) {
    ReplayVerdict verdict = CheckStoredReplay(request, stop);
    const std::lock_guard<std::mutex> lock(job->mutex);
    job->verdict = std::move(verdict);
    job->finished = true;
  });
}

void ReplayCheckWorker::Cancel() {
  if (job_) {
    thread_.request_stop();
    jobWanted_ = false;
  }
  waiting_.reset();
  wantedKey_.reset();
}

void ReplayCheckWorker::Start(ReplayCheckRequest request) {
  const ReplayVerdictKey key = ReplayVerdictKeyOf(request.record, request.listed, request.settings);
  if (wantedKey_ && *wantedKey_ == key) return;
  Cancel();
  wantedKey_ = key;
  if (job_) {
    waiting_ = std::move(request);  // starts once the stopped check has left its thread
  } else {
    Launch(std::move(request));
  }
}

void ReplayCheckWorker::Release(std::optional<ReplayRecord> replay) {
  std::erase_if(releasers_, [](const Releaser& releaser) { return releaser.done->load(); });
  if (!replay) return;
  auto done = std::make_shared<std::atomic<bool>>(false);
  releasers_.push_back({done, std::jthread([done, replay = std::move(replay)]() mutable {
                          replay.reset();
                          done->store(true);
                        })});
}

std::optional<ReplayVerdict> ReplayCheckWorker::Take() {
  if (!job_ || !Finished()) return std::nullopt;
  // The thread has left its work: joining it is immediate.
  std::optional<ReplayVerdict> verdict;
  if (jobWanted_) {
    const std::lock_guard<std::mutex> lock(job_->mutex);
    verdict = std::move(job_->verdict);
  }
  thread_.join();
  thread_ = std::jthread();
  job_.reset();
  if (verdict) {
    wantedKey_.reset();
    return verdict;
  }
  if (waiting_) {
    ReplayCheckRequest next = std::move(*waiting_);
    waiting_.reset();
    Launch(std::move(next));
  }
  return std::nullopt;
}

}  // namespace clankrow
