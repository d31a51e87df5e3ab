// Song browser speed: the view rebuild that one keystroke of a search causes, over a library of
// 10,000 songs (records), with the per-record cache built once beforehand as the game keeps it.
// Goal: under 1 ms per keystroke, so typing a search never drops a frame. Also measured: the idle
// per-frame call (nothing changed) and the per-record rebuild in one go over 10,000 and 100,000
// records (an import builds it in steps instead, see app_import_bench).
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <random>
#include <string>
#include <vector>

#include "ui/SongBrowser.h"

namespace {

using clankrow::CurrentSongView;
using clankrow::RebuildSongLibraryCache;
using clankrow::SongRecord;
using clankrow::SongSort;
using clankrow::SongViewCache;

constexpr int kSongCount = 10000;
constexpr uint32_t kSeed = 20260516;

const char* const kWords[] = {"neon", "night", "drive", "star", "light", "road", "fire", "heart", "dance",
                              "storm", "echo", "rain", "city", "dream", "wave", "ghost", "river", "sky",
                              "break", "pulse", "gold", "shadow", "run", "Zero", "Alpha", "Blue", "Crimson"};
const char* const kDifficulties[] = {"Beginner", "Easy", "Medium", "Hard", "Challenge", "Insane", "Edit"};

// About three charts per song folder, in StepMania and osu!mania, titles of two or three words.
clankrow::SongDatabase MakeLibrary(int songCount) {
  std::mt19937 random(kSeed);
  const auto word = [&random] { return std::string(kWords[random() % std::size(kWords)]); };
  std::vector<SongRecord> list;
  list.reserve(static_cast<size_t>(songCount));
  int folder = 0;
  while (static_cast<int>(list.size()) < songCount) {
    const std::string title = word() + " " + word() + (random() % 2 == 0 ? " " + word() : "");
    const std::string artist = "Artist " + word();
    const bool osu = random() % 4 == 0;
    const int charts = 1 + static_cast<int>(random() % 5);
    for (int c = 0; c < charts && static_cast<int>(list.size()) < songCount; ++c) {
      SongRecord record;
      record.id = fmt::format("{:x}", random());
      record.title = title;
      record.artist = artist;
      record.difficulty = kDifficulties[random() % std::size(kDifficulties)];
      record.meter = 1 + static_cast<int32_t>(random() % 20);
      record.format = osu ? "osu!mania" : "StepMania";
      record.source =
          fmt::format("/home/player/Songs/Pack {}/Song {}/chart.{}", folder / 50, folder, osu ? "osu" : "sm");
      list.push_back(std::move(record));
    }
    ++folder;
  }
  clankrow::SongDatabase built;
  built.songs = std::move(list);
  return built;
}

const clankrow::SongDatabase& Library() {
  static const clankrow::SongDatabase database = MakeLibrary(kSongCount);
  return database;
}

// Typing a query letter by letter and deleting it again: each step is one keystroke, each
// rebuilds the view. range(0) picks the sort order.
void BM_SongViewKeystroke(benchmark::State& state) {
  const clankrow::SongDatabase& songs = Library();
  SongViewCache cache;
  const auto sort = static_cast<SongSort>(state.range(0));
  CurrentSongView(songs, cache, "", sort);
  const std::vector<std::string> steps = {"n", "ne", "neo", "neon", "neon ", "neon n", "neon ni", "neon n",
                                          "neon ", "neon", "neo", "ne", "n", ""};
  size_t step = 0;
  size_t rows = 0;
  for (auto _ : state) {
    const std::vector<int32_t>& view = CurrentSongView(songs, cache, steps[step], sort);
    rows += view.size();
    benchmark::DoNotOptimize(view.data());
    step = (step + 1) % steps.size();
  }
  state.counters["songs"] = static_cast<double>(songs.songs.size());
  // Seconds per keystroke (printed with an SI prefix: 250u is 0.25 ms).
  state.counters["keystroke_seconds"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["avg_rows"] = static_cast<double>(rows) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_SongViewKeystroke)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMicrosecond);

// The per-frame call of Song Select when nothing changed.
void BM_SongViewIdleFrame(benchmark::State& state) {
  const clankrow::SongDatabase& songs = Library();
  SongViewCache cache;
  const std::string query = "neon";
  CurrentSongView(songs, cache, query, SongSort::Title);
  for (auto _ : state) {
    benchmark::DoNotOptimize(CurrentSongView(songs, cache, query, SongSort::Title).data());
  }
}
BENCHMARK(BM_SongViewIdleFrame)->Unit(benchmark::kNanosecond);

// What a library change costs the browser when it is rebuilt in one go (the first Song Select
// frame after start-up): the per-record texts, groups and sort orders, over range(0) records.
void BM_SongLibraryCacheRebuild(benchmark::State& state) {
  const clankrow::SongDatabase library = MakeLibrary(static_cast<int>(state.range(0)));
  const std::vector<SongRecord>& songs = library.songs;
  SongViewCache cache;
  for (auto _ : state) {
    RebuildSongLibraryCache(cache, songs);
    benchmark::DoNotOptimize(cache.groupOf.data());
  }
  state.counters["songs"] = static_cast<double>(songs.size());
}
BENCHMARK(BM_SongLibraryCacheRebuild)->Arg(kSongCount)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
