// A started shell for playing runs without a window: a temporary folder with the run-library
// fixture (Run Song: thirteen taps from 2.0 s to 6.0 s, ending at 8.0 s) and any extra charts, the
// data folder under it, online requests on a closed loopback port. Frames are driven by hand with
// StepPlayingScene and built FrameInputs.
//
//   class MyTest : public test::RunShell {};
//   TEST_F(MyTest, X) { StartRun(OpponentMode::Singleplayer); Frames(60, Frame()); ... }
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/GameplayScene.h"
#include "app/ReplayPlayback.h"
#include "app/RunStart.h"
#include "app/ShellState.h"
#include "app/SongSelectScene.h"
#include "app/Startup.h"
#include "support/FrameInputs.h"
#include "support/OnlineTaskPolling.h"
#include "support/TempDataDir.h"
#include "support/Waiting.h"

namespace clankrow::test {

// Stores a replay of `presses` on a library song as the game records one: with the options of the
// shell's settings and the result that the presses reach when played back with them (a replay whose
// result they do not reach is not played back). The stored record, or nothing when the chart does
// not load.
inline std::optional<ReplayRecord> StoreReplayOf(ShellState& state, const SongRecord& song, OpponentMode mode,
                                                 const std::vector<ReplayInput>& presses) {
  const std::optional<ImportedChart> chart = state.songDatabase.LoadChart(song, nullptr);
  if (!chart) return std::nullopt;
  ReplayRecord replay;
  replay.inputs = presses;
  const PlayOptions options = PlayOptionsFor(state.settings, *chart);
  replay.options = options;
  const GameSimulation played = PlayReplayThrough(replay, *chart, options, mode);
  state.replayStore.StartCapture(song.id, song.title, mode);
  state.replayStore.SetCaptureOptions(options, false);
  for (const ReplayInput& press : presses) {
    state.replayStore.RecordInput(press.slot, press.lane, press.kind, press.time);
  }
  return state.replayStore.FinishCapture(played.p1);
}

// P on a library record, as Song Select does it: the replay's check runs off the main thread, so the
// Song Select step that takes its verdict is repeated until the press has been acted on (a
// playback begun, or a refusal in the status line). False when it was not within a minute.
inline bool StartReplayAndWait(ShellState& state, int32_t recordIndex) {
  StartSelectedReplay(state, recordIndex);
  return WaitUntil(
      [&] {
        UpdateSelectedReplayVerdict(state);
        return !state.replayStartWanted.has_value();
      },
      std::chrono::seconds(60));
}

// The Replay panel's verdict on the selected chart, once its check is done (false after a minute).
inline bool WaitForSelectedReplayVerdict(ShellState& state) {
  UpdateSelectedReplayVerdict(state);
  return WaitUntil(
      [&] {
        UpdateSelectedReplayVerdict(state);
        return !state.replayCheck.running().has_value();
      },
      std::chrono::seconds(60));
}

// A started shell over `dir`, past First Setup, with what `dir`'s charts/ folder holds imported and
// the backend on a port where nothing answers.
inline std::unique_ptr<ShellState> StartShellOver(const TempDataDir& dir) {
  SetTraceLogLevel(LOG_ERROR);
  dir.Write("data/settings.ini", "setupComplete=1\n");
  auto state = std::make_unique<ShellState>();
  state->endpoints = {"127.0.0.1", 9, "127.0.0.1", 9};
  StartupOptions options;
  options.workingDirectory = dir.path();
  options.chartPaths = {(dir / "charts").string()};
  StartShell(*state, options);
  PollUntilEmpty(state->onlineTasks);
  return state;
}

// A started shell over `dir`: Run Song and the extra charts (path under charts/, file text) imported.
inline std::unique_ptr<ShellState> StartRunShell(const TempDataDir& dir,
                                                 const std::vector<std::pair<std::string, std::string>>& extra = {}) {
  dir.CopyFixture("run-library/Run/run.sm", "charts/Run/run.sm");
  for (const auto& [path, text] : extra) dir.Write(std::filesystem::path("charts") / path, text);
  return StartShellOver(dir);
}

class RunShell : public ::testing::Test {
protected:
  // Charts besides Run Song, written before start-up: (path under charts/, file text).
  virtual std::vector<std::pair<std::string, std::string>> ExtraCharts() const { return {}; }

  void SetUp() override {
    state_ = StartRunShell(dir_, ExtraCharts());
    ASSERT_EQ(state_->songDatabase.songs.size(), 1 + ExtraCharts().size());
  }

  int32_t IndexOf(const std::string& title) const {
    const std::vector<SongRecord>& songs = state_->songDatabase.songs;
    for (size_t i = 0; i < songs.size(); ++i) {
      if (songs[i].title == title) return static_cast<int32_t>(i);
    }
    ADD_FAILURE() << "no song " << title;
    return -1;
  }

  // Starts a song from Song Select in a mode, as the player would.
  void StartRun(OpponentMode mode, const std::string& title = "Run Song") {
    state_->opponentMode = mode;
    state_->scene = AppScene::SongSelect;
    StartSelectedChart(*state_, IndexOf(title));
    ASSERT_EQ(state_->scene, AppScene::Playing) << state_->statusText;
  }

  // `count` Playing frames of the same input.
  void Frames(int count, const FrameInput& input) {
    for (int i = 0; i < count && state_->scene == AppScene::Playing; ++i) StepPlayingScene(*state_, input);
  }

  std::filesystem::path Data() const { return dir_ / "data"; }

  TempDataDir dir_;
  std::unique_ptr<ShellState> state_;
};

}  // namespace clankrow::test
