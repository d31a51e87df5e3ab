// Gameplay drawing cost at 1920 x 1080: one frame of a dense two-board battle (over 200 visible
// notes and holds, junk landed and queued on every lane of both boards, every HUD panel, popups on
// both sides) against a bare raylib frame (clear and end drawing) in the same run.
//
// CPU time here is the whole process's: on a software renderer (Mesa's llvmpipe under Xvfb) most of
// a frame's work runs on the driver's own threads, which the main thread's clock never sees.
// ratio_to_bare divides the battle frame's process CPU time by the bare frame's, both measured
// frame by frame, interleaved, so that load from elsewhere on the machine hits both alike.
// ratio_wall does the same with wall-clock time.
//
// BM_StackedChartFrame draws what a hostile LAN peer can send: 99,000 notes on one lane at one
// time (and 49,999 notes 1e-300 s apart), on both boards of a versus match, at the frame in which
// they are a beat away from the receptors. rss_mb is the process's resident memory after the
// frames, peak_rss_mb the most it ever held.
//
// Needs a display: run it under xvfb-run -a -s "-screen 0 1920x1080x24"; without one it says so
// and runs nothing.
#include <benchmark/benchmark.h>
#include <raylib.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <cstdlib>
#include <ctime>
#include <string>

#include "charts/ChartModel.h"
#include "engine/GameSimulation.h"
#include "engine/RandomDraws.h"
#include "records/AppSettings.h"
#include "ui/RaylibRenderer.h"
#include "ui/RenderPlan.h"

namespace clankrow {
namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr double kBpm = 180.0;
constexpr double kNow = 30.0;  // song time of the drawn frame, seconds

double ProcessCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double WallSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// 16th notes at 180 BPM on random lanes, a second note on every other row and a one-beat hold
// every eighth row: about 18 notes a second for a minute. Fixed seed.
ImportedChart DenseChart() {
  ImportedChart chart;
  chart.title = "Bench";
  chart.difficulty = "Challenge";
  chart.meter = 15;
  chart.minBpm = kBpm;
  chart.maxBpm = kBpm;
  MatchRng rng(7u);
  const double secondsPerRow = 60.0 / kBpm / 4.0;
  for (int row = 0; row < 60 * 12; ++row) {
    Note note;
    note.beat = row / 4.0;
    note.time = 2.0 + row * secondsPerRow;
    note.lane = DrawLane(rng);
    if (row % 8 == 0) {
      note.endBeat = note.beat + 1.0;
      note.endTime = note.time + 4.0 * secondsPerRow;
    }
    chart.notes.push_back(note);
    if (row % 2 == 0) {
      Note chord = note;
      chord.lane = ClampDirection((static_cast<int>(note.lane) + 1 + row % 3) % 4);
      chord.endBeat = 0.0;
      chord.endTime = 0.0;
      chart.notes.push_back(chord);
    }
  }
  FinishChartNotes(chart);
  return chart;
}

HitFeedback Popup(PlayerSlot slot, Direction lane, HitRating rating, double offset, int power, bool burst, float age) {
  HitFeedback popup;
  popup.slot = slot;
  popup.lane = lane;
  popup.rating = rating;
  popup.offset = offset;
  popup.power = power;
  popup.isBurst = burst;
  popup.label = burst ? "Burst" : "";
  popup.age = age;
  return popup;
}

void LoadBoard(BattleBoard& board, PlayerSlot slot, GameSimulation& sim) {
  board.junk = {8, 5, 3, 6};
  for (int i = 0; i < 8; ++i) {
    IncomingJunk entry;
    entry.lane = static_cast<Direction>(i % 4);
    entry.count = 1 + i % 3;
    entry.landTime = kNow + 0.3 * i;
    board.incomingJunk.push_back(entry);
  }
  board.combo = 312;
  board.health = 64;
  board.burst = 100.0f;
  board.marvelousCount = 240;
  board.perfectCount = 80;
  board.greatCount = 21;
  board.goodCount = 5;
  board.badCount = 2;
  board.missCount = 3;
  board.wifePoints = 640.0;
  board.wifeMaxPoints = 702.0;
  for (int i = 0; i < 14; ++i) board.keyPressTimes.push_back(kNow - 0.9 + 0.06 * i);
  const HitRating ratings[] = {HitRating::Marvelous, HitRating::Perfect, HitRating::Great, HitRating::Good};
  for (int i = 0; i < 8; ++i) {
    sim.feedback.push_back(Popup(slot, static_cast<Direction>(i % 4), ratings[i % 4], -0.04 + 0.011 * i, i % 3, i == 5,
                                 0.05f * static_cast<float>(8 - i)));
  }
}

struct DenseBattle {
  GameSimulation sim;
  AppSettings settings;
  int visibleNotes = 0;
};

// Every panel and element of the gameplay screen switched on, slow scroll (XMod 0.5: 16 beats of
// notes on screen) so that each board carries over a hundred notes.
DenseBattle& Battle() {
  static DenseBattle battle = [] {
    DenseBattle b;
    b.sim.SetOpponentMode(OpponentMode::LocalMultiplayer);
    b.sim.SetImportedChart(DenseChart());
    b.sim.songTime = kNow;
    LoadBoard(b.sim.p1, PlayerSlot::P1, b.sim);
    LoadBoard(b.sim.p2, PlayerSlot::P2, b.sim);
    b.sim.playerMessage = "Perfect attack queued 2";
    b.sim.opponentMessage = "P2 Great clear 1";
    b.sim.messageAge = 0.4f;
    AppSettings& s = b.settings;
    s.speedMode = ScrollSpeedMode::XMod;
    s.xMod = 0.5f;
    s.showLaneLabels = true;
    s.showJudgementTimingText = true;
    s.showJudgementCounts = true;
    s.noFail = true;
    const VisualStyle style = RaylibRenderer::StyleFor(s);
    const ScrollClock clock = ScrollClockOf(b.sim);
    const BoardPlacement boards = PlaceBoards(kWidth, kHeight, s, b.sim.opponentMode);
    const BoardLayout layouts[] = {ComputeBoardLayout(boards.p1, false, s), ComputeBoardLayout(boards.p2, true, s)};
    const BattleBoard* sides[] = {&b.sim.p1, &b.sim.p2};
    for (int side = 0; side < 2; ++side) {
      for (const Note& note : sides[side]->notes) {
        if (PlanNote(note, clock, layouts[side], s, style).drawn) ++b.visibleNotes;
      }
    }
    return b;
  }();
  return battle;
}

struct FrameCost {
  double cpu = 0;
  double wall = 0;
};

template <typename DrawFn>
FrameCost TimedFrame(DrawFn&& draw) {
  const double cpu0 = ProcessCpuSeconds();
  const double wall0 = WallSeconds();
  BeginDrawing();
  draw();
  EndDrawing();
  return FrameCost{ProcessCpuSeconds() - cpu0, WallSeconds() - wall0};
}

void BareFrame() { ClearBackground(Color{13, 18, 23, 255}); }

void BM_BareFrame(benchmark::State& state) {
  for (auto _ : state) {
    BeginDrawing();
    BareFrame();
    EndDrawing();
  }
}
BENCHMARK(BM_BareFrame)->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_DenseBattleFrame(benchmark::State& state) {
  DenseBattle& battle = Battle();
  if (battle.visibleNotes < 200) {
    state.SkipWithError("the dense battle shows fewer than 200 notes");
    return;
  }
  FrameCost battleTotal;
  FrameCost bareTotal;
  for (auto _ : state) {
    const FrameCost cost = TimedFrame([&] { RaylibRenderer::Draw(battle.sim, battle.settings, "REPLAY  bench"); });
    battleTotal.cpu += cost.cpu;
    battleTotal.wall += cost.wall;
    state.PauseTiming();
    const FrameCost bare = TimedFrame(BareFrame);
    bareTotal.cpu += bare.cpu;
    bareTotal.wall += bare.wall;
    state.ResumeTiming();
  }
  state.counters["visible_notes"] = battle.visibleNotes;
  state.counters["ratio_to_bare"] = bareTotal.cpu > 0 ? battleTotal.cpu / bareTotal.cpu : 0.0;
  state.counters["ratio_wall"] = bareTotal.wall > 0 ? battleTotal.wall / bareTotal.wall : 0.0;
  const double frames = static_cast<double>(state.iterations());
  state.counters["bare_cpu_ms"] = bareTotal.cpu / frames * 1e3;
  state.counters["battle_cpu_ms"] = battleTotal.cpu / frames * 1e3;
}
BENCHMARK(BM_DenseBattleFrame)->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kMillisecond);

double ResidentMegabytes() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0;
  long resident = 0;
  statm >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

double PeakResidentMegabytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;  // kilobytes on Linux
}

constexpr double kStackTime = 10.0;  // seconds; the stack's beat is 20 at 120 BPM

// count notes on the Left lane: all at kStackTime (spacing 0), or spaced `spacing` seconds apart.
ImportedChart StackedChart(int count, double spacing) {
  ImportedChart chart;
  chart.title = "Stack";
  chart.minBpm = 120.0;
  chart.maxBpm = 120.0;
  chart.notes.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    Note note;
    note.lane = Direction::Left;
    note.time = spacing > 0.0 ? spacing * i : kStackTime;
    note.beat = note.time * 2.0;
    chart.notes.push_back(note);
  }
  FinishChartNotes(chart);
  return chart;
}

// state.range(0): notes in the stack; state.range(1): 0 for one time, 1 for 1e-300 s apart.
void BM_StackedChartFrame(benchmark::State& state) {
  const bool spaced = state.range(1) != 0;
  GameSimulation sim;
  sim.SetOpponentMode(OpponentMode::LocalMultiplayer);
  sim.SetImportedChart(StackedChart(static_cast<int>(state.range(0)), spaced ? 1e-300 : 0.0));
  // A beat before the stack reaches the receptors; the spaced stack sits at 0 s.
  sim.songTime = spaced ? -0.5 : kStackTime - 0.5;
  AppSettings settings;
  settings.noFail = true;
  const VisualStyle style = RaylibRenderer::StyleFor(settings);
  const ScrollClock clock = ScrollClockOf(sim);
  const BoardPlacement boards = PlaceBoards(kWidth, kHeight, settings, sim.opponentMode);
  const BoardLayout layout = ComputeBoardLayout(boards.p1, false, settings);
  int64_t visible = 0;
  for (const Note& note : sim.p1.notes) visible += PlanNote(note, clock, layout, settings, style).drawn ? 1 : 0;
  int64_t glyphs = 0;
  ForEachDrawnNote(sim.p1.notes, clock, layout, settings, style, [&](const Note&, const NotePlan&) { ++glyphs; });
  double worstMs = 0.0;
  for (auto _ : state) {
    const FrameCost cost = TimedFrame([&] { RaylibRenderer::Draw(sim, settings, ""); });
    worstMs = std::max(worstMs, cost.wall * 1e3);
  }
  state.counters["visible_notes"] = static_cast<double>(visible);
  state.counters["glyphs_per_board"] = static_cast<double>(glyphs);
  state.counters["worst_frame_ms"] = worstMs;
  state.counters["rss_mb"] = ResidentMegabytes();
  state.counters["peak_rss_mb"] = PeakResidentMegabytes();
}
BENCHMARK(BM_StackedChartFrame)
    ->Args({99000, 0})
    ->Args({49999, 1})
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace clankrow

int main(int argc, char** argv) {
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || *display == '\0') {
    std::puts("ui_bench: no DISPLAY, nothing measured; run it under xvfb-run -a -s \"-screen 0 1920x1080x24\"");
    return 0;
  }
  SetTraceLogLevel(LOG_WARNING);
  InitWindow(clankrow::kWidth, clankrow::kHeight, "Clankrow ui bench");
  if (!IsWindowReady()) {
    std::puts("ui_bench: the window did not open, nothing measured");
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  CloseWindow();
  return 0;
}
