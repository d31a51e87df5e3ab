// A chart received from a LAN peer, from the drained ChartReceived event to the scene Playing: the
// chart stored in the received-chart cache (its snapshot written, the library sorted and saved),
// loaded back, reshaped by the song mods and handed to the match. The receiver's clock starts this
// much behind the picker's, so the goal is under 100 ms for a 10,000-note chart with a 10,000-song
// library. The store also keeps the cache within its bound, which lists the cache: the second
// benchmark receives the same chart into a cache that already holds 300 or 3,000 received charts
// (small ones, within the bound, so only the listing is measured). The third is the frame in which a
// LAN peer's presses arrive: 3,000 of them (what a peer can queue between two drains, under the
// 4,096 undrained events) against a 99,999-note chart whose notes are stacked on one lane or 1 ms
// apart; `frame_ms` is the main thread's cost of that frame, `us_per_press` one press of it.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/LanGlue.h"
#include "net/LanProtocol.h"

namespace {

namespace fs = std::filesystem;
using namespace clankrow;

constexpr int kSongCount = 10000;
constexpr int kNoteCount = 10000;
constexpr uint32_t kSeed = 20260514;

fs::path BenchFolder() {
  static const fs::path folder = fs::temp_directory_path() / fmt::format("clankrow-app-lan-bench-{}", ::getpid());
  return folder;
}

// kSongCount records, as a player's maps.tsv would hold them.
void FillLibrary(SongDatabase& db) {
  std::mt19937 random(kSeed);
  for (int song = 0; song < kSongCount; ++song) {
    SongRecord record;
    record.id = fmt::format("{:x}", (uint64_t{random()} << 32) | random());
    record.title = fmt::format("Generated Song {}", song);
    record.artist = fmt::format("Bench Artist {}", song % 97);
    record.difficulty = song % 2 ? "Hard" : "Easy";
    record.meter = static_cast<int32_t>(random() % 20);
    record.format = "StepMania";
    record.source = fmt::format("/home/player/Songs/Pack {}/Song {:05}/song.sm", song / 100, song);
    record.music = fmt::format("/home/player/Songs/Pack {}/Song {:05}/song.ogg", song / 100, song);
    record.minBpm = 100 + random() % 100;
    record.maxBpm = record.minBpm + random() % 80;
    db.songs.push_back(std::move(record));
  }
  db.Save();
}

// The data folder holding that library; written once per run.
const fs::path& LibraryFolder() {
  static const fs::path folder = [] {
    const fs::path data = BenchFolder() / "data";
    SongDatabase db;
    db.Load(data);
    FillLibrary(db);
    return data;
  }();
  return folder;
}

// The event the link's reader makes of a peer's chart of kNoteCount notes: streams on all four
// lanes at 16ths of 150 BPM, a hold now and then.
NetworkEvent ReceivedChart() {
  ImportedChart chart;
  chart.title = "Peer Marathon";
  chart.artist = "Bench Peer";
  chart.stepType = "dance-single";
  chart.difficulty = "Challenge";
  chart.meter = 14;
  chart.minBpm = chart.maxBpm = 150.0;
  std::mt19937 random(kSeed);
  for (int i = 0; i < kNoteCount; ++i) {
    Note note;
    note.id = i + 1;
    note.lane = static_cast<Direction>(random() % 4);
    note.beat = 0.25 * i;
    note.time = 2.0 + 0.1 * i;
    if (random() % 50 == 0) {
      note.endBeat = note.beat + 0.2;
      note.endTime = note.time + 0.08;
    }
    chart.notes.push_back(note);
  }
  LanLineReader reader;
  std::vector<NetworkEvent> events;
  reader.Feed(FormatLanChart(chart), events);
  return events.empty() ? NetworkEvent{} : events.front();
}

void BM_ReceivedChartToPlaying(benchmark::State& state) {
  const std::vector<NetworkEvent> drained = {ReceivedChart()};
  auto shell = std::make_unique<ShellState>();
  SongDatabase& db = shell->songDatabase;
  db.Load(LibraryFolder());  // holds the received chart too after the first run of this function
  shell->replayStore.Load(LibraryFolder());
  const GameSimulation& simulation = shell->simulation;
  for (auto _ : state) {
    state.PauseTiming();
    shell->scene = AppScene::SongSelect;
    shell->run = RunState{};
    state.ResumeTiming();
    ApplyNetworkEvents(drained, LanMultiplayer::Role::Client, *shell);
    benchmark::DoNotOptimize(simulation.p1.notes.data());
  }
  if (shell->scene != AppScene::Playing || simulation.p2.notes.size() != static_cast<size_t>(kNoteCount) ||
      db.songs.size() != static_cast<size_t>(kSongCount + 1)) {
    state.SkipWithError(fmt::format("the chart did not start: {} ({} notes, {} songs)", shell->statusText,
                                    simulation.p2.notes.size(), db.songs.size())
                            .c_str());
  }
  state.counters["notes"] = static_cast<double>(simulation.p2.notes.size());
  state.counters["library"] = static_cast<double>(db.songs.size());
  state.SetLabel(shell->statusText);
}
BENCHMARK(BM_ReceivedChartToPlaying)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReceivedChartWithAFullCache(benchmark::State& state) {
  const int entries = static_cast<int>(state.range(0));
  const fs::path data = BenchFolder() / fmt::format("cache-{}", entries);
  fs::remove_all(data);  // the function runs more than once per argument
  fs::create_directories(data / "network_maps");
  {
    SongDatabase library;
    library.Load(data);
    FillLibrary(library);
  }
  for (int i = 0; i < entries; ++i) {
    std::ofstream(data / "network_maps" / fmt::format("{:016x}.kwc", i)) << std::string(1024, 'x');
  }
  const std::vector<NetworkEvent> drained = {ReceivedChart()};
  auto shell = std::make_unique<ShellState>();
  SongDatabase& db = shell->songDatabase;
  db.Load(data);
  shell->replayStore.Load(data);
  for (auto _ : state) {
    state.PauseTiming();
    shell->scene = AppScene::SongSelect;
    shell->run = RunState{};
    state.ResumeTiming();
    ApplyNetworkEvents(drained, LanMultiplayer::Role::Client, *shell);
  }
  if (shell->scene != AppScene::Playing) state.SkipWithError(shell->statusText.c_str());
  state.counters["cache_entries"] = static_cast<double>(entries + 1);
  state.counters["library"] = static_cast<double>(db.songs.size());
  state.SetLabel(shell->statusText);
}
BENCHMARK(BM_ReceivedChartWithAFullCache)->Arg(0)->Arg(300)->Arg(3000)->Unit(benchmark::kMillisecond)->UseRealTime();

// A 99,999-note chart: all on Left at 5 s (`stacked`), else 1 ms apart from 2 s over the four lanes.
ImportedChart PressTargetChart(bool stacked) {
  constexpr int kTargetNotes = 99999;
  ImportedChart chart;
  chart.title = stacked ? "Stacked Wall" : "Millisecond Stream";
  chart.artist = "Bench Peer";
  chart.minBpm = chart.maxBpm = 150.0;
  for (int i = 0; i < kTargetNotes; ++i) {
    Note note;
    note.id = i + 1;
    note.lane = stacked ? Direction::Left : static_cast<Direction>(i % 4);
    note.beat = stacked ? 8.0 : 0.0025 * i;
    note.time = stacked ? 5.0 : 2.0 + 0.001 * i;
    chart.notes.push_back(note);
  }
  chart.firstNoteTime = chart.notes.front().time;
  chart.lastNoteTime = chart.notes.back().time;
  return chart;
}

void BM_PeerPressesInOneFrame(benchmark::State& state) {
  constexpr int kPresses = 3000;
  const bool stacked = state.range(0) != 0;
  const fs::path data = BenchFolder() / (stacked ? "presses-stacked" : "presses-stream");
  auto shell = std::make_unique<ShellState>();
  shell->songDatabase.Load(data);
  shell->replayStore.Load(data);
  NetworkEvent received;
  received.type = NetworkEventType::ChartReceived;
  received.chart = PressTargetChart(stacked);
  // This side hosts (P1); the peer plays P2. Its presses fall on the notes before any is missed:
  // the stack's time, or the first 150 ms of the stream.
  ApplyNetworkEvents({received}, LanMultiplayer::Role::Host, *shell);
  GameSimulation& simulation = shell->simulation;
  const double from = stacked ? 5.0 : 2.0;
  const double clock = from + 0.15;
  simulation.Update(clock);
  std::vector<NetworkEvent> presses;
  for (int i = 0; i < kPresses; ++i) {
    NetworkEvent press;
    press.type = NetworkEventType::RemoteInput;
    press.slot = PlayerSlot::P2;
    press.direction = stacked ? Direction::Left : static_cast<Direction>(i % 4);
    press.kind = NoteKind::Attack;
    press.songTime = from + 0.15 * i / kPresses;
    presses.push_back(press);
  }
  const GameSimulation before = simulation;
  std::chrono::duration<double> frames{0.0};
  for (auto _ : state) {
    state.PauseTiming();
    simulation = before;
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    ApplyNetworkEvents(presses, LanMultiplayer::Role::Host, *shell);
    frames += std::chrono::steady_clock::now() - start;
    benchmark::DoNotOptimize(simulation.p2.score);
  }
  const int32_t judged = simulation.p2.totalJudgements() - simulation.p2.missCount;
  if (shell->scene != AppScene::Playing || judged != kPresses) {
    state.SkipWithError(fmt::format("the presses were not judged: {} ({} of {})", shell->statusText, judged, kPresses)
                            .c_str());
  }
  const double frameSeconds = frames.count() / static_cast<double>(std::max<int64_t>(1, state.iterations()));
  state.counters["frame_ms"] = frameSeconds * 1e3;
  state.counters["us_per_press"] = frameSeconds * 1e6 / kPresses;
  state.counters["notes"] = static_cast<double>(simulation.chart ? simulation.chart->notes.size() : 0);
  state.counters["hits"] = static_cast<double>(judged - simulation.p2.emptyCount);
}
BENCHMARK(BM_PeerPressesInOneFrame)->ArgName("stacked")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  fs::remove_all(BenchFolder(), ec);
  return 0;
}
