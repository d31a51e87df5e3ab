// LAN link speed on loopback: a 10,000-note chart from SendChart on the host to the ChartReceived
// event on the client, one INPUT line from SendInput to the RemoteInput event, and the line reader
// alone on the same chart. Goal: a chart arrives in well under one frame (16.7 ms) per 1,000 notes.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <thread>

#include "net/LanMultiplayer.h"

namespace {

using clankrow::Direction;
using clankrow::ImportedChart;
using clankrow::LanMultiplayer;
using clankrow::NetworkEvent;
using clankrow::NetworkEventType;
using clankrow::NoteKind;
using clankrow::PlayerSlot;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kSeed = 20260514;
constexpr double kFrameMs = 1000.0 / 60.0;

// A 4-lane chart at 150 BPM in 16ths, about one hold in twelve, with the title and paths a real
// import has.
ImportedChart MakeChart(int notes) {
  std::mt19937 random(kSeed);
  ImportedChart chart;
  chart.title = "Bench Song";
  chart.artist = "Bench Artist";
  chart.stepType = "dance-single";
  chart.difficulty = "Challenge";
  chart.sourcePath = "/home/player/Songs/Bench Pack/Bench Song/song.sm";
  chart.musicPath = "/home/player/Songs/Bench Pack/Bench Song/song.ogg";
  chart.meter = 14;
  chart.minBpm = chart.maxBpm = 150.0;
  for (int i = 0; i < notes; ++i) {
    clankrow::Note note;
    note.id = i + 1;
    note.lane = clankrow::ClampDirection(random() % 4);
    note.kind = random() % 5 == 0 ? NoteKind::Defense : NoteKind::Attack;
    note.beat = i * 0.25;
    note.time = chart.audioLeadIn + note.beat * 60.0 / 150.0;
    if (random() % 12 == 0) {
      note.endBeat = note.beat + 1.0;
      note.endTime = note.time + 0.4;
    }
    chart.notes.push_back(note);
  }
  clankrow::SetNoteTimeRange(chart);
  return chart;
}

// A connected host and client on loopback, made once for all benchmarks.
struct LinkedPair {
  LanMultiplayer host;
  LanMultiplayer client;
  bool ready = false;

  LinkedPair() {
    for (int attempt = 0; attempt < 20 && !ready; ++attempt) {
      const uint16_t port = FreePort();
      host.StartHost(port);
      client.StartClient("127.0.0.1", port);
      // The client may try before the host listens; try again until both are connected.
      const auto deadline = Clock::now() + std::chrono::seconds(2);
      while (Clock::now() < deadline && !(host.connected() && client.connected())) {
        if (client.state() == LanMultiplayer::State::Error) client.StartClient("127.0.0.1", port);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      ready = host.connected() && client.connected();
    }
    host.DrainEvents();
    client.DrainEvents();
  }

  static uint16_t FreePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
  }
};

LinkedPair& Pair() {
  static LinkedPair pair;
  return pair;
}

// Spins on the client's queue the way a frame loop with no frame limit would; false after 10 s.
bool AwaitEvent(LanMultiplayer& link, NetworkEventType type, NetworkEvent* found) {
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  while (Clock::now() < deadline) {
    for (NetworkEvent& event : link.DrainEvents()) {
      if (event.type == type) {
        *found = std::move(event);
        return true;
      }
    }
  }
  return false;
}

void BM_ChartHostToClient(benchmark::State& state) {
  LinkedPair& pair = Pair();
  if (!pair.ready) {
    state.SkipWithError("no loopback connection");
    return;
  }
  const ImportedChart chart = MakeChart(static_cast<int>(state.range(0)));
  NetworkEvent received;
  double totalSeconds = 0.0;
  for (auto _ : state) {
    const auto start = Clock::now();
    if (!pair.host.SendChart(chart) || !AwaitEvent(pair.client, NetworkEventType::ChartReceived, &received)) {
      state.SkipWithError("chart did not arrive");
      return;
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    totalSeconds += seconds;
    state.SetIterationTime(seconds);
  }
  if (received.chart.notes.size() != chart.notes.size()) state.SkipWithError("chart arrived incomplete");
  const double msPerThousand =
      totalSeconds * 1000.0 / static_cast<double>(state.iterations()) / (static_cast<double>(chart.notes.size()) / 1000.0);
  state.counters["notes"] = static_cast<double>(chart.notes.size());
  state.counters["ms_per_1000_notes"] = msPerThousand;
  // The goal: well under one 60 Hz frame per 1,000 notes, i.e. well under 1 here.
  state.counters["frames_per_1000_notes"] = msPerThousand / kFrameMs;
}
BENCHMARK(BM_ChartHostToClient)->Arg(1000)->Arg(10000)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_InputOneWay(benchmark::State& state) {
  LinkedPair& pair = Pair();
  if (!pair.ready) {
    state.SkipWithError("no loopback connection");
    return;
  }
  NetworkEvent received;
  double songTime = 0.0;
  double totalSeconds = 0.0;
  for (auto _ : state) {
    songTime += 0.001;
    const auto start = Clock::now();
    if (!pair.host.SendInput(PlayerSlot::P1, Direction::Up, NoteKind::Attack, songTime) ||
        !AwaitEvent(pair.client, NetworkEventType::RemoteInput, &received)) {
      state.SkipWithError("input did not arrive");
      return;
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    totalSeconds += seconds;
    state.SetIterationTime(seconds);
  }
  if (received.songTime != songTime) state.SkipWithError("input arrived changed");
  state.counters["us_one_way"] = totalSeconds * 1e6 / static_cast<double>(state.iterations());
}
BENCHMARK(BM_InputOneWay)->UseManualTime()->Unit(benchmark::kMicrosecond);

// The receiving side's share: the same chart text through the line reader in 4096-byte blocks.
void BM_ReadChartLines(benchmark::State& state) {
  const ImportedChart chart = MakeChart(static_cast<int>(state.range(0)));
  const std::string text = clankrow::FormatLanChart(chart);
  std::vector<NetworkEvent> events;
  for (auto _ : state) {
    clankrow::LanLineReader reader;
    events.clear();
    for (size_t at = 0; at < text.size(); at += 4096) reader.Feed(std::string_view(text).substr(at, 4096), events);
    benchmark::DoNotOptimize(events.data());
  }
  if (events.size() != 1 || events[0].chart.notes.size() != chart.notes.size()) state.SkipWithError("bad read");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.counters["notes"] = static_cast<double>(chart.notes.size());
}
BENCHMARK(BM_ReadChartLines)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
