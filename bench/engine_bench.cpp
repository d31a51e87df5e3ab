// Match engine speed: a three-minute bot-vs-autoplay battle on a dense chart stepped at 1 ms, the
// cost of one GameSimulation::Update in the middle of such a battle, of one Update after a large
// clock jump, of a chart that stacks 99,000 notes on one lane at one time, and of a LAN round
// (with the agreed round beside it) over ten minutes of the dense chart.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>

#include "charts/ChartModel.h"
#include "engine/GameSimulation.h"
#include "engine/RandomDraws.h"

namespace clankrow {
namespace {

constexpr double kStep = 0.001;          // seconds per Update
constexpr double kBattleLength = 180.0;  // seconds of simulated play
constexpr double kBpm = 150.0;
constexpr double kLeadIn = 2.0;

// 16th notes at 150 BPM (10 a second) on random lanes, a two-note chord on every beat and a
// half-beat hold every fourth beat: about 3000 notes over three minutes. Fixed seed.
ImportedChart DenseChart(double length = kBattleLength) {
  ImportedChart chart;
  chart.title = "Bench";
  chart.difficulty = "Challenge";
  chart.meter = 14;
  chart.minBpm = kBpm;
  chart.maxBpm = kBpm;
  MatchRng rng(99u);
  const double secondsPerRow = 60.0 / kBpm / 4.0;
  const int rows = static_cast<int>((length - kLeadIn - 1.0) / secondsPerRow);
  for (int row = 0; row < rows; ++row) {
    Note note;
    note.beat = row / 4.0;
    note.time = kLeadIn + row * secondsPerRow;
    note.lane = DrawLane(rng);
    if (row % 16 == 0) {
      note.endBeat = note.beat + 0.5;
      note.endTime = note.time + 2.0 * secondsPerRow;
    }
    chart.notes.push_back(note);
    if (row % 4 == 0) {
      Note chord = note;
      chord.lane = ClampDirection((static_cast<int>(note.lane) + 2) % 4);
      chord.endBeat = 0.0;
      chord.endTime = 0.0;
      chart.notes.push_back(chord);
    }
  }
  FinishChartNotes(chart);
  return chart;
}

GameSimulation MakeBattle() {
  GameSimulation sim;
  sim.SetOpponentMode(OpponentMode::BotBattle);
  sim.SetAutoplay(true);
  sim.SetImportedChart(DenseChart());
  sim.SetBotSkill(0.9);
  sim.SetBotPersonality(BotPersonality::Steady);
  // The program keeps a battle round to 120 s; the benchmark lifts the limit to play all three minutes.
  sim.roundTimeLimit = 1000.0;
  return sim;
}

// Autoplay holds every hold it has hit; the bot lets them run to the end too.
void HoldEverything(GameSimulation& sim) {
  const std::array<bool, 4> all{true, true, true, true};
  sim.UpdateHeldNotes(PlayerSlot::P1, all, all, all);
  sim.UpdateHeldNotes(PlayerSlot::P2, all, all, all);
}

void BM_BotVsAutoplayBattle(benchmark::State& state) {
  const GameSimulation start = MakeBattle();
  double simulated = 0.0;
  int64_t updates = 0;
  int finishedEarly = 0;
  for (auto _ : state) {
    state.PauseTiming();
    GameSimulation sim = start;
    state.ResumeTiming();
    while (sim.songTime < kBattleLength && sim.matchState == MatchState::Running) {
      sim.Update(kStep);
      HoldEverything(sim);
      ++updates;
    }
    simulated += sim.songTime;
    if (sim.matchState != MatchState::Running) ++finishedEarly;
    benchmark::DoNotOptimize(sim.summary);
  }
  if (updates == 0) state.SkipWithError("no updates ran");
  state.counters["sim_s_per_wall_s"] = benchmark::Counter(simulated, benchmark::Counter::kIsRate);
  state.counters["updates"] = benchmark::Counter(static_cast<double>(updates), benchmark::Counter::kAvgIterations);
  state.counters["rounds_ended_early"] = static_cast<double>(finishedEarly);
}
BENCHMARK(BM_BotVsAutoplayBattle)->Unit(benchmark::kMillisecond)->UseRealTime();

// One 1 ms Update of a running battle, timed alone; the battle runs from 10 s to 170 s and starts
// over, so every measured update has both boards full of notes and junk in flight.
void BM_UpdateFullBattle(benchmark::State& state) {
  GameSimulation base = MakeBattle();
  while (base.songTime < 10.0) {
    base.Update(kStep);
    HoldEverything(base);
  }
  GameSimulation sim = base;
  for (auto _ : state) {
    if (sim.songTime >= 170.0 || sim.matchState != MatchState::Running) sim = base;
    const auto begin = std::chrono::steady_clock::now();
    sim.Update(kStep);
    const auto end = std::chrono::steady_clock::now();
    HoldEverything(sim);
    state.SetIterationTime(std::chrono::duration<double>(end - begin).count());
  }
  benchmark::DoNotOptimize(sim.p1.score);
  state.counters["p1_notes"] = static_cast<double>(sim.p1.notes.size());
}
BENCHMARK(BM_UpdateFullBattle)->Unit(benchmark::kMicrosecond)->UseManualTime();

// One Update after the clock jumped `range(0)` seconds (SkipTo, or one very long frame): every note
// that fell due in the jump is judged in that one update. Procedural battles end at the 120 s limit,
// so what they fill and judge stops there however far the clock goes; the three-minute chart battle
// judges all of its notes on both boards.
void BM_ClockJumpProceduralBattle(benchmark::State& state) {
  const double jump = static_cast<double>(state.range(0));
  int64_t judged = 0;
  for (auto _ : state) {
    state.PauseTiming();
    GameSimulation sim;
    sim.SetBotSkill(0.9);
    state.ResumeTiming();
    sim.SkipTo(jump);
    sim.Update(kStep);
    judged += sim.p2.totalJudgements();
    benchmark::DoNotOptimize(sim.summary);
  }
  state.counters["bot_judged"] =
      benchmark::Counter(static_cast<double>(judged), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_ClockJumpProceduralBattle)->Arg(100)->Arg(2000)->Arg(16000)->Unit(benchmark::kMillisecond);

void BM_ClockJumpChartBattle(benchmark::State& state) {
  const GameSimulation start = MakeBattle();
  int64_t judged = 0;
  for (auto _ : state) {
    state.PauseTiming();
    GameSimulation sim = start;
    state.ResumeTiming();
    sim.SkipTo(kBattleLength);
    sim.Update(kStep);
    judged += sim.p1.totalJudgements() + sim.p2.totalJudgements();
    benchmark::DoNotOptimize(sim.summary);
  }
  state.counters["judged"] =
      benchmark::Counter(static_cast<double>(judged), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_ClockJumpChartBattle)->Unit(benchmark::kMillisecond);

// What a hostile LAN peer can send: 99,000 notes on one lane at one time. In a battle they are all
// attack notes (the chart's first beat), or with range(1) set all defense notes (four single notes
// before them make the stack the fifth beat). The match runs at 60 frames a second from 1 s before
// the stack to 3.5 s after it (past the peer board's 1 s miss delay and the 2 s pruning) or until
// the round ends. range(0) picks who judges the stack:
//   0  a LAN match: the local player presses nothing, the peer's board P2 misses 1 s late (the
//      agreed round beside it takes the same round in time order)
//   1  the same, and the peer presses the stack's lane 4,096 times in the frame the stack is due
//   2  the LAN match with autoplay on
//   3  a bot battle (the bot judges P2's stack, P1 misses its own)
//   4  a bot battle with autoplay (both boards judged automatically)
//   5  singleplayer autoplay
// worst_update_ms is the slowest frame (its Update, with the presses in mode 1).
constexpr double kStackBeat = 20.0;
constexpr double kStackTime = 10.0;

ImportedChart StackedChart(int count, bool defense) {
  ImportedChart chart;
  chart.title = "Stack";
  chart.minBpm = 120.0;
  chart.maxBpm = 120.0;
  for (int b = defense ? 4 : 0; b >= 1; --b) {
    Note lead;
    lead.lane = Direction::Right;
    lead.beat = kStackBeat - b;
    lead.time = lead.beat * 0.5;
    chart.notes.push_back(lead);
  }
  for (int i = 0; i < count; ++i) {
    Note note;
    note.lane = Direction::Left;
    note.beat = kStackBeat;
    note.time = kStackTime;
    chart.notes.push_back(note);
  }
  FinishChartNotes(chart);
  return chart;
}

void BM_StackedChart(benchmark::State& state) {
  const int mode = static_cast<int>(state.range(0));
  const double stackTime = kStackTime;
  GameSimulation start;
  start.SetOpponentMode(mode >= 5   ? OpponentMode::Singleplayer
                        : mode >= 3 ? OpponentMode::BotBattle
                                    : OpponentMode::LocalMultiplayer);
  start.SetAutoplay(mode == 2 || mode == 4 || mode == 5);
  start.SetNoFail(true);
  start.SetImportedChart(StackedChart(99000, state.range(1) != 0));
  if (mode <= 2) start.SetPeerSlot(PlayerSlot::P2);
  start.songTime = stackTime - 1.0;
  double worst = 0.0;
  int64_t judged = 0;
  for (auto _ : state) {
    state.PauseTiming();
    GameSimulation sim = start;
    state.ResumeTiming();
    bool pressed = false;
    while (sim.songTime < stackTime + 3.5 && sim.matchState == MatchState::Running) {
      const auto begin = std::chrono::steady_clock::now();
      sim.Update(1.0 / 60.0);
      if (mode == 1 && !pressed && sim.songTime >= stackTime) {
        pressed = true;
        for (int i = 0; i < 4096; ++i) sim.HitAtTime(PlayerSlot::P2, Direction::Left, NoteKind::Attack, stackTime);
      }
      const std::chrono::duration<double, std::milli> spent = std::chrono::steady_clock::now() - begin;
      worst = std::max(worst, spent.count());
    }
    judged += sim.p1.totalJudgements() + sim.p2.totalJudgements();
    benchmark::DoNotOptimize(sim.summary);
  }
  state.counters["judged"] = benchmark::Counter(static_cast<double>(judged), benchmark::Counter::kAvgIterations);
  state.counters["worst_update_ms"] = worst;
}
BENCHMARK(BM_StackedChart)
    ->ArgsProduct({{0, 1, 2, 3, 4, 5}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// A LAN round over ten minutes of the dense chart (about 7,500 notes, 470 holds): both players hit
// every note on its time and hold every hold, the peer's presses arrive a frame after they were
// made, at 60 frames a second. The agreed round plays the same round beside the live match. Junk
// is off and the time limit lifted, so that the round plays the whole chart. round_ms: the round,
// frames included.
constexpr double kLanRoundLength = 600.0;

void BM_LanRoundLongChart(benchmark::State& state) {
  const ImportedChart chart = DenseChart(kLanRoundLength);
  GameSimulation start;
  start.SetOpponentMode(OpponentMode::LocalMultiplayer);
  start.SetBattleJunkEnabled(false);
  start.SetImportedChart(chart);
  start.roundTimeLimit = 1000.0;
  start.SetPeerSlot(PlayerSlot::P2);
  double worstMs = 0.0;
  int64_t judged = 0;
  for (auto _ : state) {
    state.PauseTiming();
    GameSimulation sim = start;
    state.ResumeTiming();
    const auto begin = std::chrono::steady_clock::now();
    std::size_t localNext = 0;
    std::size_t peerNext = 0;
    while (sim.matchState == MatchState::Running && sim.songTime < kLanRoundLength + 10.0) {
      const double frameStart = sim.songTime;
      sim.Update(1.0 / 60.0);
      // The peer's presses of the last frame, then the local player's of this one.
      for (; peerNext < chart.notes.size() && chart.notes[peerNext].time <= frameStart; ++peerNext) {
        const Note& note = chart.notes[peerNext];
        sim.HitAtTime(PlayerSlot::P2, note.lane, NoteKind::Attack, note.time);
      }
      for (; localNext < chart.notes.size() && chart.notes[localNext].time <= sim.songTime; ++localNext) {
        const Note& note = chart.notes[localNext];
        sim.HitAtTime(PlayerSlot::P1, note.lane, NoteKind::Attack, note.time);
      }
      HoldEverything(sim);
    }
    const std::chrono::duration<double, std::milli> spent = std::chrono::steady_clock::now() - begin;
    worstMs = std::max(worstMs, spent.count());
    judged += sim.p1.totalJudgements() + sim.p2.totalJudgements();
    benchmark::DoNotOptimize(sim.summary);
  }
  state.counters["round_ms"] = worstMs;
  state.counters["judged"] = benchmark::Counter(static_cast<double>(judged), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_LanRoundLongChart)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace clankrow

BENCHMARK_MAIN();
