// Song library speed: importing a generated library of 10,000 StepMania songs, and reading a
// maps.tsv of 10,000 rows at start-up. Goals on one core: import under 2 s, start-up load under
// 100 ms. The import split as the game runs it: the worker's step (listing and reading the files)
// against the main thread's step (records into the library, sort, save), whose time is what a
// frame waits when an import lands.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include <fmt/format.h>

#include "records/SongDatabase.h"

namespace {

namespace fs = std::filesystem;
using clankrow::ImportResult;
using clankrow::SongDatabase;
using clankrow::SongRecord;

constexpr int kSongCount = 10000;
constexpr uint32_t kSeed = 20260514;

fs::path BenchFolder() {
  static const fs::path folder = fs::temp_directory_path() / fmt::format("clankrow-records-bench-{}", ::getpid());
  return folder;
}

// One measure of `rows` rows (4, 8 or 16), about one note in three rows, an occasional hold.
void AppendMeasure(std::string& out, std::mt19937& random, int rows) {
  for (int row = 0; row < rows; ++row) {
    char lanes[5] = "0000";
    if (random() % 3 == 0) lanes[random() % 4] = '1';
    if (random() % 40 == 0) lanes[random() % 4] = '2';
    if (random() % 40 == 0) lanes[random() % 4] = '3';
    out.append(lanes).push_back('\n');
  }
}

// A small but realistic .sm: file tags, a tempo change, two dance-single charts of 24 and 40
// measures (about 80 and 135 notes). About 3.7 KB.
std::string MakeStepmaniaFile(std::mt19937& random, int song) {
  std::string out = fmt::format(
      "#TITLE:Generated Song {0};\n#SUBTITLE:;\n#ARTIST:Bench Artist {1};\n#CREDIT:bench;\n"
      "#MUSIC:song{0}.ogg;\n#BANNER:banner.png;\n#BACKGROUND:bg.png;\n#OFFSET:-0.{2:03};\n"
      "#SAMPLESTART:{3}.5;\n#SAMPLELENGTH:12;\n#BPMS:0={4}.000,64={5}.000;\n#STOPS:;\n",
      song, song % 97, random() % 500, 20 + random() % 40, 100 + random() % 100, 120 + random() % 80);
  const struct {
    const char* difficulty;
    int meter;
    int measures;
  } charts[] = {{"Easy", 3, 24}, {"Hard", 9, 40}};
  for (const auto& chart : charts) {
    out += fmt::format("#NOTES:\n     dance-single:\n     :\n     {}:\n     {}:\n     0,0,0,0,0:\n", chart.difficulty,
                       chart.meter);
    for (int measure = 0; measure < chart.measures; ++measure) {
      if (measure > 0) out += ",\n";
      AppendMeasure(out, random, measure % 4 == 3 ? 16 : 8);
    }
    out += ";\n";
  }
  return out;
}

// The library folder, generated once per run: Song 00000/song.sm .. Song 09999/song.sm.
const fs::path& GeneratedLibrary() {
  static const fs::path library = [] {
    const fs::path folder = BenchFolder() / "library";
    std::mt19937 random(kSeed);
    for (int song = 0; song < kSongCount; ++song) {
      const fs::path songFolder = folder / fmt::format("Song {:05}", song);
      fs::create_directories(songFolder);
      std::ofstream(songFolder / "song.sm", std::ios::binary) << MakeStepmaniaFile(random, song);
    }
    return folder;
  }();
  return library;
}

// A maps.tsv of kSongCount rows, written by the library itself.
const fs::path& GeneratedMapsFolder() {
  static const fs::path data = [] {
    const fs::path folder = BenchFolder() / "maps-data";
    SongDatabase db;
    db.Load(folder);
    std::mt19937 random(kSeed);
    for (int song = 0; song < kSongCount; ++song) {
      SongRecord record;
      record.id = fmt::format("{:x}", (uint64_t{random()} << 32) | random());
      record.title = fmt::format("Generated Song {}", song);
      record.artist = fmt::format("Bench \"Artist\" {}", song % 97);
      record.difficulty = song % 2 ? "Hard" : "Easy";
      record.meter = static_cast<int32_t>(random() % 20);
      record.format = "StepMania";
      record.source = fmt::format("/home/player/Songs/Pack {}/Song {:05}/song.sm", song / 100, song);
      record.music = fmt::format("/home/player/Songs/Pack {}/Song {:05}/song.ogg", song / 100, song);
      record.banner = fmt::format("/home/player/Songs/Pack {}/Song {:05}/banner.png", song / 100, song);
      record.background = fmt::format("/home/player/Songs/Pack {}/Song {:05}/bg.png", song / 100, song);
      record.previewStart = 20.0 + (random() % 4000) / 100.0;
      record.previewLength = 12.0;
      record.chartIndex = song % 3;
      record.minBpm = 100 + random() % 100;
      record.maxBpm = record.minBpm + random() % 80 + 0.25;
      db.songs.push_back(std::move(record));
    }
    // In library order, as every import leaves maps.tsv.
    std::stable_sort(db.songs.begin(), db.songs.end(), [](const SongRecord& a, const SongRecord& b) {
      if (int order = a.title.compare(b.title); order != 0) return order < 0;
      if (a.meter != b.meter) return a.meter < b.meter;
      return a.difficulty < b.difficulty;
    });
    db.Save();
    return folder;
  }();
  return data;
}

void BM_ImportLibrary(benchmark::State& state) {
  const fs::path& library = GeneratedLibrary();
  const fs::path data = BenchFolder() / "import-data";
  ImportResult result;
  for (auto _ : state) {
    state.PauseTiming();
    std::error_code ec;
    fs::remove_all(data, ec);
    SongDatabase db;
    db.Load(data);
    state.ResumeTiming();
    result = db.ImportPath(library);
    benchmark::DoNotOptimize(db.songs.data());
  }
  if (result.added != 2 * kSongCount) state.SkipWithError(("unexpected import: " + result.message).c_str());
  state.counters["charts"] = result.added;
}
BENCHMARK(BM_ImportLibrary)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// A second import of the same library: every chart found again and replaced.
void BM_ReimportLibrary(benchmark::State& state) {
  const fs::path& library = GeneratedLibrary();
  const fs::path data = BenchFolder() / "reimport-data";
  SongDatabase db;
  db.Load(data);
  db.ImportPath(library);
  ImportResult result;
  for (auto _ : state) {
    result = db.ImportPath(library);
    benchmark::DoNotOptimize(db.songs.data());
  }
  if (result.updated != 2 * kSongCount) state.SkipWithError(("unexpected import: " + result.message).c_str());
}
BENCHMARK(BM_ReimportLibrary)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// The worker's step of an import: every chart file listed and read into records.
void BM_ImportWorkerStep(benchmark::State& state) {
  const fs::path& library = GeneratedLibrary();
  size_t records = 0;
  for (auto _ : state) {
    clankrow::ChartScan scan = clankrow::ScanChartPath(library);
    records = scan.records.size();
    benchmark::DoNotOptimize(scan.records.data());
  }
  if (records != 2 * kSongCount) state.SkipWithError("unexpected scan");
  state.counters["charts"] = static_cast<double>(records);
}
BENCHMARK(BM_ImportWorkerStep)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// The main thread's step: the 20,000 scanned charts into a library of 10,000 other songs (upsert,
// sort, save). main_ms is the frame's wait when the import lands.
void BM_ImportMainThreadStep(benchmark::State& state) {
  const clankrow::ChartScan scan = clankrow::ScanChartPath(GeneratedLibrary());
  const fs::path data = BenchFolder() / "apply-data";
  ImportResult result;
  double seconds = 0.0;
  for (auto _ : state) {
    state.PauseTiming();
    SongDatabase db;
    db.Load(GeneratedMapsFolder());
    db.root = data;
    db.mapsPath = data / "maps.tsv";
    db.scoresPath = data / "scores.tsv";
    clankrow::ChartScan copy = scan;
    state.ResumeTiming();
    const auto started = std::chrono::steady_clock::now();
    result = db.ApplyChartScan(std::move(copy));
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    benchmark::DoNotOptimize(db.songs.data());
  }
  if (result.added != 2 * kSongCount) state.SkipWithError(("unexpected import: " + result.message).c_str());
  state.counters["main_ms"] = 1000.0 * seconds / static_cast<double>(state.iterations());
  state.counters["library"] = kSongCount + result.added;
}
BENCHMARK(BM_ImportMainThreadStep)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LoadMapsAtStartup(benchmark::State& state) {
  const fs::path& data = GeneratedMapsFolder();
  size_t loaded = 0;
  for (auto _ : state) {
    SongDatabase db;
    db.Load(data);
    loaded = db.songs.size();
    benchmark::DoNotOptimize(db.songs.data());
  }
  if (loaded != kSongCount) state.SkipWithError("maps.tsv did not load whole");
}
BENCHMARK(BM_LoadMapsAtStartup)->Unit(benchmark::kMillisecond);

void BM_SaveLibrary(benchmark::State& state) {
  SongDatabase db;
  db.Load(GeneratedMapsFolder());
  db.root = BenchFolder() / "save-data";
  db.mapsPath = db.root / "maps.tsv";
  db.scoresPath = db.root / "scores.tsv";
  bool saved = false;
  for (auto _ : state) saved = db.Save();
  if (!saved) state.SkipWithError("save failed");
}
BENCHMARK(BM_SaveLibrary)->Unit(benchmark::kMillisecond);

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
