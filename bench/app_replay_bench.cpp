// What deciding whether a stored replay plays back costs: its presses played through on a match of
// their own, step by step on the 2 ms clock grid, as Song Select does for the selected song's newest
// replay. Counters: the check's time in ms and the match steps it took. The second benchmark checks
// a bot battle's replay, where the bot judges its own board at every step and every eighth note is
// a hold; a battle round lasts at most 120 s, so it plays the first two minutes of the chart.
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
// With `holdEvery` above 0 every such note is a hold three notes long.
void LongChartAndReplay(int notes, double minutes, ImportedChart& chart, ReplayRecord& replay, int holdEvery = 0,
                        NoteKind pressKind = NoteKind::Dance) {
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
    if (holdEvery > 0 && i % holdEvery == 0) {
      note.endBeat = note.beat + 3.0;
      note.endTime = note.time + 3.0 * spacing;
    }
    chart.notes.push_back(note);
    ReplayInput input;
    input.time = NextMatchStep(note.time - 0.001);
    input.lane = note.lane;
    input.kind = pressKind;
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

void BM_BotBattleReplayCheck(benchmark::State& state) {
  ImportedChart chart;
  ReplayRecord replay;
  LongChartAndReplay(static_cast<int>(state.range(0)), static_cast<double>(state.range(1)), chart, replay, 8,
                     NoteKind::Attack);
  // A bot that hits every note and no junk, so that neither side runs out of health and the round
  // lasts to its limit.
  AppSettings settings;
  settings.botSkill = 1.0;
  settings.battleJunkEnabled = false;
  double worstMs = 0.0;
  double steps = 0.0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const GameSimulation match = PlayReplayThrough(replay, chart, PlayOptionsOf(settings), OpponentMode::BotBattle);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    worstMs = std::max(worstMs, ms);
    steps = match.songTime * kMatchStepsPerSecond;
    benchmark::DoNotOptimize(match.p1.score);
  }
  state.counters["check_ms"] = worstMs;
  state.counters["steps"] = steps;
}
// notes, minutes
BENCHMARK(BM_BotBattleReplayCheck)->Args({20000, 10})->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
}  // namespace clankrow

BENCHMARK_MAIN();
