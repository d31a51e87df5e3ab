// Chart import speed: whole StepMania songs and osu!mania beatmaps loaded from generated files, next to
// reading the same bytes only, so the parse cost shows as a ratio. Target: a library of 10,000 songs
// in under two seconds on one core, i.e. LoadStepmaniaCharts at 5,000 songs (25,000 charts) a second.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "charts/FileBytes.h"
#include "charts/OsuManiaImporter.h"
#include "charts/StepmaniaImporter.h"

namespace {

namespace fs = std::filesystem;

constexpr int kSongFiles = 8;  // distinct generated songs, loaded in turn
constexpr int kDifficulties = 5;
constexpr int kNotesPerChart = 1500;

constexpr const char* kSongHeader =
    "#TITLE:Generated Song;\n#SUBTITLE:;\n#ARTIST:Bench Artist;\n#TITLETRANSLIT:;\n#SUBTITLETRANSLIT:;\n"
    "#ARTISTTRANSLIT:;\n#GENRE:;\n#CREDIT:bench;\n#BANNER:bn.png;\n#BACKGROUND:bg.png;\n#LYRICSPATH:;\n"
    "#CDTITLE:;\n#MUSIC:song.ogg;\n#OFFSET:-0.012;\n#SAMPLESTART:48.250;\n#SAMPLELENGTH:12.000;\n"
    "#SELECTABLE:YES;\n";
constexpr const char* kSongBpms =
    "0.000=150.000\n,64.000=300.000\n,96.000=150.000\n,160.000=75.000\n,192.000=150.000\n"
    ",320.000=175.500\n,384.000=150.000\n";
constexpr const char* kSongStops = "63.500=0.200\n,95.750=0.400\n,191.000=0.800\n,256.000=0.100\n,383.000=0.333\n";
const char* const kDifficultyNames[kDifficulties] = {"Beginner", "Easy", "Medium", "Hard", "Challenge"};

// About kNotesPerChart notes in measures of 4th to 192nd rows, with jumps, holds and mines.
std::string GenerateNoteData(std::mt19937& random) {
  auto chance = [&](int percent) { return static_cast<int>(random() % 100) < percent; };
  static const int kRowChoices[] = {4, 8, 16, 16, 16, 16, 12, 24, 32, 48, 192};
  std::string text;
  int notes = 0;
  int measure = 0;
  while (notes < kNotesPerChart) {
    if (measure++ > 0) text += ",\n";
    const int rows = kRowChoices[random() % (sizeof kRowChoices / sizeof kRowChoices[0])];
    const int step = rows >= 48 ? rows / 16 : 1;  // dense grids are mostly empty rows
    bool holdOpen[4] = {false, false, false, false};
    for (int r = 0; r < rows; ++r) {
      char row[5] = {'0', '0', '0', '0', '\n'};
      for (int lane = 0; lane < 4; ++lane) {
        if (holdOpen[lane] && chance(30)) {
          row[lane] = '3';
          holdOpen[lane] = false;
        }
      }
      if (r % step == 0 && chance(80)) {
        int lane = static_cast<int>(random() % 4);
        if (row[lane] == '0' && !holdOpen[lane]) {
          row[lane] = chance(8) ? '2' : (chance(3) ? 'M' : '1');
          holdOpen[lane] = holdOpen[lane] || row[lane] == '2';
          notes += row[lane] != 'M';
        }
        int other = static_cast<int>(random() % 4);
        if (chance(12) && row[other] == '0' && !holdOpen[other]) {
          row[other] = '1';
          ++notes;
        }
      }
      if (r == rows - 1) {
        for (int lane = 0; lane < 4; ++lane) {
          if (holdOpen[lane] && row[lane] == '0') row[lane] = '3';
        }
      }
      text.append(row, 5);
    }
  }
  return text;
}

// A song as StepMania writes one: a header with several tempo changes and stops, then five charts.
std::string GenerateSong(uint32_t seed) {
  std::mt19937 random(seed);
  std::string text = kSongHeader;
  text += std::string("#BPMS:") + kSongBpms + ";\n#STOPS:" + kSongStops + ";\n#BGCHANGES:;\n#KEYSOUNDS:;\n#ATTACKS:;\n";
  for (int d = 0; d < kDifficulties; ++d) {
    text += "//---------------dance-single - ----------------\n#NOTES:\n     dance-single:\n     :\n     ";
    text += kDifficultyNames[d];
    text += ":\n     " + std::to_string(3 + 2 * d) + ":\n     0.1,0.2,0.3,0.4,0.5:\n";
    text += GenerateNoteData(random);
    text += ";\n";
  }
  return text;
}

// The same song as a StepMania 5 .ssc with split timing: every chart block carries its own OFFSET,
// BPMS and STOPS (the header's, slightly changed), as the editor writes them.
std::string GenerateSscSong(uint32_t seed) {
  std::mt19937 random(seed);
  std::string text = "#VERSION:0.83;\n";
  text += kSongHeader;
  text += std::string("#BPMS:") + kSongBpms + ";\n#STOPS:" + kSongStops + ";\n#DELAYS:;\n#WARPS:;\n#FAKES:;\n";
  for (int d = 0; d < kDifficulties; ++d) {
    text += "//---------------dance-single - ----------------\n#NOTEDATA:;\n#STEPSTYPE:dance-single;\n";
    text += std::string("#DIFFICULTY:") + kDifficultyNames[d] + ";\n#METER:" + std::to_string(3 + 2 * d) + ";\n";
    text += "#OFFSET:-0.0" + std::to_string(10 + d) + ";\n";
    text += std::string("#BPMS:") + kSongBpms + ",448.000=" + std::to_string(140 + d) + ".000\n;\n";
    text += std::string("#STOPS:") + kSongStops + ";\n#NOTES:\n";
    text += GenerateNoteData(random);
    text += ";\n";
  }
  return text;
}

// A crafted .ssc: a header tempo list of `pairs` entries and `blocks` one-measure charts that each
// carry an OFFSET of their own and nothing else of the header's timing.
std::string GenerateLongHeaderSsc(int pairs, int blocks) {
  std::string text = "#VERSION:0.83;\n#TITLE:Long Header;\n#BPMS:";
  for (int i = 0; i < pairs; ++i) {
    if (i > 0) text += ',';
    text += std::to_string(i) + ".500=" + std::to_string(120 + i % 7);
  }
  text += ";\n#OFFSET:0;\n";
  for (int b = 0; b < blocks; ++b) {
    text += "#NOTEDATA:;\n#STEPSTYPE:dance-single;\n#DIFFICULTY:Edit;\n#METER:" + std::to_string(b % 20) +
            ";\n#OFFSET:0." + std::to_string(b) + ";\n#NOTES:\n1000\n0100\n0010\n0001\n;\n";
  }
  return text;
}

// A 4K osu!mania beatmap with about kNotesPerChart notes, some of them holds.
std::string GenerateBeatmap(uint32_t seed) {
  std::mt19937 random(seed);
  std::string text =
      "osu file format v14\n\n[General]\nAudioFilename: audio.mp3\nAudioLeadIn: 0\nPreviewTime: 51234\n"
      "Countdown: 0\nSampleSet: Soft\nStackLeniency: 0.7\nMode: 3\nLetterboxInBreaks: 0\n"
      "SpecialStyle: 0\nWidescreenStoryboard: 0\n\n[Editor]\nDistanceSpacing: 1\nBeatDivisor: 4\n"
      "GridSize: 4\nTimelineZoom: 1\n\n[Metadata]\nTitle:Generated Map\nTitleUnicode:Generated Map\n"
      "Artist:Bench Artist\nArtistUnicode:Bench Artist\nCreator:bench\nVersion:Hard\nSource:\nTags:bench\n"
      "BeatmapID:0\nBeatmapSetID:-1\n\n[Difficulty]\nHPDrainRate:8\nCircleSize:4\nOverallDifficulty:8\n"
      "ApproachRate:5\nSliderMultiplier:1.4\nSliderTickRate:1\n\n[Events]\n//Background and Video events\n"
      "0,0,\"bg.jpg\",0,0\n//Break Periods\n\n[TimingPoints]\n"
      "312,400,4,2,1,60,1,0\n30312,375,4,2,1,60,1,0\n30312,-100,4,2,1,60,0,0\n60312,-80,4,2,1,60,0,0\n"
      "90312,400,4,2,1,60,1,0\n\n[HitObjects]\n";
  static const int kX[4] = {64, 192, 320, 448};
  int time = 1000;
  for (int n = 0; n < kNotesPerChart; ++n) {
    time += 50 + static_cast<int>(random() % 4) * 50;
    const int x = kX[random() % 4];
    if (random() % 10 == 0) {
      text += std::to_string(x) + ",192," + std::to_string(time) + ",128,0," + std::to_string(time + 400) +
              ":0:0:0:0:\n";
    } else {
      text += std::to_string(x) + ",192," + std::to_string(time) + ",1,0,0:0:0:0:\n";
    }
  }
  return text;
}

// The generated files, written once per process outside every timed loop.
struct BenchFiles {
  fs::path folder;
  std::vector<fs::path> songs;
  std::vector<fs::path> sscSongs;
  std::vector<fs::path> beatmaps;
  size_t songBytes = 0;     // over all songs
  size_t sscSongBytes = 0;  // over all .ssc songs
  size_t beatmapBytes = 0;  // over all beatmaps

  BenchFiles() {
    folder = fs::temp_directory_path() / ("clankrow-charts-bench-" + std::to_string(::getpid()));
    std::error_code ec;
    fs::create_directories(folder, ec);
    for (int i = 0; i < kSongFiles; ++i) {
      std::string song = GenerateSong(1000u + static_cast<uint32_t>(i));
      songs.push_back(folder / ("song" + std::to_string(i) + ".sm"));
      std::ofstream(songs.back(), std::ios::binary) << song;
      songBytes += song.size();
      std::string sscSong = GenerateSscSong(1000u + static_cast<uint32_t>(i));
      sscSongs.push_back(folder / ("song" + std::to_string(i) + ".ssc"));
      std::ofstream(sscSongs.back(), std::ios::binary) << sscSong;
      sscSongBytes += sscSong.size();
      std::string beatmap = GenerateBeatmap(2000u + static_cast<uint32_t>(i));
      beatmaps.push_back(folder / ("map" + std::to_string(i) + ".osu"));
      std::ofstream(beatmaps.back(), std::ios::binary) << beatmap;
      beatmapBytes += beatmap.size();
    }
  }
  ~BenchFiles() {
    std::error_code ec;
    fs::remove_all(folder, ec);
  }
};

const BenchFiles& Files() {
  static const BenchFiles files;
  return files;
}

// Argument 1 of the load benchmarks: while it lives, glibc keeps freed memory instead of handing the
// top of the heap back to the kernel after every load (M_TRIM_THRESHOLD). Each load then reuses
// pages that are already mapped; the difference to argument 0 is what the page faults of a fresh
// heap cost. Restored afterwards to glibc's initial 128 KiB.
class HeapKept {
public:
  explicit HeapKept(bool keep) : keep_(keep) {
    if (keep_) ::mallopt(M_TRIM_THRESHOLD, 1 << 30);
  }
  ~HeapKept() {
    if (keep_) ::mallopt(M_TRIM_THRESHOLD, 128 * 1024);
  }
  HeapKept(const HeapKept&) = delete;
  HeapKept& operator=(const HeapKept&) = delete;

private:
  bool keep_;
};

// The bytes of a file, read the way both importers read them, and nothing else.
size_t ReadOnly(const fs::path& path) {
  std::optional<std::string> bytes = clankrow::ReadFileBytes(path);
  benchmark::DoNotOptimize(bytes);
  return bytes ? bytes->size() : 0;
}

void BM_StepmaniaLoadSong(benchmark::State& state) {
  const BenchFiles& files = Files();
  HeapKept heapKept(state.range(0) == 1);
  size_t charts = 0;
  size_t notes = 0;
  size_t loads = 0;
  for (auto _ : state) {
    std::vector<clankrow::ImportedChart> loaded = clankrow::LoadStepmaniaCharts(files.songs[loads % kSongFiles]);
    charts += loaded.size();
    for (const auto& chart : loaded) notes += chart.notes.size();
    benchmark::DoNotOptimize(loaded.data());
    ++loads;
  }
  if (charts != loads * kDifficulties) state.SkipWithError("a generated song did not load whole");
  state.SetBytesProcessed(static_cast<int64_t>(loads * files.songBytes / kSongFiles));
  state.counters["songs"] = benchmark::Counter(static_cast<double>(loads), benchmark::Counter::kIsRate);
  state.counters["charts"] = benchmark::Counter(static_cast<double>(charts), benchmark::Counter::kIsRate);
  state.counters["notes/chart"] = static_cast<double>(notes) / static_cast<double>(std::max<size_t>(charts, 1));
  state.counters["KiB/song"] = static_cast<double>(files.songBytes) / kSongFiles / 1024.0;
}
BENCHMARK(BM_StepmaniaLoadSong)->ArgName("heapKept")->Arg(0)->Arg(1);

void BM_StepmaniaLoadSscSongWithChartTiming(benchmark::State& state) {
  const BenchFiles& files = Files();
  size_t charts = 0;
  size_t loads = 0;
  for (auto _ : state) {
    std::vector<clankrow::ImportedChart> loaded =
        clankrow::LoadStepmaniaCharts(files.sscSongs[loads % kSongFiles]);
    charts += loaded.size();
    benchmark::DoNotOptimize(loaded.data());
    ++loads;
  }
  if (charts != loads * kDifficulties) state.SkipWithError("a generated .ssc song did not load whole");
  state.SetBytesProcessed(static_cast<int64_t>(loads * files.sscSongBytes / kSongFiles));
  state.counters["songs"] = benchmark::Counter(static_cast<double>(loads), benchmark::Counter::kIsRate);
  state.counters["charts"] = benchmark::Counter(static_cast<double>(charts), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_StepmaniaLoadSscSongWithChartTiming);

// The header's lists must be parsed once per file, not once per block that has timing of its own:
// the time per load should grow with pairs + blocks, not with their product. Args: pairs, blocks.
void BM_StepmaniaLoadLongHeaderSsc(benchmark::State& state) {
  const int pairs = static_cast<int>(state.range(0));
  const int blocks = static_cast<int>(state.range(1));
  const std::string name = "long-header-" + std::to_string(pairs) + "-" + std::to_string(blocks) + ".ssc";
  const fs::path file = Files().folder / name;
  const std::string text = GenerateLongHeaderSsc(pairs, blocks);
  std::ofstream(file, std::ios::binary) << text;
  size_t charts = 0;
  size_t loads = 0;
  for (auto _ : state) {
    std::vector<clankrow::ImportedChart> loaded = clankrow::LoadStepmaniaCharts(file);
    charts += loaded.size();
    benchmark::DoNotOptimize(loaded.data());
    ++loads;
  }
  if (charts != loads * static_cast<size_t>(blocks)) state.SkipWithError("the crafted .ssc did not load whole");
  state.SetBytesProcessed(static_cast<int64_t>(loads * text.size()));
  state.counters["KiB/file"] = static_cast<double>(text.size()) / 1024.0;
}
BENCHMARK(BM_StepmaniaLoadLongHeaderSsc)
    ->ArgNames({"pairs", "blocks"})
    ->Args({1000, 100})
    ->Args({100000, 100})
    ->Args({1000, 4000})
    ->Args({100000, 4000})
    ->Unit(benchmark::kMillisecond);

void BM_StepmaniaReadBytesOnly(benchmark::State& state) {
  const BenchFiles& files = Files();
  size_t bytes = 0;
  size_t loads = 0;
  for (auto _ : state) {
    bytes += ReadOnly(files.songs[loads % kSongFiles]);
    ++loads;
  }
  benchmark::DoNotOptimize(bytes);
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  state.counters["songs"] = benchmark::Counter(static_cast<double>(loads), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_StepmaniaReadBytesOnly);

void BM_OsuManiaLoadBeatmap(benchmark::State& state) {
  const BenchFiles& files = Files();
  HeapKept heapKept(state.range(0) == 1);
  size_t charts = 0;
  size_t loads = 0;
  for (auto _ : state) {
    std::vector<clankrow::ImportedChart> loaded = clankrow::LoadOsuManiaCharts(files.beatmaps[loads % kSongFiles]);
    charts += loaded.size();
    benchmark::DoNotOptimize(loaded.data());
    ++loads;
  }
  if (charts != loads) state.SkipWithError("a generated beatmap did not load");
  state.SetBytesProcessed(static_cast<int64_t>(loads * files.beatmapBytes / kSongFiles));
  state.counters["charts"] = benchmark::Counter(static_cast<double>(charts), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_OsuManiaLoadBeatmap)->ArgName("heapKept")->Arg(0)->Arg(1);

void BM_OsuManiaReadBytesOnly(benchmark::State& state) {
  const BenchFiles& files = Files();
  size_t bytes = 0;
  size_t loads = 0;
  for (auto _ : state) {
    bytes += ReadOnly(files.beatmaps[loads % kSongFiles]);
    ++loads;
  }
  benchmark::DoNotOptimize(bytes);
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  state.counters["charts"] = benchmark::Counter(static_cast<double>(loads), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_OsuManiaReadBytesOnly);

}  // namespace

BENCHMARK_MAIN();
