#include "app/RunFinish.h"

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/GameplayScene.h"
#include "app/OnlineMatchHooks.h"
#include "app/OnlinePlayHooks.h"
#include "app/RunStart.h"
#include "ui/ResultsScreen.h"

// Sections: Records, Results.

namespace clankrow {

namespace {

constexpr int32_t kNoBeat = std::numeric_limits<int32_t>::min();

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

// A singleplayer run of a library song, once per start.
void RecordSingleplayerRun(ShellState& state) {
  GameSimulation& match = state.simulation;
  RunState& run = state.run;
  if (match.opponentMode != OpponentMode::Singleplayer || !run.song || run.resultRecorded) return;
  const SongRecord song = *run.song;
  const BattleBoard& board = match.p1;
  const bool autoplay = state.settings.autoplay;
  // No fail keeps a run going at health 0, but such a run has not cleared the chart.
  const bool cleared = match.matchState == MatchState::P1Won && board.health > 0 && !autoplay;
  if (!cleared && autoplay) {
    state.statusText = "Autoplay run not saved.";
    run.resultRecorded = true;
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
  run.resultRecorded = true;
  std::string replayMessage;
  const std::optional<ReplayRecord> replay = state.replayStore.FinishCapture(board, &replayMessage);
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
  RunState& run = state.run;
  // As the finish found them: the online reset below clears the online play flag.
  const bool onlinePlay = run.onlinePlay;
  const bool lanPlay = run.lanPlay;
  PlayerSlot local = PlayerSlot::P1;
  if (onlinePlay) {
    local = state.onlineMatch.slot == 2 ? PlayerSlot::P2 : PlayerSlot::P1;
  } else if (lanPlay) {
    local = state.localSlot;
  }
  const bool won = match.matchState == (local == PlayerSlot::P2 ? MatchState::P2Won : MatchState::P1Won);
  const BattleBoard& board = local == PlayerSlot::P2 ? match.p2 : match.p1;

  std::string onlineNote;
  if (onlinePlay && state.account.loggedIn && !state.onlineMatch.matchId.empty()) {
    LaunchMatchFinish(state, won);
    onlineNote = "Online finish queued.";
    ResetOnlineMatchState(state);
  }
  const bool autoplayRun =
      !onlinePlay && !lanPlay && match.opponentMode != OpponentMode::LocalMultiplayer && state.settings.autoplay;
  const std::string chartId = run.song ? run.song->id : match.chartLabel();
  const std::string title = run.song ? OnlineChartTitle(*run.song) : match.chartLabel();

  std::string suffix;
  WriteFailures failures;
  if (autoplayRun) {
    state.replayStore.CancelCapture();
    suffix = ". Autoplay play not saved.";
  } else {
    std::string error;
    state.profileStore.RecordChartResult(chartId, title, match.opponentMode, board.score, board.maxCombo,
                                         board.health);
    if (!state.profileStore.Save(&error)) failures.Add("The profile could not be saved: " + error);
    std::string replayMessage;
    const std::optional<ReplayRecord> replay = state.replayStore.FinishCapture(board, &replayMessage);
    failures.Add(replayMessage);
    if (state.account.loggedIn && !chartId.empty() && board.score > 0 && board.accuracy() > 0.0) {
      const std::string modeText =
          onlinePlay || lanPlay ? std::string("Multiplayer") : LocalProfileModeName(match.opponentMode);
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
}

// ---------------------------------------------------------------------------------------------
// Results

void BackToSongs(ShellState& state) {
  RunState& run = state.run;
  run.replayPlayback = false;
  run.playbackReplay.reset();
  run.replayInputIndex = 0;
  state.replayStore.CancelCapture();
  if (run.lanPlay || state.lan.role() != LanMultiplayer::Role::Offline) {
    state.lan.Stop();
    run.lanPlay = false;
    state.scene = AppScene::MainMenu;
    state.statusText = "Match ended.";
  } else if (run.onlinePlay) {
    LeaveOnlineMatch(state);
    ResetOnlineMatchState(state);
    state.scene = AppScene::MainMenu;
    state.statusText = "Online match ended.";
  } else {
    state.scene = AppScene::SongSelect;
    state.songSelect.justEntered = true;
    state.statusText = "Back to song select.";
  }
  state.audio.PlayUi();
}

// Retry, Next Round or New Set.
void RetryRun(ShellState& state) {
  RunState& run = state.run;
  GameSimulation& match = state.simulation;
  if (!ResultsRetryAllowed(state)) {
    state.statusText = "This match cannot be retried from results.";
    PlayErrorSound(state.audio);
    return;
  }
  if (match.opponentMode != OpponentMode::Singleplayer && !match.setComplete) {
    match.StartNextSetRound();
    state.audio.ResetPlayback();
    state.audio.PlayStart();
    run.resultRecorded = true;
    run.replayPlayback = false;
    run.playbackReplay.reset();
    run.replayInputIndex = 0;
    state.replayStore.CancelCapture();
    run.metronomeLastBeat = kNoBeat;
    state.statusText =
        fmt::format("Round {}. Set P1 {} - Opponent {}.", match.roundNumber, match.p1RoundsWon, match.p2RoundsWon);
    state.scene = AppScene::Playing;
    return;
  }
  const SongRecord song = *run.song;
  if (!StartSong(match, state.audio, state.settings, state.songDatabase, song, state.opponentMode,
                 state.statusText)) {
    return;
  }
  run.resultRecorded = false;
  run.replayPlayback = false;
  run.playbackReplay.reset();
  run.replayInputIndex = 0;
  state.replayStore.CancelCapture();
  if (!state.settings.autoplay || state.opponentMode == OpponentMode::LocalMultiplayer) {
    state.replayStore.StartCapture(song.id, song.title, state.opponentMode);
  }
  run.metronomeLastBeat = kNoBeat;
  state.scene = AppScene::Playing;
}

void ResultsToMainMenu(ShellState& state) {
  RunState& run = state.run;
  state.audio.StopMusic();
  state.replayStore.CancelCapture();
  run.replayPlayback = false;
  run.playbackReplay.reset();
  state.lan.Stop();
  run.lanPlay = false;
  state.scene = AppScene::MainMenu;
  state.statusText = "Returned to main menu.";
  state.audio.PlayUi();
}

}  // namespace

void RecordRunFinish(ShellState& state) {
  RecordSingleplayerRun(state);
  state.audio.StopMusic();
  if (state.run.replayPlayback) {
    state.statusText = "Replay complete.";
  } else if (state.simulation.opponentMode != OpponentMode::Singleplayer) {
    RecordVersusRun(state);
  }
  state.run.replayPlayback = false;
  // A battle can end under the quit confirmation; left open, it would greet the next run.
  state.run.quitConfirmOpen = false;
  state.resultsIndex = 0;
  state.scene = AppScene::Results;
}

bool ResultsRetryAllowed(const ShellState& state) {
  const RunState& run = state.run;
  return run.song && !run.onlineRun && !run.lanPlay && !run.onlinePlay &&
         state.lan.role() != LanMultiplayer::Role::Client;
}

void StepResultsScene(ShellState& state, const FrameInput& input) {
  const ResultsInput action =
      HandleResultsInput(state.resultsIndex, input, ResultsHitboxes(input.screenWidth, input.screenHeight));
  for (int32_t i = 0; i < action.clicks; ++i) state.audio.PlayUi();
  if (!action.activate) return;
  switch (static_cast<ResultsButton>(state.resultsIndex)) {
    case ResultsButton::BackToSongs: BackToSongs(state); break;
    case ResultsButton::Retry: RetryRun(state); break;
    case ResultsButton::MainMenu: ResultsToMainMenu(state); break;
  }
}

void RunResultsCase(ShellState& state, const FrameInput& input) {
  StepResultsScene(state, input);
  DrawCurrentSceneAndFinish(state);
}

void DrawResultsOf(const ShellState& state) {
  DrawResultsScreen(state.settings, state.simulation, state.run.song, state.resultsIndex, ResultsRetryAllowed(state),
                    state.statusText);
}

}  // namespace clankrow
