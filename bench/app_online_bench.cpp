// What a match answer that repeats a 50 MiB lobby chart payload costs, split by thread: the task's
// thread reads it (ReadMatchReply: the payload moved out of the lines, its digest, the parse), and
// the main thread applies it (ApplyPlayPoll during play, ApplyLobbyPoll in the lobby with the
// payload already seen). Goal: the main thread's part stays under 1 ms. For comparison, the same
// answer parsed and dropped on the main thread the plain way.
//
// The lobby chart itself, with 8 and 30 MiB of music and a 10,000-song library: a new payload taken
// in (decoded, read, its files written and its records put into the library) all on the main
// thread, against the main thread's part now (the launch of the store task and its completion,
// which puts the records in and saves maps.tsv); and the host's chart lock, the package built on the
// main thread against the main thread's part now (the song's chart files listed, the task launched).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "app/OnlineMatchHooks.h"
#include "app/OnlinePlayHooks.h"
#include "app/ShellState.h"
#include "charts/ChartSnapshot.h"

namespace {

using namespace clankrow;

constexpr size_t kPayloadBytes = size_t{50} << 20;
constexpr int kEvents = 20;

// A play poll's answer as the transport hands it over: the whole lobby state with its payload
// (hexadecimal, as a backend sends a package) and a few of the other player's inputs.
OnlineResult PollAnswer(const std::string& status) {
  OnlineResult result;
  result.ok = true;
  result.message = "Match state.";
  result.lines = {"ok=1", "message=Match state.", "matchId=m1", "slot=1", "matchStatus=" + status,
                  "playerOne=Ana", "playerTwo=Bo", "host=Ana", "chartId=c1", "chartTitle=Bench - Song [Hard] 9"};
  std::string payload = "chartPayload=";
  payload.resize(payload.size() + kPayloadBytes, 'a');
  result.lines.push_back(std::move(payload));
  for (int i = 0; i < kEvents; ++i) {
    result.lines.push_back(fmt::format("event={}|2||input|{}|1|{:.4f}|0", 100 + i, i % 4, 3.0 + 0.1 * i));
  }
  result.lines.push_back(fmt::format("lastEvent={}", 100 + kEvents - 1));
  return result;
}

std::unique_ptr<ShellState> PlayingShell() {
  auto state = std::make_unique<ShellState>();
  state->account.loggedIn = true;
  state->onlineMatch.matchId = "m1";
  state->onlineMatch.slot = 1;
  state->run.kind = RunKind::Online;
  state->run.phase = RunPhase::Playing;
  state->scene = AppScene::Playing;
  state->simulation.SetOpponentMode(OpponentMode::LocalMultiplayer);
  return state;
}

// The task's thread: a play poll drops the payload unread; a lobby poll also takes its digest.
void BM_TaskThreadReadsTheAnswer(benchmark::State& bench) {
  const bool lobby = bench.range(0) != 0;
  const OnlineResult answer = PollAnswer(lobby ? "lobby" : "started");
  for (auto _ : bench) {
    bench.PauseTiming();
    OnlineResult copy = answer;
    bench.ResumeTiming();
    MatchReply reply = ReadMatchReply(std::move(copy), lobby ? PayloadUse::WhenNew : PayloadUse::Drop, "seen");
    benchmark::DoNotOptimize(reply);
  }
  bench.counters["payload_MiB"] = static_cast<double>(kPayloadBytes >> 20);
}
BENCHMARK(BM_TaskThreadReadsTheAnswer)->ArgName("lobby")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(5);

// Times `apply` with a fresh copy of `prepared` per iteration, the copy made outside the timing;
// the reply is destroyed inside it, as on the main thread. Reports the mean as main_ms.
template <typename Apply>
void TimeMainThread(benchmark::State& bench, const MatchReply& prepared, Apply apply) {
  double total = 0.0;
  for (auto _ : bench) {
    auto reply = std::make_unique<MatchReply>(prepared);
    const auto start = std::chrono::steady_clock::now();
    apply(std::move(*reply));
    reply.reset();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    bench.SetIterationTime(took.count());
    total += took.count();
  }
  bench.counters["main_ms"] = 1000.0 * total / static_cast<double>(bench.iterations());
}

// The main thread's part of a play poll: the completion with the prepared reply.
void BM_MainThreadAppliesAPlayPoll(benchmark::State& bench) {
  std::unique_ptr<ShellState> state = PlayingShell();
  const MatchReply prepared = ReadMatchReply(PollAnswer("started"), PayloadUse::Drop, {});
  TimeMainThread(bench, prepared, [&](MatchReply reply) {
    ApplyPlayPoll(*state, state->onlineMatch.generation, 0, std::move(reply));
  });
}
BENCHMARK(BM_MainThreadAppliesAPlayPoll)->Unit(benchmark::kMicrosecond)->UseManualTime()->Iterations(50);

// The lobby's poll with a payload the match has seen: dropped on the task's thread, compared by
// digest on the main thread.
void BM_MainThreadAppliesALobbyPollWithASeenPayload(benchmark::State& bench) {
  std::unique_ptr<ShellState> state = PlayingShell();
  state->run = RunState{};
  state->scene = AppScene::OnlineLobby;
  const OnlineResult answer = PollAnswer("lobby");
  const std::string seen = ReadMatchReply(answer, PayloadUse::WhenNew, {}).payloadDigest;
  state->onlineMatch.payloadSeen = seen;
  const MatchReply prepared = ReadMatchReply(answer, PayloadUse::WhenNew, seen);
  if (!prepared.snapshot.chartPayload.empty()) bench.SkipWithError("the seen payload reached the main thread");
  TimeMainThread(bench, prepared, [&](MatchReply reply) {
    ApplyLobbyPoll(*state, state->onlineMatch.generation, std::move(reply));
  });
}
BENCHMARK(BM_MainThreadAppliesALobbyPollWithASeenPayload)->Unit(benchmark::kMicrosecond)->UseManualTime()->Iterations(50);

// For comparison: the answer parsed on the main thread and freed there, as a completion that took
// the plain OnlineResult would.
void BM_PlainParseOnTheMainThread(benchmark::State& bench) {
  const OnlineResult answer = PollAnswer("started");
  for (auto _ : bench) {
    bench.PauseTiming();
    auto copy = std::make_unique<OnlineResult>(answer);
    bench.ResumeTiming();
    OnlineMatchSnapshot snapshot = ParseOnlineMatchSnapshot(*copy);
    benchmark::DoNotOptimize(snapshot);
    copy.reset();
  }
}
BENCHMARK(BM_PlainParseOnTheMainThread)->Unit(benchmark::kMillisecond)->Iterations(5);

// ---------------------------------------------------------------------------------------------
// The lobby chart

namespace fs = std::filesystem;

constexpr int kLibrarySongs = 10000;
constexpr int kChartNotes = 2000;
constexpr uint32_t kSeed = 20260514;

fs::path BenchFolder() {
  static const fs::path folder = fs::temp_directory_path() / fmt::format("clankrow-app-online-bench-{}", ::getpid());
  return folder;
}

// A data folder whose library holds kLibrarySongs records, as a player's maps.tsv would.
fs::path LibraryFolder(const std::string& name) {
  const fs::path data = BenchFolder() / name;
  SongDatabase db;
  db.Load(data);
  std::mt19937 random(kSeed);
  for (int song = 0; song < kLibrarySongs; ++song) {
    SongRecord record;
    record.id = fmt::format("{:x}", (uint64_t{random()} << 32) | random());
    record.title = fmt::format("Generated Song {}", song);
    record.artist = fmt::format("Bench Artist {}", song % 97);
    record.difficulty = song % 2 ? "Hard" : "Easy";
    record.meter = static_cast<int32_t>(random() % 20);
    record.format = "StepMania";
    record.source = fmt::format("/home/player/Songs/Pack {}/Song {:05}/song.sm", song / 100, song);
    db.songs.push_back(std::move(record));
  }
  db.Save();
  return data;
}

// The host's song: a .sm of kChartNotes notes beside `musicMiB` MiB of music, imported into a
// library of kLibrarySongs songs.
struct HostSong {
  SongDatabase db;
  SongRecord record;
};
std::unique_ptr<HostSong> MakeHostSong(int musicMiB) {
  const fs::path folder = BenchFolder() / fmt::format("host-{}", musicMiB);
  fs::create_directories(folder / "Song");
  std::string sm = "#TITLE:Bench Lobby Song;\n#ARTIST:Bench;\n#MUSIC:song.ogg;\n#OFFSET:0;\n#BPMS:0=150;\n"
                   "#NOTES:\n     dance-single:\n     :\n     Hard:\n     9:\n     0,0,0,0,0:\n";
  std::mt19937 random(kSeed);
  for (int measure = 0; measure < kChartNotes / 4; ++measure) {
    for (int row = 0; row < 4; ++row) {
      std::string line = "0000";
      line[random() % 4] = '1';
      sm += line + "\n";
    }
    sm += measure + 1 < kChartNotes / 4 ? ",\n" : ";\n";
  }
  std::ofstream(folder / "Song/song.sm") << sm;
  std::string music(size_t(musicMiB) << 20, '\0');
  for (char& byte : music) byte = static_cast<char>(random());
  std::ofstream(folder / "Song/song.ogg", std::ios::binary) << music;
  auto host = std::make_unique<HostSong>();
  host->db.Load(LibraryFolder(fmt::format("host-data-{}", musicMiB)));
  host->db.ImportPath(folder / "Song");
  for (const SongRecord& record : host->db.songs) {
    if (record.title == "Bench Lobby Song") host->record = record;
  }
  return host;
}

// The payload the guest's poll brings: the host's package in hexadecimal, as a backend sends it.
const std::string& HexPayload(int musicMiB) {
  static std::map<int, std::string> payloads;
  std::string& payload = payloads[musicMiB];
  if (payload.empty()) {
    const std::unique_ptr<HostSong> host = MakeHostSong(musicMiB);
    payload = EncodeHex(LobbyChartPackage(host->db, host->record, nullptr).value_or(""));
  }
  return payload;
}

// A guest in the lobby over a library of kLibrarySongs songs.
std::unique_ptr<ShellState> GuestShell(const std::string& name) {
  auto state = std::make_unique<ShellState>();
  state->songDatabase.Load(LibraryFolder(name));
  state->account.loggedIn = true;
  state->account.username = "Bo";
  state->onlineMatch.matchId = "m1";
  state->onlineMatch.slot = 2;
  state->onlineMatch.host = "Ana";
  state->onlineMatch.inLobby = true;
  state->scene = AppScene::OnlineLobby;
  return state;
}

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Before: what the poll's completion did with a new payload, all on the main thread.
void BM_LobbyPayloadAllOnTheMainThread(benchmark::State& bench) {
  const std::string& payload = HexPayload(static_cast<int>(bench.range(0)));
  std::unique_ptr<ShellState> state = GuestShell(fmt::format("guest-before-{}", bench.range(0)));
  double mainSeconds = 0.0;
  for (auto _ : bench) {
    const auto start = std::chrono::steady_clock::now();
    std::optional<std::string> text = LobbyPackageText(payload);
    std::optional<ChartPackage> package = DeserializeChartPackage(text.value_or(""));
    text.reset();
    std::optional<SongRecord> record;
    if (package) record = state->songDatabase.ImportTransferredPackage(*package, "");
    package.reset();
    mainSeconds += Seconds(start);
    if (!record) bench.SkipWithError("the package did not import");
    benchmark::DoNotOptimize(record);
  }
  bench.counters["main_ms"] = 1000.0 * mainSeconds / static_cast<double>(bench.iterations());
  bench.counters["payload_MiB"] = static_cast<double>(payload.size()) / 1048576.0;
}
BENCHMARK(BM_LobbyPayloadAllOnTheMainThread)
    ->ArgName("music_MiB")
    ->Arg(8)
    ->Arg(30)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);

// After: the main thread launches the store (TakeLobbyPayload) and, once the task is done, runs its
// completion (the records into the library, maps.tsv saved); the task's own time is task_ms.
void BM_LobbyPayloadMainThreadPart(benchmark::State& bench) {
  const std::string& payload = HexPayload(static_cast<int>(bench.range(0)));
  const std::string digest = PayloadDigest(payload);
  std::unique_ptr<ShellState> state = GuestShell(fmt::format("guest-after-{}", bench.range(0)));
  double mainSeconds = 0.0;
  double taskSeconds = 0.0;
  for (auto _ : bench) {
    state->onlineMatch.payloadSeen.clear();  // the same bytes count as a new payload each time
    MatchReply reply;
    reply.result.ok = true;
    reply.snapshot.chartId = "host-chart";
    reply.snapshot.chartPayload = payload;
    reply.payloadDigest = digest;
    auto start = std::chrono::steady_clock::now();
    TakeLobbyPayload(*state, reply);
    double main = Seconds(start);
    if (state->onlineTasks.empty()) bench.SkipWithError("no store task");
    const auto launched = std::chrono::steady_clock::now();
    while (!state->onlineTasks.empty() &&
           state->onlineTasks.front().result.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
    }
    taskSeconds += Seconds(launched);
    start = std::chrono::steady_clock::now();
    PollOnlineTasks(state->onlineTasks);
    main += Seconds(start);
    while (!state->onlineTasks.empty()) PollOnlineTasks(state->onlineTasks);  // the clean-up, if any
    if (state->onlineMatch.transferFailed) bench.SkipWithError(state->statusText.c_str());
    bench.SetIterationTime(main);
    mainSeconds += main;
  }
  const double iterations = static_cast<double>(bench.iterations());
  bench.counters["main_ms"] = 1000.0 * mainSeconds / iterations;
  bench.counters["task_ms"] = 1000.0 * taskSeconds / iterations;
}
BENCHMARK(BM_LobbyPayloadMainThreadPart)
    ->ArgName("music_MiB")
    ->Arg(8)
    ->Arg(30)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(5);

// Before: the host's lock built the package on the main thread (the charts and the music read).
void BM_ChartLockPackageOnTheMainThread(benchmark::State& bench) {
  const std::unique_ptr<HostSong> host = MakeHostSong(static_cast<int>(bench.range(0)));
  size_t bytes = 0;
  double mainSeconds = 0.0;
  for (auto _ : bench) {
    const auto start = std::chrono::steady_clock::now();
    std::optional<std::string> package = LobbyChartPackage(host->db, host->record, nullptr);
    mainSeconds += Seconds(start);
    if (!package) bench.SkipWithError("no package");
    bytes = package ? package->size() : 0;
    benchmark::DoNotOptimize(package);
  }
  bench.counters["main_ms"] = 1000.0 * mainSeconds / static_cast<double>(bench.iterations());
  bench.counters["package_MiB"] = static_cast<double>(bytes) / 1048576.0;
}
BENCHMARK(BM_ChartLockPackageOnTheMainThread)
    ->ArgName("music_MiB")
    ->Arg(8)
    ->Arg(30)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);

// After: LockLobbyChart on the main thread lists the song's chart files and launches the task,
// which builds the package and uploads it (here to a closed port).
void BM_ChartLockMainThreadPart(benchmark::State& bench) {
  std::unique_ptr<HostSong> host = MakeHostSong(static_cast<int>(bench.range(0)));
  auto state = std::make_unique<ShellState>();
  state->songDatabase = std::move(host->db);
  state->endpoints = {"127.0.0.1", 9, "127.0.0.1", 9};
  state->account.loggedIn = true;
  state->account.username = "Ana";
  state->onlineMatch.matchId = "m1";
  state->onlineMatch.slot = 1;
  state->onlineMatch.host = "Ana";
  double mainSeconds = 0.0;
  for (auto _ : bench) {
    const auto start = std::chrono::steady_clock::now();
    LockLobbyChart(*state, host->record);
    const double main = Seconds(start);
    if (state->statusText != "Uploading online lobby chart...") bench.SkipWithError(state->statusText.c_str());
    while (!state->onlineTasks.empty()) PollOnlineTasks(state->onlineTasks);
    bench.SetIterationTime(main);
    mainSeconds += main;
  }
  bench.counters["main_ms"] = 1000.0 * mainSeconds / static_cast<double>(bench.iterations());
}
BENCHMARK(BM_ChartLockMainThreadPart)
    ->ArgName("music_MiB")
    ->Arg(8)
    ->Arg(30)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(5);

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
