// Avatar images: what the main thread pays for one, and what a decompression bomb costs now. Run it
// under Xvfb (the texture upload needs a window):
//   xvfb-run -a -s "-screen 0 1920x1080x24" build/release/bench/online_avatar_bench
//
// BM_AvatarUpload: a 2048 x 2048 PNG (the largest side allowed) decoded as the avatar task does on
// its thread (decode_ms: check, decode, scale to 256), then the main thread's part, the upload of
// the small texture (upload_ms), against loading the same file on the main thread as before
// (old_main_ms: decode and upload at full size).
// BM_AvatarBomb: the attack's file, 2 MB of PNG whose data inflates to 2 GiB: refused by its
// 4096 x 4096 header (header_ms), and the same data under a 2048 x 2048 header, refused after
// inflating that image's own 16 MiB (inflate_ms). Then the whole flow from a cached bomb: the
// longest main-thread step of any frame until it is refused (max_frame_main_ms, the sync and the
// poll; the work runs on the task's thread), the time until the status line says so (refused_ms),
// and the process's peak resident memory afterwards (peak_rss_mb).
// Goal: no main-thread step above a few milliseconds; nothing near the 9.1 s and 2.2 GB of before.
#include <benchmark/benchmark.h>
#include <raylib.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "BenchPng.h"
#include "BenchWindow.h"
#include "net/ImageGuard.h"
#include "online/Avatars.h"
#include "online/OnlineMatch.h"
#include "online/OnlineTasks.h"
#include "ui/MenuWidgets.h"

namespace {

namespace fs = std::filesystem;
using clankrow::bench::Clock;
using clankrow::bench::DeflatedZeros;
using clankrow::bench::Milliseconds;
using clankrow::bench::OpenWindow;
using clankrow::bench::PeakRssMb;
using clankrow::bench::RgbaPng;

// The attack's IDAT data: 2 GiB of zeros, about 2 MB deflated. Made once.
const std::string& BombData() {
  static const std::string data = DeflatedZeros(uint64_t{2} << 30);
  return data;
}

void BM_AvatarUpload(benchmark::State& state) {
  if (!OpenWindow()) {
    state.SkipWithError("no display: run under xvfb-run");
    return;
  }
  Image source = GenImageGradientRadial(2048, 2048, 0.2f, ORANGE, DARKBLUE);
  int size = 0;
  unsigned char* encoded = ExportImageToMemory(source, ".png", &size);
  const std::string png(reinterpret_cast<const char*>(encoded), static_cast<size_t>(size));
  MemFree(encoded);
  UnloadImage(source);
  Texture2D texture{};
  fs::path remembered;
  double decodeMs = 0.0;
  double uploadMs = 0.0;
  double oldMs = 0.0;
  for (auto _ : state) {
    const Clock::time_point decodeStart = Clock::now();
    std::optional<Image> image = clankrow::DecodeAvatarImage(png);
    decodeMs += Milliseconds(Clock::now() - decodeStart);
    if (!image) {
      state.SkipWithError("the PNG did not decode");
      return;
    }
    const Clock::time_point uploadStart = Clock::now();
    clankrow::LoadTextureFromPixels(texture, remembered, "avatar.png", *image);
    uploadMs += Milliseconds(Clock::now() - uploadStart);
    UnloadImage(*image);

    const Clock::time_point oldStart = Clock::now();
    Image full = LoadImageFromMemory(".png", reinterpret_cast<const unsigned char*>(png.data()), size);
    Texture2D fullTexture = LoadTextureFromImage(full);
    oldMs += Milliseconds(Clock::now() - oldStart);
    UnloadImage(full);
    UnloadTexture(fullTexture);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["decode_ms"] = decodeMs / n;
  state.counters["upload_ms"] = uploadMs / n;
  state.counters["old_main_ms"] = oldMs / n;
  state.counters["png_kb"] = static_cast<double>(png.size()) / 1024.0;
  state.counters["texture_side"] = texture.width;
  clankrow::UnloadTextureIfReady(texture);
}
BENCHMARK(BM_AvatarUpload)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_AvatarBomb(benchmark::State& state) {
  if (!OpenWindow()) {
    state.SkipWithError("no display: run under xvfb-run");
    return;
  }
  const std::string attack = RgbaPng(4096, BombData());
  const std::string underLimit = RgbaPng(2048, BombData());
  const fs::path dataDir = fs::temp_directory_path() / "clankrow-avatar-bench";
  fs::create_directories(dataDir);

  Texture2D accountAvatar{};
  std::string accountAvatarUrl;
  fs::path accountAvatarFile;
  clankrow::OnlineMatchState match;
  clankrow::AvatarCacheState cache;
  std::vector<clankrow::OnlineTask> tasks;
  std::string status;
  // Port 9 on loopback: nothing is downloaded, the cached file is there.
  const clankrow::AvatarContext context{accountAvatar, accountAvatarUrl, accountAvatarFile, match, cache, tasks,
                                        status,        dataDir,          "127.0.0.1",       9};
  clankrow::OnlineAccount account;
  account.loggedIn = true;
  account.username = "ana";

  double headerMs = 0.0;
  double inflateMs = 0.0;
  double maxFrameMs = 0.0;
  double refusedMs = 0.0;
  int64_t round = 0;
  for (auto _ : state) {
    std::string error;
    const Clock::time_point headerStart = Clock::now();
    benchmark::DoNotOptimize(clankrow::CheckAvatarImage(attack, &error));
    headerMs += Milliseconds(Clock::now() - headerStart);
    const Clock::time_point inflateStart = Clock::now();
    benchmark::DoNotOptimize(clankrow::CheckAvatarImage(underLimit, &error));
    inflateMs += Milliseconds(Clock::now() - inflateStart);

    // A new URL each round, its cache file the bomb under the allowed header.
    account.avatarUrl = "https://example.invalid/avatars/bomb" + std::to_string(round++) + ".png";
    const fs::path file = clankrow::OnlineAvatarCachePath(dataDir, account.username, account.avatarUrl);
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << underLimit;
    status.clear();
    const Clock::time_point flowStart = Clock::now();
    while (status.empty() && Milliseconds(Clock::now() - flowStart) < 10000.0) {
      const Clock::time_point frameStart = Clock::now();
      clankrow::SyncAccountAvatar(context, account);
      clankrow::PollOnlineTasks(tasks);
      maxFrameMs = std::max(maxFrameMs, Milliseconds(Clock::now() - frameStart));
      WaitTime(0.001);
    }
    refusedMs += Milliseconds(Clock::now() - flowStart);
    if (status.empty() || fs::exists(file)) state.SkipWithError("the cached bomb was not refused");
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["header_ms"] = headerMs / n;
  state.counters["inflate_ms"] = inflateMs / n;
  state.counters["max_frame_main_ms"] = maxFrameMs;
  state.counters["refused_ms"] = refusedMs / n;
  state.counters["bomb_kb"] = static_cast<double>(attack.size()) / 1024.0;
  state.counters["peak_rss_mb"] = PeakRssMb();
  tasks.clear();
  std::error_code ec;
  fs::remove_all(dataDir, ec);
}
BENCHMARK(BM_AvatarBomb)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
