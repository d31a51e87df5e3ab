// What a backend reply can cost the game: reading a reply of short lines at its operation's cap
// (the task thread's work before the main thread sees it), refusing the 176 MiB reply of 2-byte
// lines that once took the game to 4.4 GB (against reading part of it without a line cap), a match
// answer at its event cap, one of 176 MiB of desync lines, and how soon the cancel flag stops a
// reply being read and a stalled request (the shutdown's wait).
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <malloc.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "net/OnlineProtocol.h"
#include "net/OnlineService.h"
#include "net/OnlineTransport.h"

namespace {

using clankrow::OnlineReplyCap;
using clankrow::OnlineReplyReader;
using clankrow::OnlineResult;
using Clock = std::chrono::steady_clock;

// libcurl hands a reply over in pieces of at most this many bytes (CURL_MAX_WRITE_SIZE).
constexpr size_t kChunk = 16384;

std::string ShortLines(size_t count) {
  std::string body;
  body.reserve(count * 2);
  for (size_t i = 0; i < count; ++i) body += "a\n";
  return body;
}

// The reply as the transport reads it: chunk by chunk.
OnlineResult ReadInChunks(std::string_view body, const OnlineReplyCap& cap, bool (*cancelled)() = nullptr) {
  OnlineReplyReader reader(cap, cancelled);
  for (size_t at = 0; at < body.size(); at += kChunk) {
    if (!reader.Feed(body.substr(at, kChunk))) break;
  }
  return reader.Finish(200);
}

double Ms(Clock::duration duration) { return std::chrono::duration<double, std::milli>(duration).count(); }

// ---------------------------------------------------------------------------------------------
// Replies at and over their cap

const OnlineReplyCap& CapOf(int64_t which) {
  static const OnlineReplyCap caps[] = {clankrow::kOnlineStatusReplyCap, clankrow::kOnlineListReplyCap,
                                        clankrow::kOnlinePlayersReplyCap, clankrow::kOnlineMatchReplyCap};
  return caps[which];
}

// The most lines a reply of this kind may hold, each two bytes: the most texts it can become.
void BM_ReplyOfShortLinesAtItsCap(benchmark::State& state) {
  const OnlineReplyCap& cap = CapOf(state.range(0));
  const std::string body = ShortLines(cap.maxLines);
  size_t lines = 0;
  for (auto _ : state) {
    const OnlineResult result = ReadInChunks(body, cap);
    lines = result.lines.size();
    benchmark::DoNotOptimize(result.lines.data());
  }
  if (lines != cap.maxLines) state.SkipWithError("the reply at the cap was not read whole");
  state.counters["lines"] = static_cast<double>(lines);
  // What the lines hold in memory at most: one text object each (short texts live inside it).
  state.counters["text_kib"] = static_cast<double>(lines * sizeof(std::string)) / 1024.0;
}
BENCHMARK(BM_ReplyOfShortLinesAtItsCap)
    ->ArgName("status0_list1_players2_match3")
    ->DenseRange(0, 3)
    ->Unit(benchmark::kMillisecond);

// The 176 MiB match answer of 2-byte lines: refused at the line cap, after 130 KiB of it.
void BM_Refuse176MiBOfShortLines(benchmark::State& state) {
  static const std::string body = ShortLines((size_t{176} << 20) / 2 - 8);
  std::string message;
  for (auto _ : state) {
    const OnlineResult result = ReadInChunks(body, clankrow::kOnlineMatchReplyCap);
    message = result.message;
    benchmark::DoNotOptimize(message.data());
  }
  if (message != fmt::format("Online reply had more than {} lines.", clankrow::kOnlineMatchReplyCap.maxLines)) {
    state.SkipWithError("not refused at the line cap");
  }
  state.counters["body_mib"] = static_cast<double>(body.size()) / (1 << 20);
}
BENCHMARK(BM_Refuse176MiBOfShortLines)->Unit(benchmark::kMicrosecond);

// The same lines read with no line cap, as before: `mib` MiB of them. Scale to 176 MiB for what the
// whole answer cost (it took the game to 4.4 GB).
void BM_ShortLinesWithoutALineCap(benchmark::State& state) {
  const std::string body = ShortLines((static_cast<size_t>(state.range(0)) << 20) / 2);
  double ms = 0.0;
  size_t lines = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    const OnlineResult result = ReadInChunks(body, OnlineReplyCap{});
    lines = result.lines.size();
    ms = Ms(Clock::now() - start);
  }
  state.counters["lines"] = static_cast<double>(lines);
  state.counters["ms_for_176_mib"] = ms * 176.0 / static_cast<double>(state.range(0));
  state.counters["texts_mib_for_176_mib"] = static_cast<double>(lines * sizeof(std::string)) / (1 << 20) * 176.0 /
                                            static_cast<double>(state.range(0));
}
BENCHMARK(BM_ShortLinesWithoutALineCap)->ArgName("mib")->Arg(8)->Iterations(3)->Unit(benchmark::kMillisecond);

// A match answer with the most events it may hold, read and parsed on the task's thread.
void BM_MatchAnswerAtItsEventCap(benchmark::State& state) {
  std::string body = "ok=1\nmatchStatus=started\nlastEvent=1\n";
  for (size_t i = 1; i <= clankrow::kOnlineMatchEventsMax; ++i) {
    body += fmt::format("event={}|2||input|{}|0|{:.4f}|0\n", i, i % 4, static_cast<double>(i) * 0.01);
  }
  size_t events = 0;
  for (auto _ : state) {
    const OnlineResult result = ReadInChunks(body, clankrow::kOnlineMatchReplyCap);
    const clankrow::OnlineMatchSnapshot snapshot = clankrow::ParseOnlineMatchSnapshot(result);
    events = snapshot.events.size();
    benchmark::DoNotOptimize(snapshot.events.data());
  }
  if (events != clankrow::kOnlineMatchEventsMax) state.SkipWithError("events lost");
  state.counters["events"] = static_cast<double>(events);
  state.counters["body_kib"] = static_cast<double>(body.size()) / 1024.0;
}
BENCHMARK(BM_MatchAnswerAtItsEventCap)->Unit(benchmark::kMillisecond);

// A match answer of 176 MiB of short desync lines (a player flooding reports that the backend passes
// on): read whole, of its 20 million lines the latest 1,024 kept. `peak_heap_mib` is the most heap
// the reading held beside the body (glibc's count of bytes in use, after each chunk); it once held
// an empty text for every line dropped, 1 GB in all.
size_t HeapInUse() {
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

void BM_Read176MiBOfDesyncLines(benchmark::State& state) {
  static const std::string body = [] {
    const std::string line = "desync=a\n";
    std::string text;
    text.reserve(clankrow::kOnlineMatchReplyCap.maxBytes);
    while (text.size() + line.size() <= clankrow::kOnlineMatchReplyCap.maxBytes) text += line;
    return text;
  }();
  size_t peak = 0;
  size_t kept = 0;
  for (auto _ : state) {
    const size_t base = HeapInUse();
    OnlineReplyReader reader(clankrow::kOnlineMatchReplyCap);
    for (size_t at = 0; at < body.size(); at += kChunk) {
      if (!reader.Feed(std::string_view(body).substr(at, kChunk))) break;
      peak = std::max(peak, HeapInUse() - std::min(base, HeapInUse()));
    }
    const OnlineResult result = reader.Finish(200);
    kept = clankrow::ParseOnlineMatchSnapshot(result).desyncs.size();
  }
  if (kept != clankrow::kOnlineMatchDesyncsMax) state.SkipWithError("not read whole with the latest kept");
  state.counters["body_mib"] = static_cast<double>(body.size()) / (1 << 20);
  state.counters["desyncs_kept"] = static_cast<double>(kept);
  state.counters["peak_heap_mib"] = static_cast<double>(peak) / (1 << 20);
}
BENCHMARK(BM_Read176MiBOfDesyncLines)->Iterations(1)->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------------------------------------
// Cancelling

std::atomic<bool> stopReading{false};
bool StopReading() { return stopReading.load(); }

// A reply being read when the flag is set: the time until the reader stops. `whole` 0 feeds it in
// libcurl's chunks (the transport); 1 in one piece (ReadOnlineReply), the longest a reply under the
// match cap can be: its most lines, each as long as the bytes allow.
void BM_CancelWhileReading(benchmark::State& state) {
  const bool whole = state.range(0) == 1;
  const OnlineReplyCap cap = clankrow::kOnlineMatchReplyCap;
  const size_t lineBytes = cap.maxBytes / cap.maxLines - 1;
  static std::string body;
  if (body.empty()) {
    body.reserve(cap.maxBytes);
    const std::string line = std::string(lineBytes, 'x') + "\n";
    for (size_t i = 0; i < cap.maxLines; ++i) body += line;
  }
  double totalMs = 0.0;
  for (auto _ : state) {
    stopReading = false;
    auto reading = std::async(std::launch::async, [whole, &cap] {
      return whole ? clankrow::ReadOnlineReply(200, body, cap, StopReading) : ReadInChunks(body, cap, StopReading);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const auto set = Clock::now();
    stopReading = true;
    const OnlineResult result = reading.get();
    const double ms = Ms(Clock::now() - set);
    if (result.message != clankrow::kOnlineCancelledMessage) {
      state.SkipWithError("the reply was read whole before the flag was set");
      return;
    }
    totalMs += ms;
    state.SetIterationTime(ms / 1000.0);
  }
  state.counters["latency_ms"] = totalMs / static_cast<double>(state.iterations());
  state.counters["line_bytes"] = static_cast<double>(lineBytes);
}
BENCHMARK(BM_CancelWhileReading)->ArgName("whole")->Arg(0)->Arg(1)->UseManualTime()->Iterations(5)->Unit(
    benchmark::kMillisecond);

// A backend that takes the connection and never answers (not even the TLS handshake): the time from
// SetOnlineTransfersCancelled to the request's return. This is what the shutdown waits, at most, for
// a task it cancelled.
void BM_CancelAStalledRequest(benchmark::State& state) {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 16) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    state.SkipWithError("no loopback listener");
    return;
  }
  const uint16_t port = ntohs(address.sin_port);
  double totalMs = 0.0;
  for (auto _ : state) {
    clankrow::SetOnlineTransfersCancelled(false);
    auto request = std::async(std::launch::async, [port] {
      return clankrow::Request("127.0.0.1", port, "GET", "/health", {}, clankrow::kOnlineStatusReplyCap);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // connected, waiting for the handshake
    const auto set = Clock::now();
    clankrow::SetOnlineTransfersCancelled(true);
    const OnlineResult result = request.get();
    const double ms = Ms(Clock::now() - set);
    if (result.message != clankrow::kOnlineCancelledMessage) {
      state.SkipWithError(result.message.c_str());
      break;
    }
    totalMs += ms;
    state.SetIterationTime(ms / 1000.0);
  }
  clankrow::SetOnlineTransfersCancelled(false);
  ::close(listener);
  state.counters["latency_ms"] = totalMs / static_cast<double>(std::max<int64_t>(state.iterations(), 1));
}
BENCHMARK(BM_CancelAStalledRequest)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
