// Online overlay frames (input step, drawing, end of frame) in a 1920x1080 window. Run it under Xvfb:
//   xvfb-run -a -s "-screen 0 1920x1080x24" build/release/bench/online_hub_bench
//
// BM_ChatOverlayFrame: the Chat tab with 80 chat lines that arrived with 20,000 bytes each against
// 80 that arrived with 512, interleaved frame by frame so both see the same machine load. Goal:
// long_ms within 1.2x of short_ms (ratio_long_to_short), both under 16 ms. bare_ms is a frame
// that only clears the screen.
//
// BM_WorldMapFrame: the World Map tab with a players answer of state.range(0) players, every one
// located (fixed seed), against the same overlay on the Players tab, interleaved. Goal: map_ms at
// most twice players_tab_ms (ratio_map_to_tab <= 2). The *_cpu_ms counters and ratio_cpu are the
// whole process's CPU time (a software renderer draws on threads of its own), steadier than wall
// time on a loaded machine. rss_open_mb is the process's resident memory after the map's first
// frames, rss_end_mb after the measured ones (the map should not make it climb frame after frame),
// peak_rss_mb the most it ever held. map_dots: the dots drawn.
//
// BM_PlayersAnswerApplied: what taking in one players answer costs the main thread (every 3 s
// while the overlay is open and logged in).
#include <benchmark/benchmark.h>
#include <raylib.h>

#include <chrono>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "BenchWindow.h"
#include "net/OnlineAccount.h"
#include "online/OnlineHub.h"
#include "online/OnlineHubOverlay.h"
#include "records/AppSettings.h"
#include "ui/FrameInput.h"

namespace {

using clankrow::bench::BareFrame;
using clankrow::bench::Clock;
using clankrow::bench::Milliseconds;
using clankrow::bench::OpenWindow;
using clankrow::bench::PeakResidentMegabytes;
using clankrow::bench::ProcessCpuMilliseconds;
using clankrow::bench::ResidentMegabytes;

// Summed cost of overlay frames.
struct Cost {
  double wall = 0.0;  // ms
  double cpu = 0.0;   // ms of the whole process
};

// What one open overlay frame needs besides its hub.
struct OverlayBench {
  clankrow::AppSettings settings;
  clankrow::OnlineAccount account;
  std::vector<clankrow::OnlineTask> tasks;
  int32_t counter = 0;

  OverlayBench() {
    account.loggedIn = true;
    account.username = "player";
  }

  // One frame as the game runs it with the overlay open: input, layout, input step, drawing.
  void Frame(clankrow::OnlineHubState& hub, Cost& total) {
    const Clock::time_point start = Clock::now();
    const double cpuStart = ProcessCpuMilliseconds();
    const clankrow::FrameInput input = clankrow::ReadFrameInput(settings);
    const clankrow::OnlineHubLayout layout = clankrow::LayoutOnlineHub(input.screenWidth, input.screenHeight);
    const clankrow::OnlineHubContext context{hub, account, tasks};
    benchmark::DoNotOptimize(clankrow::HandleOnlineOverlayInput(context, counter, input, layout));
    BeginDrawing();
    ClearBackground(BLACK);
    clankrow::DrawOnlineHubOverlay(settings, account, hub);
    EndDrawing();
    total.cpu += ProcessCpuMilliseconds() - cpuStart;
    total.wall += Milliseconds(Clock::now() - start);
  }
};

// An open overlay on the Chat tab whose 80 lines arrived with `bytes` bytes of text each.
clankrow::OnlineHubState ChatHub(size_t bytes) {
  clankrow::OnlineHubState hub;
  hub.open = true;
  hub.tab = clankrow::OnlineHubTab::Chat;
  hub.chat.clear();
  clankrow::OnlineResult answer;
  answer.ok = true;
  answer.message = "Chat loaded.";
  std::string text;
  while (text.size() < bytes) text += "word \xC3\xA9 ";
  text.resize(bytes);
  for (int i = 1; i <= 80; ++i) answer.lines.push_back(fmt::format("chat={}|player{}|{}|0", i, i, text));
  clankrow::ApplyHubChat(hub, answer);
  return hub;
}

void BM_ChatOverlayFrame(benchmark::State& state) {
  if (!OpenWindow()) {
    state.SkipWithError("no display: run under xvfb-run");
    return;
  }
  OverlayBench bench;
  clankrow::OnlineHubState longHub = ChatHub(20000);
  clankrow::OnlineHubState shortHub = ChatHub(512);
  Cost warmUp;
  for (int i = 0; i < 30; ++i) bench.Frame(shortHub, warmUp);  // fonts, shapes, the driver's first frames
  Cost longCost;
  Cost shortCost;
  double bareMs = 0.0;
  for (auto _ : state) {
    const Clock::time_point bareStart = Clock::now();
    BareFrame();
    bareMs += Milliseconds(Clock::now() - bareStart);
    bench.Frame(longHub, longCost);
    bench.Frame(shortHub, shortCost);
  }
  const double frames = static_cast<double>(state.iterations());
  state.counters["long_ms"] = longCost.wall / frames;
  state.counters["short_ms"] = shortCost.wall / frames;
  state.counters["bare_ms"] = bareMs / frames;
  state.counters["ratio_long_to_short"] = longCost.wall / shortCost.wall;
}
BENCHMARK(BM_ChatOverlayFrame)->Unit(benchmark::kMillisecond)->MinTime(3.0);

// A players answer of `count` players, each with a location spread over the inhabited latitudes
// (fixed seed), in the backend's record layout.
clankrow::OnlineResult PlayersAnswer(int64_t count) {
  clankrow::OnlineResult answer;
  answer.ok = true;
  answer.message = "Online players loaded.";
  std::mt19937 random(20240611u);
  std::uniform_real_distribution<float> longitude(-180.0f, 180.0f);
  std::uniform_real_distribution<float> latitude(-56.0f, 72.0f);
  for (int64_t i = 0; i < count; ++i) {
    answer.lines.push_back(fmt::format("user=player{}|{}|{}|online||DE||{:.4f}|{:.4f}||{}|0", i, 1000 + i % 4000,
                                       900 + i % 900, latitude(random), longitude(random), 1 + i % 60));
  }
  return answer;
}

// state.range(0): online players, all located.
void BM_WorldMapFrame(benchmark::State& state) {
  if (!OpenWindow()) {
    state.SkipWithError("no display: run under xvfb-run");
    return;
  }
  OverlayBench bench;
  clankrow::OnlineHubState mapHub;
  mapHub.open = true;
  clankrow::ApplyHubPlayers(mapHub, PlayersAnswer(state.range(0)));
  mapHub.tab = clankrow::OnlineHubTab::WorldMap;
  clankrow::OnlineHubState tabHub = mapHub;
  tabHub.tab = clankrow::OnlineHubTab::Players;
  Cost warmUp;
  for (int i = 0; i < 10; ++i) {  // fonts, shapes, the driver's first frames
    bench.Frame(tabHub, warmUp);
    bench.Frame(mapHub, warmUp);
  }
  const double openMb = ResidentMegabytes();
  Cost map;
  Cost tab;
  double bareMs = 0.0;
  for (auto _ : state) {
    const Clock::time_point bareStart = Clock::now();
    BareFrame();
    bareMs += Milliseconds(Clock::now() - bareStart);
    bench.Frame(tabHub, tab);
    bench.Frame(mapHub, map);
  }
  const double frames = static_cast<double>(state.iterations());
  state.counters["map_ms"] = map.wall / frames;
  state.counters["players_tab_ms"] = tab.wall / frames;
  state.counters["bare_ms"] = bareMs / frames;
  state.counters["ratio_map_to_tab"] = map.wall / tab.wall;
  state.counters["map_cpu_ms"] = map.cpu / frames;
  state.counters["players_tab_cpu_ms"] = tab.cpu / frames;
  state.counters["ratio_cpu"] = map.cpu / tab.cpu;
  state.counters["map_dots"] = static_cast<double>(mapHub.mapDots.size());
  state.counters["rss_open_mb"] = openMb;
  state.counters["rss_end_mb"] = ResidentMegabytes();
  state.counters["peak_rss_mb"] = PeakResidentMegabytes();
}
BENCHMARK(BM_WorldMapFrame)->Arg(0)->Arg(2000)->Arg(10000)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();

// state.range(0): online players, all located.
void BM_PlayersAnswerApplied(benchmark::State& state) {
  const clankrow::OnlineResult answer = PlayersAnswer(state.range(0));
  clankrow::OnlineHubState hub;
  for (auto _ : state) {
    clankrow::ApplyHubPlayers(hub, answer);
    benchmark::DoNotOptimize(hub.players.data());
  }
  if (hub.players.size() != static_cast<size_t>(state.range(0))) state.SkipWithError("players lost");
}
BENCHMARK(BM_PlayersAnswerApplied)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
