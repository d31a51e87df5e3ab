// What deciding whether a stored replay plays back costs: its presses played through on a match of
// their own, step by step on the 2 ms clock grid, as Song Select does for the selected song's newest
// replay. Counters: the check's time in ms and the match steps it took. The second benchmark checks
// a bot battle's replay, where the bot judges its own board at every step and every eighth note is
// a hold; a battle round lasts at most 120 s, so it plays the first two minutes of the chart.
//
// Then the replay files as large as the bounds allow, read and checked as the game does, with the
// process's peak resident memory (VmHWM) from just before, in MB (under the game's allocator
// settings, which decide what freed memory stays with the process):
//   BM_ReplayFileRead/0      a file with every count at its bound (400,000 presses of two players,
//                            2,400,000 held-key changes, 20,000 bursts), 95.4 MiB with lines the
//                            reader skips; read_ms, peak_mb, accepted
//   BM_ReplayFileRead/1      a file whose options line holds 50 million words (95.4 MiB)
//   BM_StoredReplayCheck/0   the whole check of the largest file on its 100,000-note chart of an
//                            hour (CheckStoredReplay): check_ms, peak_mb, left_mb (resident once
//                            the check and its verdict are gone), plays (1: it plays back)
//   BM_StoredReplayCheck/1   the same for a replay whose chart title line is 90 MiB (a short run
//                            on a short chart besides, 95.4 MiB in all)
//   BM_ScrollingPastTwo...   Song Select's checker asked for one such replay, then, range(0) ms
//                            later, for another (a song scrolled past): peak_mb, the most checks
//                            at work at once (max_checks), verdict_ms until the second's verdict
//   BM_ExitDuringCheck       the checker let go (the game closing) range(0) ms into such a check:
//                            exit_ms
//   BM_StartLargestReplay    a shell in Song Select with such replays listed for two songs: land_ms,
//                            the longest frame step until the first's verdict lands; replace_ms,
//                            the same for the second's, which takes the place of a verdict holding
//                            the first replay; start_ms, the step in which P starts the second's
//                            playback (chart loaded, run begun); end_ms, the playback left
//   BM_ScrollingBackAndForth Song Select's checker asked, range(1) times 400 ms apart, for the
//                            replays of two songs in turn (range(0): 0 the largest files, 1 the
//                            head-line files), each check stopped by the next and the last by Song
//                            Select being left: peak_mb, and left_mb, resident once they all stopped
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "app/ReplayPlayback.h"
#include "app/RunSession.h"
#include "app/RunStart.h"
#include "app/ShellState.h"
#include "app/SongSelectScene.h"
#include "app/Startup.h"
#include "charts/ChartModel.h"
#include "records/AppSettings.h"
#include "records/ReplayStore.h"
#include "records/SongDatabase.h"
#include "ui/SongBrowser.h"

namespace clankrow {
namespace {

namespace fs = std::filesystem;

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

// ---------------------------------------------------------------------------------------------
// Files at the bounds

fs::path BenchFolder() {
  static const fs::path folder = fs::temp_directory_path() / fmt::format("clankrow-app-replay-bench-{}", ::getpid());
  return folder;
}

// Peak resident memory since the last ResetPeakMemory, in MB (VmHWM), and resident memory now (VmRSS).
double StatusMb(const char* field) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(field, 0) == 0) return std::stod(line.substr(std::string(field).size())) / 1024.0;
  }
  return 0.0;
}
double PeakMemoryMb() { return StatusMb("VmHWM:"); }
double ResidentMb() { return StatusMb("VmRSS:"); }

// Memory freed by the case before is handed back first, so that the peak is this case's own.
void ResetPeakMemory() {
  malloc_trim(0);
  std::ofstream("/proc/self/clear_refs") << "5";
}

double MsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// The file size every large case is brought to with lines that readers skip: 95.4 MiB.
constexpr uint64_t kLargeFileBytes = 100'000'000;

// An hour of 100,000 taps, lanes in turn (200 BPM, 32nd notes), as a StepMania file; its record.
// With `notes` fewer, the chart is as much shorter.
SongRecord WriteHourChart(const fs::path& folder, const std::string& title, size_t notes = kMaxReplayChartNotes) {
  constexpr const char* kLanes[] = {"1000", "0100", "0010", "0001"};
  std::string text = fmt::format(
      "#TITLE:{};\n#ARTIST:Bench;\n#OFFSET:0;\n#BPMS:0=200;\n#NOTES:\n     dance-single:\n     :\n     Hard:\n"
      "     9:\n     0,0,0,0,0:\n",
      title);
  const size_t measures = (notes + 31) / 32;
  for (size_t measure = 0, note = 0; measure < measures; ++measure) {
    if (measure > 0) text += ",\n";
    for (int row = 0; row < 32; ++row, ++note) text += note < notes ? kLanes[note % 4] : "0000", text += '\n';
  }
  text += ";\n";
  const fs::path file = folder / (title + ".sm");
  fs::create_directories(folder);
  std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
  SongRecord record;
  record.id = title;
  record.title = title;
  record.format = "StepMania";
  record.source = file;
  return record;
}

// The result the record's presses reach played through on `chart` under its options, as its own,
// so that it plays back.
void TakeResultPlayedThrough(ReplayRecord& record, const ImportedChart& chart, OpponentMode mode) {
  const GameSimulation played = PlayReplayThrough(record, chart, *record.options, mode);
  record.score = played.p1.score;
  record.maxCombo = played.p1.maxCombo;
  record.health = played.p1.health;
  record.accuracy = played.p1.accuracy();
}

// A replay of two players on `chart` with every count at its bound: four presses a note (each
// player's hit and a stray press), six held-key changes a press, a burst every ten notes a player
// hits; the result it reaches played through, so that it plays back.
ReplayRecord LargestReplayOn(const ImportedChart& chart, const SongRecord& song, const fs::path& replays) {
  ReplayRecord record;
  record.mode = ModeName(OpponentMode::LocalMultiplayer);
  record.options = PlayOptionsFor(AppSettings{}, chart);
  const std::vector<Note>& notes = chart.notes;
  record.inputs.reserve(kMaxReplayInputs);
  for (size_t i = 0; i < kMaxReplayInputs; ++i) {
    const Note& note = notes[(i / 4) % notes.size()];
    record.inputs.push_back({NextMatchStep(note.time - 0.001) + (i % 2 == 1 ? 0.004 : 0.0),
                             (i / 2) % 2 == 1 ? PlayerSlot::P2 : PlayerSlot::P1, note.lane, NoteKind::Attack});
  }
  record.heldChanges.reserve(kMaxReplayHeldChanges);
  for (size_t i = 0; i < kMaxReplayHeldChanges; ++i) {
    const Note& note = notes[(i / 24) % notes.size()];
    record.heldChanges.push_back({NextMatchStep(note.time - 0.001) + 0.002 * static_cast<double>(i % 24 / 3),
                                  (i / 3) % 2 == 1 ? PlayerSlot::P2 : PlayerSlot::P1, note.lane,
                                  static_cast<NoteKind>(i % 3), i % 6 < 3});
  }
  for (size_t i = 0; i < kMaxReplayBursts; ++i) {
    record.bursts.push_back({notes[i * notes.size() / kMaxReplayBursts].time, i % 2 == 1 ? PlayerSlot::P2 : PlayerSlot::P1});
  }
  // In time order, as the file holds them and a playback feeds them.
  const auto earlier = [](const auto& a, const auto& b) { return a.time < b.time; };
  std::stable_sort(record.inputs.begin(), record.inputs.end(), earlier);
  std::stable_sort(record.heldChanges.begin(), record.heldChanges.end(), earlier);
  TakeResultPlayedThrough(record, chart, OpponentMode::LocalMultiplayer);
  record.id = "largest-" + song.id;
  record.chartId = song.id;
  record.chartTitle = song.title;
  record.timestamp = "2026-05-14 21:07:03";
  record.file = replays / (record.id + ".kwr");
  return record;
}

// Lines a reader skips ("padding xxx...") put before the options line until the file is `bytes` long.
void PadReplayFile(const fs::path& file, uint64_t bytes) {
  std::string text;
  {
    std::ifstream in(file, std::ios::binary);
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  const std::string line = "padding " + std::string(90, 'x') + "\n";
  std::string padding;
  while (text.size() + padding.size() + line.size() <= bytes) padding += line;
  text.insert(text.find("\noptions") + 1, padding);
  std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

// The bench's data folder, made once: the hour chart and its largest replay, listed in replays.tsv;
// a second chart with one of its own (the song scrolled to); a file with a long options line; two
// short charts, each with a replay whose chart title line is 90 MiB (listed with a short title).
struct LargeFiles {
  fs::path data;
  SongRecord song, other;
  ReplayRecord listed, otherListed;  // as replays.tsv lists them (no presses)
  fs::path longOptions;
  SongRecord titled, otherTitled;
  ReplayRecord titledListed, otherTitledListed;
};

// The length of the chart title in the head-line files.
constexpr size_t kLongTitleBytes = size_t{90} << 20;

// A replay that hits every note of the short chart `song` on time, whose file's chart title line is
// 90 MiB; as replays.tsv lists it.
ReplayRecord LongTitleReplayOn(const SongRecord& song, ReplayStore& store) {
  const std::optional<ImportedChart> chart = SongDatabase::LoadChart(song);
  ReplayRecord record;
  record.mode = ModeName(OpponentMode::Singleplayer);
  record.options = PlayOptionsFor(AppSettings{}, *chart);
  for (const Note& note : chart->notes) {
    record.inputs.push_back({NextMatchStep(note.time - 0.001), PlayerSlot::P1, note.lane, NoteKind::Dance});
  }
  TakeResultPlayedThrough(record, *chart, OpponentMode::Singleplayer);
  record.id = "titled-" + song.id;
  record.chartId = song.id;
  record.chartTitle.assign(kLongTitleBytes, 'T');
  record.timestamp = "2026-05-14 21:07:03";
  record.file = store.replaysDir / (record.id + ".kwr");
  store.SaveReplayFile(record);
  PadReplayFile(record.file, kLargeFileBytes);
  record.inputs = {};
  record.chartTitle = song.title;
  return record;
}

const LargeFiles& Files() {
  static const LargeFiles files = [] {
    LargeFiles made;
    made.data = BenchFolder() / "data";
    ReplayStore store;
    store.Load(made.data);
    for (SongRecord* song : {&made.song, &made.other}) {
      *song = WriteHourChart(BenchFolder() / "charts", song == &made.song ? "Hour" : "Hour Two");
      const std::optional<ImportedChart> chart = SongDatabase::LoadChart(*song);
      ReplayRecord record = LargestReplayOn(*chart, *song, store.replaysDir);
      store.SaveReplayFile(record);
      PadReplayFile(record.file, kLargeFileBytes);
      record.inputs = {};
      record.heldChanges = {};
      record.bursts = {};
      store.replays.push_back(record);
      (song == &made.song ? made.listed : made.otherListed) = record;
    }
    for (SongRecord* song : {&made.titled, &made.otherTitled}) {
      *song = WriteHourChart(BenchFolder() / "charts", song == &made.titled ? "Titled" : "Titled Two", 400);
      ReplayRecord record = LongTitleReplayOn(*song, store);
      store.replays.push_back(record);
      (song == &made.titled ? made.titledListed : made.otherTitledListed) = record;
    }
    store.SaveIndex();
    made.longOptions = BenchFolder() / "long-options.kwr";
    std::string text = "CLANKROW_REPLAY 2\nmode \"Singleplayer\"\noptions";
    text.reserve(kLargeFileBytes + 64);
    while (text.size() + 2 < kLargeFileBytes - 7) text += " x";
    text += "\ninputs\n";
    std::ofstream(made.longOptions, std::ios::binary | std::ios::trunc) << text;
    return made;
  }();
  return files;
}

// range(0): 0 the file with every count at its bound, 1 the one with 50 million option words.
void BM_ReplayFileRead(benchmark::State& state) {
  const LargeFiles& files = Files();
  ReplayRecord start = files.listed;
  if (state.range(0) == 1) start.file = files.longOptions;
  double worstMs = 0.0;
  double peakMb = 0.0;
  double beforeMb = 0.0;
  bool accepted = false;
  for (auto _ : state) {
    ResetPeakMemory();
    beforeMb = ResidentMb();
    const auto started = std::chrono::steady_clock::now();
    std::string error;
    std::optional<ReplayRecord> read = ReplayStore::LoadReplayFile(start, &error);
    worstMs = std::max(worstMs, MsSince(started));
    peakMb = std::max(peakMb, PeakMemoryMb());
    accepted = read.has_value();
    benchmark::DoNotOptimize(read);
  }
  state.counters["read_ms"] = worstMs;
  state.counters["peak_mb"] = peakMb;
  state.counters["before_mb"] = beforeMb;
  state.counters["accepted"] = accepted ? 1.0 : 0.0;
  state.counters["file_mib"] = static_cast<double>(fs::file_size(start.file)) / (1024.0 * 1024.0);
}
BENCHMARK(BM_ReplayFileRead)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

// range(0): 0 the largest file, 1 the head-line file.
void BM_StoredReplayCheck(benchmark::State& state) {
  const LargeFiles& files = Files();
  const ReplayCheckRequest request = state.range(0) == 1
                                         ? ReplayCheckRequest{files.titled, files.titledListed, AppSettings{}, std::nullopt}
                                         : ReplayCheckRequest{files.song, files.listed, AppSettings{}, std::nullopt};
  double worstMs = 0.0;
  double peakMb = 0.0;
  double leftMb = 0.0;
  double beforeMb = 0.0;
  bool plays = false;
  for (auto _ : state) {
    ResetPeakMemory();
    beforeMb = ResidentMb();
    const auto started = std::chrono::steady_clock::now();
    {
      const ReplayVerdict verdict = CheckStoredReplay(request);
      plays = verdict.conclusive && verdict.refusal.empty() && static_cast<bool>(verdict.replay);
    }
    worstMs = std::max(worstMs, MsSince(started));
    peakMb = std::max(peakMb, PeakMemoryMb());
    leftMb = std::max(leftMb, ResidentMb());
  }
  state.counters["check_ms"] = worstMs;
  state.counters["peak_mb"] = peakMb;
  state.counters["left_mb"] = leftMb;
  state.counters["before_mb"] = beforeMb;
  state.counters["plays"] = plays ? 1.0 : 0.0;
}
BENCHMARK(BM_StoredReplayCheck)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

// The threads of this process other than the calling one that are at work (running or ready), from
// /proc: the checks a worker has under way, as nothing else of this bench runs meanwhile.
int BusyThreads() {
  int busy = 0;
  const std::string self = std::to_string(::gettid());
  std::error_code ec;
  for (const fs::directory_entry& task : fs::directory_iterator("/proc/self/task", ec)) {
    if (task.path().filename() == self) continue;
    std::ifstream stat(task.path() / "stat");
    std::string line;
    std::getline(stat, line);
    const size_t close = line.rfind(')');
    if (close != std::string::npos && close + 2 < line.size() && (line[close + 2] == 'R' || line[close + 2] == 'D')) ++busy;
  }
  return busy;
}

void BM_ScrollingPastTwoLargestReplays(benchmark::State& state) {
  const LargeFiles& files = Files();
  const auto delay = std::chrono::milliseconds(state.range(0));
  double peakMb = 0.0;
  double verdictMs = 0.0;
  int maxChecks = 0;
  for (auto _ : state) {
    ResetPeakMemory();
    ReplayCheckWorker worker;
    const auto started = std::chrono::steady_clock::now();
    worker.Start({files.song, files.listed, AppSettings{}, std::nullopt});
    while (std::chrono::steady_clock::now() - started < delay) {
      maxChecks = std::max(maxChecks, BusyThreads());
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const auto second = std::chrono::steady_clock::now();
    worker.Start({files.other, files.otherListed, AppSettings{}, std::nullopt});
    std::optional<ReplayVerdict> verdict;
    while (!(verdict = worker.Take())) {
      maxChecks = std::max(maxChecks, BusyThreads());
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    verdictMs = std::max(verdictMs, MsSince(second));
    peakMb = std::max(peakMb, PeakMemoryMb());
    if (verdict->key.chartId != files.other.id) state.SkipWithError("the first check's verdict landed");
  }
  state.counters["peak_mb"] = peakMb;
  state.counters["max_checks"] = maxChecks;
  state.counters["verdict_ms"] = verdictMs;
}
BENCHMARK(BM_ScrollingPastTwoLargestReplays)
    ->Arg(300)
    ->Arg(1500)
    ->Arg(2500)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->UseRealTime();

void BM_ExitDuringCheck(benchmark::State& state) {
  const LargeFiles& files = Files();
  double exitMs = 0.0;
  for (auto _ : state) {
    auto worker = std::make_unique<ReplayCheckWorker>();
    worker->Start({files.song, files.listed, AppSettings{}, std::nullopt});
    std::this_thread::sleep_for(std::chrono::milliseconds(state.range(0)));
    const auto started = std::chrono::steady_clock::now();
    worker.reset();
    exitMs = std::max(exitMs, MsSince(started));
  }
  state.counters["exit_ms"] = exitMs;
}
BENCHMARK(BM_ExitDuringCheck)->Arg(300)->Arg(1500)->Arg(2500)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// range(0): 0 the largest files, 1 the head-line files; range(1): the moves, kMoveMs apart (about
// half a check of either file).
constexpr int kMoveMs = 400;
void BM_ScrollingBackAndForth(benchmark::State& state) {
  const LargeFiles& files = Files();
  const bool titled = state.range(0) == 1;
  const ReplayCheckRequest requests[] = {
      {titled ? files.titled : files.song, titled ? files.titledListed : files.listed, AppSettings{}, std::nullopt},
      {titled ? files.otherTitled : files.other, titled ? files.otherTitledListed : files.otherListed, AppSettings{},
       std::nullopt}};
  const int64_t moves = state.range(1);
  double peakMb = 0.0;
  double leftMb = 0.0;
  double beforeMb = 0.0;
  for (auto _ : state) {
    ResetPeakMemory();
    beforeMb = ResidentMb();
    {
      ReplayCheckWorker worker;
      for (int64_t move = 0; move < moves; ++move) {
        worker.Start(requests[move % 2]);
        const auto started = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() - started < std::chrono::milliseconds(kMoveMs)) {
          benchmark::DoNotOptimize(worker.Take());
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
      }
      // Song Select left: the last check stops too.
      worker.Cancel();
      while (worker.checksAtWork() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      benchmark::DoNotOptimize(worker.Take());
      leftMb = std::max(leftMb, ResidentMb());
    }
    peakMb = std::max(peakMb, PeakMemoryMb());
  }
  state.counters["peak_mb"] = peakMb;
  state.counters["left_mb"] = leftMb;
  state.counters["before_mb"] = beforeMb;
}
BENCHMARK(BM_ScrollingBackAndForth)
    ->Args({0, 2})
    ->Args({0, 12})
    ->Args({1, 2})
    ->Args({1, 12})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

// Song Select's frame steps until the Replay panel's check of the selected song lands; the longest.
double FramesUntilTheVerdictLands(ShellState& shell) {
  UpdateSelectedReplayVerdict(shell);
  double longest = 0.0;
  while (shell.replayCheck.running().has_value()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const auto frame = std::chrono::steady_clock::now();
    UpdateSelectedReplayVerdict(shell);
    longest = std::max(longest, MsSince(frame));
  }
  return longest;
}

void BM_StartLargestReplay(benchmark::State& state) {
  const LargeFiles& files = Files();
  double landMs = 0.0;
  double replaceMs = 0.0;
  double startMs = 0.0;
  double endMs = 0.0;
  bool playing = false;
  for (auto _ : state) {
    auto shell = std::make_unique<ShellState>();
    shell->songDatabase.Load(BenchFolder() / "library");
    shell->songDatabase.songs = {files.song, files.other};
    shell->replayStore.Load(files.data);
    shell->scene = AppScene::SongSelect;
    CurrentSongView(shell->songDatabase, shell->songView, shell->songSelect.query, shell->songSelect.sort);
    landMs = std::max(landMs, FramesUntilTheVerdictLands(*shell));
    // The next song: its verdict takes the place of one that holds a replay at the bounds.
    shell->songSelect.selectedRow = 1;
    replaceMs = std::max(replaceMs, FramesUntilTheVerdictLands(*shell));
    const auto press = std::chrono::steady_clock::now();
    StartSelectedReplay(*shell, 1);
    startMs = std::max(startMs, MsSince(press));
    playing = shell->scene == AppScene::Playing;
    const auto leave = std::chrono::steady_clock::now();
    EndRun(*shell, RunExit::ToSongSelect);
    endMs = std::max(endMs, MsSince(leave));
  }
  state.counters["land_ms"] = landMs;
  state.counters["replace_ms"] = replaceMs;
  state.counters["start_ms"] = startMs;
  state.counters["end_ms"] = endMs;
  state.counters["playing"] = playing ? 1.0 : 0.0;
}
BENCHMARK(BM_StartLargestReplay)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

}  // namespace
}  // namespace clankrow

int main(int argc, char** argv) {
  // The memory figures are the game's only under its allocator settings: they decide what freed
  // memory the process keeps.
  clankrow::TuneAllocatorForImports();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  std::filesystem::remove_all(clankrow::BenchFolder(), ec);
  return 0;
}
