// A chart received from a LAN peer, from the drained ChartReceived event to the scene Playing: the
// chart stored in the received-chart cache (its snapshot written, the library sorted and saved),
// loaded back, reshaped by the song mods and handed to the match. The receiver's clock starts this
// much behind the picker's, so the goal is under 100 ms for a 10,000-note chart with a 10,000-song
// library. The store also keeps the cache within its bound, which lists the cache: the second
// benchmark receives the same chart into a cache that already holds 300 or 3,000 received charts
// (small ones, within the bound, so only the listing is measured). The third is the frame in which a
// LAN peer's presses arrive: 3,000 of them (what a peer can queue between two drains, under the
// 4,096 undrained events) against a 99,999-note chart whose notes are stacked on one lane or 1 ms
// apart; `frame_ms` is the main thread's cost of that frame, `us_per_press` one press of it. The
// fourth is the picking side while a 100,000-note chart goes to a peer that reads about 100 KB/s
// (a small receive buffer, a few KB at a time): `longest_frame_ms` is the longest of the picking
// side's frames from the pick until the peer has read the chart's last line (the pick's own frame
// loads and sets up the run), `longest_later_frame_ms` the longest after the pick, `frames` how many it
// ran meanwhile, `chart_arrived` whether the peer got the whole chart before the link ended.
#include <benchmark/benchmark.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/GameplayScene.h"
#include "app/LanGlue.h"
#include "app/SongSelectScene.h"
#include "charts/ChartSnapshot.h"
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

// ---------------------------------------------------------------------------------------------
// A pick that goes to a slow reader

constexpr int kSlowChartNotes = 100000;
constexpr double kSlowReaderBytesPerSecond = 100e3;

// The peer: connected to the host's port with a small receive buffer, it says ALIVE (a game that
// answers) and reads a few KB at a time at about kSlowReaderBytesPerSecond until the chart's last
// line has come, then everything as it comes until the host closes.
class SlowReader {
 public:
  explicit SlowReader(uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    const int small = 8192;
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    thread_ = std::thread([this] { Read(); });
  }
  ~SlowReader() {
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }
  bool connected() const { return connected_; }
  bool chartRead() const { return chartRead_; }
  uint64_t bytesRead() const { return bytes_; }

 private:
  void Read() {
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    auto aliveAt = start;
    std::string tail;
    char block[4096];
    for (;;) {
      if (Clock::now() >= aliveAt) {
        [[maybe_unused]] const ssize_t sent = ::send(fd_, "ALIVE\n", 6, MSG_NOSIGNAL);
        aliveAt += std::chrono::seconds(1);
      }
      const ssize_t count = ::recv(fd_, block, sizeof block, 0);
      if (count <= 0) return;
      bytes_ += static_cast<uint64_t>(count);
      if (!chartRead_) {
        tail.append(block, static_cast<size_t>(count));
        if (tail.find("CHART_END\n") != std::string::npos) chartRead_ = true;
        tail.erase(0, tail.size() > 16 ? tail.size() - 16 : 0);
        std::this_thread::sleep_until(start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
                                                  static_cast<double>(bytes_) / kSlowReaderBytesPerSecond)));
      }
    }
  }

  int fd_ = -1;
  bool connected_ = false;
  std::atomic<bool> chartRead_{false};
  std::atomic<uint64_t> bytes_{0};
  std::thread thread_;
};

// The library with one chart of kSlowChartNotes notes, 5 ms apart over the four lanes from 2 s.
const fs::path& SlowPickFolder() {
  static const fs::path folder = [] {
    const fs::path root = BenchFolder() / "slow-pick";
    ImportedChart chart;
    chart.title = "Long Marathon";
    chart.artist = "Bench Host";
    chart.minBpm = chart.maxBpm = 150.0;
    for (int i = 0; i < kSlowChartNotes; ++i) {
      Note note;
      note.id = i + 1;
      note.lane = static_cast<Direction>(i % 4);
      note.beat = 0.0125 * i;
      note.time = 2.0 + 0.005 * i;
      chart.notes.push_back(note);
    }
    chart.firstNoteTime = chart.notes.front().time;
    chart.lastNoteTime = chart.notes.back().time;
    fs::create_directories(root / "charts");
    std::ofstream(root / "charts" / "marathon.kwc", std::ios::binary) << SerializeChartSnapshot(chart);
    SongDatabase db;
    db.Load(root / "data");
    db.ImportPath(root / "charts");
    return root / "data";
  }();
  return folder;
}

void BM_PickWhileASlowReaderTakesTheChart(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  auto shell = std::make_unique<ShellState>();
  shell->songDatabase.Load(SlowPickFolder());
  shell->replayStore.Load(SlowPickFolder());
  double longest = 0.0;
  double longestAfterPick = 0.0;
  int64_t frames = 0;
  uint64_t bytes = 0;
  bool arrived = false;
  double elapsed = 0.0;
  for (auto _ : state) {
    // A free port, as the kernel gives one.
    int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
    const uint16_t port = ntohs(address.sin_port);
    ::close(probe);
    shell->lan.StartHost(port);
    while (shell->lan.state() != LanMultiplayer::State::Listening ||
           !shell->lan.statusText().starts_with("Waiting for client")) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    SlowReader reader(port);
    while (!shell->lan.connected()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // A second of frames in Song Select: the reader's ALIVE has come.
    shell->scene = AppScene::SongSelect;
    FrameInput frame;
    frame.screenWidth = 1920.0f;
    frame.screenHeight = 1080.0f;
    frame.frameDelta = 1.0f / 60.0f;
    for (int i = 0; i < 60; ++i) {
      ProcessNetworkEvents(*shell);
      std::this_thread::sleep_for(std::chrono::microseconds(16667));
    }
    const auto begin = Clock::now();
    auto next = begin;
    bool picked = false;
    while (!reader.chartRead() && shell->lan.connected() && Clock::now() - begin < std::chrono::seconds(120)) {
      const auto start = Clock::now();
      ProcessNetworkEvents(*shell);
      if (!picked) {
        StartSelectedChart(*shell, 0);
        picked = true;
      } else if (shell->scene == AppScene::Playing) {
        StepPlayingScene(*shell, frame);
      }
      const double took = std::chrono::duration<double>(Clock::now() - start).count();
      longest = std::max(longest, took);
      if (frames > 0) longestAfterPick = std::max(longestAfterPick, took);
      ++frames;
      next += std::chrono::microseconds(16667);
      std::this_thread::sleep_until(next);
    }
    arrived = reader.chartRead();
    bytes = reader.bytesRead();
    elapsed = std::chrono::duration<double>(Clock::now() - begin).count();
    shell->lan.Stop();
  }
  state.counters["longest_frame_ms"] = longest * 1e3;
  state.counters["longest_later_frame_ms"] = longestAfterPick * 1e3;
  state.counters["frames"] = static_cast<double>(frames);
  state.counters["read_kb"] = static_cast<double>(bytes) / 1e3;
  state.counters["seconds"] = elapsed;
  // 0: the link ended before the chart had come (the label says how).
  state.counters["chart_arrived"] = arrived ? 1.0 : 0.0;
  state.SetLabel(shell->statusText);
}
BENCHMARK(BM_PickWhileASlowReaderTakesTheChart)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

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
