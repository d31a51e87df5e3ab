#include "app/RunFinish.h"

#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/GameplayScene.h"
#include "app/OnlineMatchHooks.h"
#include "app/OnlinePlayHooks.h"
#include "app/RunSession.h"
#include "app/RunStart.h"
#include "ui/ResultsScreen.h"

// Sections: Records, Results.

namespace clankrow {

namespace {

// The texts of the writes of one finish that failed, in the order they were tried.
class WriteFailures {
public:
  void Add(std::string text) {
    if (!text.empty()) texts_.push_back(std::move(text));
  }
  bool empty() const { return texts_.empty(); }
  std::string Joined() const {
    std::string joined;
    for (const std::string& text : texts_) joined += (joined.empty() ? "" : " ") + text;
    return joined;
  }

private:
  std::vector<std::string> texts_;
};

// ---------------------------------------------------------------------------------------------
// Records

// A singleplayer run of a library song.
void RecordSingleplayerRun(ShellState& state) {
  GameSimulation& match = state.simulation;
  const RunState& run = state.run;
  if (!run.song) return;
  const SongRecord song = *run.song;
  const BattleBoard& board = match.p1;
  const bool autoplay = run.autoplay;
  // No fail keeps a run going at health 0, but such a run has not cleared the chart.
  const bool cleared = match.matchState == MatchState::P1Won && board.health > 0 && !autoplay;
  if (!cleared && autoplay) {
    state.statusText = "Autoplay run not saved.";
    return;
  }
  WriteFailures failures;
  std::string error;
  if (cleared) {
    state.songDatabase.AddScore(song, OpponentMode::Singleplayer, board.score, board.maxCombo, board.health);
    // A score that cannot be written stays listed for this session and goes out with the next save
    // of the library.
    if (!state.songDatabase.SaveScores(&error)) failures.Add("The score could not be saved: " + error);
  }
  state.profileStore.RecordSongResult(song, match.opponentMode, board);
  if (!state.profileStore.Save(&error)) failures.Add("The profile could not be saved: " + error);
  std::string replayMessage;
  const std::optional<ReplayRecord> replay = FinishRunCapture(state, board, &replayMessage);
  failures.Add(replayMessage);

  if (!failures.empty()) {
    state.statusText = "Run not fully saved. " + failures.Joined();
  } else if (cleared) {
    state.statusText = replay ? "Score and replay saved." : "Score saved.";
  } else {
    state.statusText = replay ? "Failed run saved with replay." : "Failed run saved.";
  }

  if (board.score <= 0 || !(board.accuracy() > 0.0) || !state.account.loggedIn) return;
  if (!failures.empty()) {
    state.statusText += cleared ? " Uploading score..." : " Uploading profile play...";
  } else if (!cleared) {
    state.statusText = "Failed run saved. Uploading profile play...";
  } else {
    state.statusText = replay ? "Score/replay saved. Uploading score..." : "Score saved. Uploading score...";
  }
  RunUpload upload;
  upload.chartId = song.id;
  upload.chartTitle = OnlineChartTitle(song);
  upload.meter = song.meter;
  upload.score = board.score;
  upload.accuracy = board.accuracy();
  upload.failed = !cleared;
  upload.mode = "Singleplayer";
  LaunchScoreUpload(state, std::move(upload), replay);
}

// A battle or versus run: every round that ends is recorded.
void RecordVersusRun(ShellState& state) {
  GameSimulation& match = state.simulation;
  const RunState& run = state.run;
  const bool network = run.kind == RunKind::Lan || run.kind == RunKind::Online;
  const PlayerSlot local = run.localBoard;
  const bool won = match.matchState == (local == PlayerSlot::P2 ? MatchState::P2Won : MatchState::P1Won);
  const BattleBoard& board = local == PlayerSlot::P2 ? match.p2 : match.p1;

  std::string onlineNote;
  if (run.kind == RunKind::Online && FinishOnlineMatch(state, won)) onlineNote = "Online finish queued.";
  const std::string chartId = run.song ? run.song->id : match.chartLabel();
  const std::string title = run.song ? OnlineChartTitle(*run.song) : match.chartLabel();

  std::string suffix;
  WriteFailures failures;
  if (run.autoplay) {
    // An autoplayed battle captured nothing.
    suffix = ". Autoplay play not saved.";
  } else {
    std::string error;
    state.profileStore.RecordChartResult(chartId, title, match.opponentMode, board.score, board.maxCombo,
                                         board.health);
    if (!state.profileStore.Save(&error)) failures.Add("The profile could not be saved: " + error);
    std::string replayMessage;
    const std::optional<ReplayRecord> replay = FinishRunCapture(state, board, &replayMessage);
    failures.Add(replayMessage);
    if (state.account.loggedIn && !chartId.empty() && board.score > 0 && board.accuracy() > 0.0) {
      const std::string modeText = network ? std::string("Multiplayer") : LocalProfileModeName(match.opponentMode);
      RunUpload upload;
      upload.chartId = chartId;
      upload.chartTitle = title;
      upload.meter = run.song ? run.song->meter : 1;
      upload.score = board.score;
      upload.accuracy = board.accuracy();
      upload.failed = !won;
      upload.mode = modeText;
      LaunchPlayUpload(state, std::move(upload), replay);
    }
    const bool summarySaved = state.replayStore.SaveMatchSummary(chartId, title, match.opponentMode, match.summary)
                                  .has_value();
    if (!summarySaved) failures.Add("The match summary could not be saved.");
    suffix = summarySaved ? ". Match summary saved." : ".";
  }
  state.statusText = ResultsHeadline(match) + suffix;
  if (!failures.empty()) state.statusText += " " + failures.Joined();
  if (!onlineNote.empty()) state.statusText += " " + onlineNote;
  // Told when it came too, but a round shows no status line: Results says how the peer was judged.
  if (!run.peerOptionsRefusal.empty()) state.statusText += " " + run.peerOptionsRefusal;
}

// ---------------------------------------------------------------------------------------------
// Results

// Retry, Next Round or New Set.
void RetryRun(ShellState& state) {
  GameSimulation& match = state.simulation;
  if (!ResultsRetryAllowed(state)) {
    state.statusText = "This match cannot be retried from results.";
    PlayErrorSound(state.audio);
    return;
  }
  // A playback's round is no round of a set of the player's own: it goes on as a new run.
  if (state.run.kind != RunKind::ReplayPlayback && match.opponentMode != OpponentMode::Singleplayer &&
      !match.setComplete) {
    BeginNextRound(state);
    state.statusText =
        fmt::format("Round {}. Set P1 {} - Opponent {}.", match.roundNumber, match.p1RoundsWon, match.p2RoundsWon);
    return;
  }
  // The song again as an ordinary run in the chosen mode (also after a replay's playback).
  NewRun again;
  again.kind = RunKindForMode(state.opponentMode);
  again.song = state.run.song;
  BeginRun(state, std::move(again));
}

}  // namespace

void RecordRunFinish(ShellState& state) {
  // A round's result is stored once, however many times its end is seen.
  if (state.run.phase == RunPhase::Playing) {
    switch (RecordsOf(state.run.kind)) {
      case RunRecords::Solo: RecordSingleplayerRun(state); break;
      case RunRecords::Versus: RecordVersusRun(state); break;
      case RunRecords::None:
        if (state.run.kind == RunKind::ReplayPlayback) state.statusText = "Replay complete.";
        break;
    }
  }
  EndRound(state);
  state.resultsIndex = 0;
  state.scene = AppScene::Results;
}

bool ResultsRetryAllowed(const ShellState& state) {
  return state.run.song && RetryAllowed(state.run.kind) && state.lan.role() != LanMultiplayer::Role::Client;
}

void StepResultsScene(ShellState& state, const FrameInput& input) {
  const ResultsInput action =
      HandleResultsInput(state.resultsIndex, input, ResultsHitboxes(input.screenWidth, input.screenHeight));
  for (int32_t i = 0; i < action.clicks; ++i) state.audio.PlayUi();
  if (!action.activate) return;
  switch (static_cast<ResultsButton>(state.resultsIndex)) {
    case ResultsButton::BackToSongs:
      EndRun(state, RunExit::BackToSongs);
      state.audio.PlayUi();
      break;
    case ResultsButton::Retry: RetryRun(state); break;
    case ResultsButton::MainMenu:
      EndRun(state, RunExit::ToMainMenu);
      state.audio.PlayUi();
      break;
  }
}

void RunResultsCase(ShellState& state, const FrameInput& input) {
  StepResultsScene(state, input);
  DrawCurrentSceneAndFinish(state);
}

void DrawResultsOf(const ShellState& state) {
  DrawResultsScreen(state.settings, state.simulation, state.run.song, state.resultsIndex, ResultsRetryAllowed(state),
                    state.statusText, state.run.kind == RunKind::ReplayPlayback ? "Retry" : nullptr);
}

}  // namespace clankrow
