// What chart imports cost the main thread. A collection's unpacking and the chart reading run on
// the import worker; the frame loop only polls the job (each frame while it runs) and, once, applies
// its result to the library. Measured: the poll of a frame while a job works (progress on the
// status line), and the apply step of a pack of 20,000 charts landing in a library of 10,000 songs
// (records upserted, library sorted and saved, view flags). Goal: the poll well under a
// microsecond's share of a frame, the apply under 100 ms, the frame gap the issue allows.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "app/Collections.h"
#include "app/ShellState.h"
#include "records/SongLibraryFiles.h"

namespace {

namespace fs = std::filesystem;
using namespace clankrow;

constexpr int kLibrarySongs = 10000;
constexpr int kPackCharts = 20000;
constexpr uint32_t kSeed = 20260514;

fs::path BenchFolder() {
  static const fs::path folder = fs::temp_directory_path() / fmt::format("clankrow-app-import-bench-{}", ::getpid());
  return folder;
}

SongRecord GeneratedRecord(std::mt19937& random, const std::string& pack, int song) {
  SongRecord record;
  record.id = fmt::format("{:x}", (uint64_t{random()} << 32) | random());
  record.title = fmt::format("{} Song {}", pack, song);
  record.artist = fmt::format("Bench Artist {}", song % 97);
  record.difficulty = song % 2 ? "Hard" : "Easy";
  record.meter = static_cast<int32_t>(random() % 20);
  record.format = "StepMania";
  record.source = fmt::format("/home/player/Songs/{} {}/Song {:05}/song.sm", pack, song / 100, song);
  record.music = fmt::format("/home/player/Songs/{} {}/Song {:05}/song.ogg", pack, song / 100, song);
  record.minBpm = 100 + random() % 100;
  record.maxBpm = record.minBpm + random() % 80;
  return record;
}

// The worker's result for a pack of kPackCharts charts.
const CollectionImport& PackImport() {
  static const CollectionImport import = [] {
    CollectionImport made;
    std::mt19937 random(kSeed + 1);
    for (int song = 0; song < kPackCharts; ++song) made.scan.records.push_back(GeneratedRecord(random, "Pack", song));
    SortLibrary(made.scan.records);  // as the worker hands them over
    return made;
  }();
  return import;
}

void FillLibrary(SongDatabase& db, const fs::path& data) {
  db.Load(data);
  db.songs.clear();
  std::mt19937 random(kSeed);
  for (int song = 0; song < kLibrarySongs; ++song) db.songs.push_back(GeneratedRecord(random, "Library", song));
  SortLibrary(db.songs);  // as every import and save leaves it
}

// One frame's poll while the import worker is busy: progress read, status line kept.
void BM_PollWhileImporting(benchmark::State& state) {
  auto shell = std::make_unique<ShellState>();
  shell->scene = AppScene::Collections;
  std::atomic<bool> release{false};
  shell->importJobs.Enqueue({"Bench Pack", "Bench Pack", [&release](ImportProgress& progress) -> ImportApply {
                               progress.stage.store(static_cast<int32_t>(ImportStage::Reading));
                               progress.scan.filesListed.store(5000);
                               while (!release.load()) {
                                 progress.scan.filesRead.fetch_add(1);
                                 std::this_thread::sleep_for(std::chrono::milliseconds(1));
                               }
                               return {};
                             }});
  shell->importJobs.Poll(*shell);  // starts it
  for (auto _ : state) {
    shell->importJobs.Poll(*shell);
    benchmark::DoNotOptimize(shell->statusText.data());
  }
  if (shell->statusText.rfind("Importing ", 0) != 0) state.SkipWithError(("status: " + shell->statusText).c_str());
  release.store(true);
  while (!shell->importJobs.Idle()) shell->importJobs.Poll(*shell);
}
BENCHMARK(BM_PollWhileImporting)->Unit(benchmark::kNanosecond);

// The frame in which a pack's import lands: the only part of it on the main thread.
void BM_ApplyPackImport(benchmark::State& state) {
  const SongCollectionEntry& entry = EtternaCollections()[1];
  const fs::path data = BenchFolder() / "data";
  SongViewCache view;
  std::string status;
  double seconds = 0.0;
  size_t library = 0;
  for (auto _ : state) {
    state.PauseTiming();
    SongDatabase db;
    FillLibrary(db, data);
    CollectionImport import = PackImport();
    state.ResumeTiming();
    const auto started = std::chrono::steady_clock::now();
    ApplyCollectionImport(entry, std::move(import), status, db, view);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    library = db.songs.size();
  }
  if (library != static_cast<size_t>(kLibrarySongs + kPackCharts)) state.SkipWithError(("status: " + status).c_str());
  state.counters["main_ms"] = 1000.0 * seconds / static_cast<double>(state.iterations());
  state.counters["library"] = static_cast<double>(library);
}
BENCHMARK(BM_ApplyPackImport)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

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
