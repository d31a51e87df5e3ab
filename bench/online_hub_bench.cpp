// One online overlay frame (input step, drawing, end of frame) on the Chat tab in a 1920x1080
// window, with 80 chat lines that arrived with 20,000 bytes each against 80 that arrived with 512,
// interleaved frame by frame so both see the same machine load. Run it under Xvfb:
//   xvfb-run -a -s "-screen 0 1920x1080x24" build/release/bench/online_hub_bench
// Goal: long_ms within 1.2x of short_ms (ratio_long_to_short), both under 16 ms. bare_ms is a
// frame that only clears the screen.
#include <benchmark/benchmark.h>
#include <raylib.h>

#include <chrono>
#include <cstdlib>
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
  clankrow::AppSettings settings;
  clankrow::OnlineAccount account;
  account.loggedIn = true;
  account.username = "player";
  clankrow::OnlineHubState longHub = ChatHub(20000);
  clankrow::OnlineHubState shortHub = ChatHub(512);
  std::vector<clankrow::OnlineTask> tasks;
  int32_t counter = 0;
  const auto frame = [&](clankrow::OnlineHubState& hub) {
    const Clock::time_point start = Clock::now();
    const clankrow::FrameInput input = clankrow::ReadFrameInput(settings);
    const clankrow::OnlineHubLayout layout = clankrow::LayoutOnlineHub(input.screenWidth, input.screenHeight);
    const clankrow::OnlineHubContext context{hub, account, tasks};
    benchmark::DoNotOptimize(clankrow::HandleOnlineOverlayInput(context, counter, input, layout));
    BeginDrawing();
    ClearBackground(BLACK);
    clankrow::DrawOnlineHubOverlay(settings, account, hub);
    EndDrawing();
    return Milliseconds(Clock::now() - start);
  };
  for (int i = 0; i < 30; ++i) frame(shortHub);  // fonts, shapes, the driver's first frames
  double longMs = 0.0;
  double shortMs = 0.0;
  double bareMs = 0.0;
  for (auto _ : state) {
    const Clock::time_point bareStart = Clock::now();
    BareFrame();
    bareMs += Milliseconds(Clock::now() - bareStart);
    longMs += frame(longHub);
    shortMs += frame(shortHub);
  }
  const double frames = static_cast<double>(state.iterations());
  state.counters["long_ms"] = longMs / frames;
  state.counters["short_ms"] = shortMs / frames;
  state.counters["bare_ms"] = bareMs / frames;
  state.counters["ratio_long_to_short"] = longMs / shortMs;
}
BENCHMARK(BM_ChatOverlayFrame)->Unit(benchmark::kMillisecond)->MinTime(3.0);

}  // namespace

BENCHMARK_MAIN();
