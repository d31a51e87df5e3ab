// What deciding whether a stored replay plays back costs: its presses played through on a match of
// their own, step by step on the 2 ms clock grid, as Song Select does for the selected song's newest
// replay. Counters: the check's time in ms and the match steps it took.
#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

#include "app/ReplayPlayback.h"
#include "charts/ChartModel.h"
#include "records/AppSettings.h"
#include "records/ReplayStore.h"

namespace clankrow {
namespace {

// `notes` taps spread evenly over `minutes`, lanes in turn, and a replay that hits each on time.
void LongChartAndReplay(int notes, double minutes, ImportedChart& chart, ReplayRecord& replay) {
  chart = ImportedChart{};
  chart.title = "Long";
  chart.audioLeadIn = 2.0;
  const double spacing = minutes * 60.0 / notes;
  replay = ReplayRecord{};
  replay.mode = "Singleplayer";
  for (int i = 0; i < notes; ++i) {
    Note note;
    note.lane = static_cast<Direction>(i % 4);
    note.beat = i;
    note.time = 2.0 + spacing * i;
    chart.notes.push_back(note);
    ReplayInput input;
    input.time = NextMatchStep(note.time - 0.001);
    input.lane = note.lane;
    input.kind = NoteKind::Dance;
    replay.inputs.push_back(input);
  }
  FinishChartNotes(chart);
}

void BM_ReplayCheck(benchmark::State& state) {
  ImportedChart chart;
  ReplayRecord replay;
  LongChartAndReplay(static_cast<int>(state.range(0)), static_cast<double>(state.range(1)), chart, replay);
  const AppSettings settings;
  double worstMs = 0.0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const GameSimulation match = PlayReplayThrough(replay, chart, PlayOptionsOf(settings), OpponentMode::Singleplayer);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    worstMs = std::max(worstMs, ms);
    benchmark::DoNotOptimize(match.p1.score);
  }
  state.counters["check_ms"] = worstMs;
  state.counters["steps"] = (chart.lastNoteTime + 2.0) * kMatchStepsPerSecond;
}
// notes, minutes
BENCHMARK(BM_ReplayCheck)->Args({1000, 3})->Args({20000, 10})->Args({99999, 60})->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
}  // namespace clankrow

BENCHMARK_MAIN();
