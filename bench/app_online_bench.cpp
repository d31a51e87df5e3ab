// What a match answer that repeats a 50 MiB lobby chart payload costs, split by thread: the task's
// thread reads it (ReadMatchReply: the payload moved out of the lines, its digest, the parse), and
// the main thread applies it (ApplyPlayPoll during play, ApplyLobbyPoll in the lobby with the
// payload already seen). Goal: the main thread's part stays under 1 ms. For comparison, the same
// answer parsed and dropped on the main thread the plain way.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "app/OnlineMatchHooks.h"
#include "app/OnlinePlayHooks.h"
#include "app/ShellState.h"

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

}  // namespace

BENCHMARK_MAIN();
