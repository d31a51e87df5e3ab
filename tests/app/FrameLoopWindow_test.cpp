// The frame loop's own pass, RunFrame, in a real window (CI runs it under Xvfb): with the online
// overlay up over a run, a round beside another player's game (LAN, online) runs on behind it
// without the player's keys, so that the player comes back at the other side's song time, and a run
// of the player's own stands still; and the window's close request, sent as a window manager sends
// it, ends the loop in every scene.
#include <gtest/gtest.h>
#include <raylib.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>

#include "app/FrameLoop.h"
#include "app/RunSession.h"
#include "support/RunShell.h"
#include "support/RunningGame.h"

namespace clankrow {
namespace {

constexpr const char* kWindowTitle = "clankrow test";

class FrameLoopWindow : public test::RunShell {
protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display (run under xvfb-run)";
    if (!IsWindowReady()) {
      SetTraceLogLevel(LOG_WARNING);
      InitWindow(1920, 1080, kWindowTitle);
      ASSERT_TRUE(IsWindowReady());
    }
    test::RunShell::SetUp();
  }
};

TEST_F(FrameLoopWindow, BehindTheOverlayOnlyARoundBesideAnotherGameRunsOn) {
  struct Row {
    RunKind kind;
    OpponentMode mode;
    bool runsOn;
  };
  const Row rows[] = {
      {RunKind::Solo, OpponentMode::Singleplayer, false},
      {RunKind::LocalVersus, OpponentMode::LocalMultiplayer, false},
      {RunKind::Lan, OpponentMode::LocalMultiplayer, true},
      {RunKind::Online, OpponentMode::LocalMultiplayer, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(static_cast<int>(row.kind));
    StartRun(row.mode);
    if (HasFatalFailure()) return;
    state_->run.kind = row.kind;
    state_->hub.open = true;
    const double before = state_->simulation.songTime;
    // Frames until a third of a second has passed on the machine's clock, whatever their rate.
    const auto start = std::chrono::steady_clock::now();
    double passed = 0.0;
    for (int frame = 0; frame < 10000 && passed < 0.34; ++frame) {
      ASSERT_EQ(RunFrame(*state_, false), FrameEnd::Continue);
      passed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    EXPECT_TRUE(state_->hub.open);
    EXPECT_EQ(state_->scene, AppScene::Playing);
    if (row.runsOn) {
      EXPECT_GT(state_->simulation.songTime, before + 0.25) << "the round stood still behind the overlay";
    } else {
      EXPECT_EQ(state_->simulation.songTime, before);
    }
    EXPECT_EQ(state_->simulation.p1.totalJudgements(), 0);
    EndRun(*state_, RunExit::ToMainMenu);
    state_->hub.open = false;
  }
}

// A window manager's close (WM_DELETE_WINDOW, sent to the window by the tool window_close) that is
// waiting when a frame begins is taken in by that frame's end and ends the loop at the next frame's
// start, whatever the scene: no pass may lose it (a second poll of the window's events in one frame
// would: the graphics library keeps a close only until its next poll).
TEST_F(FrameLoopWindow, AWindowCloseEndsTheLoopInEveryScene) {
  struct Row {
    const char* name;
    std::function<void()> enter;
  };
  const auto scene = [this](AppScene to) {
    return [this, to] { state_->scene = to; };
  };
  const Row rows[] = {
      {"Setup", scene(AppScene::Setup)},
      {"Main Menu", scene(AppScene::MainMenu)},
      {"Collections", scene(AppScene::Collections)},
      {"Multiplayer", scene(AppScene::Multiplayer)},
      {"Online Lobby", scene(AppScene::OnlineLobby)},
      {"Song Select", scene(AppScene::SongSelect)},
      {"Account Login", scene(AppScene::AccountLogin)},
      {"Settings", scene(AppScene::Settings)},
      {"HUD editor", scene(AppScene::HudEditor)},
      {"Keybinds", scene(AppScene::Keybinds)},
      {"Network Join", scene(AppScene::NetworkJoin)},
      {"Tutorial", scene(AppScene::Tutorial)},
      {"a solo run", [this] { StartRun(OpponentMode::Singleplayer); }},
      {"a LAN round", [this] {
         StartRun(OpponentMode::LocalMultiplayer);
         state_->run.kind = RunKind::Lan;
       }},
      {"Paused", [this] {
         StartRun(OpponentMode::Singleplayer);
         state_->scene = AppScene::Paused;
       }},
      {"Results", [this] {
         StartRun(OpponentMode::Singleplayer);
         state_->scene = AppScene::Results;
       }},
      {"the overlay over the Main Menu", [this] {
         state_->scene = AppScene::MainMenu;
         state_->hub.open = true;
       }},
      {"the overlay over a LAN round", [this] {
         StartRun(OpponentMode::LocalMultiplayer);
         state_->run.kind = RunKind::Lan;
         state_->hub.open = true;
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    row.enter();
    if (HasFatalFailure()) return;
    ASSERT_EQ(RunFrame(*state_, false), FrameEnd::Continue);
    ASSERT_EQ(test::game_detail::RunTool({CLANKROW_WINDOW_CLOSE, kWindowTitle}, test::game_detail::EnvironmentWith({}),
                                         std::chrono::seconds(10)),
              0);
    // The frame under way when the request came takes it in at its end; the next one ends the loop.
    FrameEnd end = FrameEnd::Continue;
    for (int frame = 0; frame < 3 && end == FrameEnd::Continue; ++frame) end = RunFrame(*state_, false);
    EXPECT_EQ(end, FrameEnd::Quit) << "the close was lost";
    // The next scene's frames begin without it: the graphics library keeps it until its next poll.
    PollInputEvents();
    EndRun(*state_, RunExit::ToMainMenu);
    state_->hub.open = false;
  }
}

}  // namespace
}  // namespace clankrow
