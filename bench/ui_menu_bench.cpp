// One Main Menu frame (reading the frame's input, layout, input handling, drawing, end of frame)
// against a bare raylib frame (clear, end of frame) in the same run, in a 1920x1080 window. Run it
// under Xvfb: xvfb-run -a -s "-screen 0 1920x1080x24" build/release/bench/ui_menu_bench
// Goal: ratio_to_bare at most 1.5. The frame rate is not capped here, so no frame waits.
// Arg long_status 1 puts the longest status a backend message can leave on the status line (the
// 512 bytes a 1 MiB ping message is cut to when it is read), which the frame fits to the screen.
//
// As in ui_bench, ratio_to_bare divides the menu frame's process CPU time by the bare frame's, both
// measured frame by frame, interleaved; ratio_wall does the same with wall-clock time. On a
// software renderer (Mesa's llvmpipe under Xvfb) the pixels are filled by the driver's own threads;
// thread_cpu_ms is the game thread's own share of a menu frame.
#include <benchmark/benchmark.h>
#include <raylib.h>

#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "BenchWindow.h"
#include "net/OnlineAccount.h"
#include "net/OnlineProtocol.h"
#include "records/AppSettings.h"
#include "records/AssetCatalog.h"
#include "records/ProfileStore.h"
#include "records/SongDatabase.h"
#include "ui/FrameInput.h"
#include "ui/MainMenu.h"

namespace {

using clankrow::bench::BareFrame;
using clankrow::bench::Clock;
using clankrow::bench::Milliseconds;
using clankrow::bench::OpenWindow;

// Processor time, ms, of the process or of the calling thread.
double CpuMs(clockid_t clock) {
  timespec now{};
  clock_gettime(clock, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// Each iteration draws one bare frame and one Main Menu frame, timed apart, so that both see the
// same machine load; the counters compare their sums.
void BM_MainMenuFrame(benchmark::State& state) {
  if (!OpenWindow()) {
    state.SkipWithError("no display: run under xvfb-run");
    return;
  }
  clankrow::AppSettings settings;
  clankrow::SongDatabase songs;
  clankrow::AssetCatalog packs;
  clankrow::LocalProfile profile;
  profile.displayName = "player";
  clankrow::OnlineAccount account;
  const std::string title = "Social";
  const std::vector<std::string> lines = {"Login to see friends.", "Online features unlock after login."};
  const std::string status = state.range(0) == 1 ? clankrow::OnlineText(std::string(1 << 20, 'W'))
                                                 : "Drop Etterna/StepMania or 4K osu!mania maps to import.";
  int32_t row = 0;
  bool open = false;
  int32_t scroll = 0;

  // Warm up both kinds of frame (fonts, shape textures, the driver's first frames).
  for (int i = 0; i < 30; ++i) {
    BareFrame();
  }
  double bareMs = 0.0;
  double menuMs = 0.0;
  double bareCpuMs = 0.0;
  double menuCpuMs = 0.0;
  double menuThreadMs = 0.0;
  for (auto _ : state) {
    const double bareCpu = CpuMs(CLOCK_PROCESS_CPUTIME_ID);
    const Clock::time_point bareStart = Clock::now();
    BareFrame();
    const double menuCpu = CpuMs(CLOCK_PROCESS_CPUTIME_ID);
    const double menuThread = CpuMs(CLOCK_THREAD_CPUTIME_ID);
    const Clock::time_point menuStart = Clock::now();
    const clankrow::FrameInput input = clankrow::ReadFrameInput(settings);
    const clankrow::MainMenuLayout layout = clankrow::LayoutMainMenu(input.screenWidth, input.screenHeight, 2);
    const clankrow::MainMenuAction action = clankrow::HandleMainMenuInput(row, open, scroll, 2, input, layout);
    benchmark::DoNotOptimize(action);
    BeginDrawing();
    clankrow::DrawMainMenu(settings, songs, packs, profile, account, nullptr, open, title, lines, scroll, row, status);
    EndDrawing();
    const Clock::time_point end = Clock::now();
    const double endCpu = CpuMs(CLOCK_PROCESS_CPUTIME_ID);
    menuThreadMs += CpuMs(CLOCK_THREAD_CPUTIME_ID) - menuThread;
    bareMs += Milliseconds(menuStart - bareStart);
    menuMs += Milliseconds(end - menuStart);
    bareCpuMs += menuCpu - bareCpu;
    menuCpuMs += endCpu - menuCpu;
  }
  const double frames = static_cast<double>(state.iterations());
  state.counters["bare_ms"] = bareMs / frames;
  state.counters["menu_ms"] = menuMs / frames;
  state.counters["bare_cpu_ms"] = bareCpuMs / frames;
  state.counters["menu_cpu_ms"] = menuCpuMs / frames;
  state.counters["thread_cpu_ms"] = menuThreadMs / frames;
  state.counters["ratio_to_bare"] = menuCpuMs / bareCpuMs;
  state.counters["ratio_wall"] = menuMs / bareMs;
}
BENCHMARK(BM_MainMenuFrame)->ArgName("long_status")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(3.0);

}  // namespace

BENCHMARK_MAIN();
