// What chart imports cost the main thread. A collection's unpacking and the chart reading run on
// the import worker; the frame loop polls the job each frame while it runs and then applies its
// result to the library in steps, within a time budget per frame (LibraryImport). Measured: the
// poll of a frame while a job works (progress on the status line); the frames in which a pack of
// 20,000 charts lands in a library of 10,000 songs; and the frames in which a pack of 100,000
// charts lands in an empty library or one of 10,000 songs, with the first Song Select frame after
// it and the process's peak memory; and the game closing with a library of 100,000 charts, or
// while such a pack lands. Goals: the poll well under a microsecond's share of a frame, no frame
// step of an import above 100 ms, a peak below 500 MB for the game with 100,000 charts, a closing
// save whose peak stays within 50 MB of what the library holds while played.
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "app/Collections.h"
#include "app/ShellState.h"
#include "app/Startup.h"
#include "ui/SongBrowser.h"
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

// ---------------------------------------------------------------------------------------------
// Frames of a landing import

// Peak resident memory since the last ResetPeakMemory, in MB (VmHWM).
double PeakMemoryMb() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0.0;
}

// Memory freed by the case before is handed back first, so that the peak is this case's own.
void ResetPeakMemory() {
  malloc_trim(0);
  std::ofstream("/proc/self/clear_refs") << "5";
}

double ThreadCpuMs() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return 1000.0 * static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e6;
}

// The main thread's side of one import landing, frame by frame, from the finished job on.
struct LandingFrames {
  double longestMs = 0.0;     // the longest frame step (wall clock)
  double longestCpuMs = 0.0;  // the longest frame step (main-thread CPU time)
  double totalMs = 0.0;       // every frame step together
  int frames = 0;             // frames from the finished job to the applied library
};

// One frame of the shell as far as imports and Song Select's view go: the queue's poll, then, in
// Song Select, what its frame reads of the view (the selected record, as the leaderboard does).
void ImportFrame(ShellState& shell) {
  shell.importJobs.Poll(shell);
  if (shell.scene != AppScene::SongSelect) return;
  const std::vector<int32_t>& rows =
      CurrentSongView(shell.songDatabase, shell.songView, shell.songSelect.query, shell.songSelect.sort);
  benchmark::DoNotOptimize(SelectedSongRecordIndex(shell.songDatabase.songs, rows, shell.songSelect.selectedRow,
                                                   shell.songSelect.difficulty, shell.songView));
}

// Queues a collection job whose worker makes `made` and lands it, frame by frame. Frames while the
// worker is still busy only poll and are not counted. With `maxFrames` it stops after that many
// frames of the landing, the import under way.
LandingFrames LandImport(ShellState& shell, std::function<CollectionImport()> made, int maxFrames = INT32_MAX) {
  const SongCollectionEntry& entry = EtternaCollections()[1];
  shell.importJobs.Enqueue({entry.name, entry.name, [&entry, made](ImportProgress&) -> ImportApply {
                              return [&entry, import = made()](ShellState& s) mutable {
                                ApplyCollectionImport(entry, std::move(import), s);
                              };
                            }});
  LandingFrames landing;
  while (!shell.importJobs.Idle() && landing.frames < maxFrames) {
    if (!shell.importJobs.ResultWaiting() && landing.frames == 0) {
      ImportFrame(shell);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      continue;
    }
    const auto started = std::chrono::steady_clock::now();
    const double cpuStarted = ThreadCpuMs();
    ImportFrame(shell);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    landing.longestMs = std::max(landing.longestMs, ms);
    landing.longestCpuMs = std::max(landing.longestCpuMs, ThreadCpuMs() - cpuStarted);
    landing.totalMs += ms;
    ++landing.frames;
  }
  return landing;
}

// The player enters Song Select: its first frame, in ms.
double EnterSongSelectMs(ShellState& shell) {
  shell.scene = AppScene::SongSelect;
  const auto started = std::chrono::steady_clock::now();
  ImportFrame(shell);
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
}

// A shell with a library of `songs` generated songs, saved, in `scene`.
std::unique_ptr<ShellState> ShellWithLibrary(const fs::path& data, int songs, AppScene scene) {
  auto shell = std::make_unique<ShellState>();
  shell->scene = scene;
  std::error_code ec;
  fs::remove_all(data, ec);
  shell->songDatabase.Load(data);
  std::mt19937 random(kSeed);
  for (int song = 0; song < songs; ++song) {
    shell->songDatabase.songs.push_back(GeneratedRecord(random, "Library", song));
  }
  SortLibrary(shell->songDatabase.songs);  // as every import and save leaves it
  shell->songDatabase.Save();
  return shell;
}

// The frames in which a pack of 20,000 charts lands in a library of 10,000 songs. main_ms is the
// main thread's time over all of them, step_ms the longest frame.
void BM_ApplyPackImport(benchmark::State& state) {
  const fs::path data = BenchFolder() / "data";
  LandingFrames worst;
  double mainMs = 0.0;
  size_t library = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::unique_ptr<ShellState> shell = ShellWithLibrary(data, kLibrarySongs, AppScene::Collections);
    state.ResumeTiming();
    const LandingFrames landing = LandImport(*shell, [] { return PackImport(); });
    worst.longestMs = std::max(worst.longestMs, landing.longestMs);
    worst.frames = std::max(worst.frames, landing.frames);
    mainMs += landing.totalMs;
    library = shell->songDatabase.songs.size();
    state.PauseTiming();
    shell.reset();
    state.ResumeTiming();
  }
  if (library != static_cast<size_t>(kLibrarySongs + kPackCharts)) state.SkipWithError("the pack did not land whole");
  state.counters["main_ms"] = mainMs / static_cast<double>(state.iterations());
  state.counters["step_ms"] = worst.longestMs;
  state.counters["frames"] = worst.frames;
  state.counters["library"] = static_cast<double>(library);
}
BENCHMARK(BM_ApplyPackImport)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---------------------------------------------------------------------------------------------
// A 100,000-chart pack

constexpr int kLargePackCharts = 100000;

// Two charts per song file, with music, banner and background beside it, in a library folder tree
// of the shape StepMania's own leaves under the home folder.
SongRecord LargePackRecord(std::mt19937& random, int chart) {
  const int song = chart / 2;
  const fs::path folder =
      fmt::format("/home/player/Songs/Bench Pack {:03}/Song {:05} - Artist {}", song / 500, song, song % 211);
  SongRecord record;
  record.id = fmt::format("{:x}", (uint64_t{random()} << 32) | random());
  record.title = fmt::format("Song {:05} Title", song);
  record.artist = fmt::format("Artist {}", song % 211);
  record.difficulty = chart % 2 ? "Hard" : "Easy";
  record.meter = chart % 2 ? 9 : 3;
  record.format = "StepMania";
  record.source = folder / "song.sm";
  record.music = folder / "song.ogg";
  record.banner = folder / "banner.png";
  record.background = folder / "bg.png";
  record.previewStart = 30.5;
  record.previewLength = 12.0;
  record.chartIndex = chart % 2;
  record.minBpm = 100 + random() % 100;
  record.maxBpm = record.minBpm + random() % 80;
  return record;
}

// The worker's result for the large pack, made on the worker and sorted as ReadChartFiles sorts.
CollectionImport LargePackImport() {
  CollectionImport made;
  std::mt19937 random(kSeed + 2);
  for (int chart = 0; chart < kLargePackCharts; ++chart) made.scan.records.push_back(LargePackRecord(random, chart));
  SortLibrary(made.scan.records);
  return made;
}

// The frames in which a 100,000-chart pack lands: range(0) songs in the library before; range(1)
// 1 when the player sits in Song Select meanwhile (its view is read every frame), else 0 (the
// player enters Song Select once the import is done: first_select_ms). Counters:
//   step_ms, step_cpu_ms   the longest frame step of the import (wall clock, main-thread CPU time)
//   main_ms                the main thread's time over all of the import's frames
//   first_select_ms        the first Song Select frame after it (a SongViewCache rebuild if the
//                          import left the cache out of date)
//   frames                 frames from the finished job to the applied library
//   peak_mb                the process's peak resident memory from the job's start (VmHWM)
void BM_LargePackFrames(benchmark::State& state) {
  const fs::path data = BenchFolder() / "large-data";
  const auto librarySongs = static_cast<int>(state.range(0));
  const bool inSongSelect = state.range(1) != 0;
  LandingFrames worst;
  double mainMs = 0.0;
  double firstSelectMs = 0.0;
  double peakMb = 0.0;
  size_t library = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::unique_ptr<ShellState> shell =
        ShellWithLibrary(data, librarySongs, inSongSelect ? AppScene::SongSelect : AppScene::Collections);
    CurrentSongView(shell->songDatabase, shell->songView, shell->songSelect.query, shell->songSelect.sort);
    ResetPeakMemory();
    state.ResumeTiming();
    const LandingFrames landing = LandImport(*shell, LargePackImport);
    firstSelectMs = std::max(firstSelectMs, EnterSongSelectMs(*shell));
    worst.longestMs = std::max(worst.longestMs, landing.longestMs);
    worst.longestCpuMs = std::max(worst.longestCpuMs, landing.longestCpuMs);
    worst.frames = std::max(worst.frames, landing.frames);
    mainMs += landing.totalMs;
    library = shell->songDatabase.songs.size();
    peakMb = std::max(peakMb, PeakMemoryMb());
    state.PauseTiming();
    shell.reset();
    state.ResumeTiming();
  }
  if (library != static_cast<size_t>(librarySongs + kLargePackCharts)) {
    state.SkipWithError("the pack did not land whole");
  }
  state.counters["step_ms"] = worst.longestMs;
  state.counters["step_cpu_ms"] = worst.longestCpuMs;
  state.counters["main_ms"] = mainMs / static_cast<double>(state.iterations());
  state.counters["first_select_ms"] = firstSelectMs;
  state.counters["frames"] = worst.frames;
  state.counters["peak_mb"] = peakMb;
  state.counters["library"] = static_cast<double>(library);
}
BENCHMARK(BM_LargePackFrames)
    ->Args({0, 0})
    ->Args({kLibrarySongs, 0})
    ->Args({kLibrarySongs, 1})
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// A library of 100,000 charts as start-up loads it, while the player is on the Main Menu: the
// frames in which the queue rebuilds Song Select's cache in steps (step_ms, the longest; frames),
// then the first Song Select frame (first_select_ms). The peak memory counts from the load on.
void BM_LoadedLibraryFrames(benchmark::State& state) {
  double stepMs = 0.0;
  double firstSelectMs = 0.0;
  double peakMb = 0.0;
  int frames = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto shell = std::make_unique<ShellState>();
    shell->scene = AppScene::MainMenu;
    ResetPeakMemory();
    shell->songDatabase.songs = LargePackImport().scan.records;
    state.ResumeTiming();
    frames = 0;
    while (shell->songView.libraryDirty || shell->songView.librarySongCount != shell->songDatabase.songs.size()) {
      const auto started = std::chrono::steady_clock::now();
      ImportFrame(*shell);
      stepMs = std::max(stepMs, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count());
      ++frames;
    }
    firstSelectMs = std::max(firstSelectMs, EnterSongSelectMs(*shell));
    peakMb = std::max(peakMb, PeakMemoryMb());
    state.PauseTiming();
    shell.reset();
    state.ResumeTiming();
  }
  state.counters["step_ms"] = stepMs;
  state.counters["first_select_ms"] = firstSelectMs;
  state.counters["frames"] = frames;
  state.counters["peak_mb"] = peakMb;
}
BENCHMARK(BM_LoadedLibraryFrames)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---------------------------------------------------------------------------------------------
// Closing the game

// Resident memory now, in MB (VmRSS).
double ResidentMb() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0.0;
}

// The rows of a maps.tsv file (its lines less the header).
size_t SavedRows(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  size_t lines = 0;
  char buffer[1 << 16];
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) lines += std::count(buffer, buffer + in.gcount(), '\n');
  return lines == 0 ? 0 : lines - 1;
}

// A shell that ShutdownShell can close as the game does: settings and profiles in `data` too.
void MakeClosable(ShellState& shell, const fs::path& data) {
  shell.settingsPath = data / "settings.ini";
  shell.profileStore.Load(data, "player");
}

// What the closing costs and holds. held_mb: the process's resident memory just before it (the
// library and Song Select's cache, as while a run is played); exit_peak_mb: its peak while closing;
// exit_over_held_mb: the peak above what was held; exit_ms: ShutdownShell, closing save included.
struct Closing {
  double heldMb = 0.0;
  double peakMb = 0.0;
  double ms = 0.0;
};

Closing CloseShell(ShellState& shell) {
  ResetPeakMemory();
  Closing closing;
  closing.heldMb = ResidentMb();
  const auto started = std::chrono::steady_clock::now();
  ShutdownShell(shell);
  closing.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
  closing.peakMb = PeakMemoryMb();
  return closing;
}

void ReportClosing(benchmark::State& state, const Closing& worst) {
  state.counters["held_mb"] = worst.heldMb;
  state.counters["exit_peak_mb"] = worst.peakMb;
  state.counters["exit_over_held_mb"] = worst.peakMb - worst.heldMb;
  state.counters["exit_ms"] = worst.ms;
}

void KeepWorst(Closing& worst, const Closing& closing) {
  if (closing.peakMb - closing.heldMb > worst.peakMb - worst.heldMb) {
    worst.heldMb = closing.heldMb;
    worst.peakMb = closing.peakMb;
  }
  worst.ms = std::max(worst.ms, closing.ms);
}

// Closes the shell as the game does, timed; then, untimed, lets it go and counts the rows it saved.
size_t CloseAndCountSaved(benchmark::State& state, std::unique_ptr<ShellState> shell, const fs::path& data,
                          Closing& worst) {
  state.ResumeTiming();
  KeepWorst(worst, CloseShell(*shell));
  state.PauseTiming();
  shell.reset();
  const size_t saved = SavedRows(data / "maps.tsv");
  state.ResumeTiming();
  return saved;
}

// The game closing with a library of 100,000 charts that Song Select has shown: the closing save of
// maps.tsv and the other tables.
void BM_ClosingSave(benchmark::State& state) {
  const fs::path data = BenchFolder() / "closing-data";
  Closing worst;
  size_t saved = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::unique_ptr<ShellState> shell = ShellWithLibrary(data, 0, AppScene::SongSelect);
    MakeClosable(*shell, data);
    shell->songDatabase.songs = LargePackImport().scan.records;
    shell->songDatabase.Save();
    CurrentSongView(shell->songDatabase, shell->songView, shell->songSelect.query, shell->songSelect.sort);
    saved = CloseAndCountSaved(state, std::move(shell), data, worst);
  }
  if (saved != static_cast<size_t>(kLargePackCharts)) state.SkipWithError("the library was not saved whole");
  ReportClosing(state, worst);
}
BENCHMARK(BM_ClosingSave)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// The game closing while a 100,000-chart pack lands in a library of 10,000 songs: range(0) 0 when
// it closes 40 frames into the landing (the library update under way in Song Select), 1 when the
// pack's scan is read and waits for the end of the run being played. The library saved at exit
// holds the pack (library: its rows).
void BM_ClosingDuringImport(benchmark::State& state) {
  const fs::path data = BenchFolder() / "closing-import-data";
  const bool duringRun = state.range(0) != 0;
  constexpr int kFramesBeforeClosing = 40;
  Closing worst;
  size_t saved = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::unique_ptr<ShellState> shell = ShellWithLibrary(data, kLibrarySongs, AppScene::SongSelect);
    MakeClosable(*shell, data);
    CurrentSongView(shell->songDatabase, shell->songView, shell->songSelect.query, shell->songSelect.sort);
    if (duringRun) {
      // The job starts in Song Select, and the player starts a run while its worker reads.
      shell->importJobs.Enqueue({"Bench Pack", {}, [](ImportProgress&) -> ImportApply {
                                   return [import = LargePackImport()](ShellState& s) mutable {
                                     StartLibraryImport(s, std::move(import.scan), [](ShellState&, ImportResult) {});
                                   };
                                 }});
      ImportFrame(*shell);
      shell->scene = AppScene::Playing;
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
      while (!shell->importJobs.ResultWaiting() && std::chrono::steady_clock::now() < deadline) {
        ImportFrame(*shell);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    } else {
      LandImport(*shell, LargePackImport, kFramesBeforeClosing);
    }
    saved = CloseAndCountSaved(state, std::move(shell), data, worst);
  }
  if (saved != static_cast<size_t>(kLibrarySongs + kLargePackCharts)) state.SkipWithError("the pack was lost at exit");
  ReportClosing(state, worst);
  state.counters["library"] = static_cast<double>(saved);
}
BENCHMARK(BM_ClosingDuringImport)->Arg(0)->Arg(1)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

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
