// Song art in Song Select: what selecting a song costs the main thread, and the process's memory,
// for the images of the report and a real background. Run it under Xvfb (the upload needs a window):
//   xvfb-run -a -s "-screen 0 1920x1080x24" build/release/bench/ui_song_art_bench
//
// The images (label): "bomb", 2 MB of PNG whose header says 4096 x 4096 and whose data inflates to
// 2 GiB; "16384px", a valid 16384 x 16384 PNG of about 1 MB; "background", a real 1920 x 1080
// picture. Each is one library song's banner, selected in Song Select at 1920 x 1080.
//
// BM_SongArtSelect/<image>: the preview step as the game runs it now (UpdateSongPreview, the art
// decoded on the art worker): select_frame_ms, the main thread's step in the frame that selects the
// song; settle_frame_ms, the step of the frame in which the art is uploaded or the status line says
// why not, and max_frame_ms the longest step of any frame until then; ready_ms, the time until
// then; texture_kb, what stays uploaded; peak_rss_mb, the process's peak resident memory so far.
// BM_SongArtScrollFiveBombs: five songs with the bomb as banner, one selected per frame as a held
// key steps through them: the longest step of any frame, the time until the last one's refusal is
// shown, and the peak memory.
// BM_SongArtSelectOnMainThread/<image>: the art's whole way in the selecting frame, on the calling
// thread instead of the art worker: the image guard with the song art bounds, the decode and the fit
// to the banner area (DecodeOutsideImageFile, as the worker runs it), then the upload
// (LoadTextureFromPixels). select_frame_ms is what the worker spares the main thread; a refused
// image costs only the guard. Its peak_rss_mb includes everything run before it; run it alone
// (--benchmark_filter=OnMainThread/0) for its own peak.
#include <benchmark/benchmark.h>
#include <raylib.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "BenchPng.h"
#include "BenchWindow.h"
#include "records/SongDatabase.h"
#include "ui/AudioManager.h"
#include "ui/ImageDecode.h"
#include "ui/MenuWidgets.h"
#include "ui/SongMods.h"
#include "ui/SongSelectScreen.h"

namespace {

namespace fs = std::filesystem;
using clankrow::bench::Clock;
using clankrow::bench::DeflatedZeros;
using clankrow::bench::Milliseconds;
using clankrow::bench::OpenWindow;
using clankrow::bench::PeakRssMb;
using clankrow::bench::RgbaPng;

const char* const kImageLabels[] = {"bomb", "16384px", "background"};

// The three images as files, made once.
const std::vector<fs::path>& ImageFiles() {
  static const std::vector<fs::path> files = [] {
    const fs::path dir = fs::temp_directory_path() / "clankrow-song-art-bench";
    fs::create_directories(dir);
    std::vector<fs::path> made{dir / "bomb.png", dir / "huge.png", dir / "background.png"};
    std::ofstream(made[0], std::ios::binary) << RgbaPng(4096, DeflatedZeros(uint64_t{2} << 30));
    // Every row a filter byte and 16384 black pixels: exactly what the header needs.
    std::ofstream(made[1], std::ios::binary) << RgbaPng(16384, DeflatedZeros(uint64_t{16384} * (1 + 16384 * 4)));
    Image picture = GenImageGradientRadial(1920, 1080, 0.2f, ORANGE, DARKBLUE);
    ExportImage(picture, made[2].c_str());
    UnloadImage(picture);
    return made;
  }();
  return files;
}

clankrow::SongRecord SongWithBanner(const std::string& id, const fs::path& banner) {
  clankrow::SongRecord record;
  record.id = id;
  record.banner = banner;
  record.previewStart = 10.0;  // a preview window: the chart is not read
  return record;
}

// Song Select's art slot at 1920 x 1080 and the preview around it.
struct Preview {
  clankrow::SongSelectState songSelect;
  clankrow::AudioManager audio;  // no audio device: the music step does nothing
  std::string status;
  clankrow::SongArtSlot Art() {
    return {songSelect.artTexture, songSelect.artPath, songSelect.artDecoder,
            clankrow::SongArtFit(clankrow::MakeSongSelectLayout(1920.0f, 1080.0f))};
  }
  // One frame's preview step; milliseconds.
  double Step(const std::vector<clankrow::SongRecord>& songs, int32_t selected) {
    const Clock::time_point start = Clock::now();
    clankrow::UpdateSongPreview(songSelect.previewSongId, Art(), songs, selected, audio, {}, &status);
    return Milliseconds(Clock::now() - start);
  }
  bool Shown() const { return songSelect.artTexture.id != 0; }
  void Reset() {
    songSelect.previewSongId.clear();
    clankrow::ClearSongArt(Art());
    status.clear();
  }
};

// Frames (a millisecond apart) until the art shows or the status says why not, at most 30 s: the
// longest step, and the last one (the upload, or the refusal put on the status line).
struct Settled {
  double longestMs = 0.0;
  double lastMs = 0.0;
};
Settled FramesUntilSettled(Preview& preview, const std::vector<clankrow::SongRecord>& songs, int32_t selected) {
  Settled settled;
  const Clock::time_point start = Clock::now();
  while (!preview.Shown() && preview.status.empty() && Milliseconds(Clock::now() - start) < 30000.0) {
    WaitTime(0.001);
    settled.lastMs = preview.Step(songs, selected);
    settled.longestMs = std::max(settled.longestMs, settled.lastMs);
  }
  return settled;
}

void BM_SongArtSelect(benchmark::State& state) {
  if (!OpenWindow()) {
    state.SkipWithError("no display: run under xvfb-run");
    return;
  }
  const auto image = static_cast<size_t>(state.range(0));
  state.SetLabel(kImageLabels[image]);
  const std::vector<clankrow::SongRecord> songs = {SongWithBanner("art", ImageFiles()[image])};
  Preview preview;
  double selectMs = 0.0;
  double maxFrameMs = 0.0;
  double settleMs = 0.0;
  double readyMs = 0.0;
  for (auto _ : state) {
    preview.Reset();
    const Clock::time_point start = Clock::now();
    selectMs += preview.Step(songs, 0);
    const Settled settled = FramesUntilSettled(preview, songs, 0);
    maxFrameMs = std::max(maxFrameMs, settled.longestMs);
    settleMs += settled.lastMs;
    readyMs += Milliseconds(Clock::now() - start);
    if (!preview.Shown() && preview.status.empty()) state.SkipWithError("neither shown nor refused");
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["select_frame_ms"] = selectMs / n;
  state.counters["max_frame_ms"] = maxFrameMs;
  state.counters["settle_frame_ms"] = settleMs / n;
  state.counters["ready_ms"] = readyMs / n;
  const Texture2D& texture = preview.songSelect.artTexture;
  state.counters["texture_kb"] = static_cast<double>(texture.width) * texture.height * 4.0 / 1024.0;
  state.counters["peak_rss_mb"] = PeakRssMb();
  preview.Reset();
  preview.audio.Shutdown();
}
BENCHMARK(BM_SongArtSelect)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_SongArtScrollFiveBombs(benchmark::State& state) {
  if (!OpenWindow()) {
    state.SkipWithError("no display: run under xvfb-run");
    return;
  }
  const fs::path bomb = ImageFiles()[0];
  std::vector<clankrow::SongRecord> songs;
  for (int i = 0; i < 5; ++i) {
    const fs::path copy = bomb.parent_path() / ("bomb" + std::to_string(i) + ".png");
    if (!fs::exists(copy)) fs::copy_file(bomb, copy);
    songs.push_back(SongWithBanner("bomb" + std::to_string(i), copy));
  }
  Preview preview;
  double maxFrameMs = 0.0;
  double refusedMs = 0.0;
  for (auto _ : state) {
    preview.Reset();
    const Clock::time_point start = Clock::now();
    for (int32_t song = 0; song < 5; ++song) {
      maxFrameMs = std::max(maxFrameMs, preview.Step(songs, song));
      WaitTime(0.001);
    }
    maxFrameMs = std::max(maxFrameMs, FramesUntilSettled(preview, songs, 4).longestMs);
    refusedMs += Milliseconds(Clock::now() - start);
    if (preview.status.find("bomb4.png") == std::string::npos) state.SkipWithError("the last one was not refused");
  }
  state.counters["max_frame_ms"] = maxFrameMs;
  state.counters["last_refused_ms"] = refusedMs / static_cast<double>(state.iterations());
  state.counters["peak_rss_mb"] = PeakRssMb();
  preview.Reset();
  preview.audio.Shutdown();
}
BENCHMARK(BM_SongArtScrollFiveBombs)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_SongArtSelectOnMainThread(benchmark::State& state) {
  if (!OpenWindow()) {
    state.SkipWithError("no display: run under xvfb-run");
    return;
  }
  const auto image = static_cast<size_t>(state.range(0));
  state.SetLabel(kImageLabels[image]);
  const fs::path file = ImageFiles()[image];
  const clankrow::ImageFit fit = clankrow::SongArtFit(clankrow::MakeSongSelectLayout(1920.0f, 1080.0f));
  Texture2D texture{};
  fs::path remembered;
  double selectMs = 0.0;
  double textureKb = 0.0;
  bool refused = false;
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    std::string refusal;
    const std::optional<clankrow::DecodedPixels> pixels =
        clankrow::DecodeOutsideImageFile(file, clankrow::kSongArtImageBounds, fit, &refusal);
    if (pixels) clankrow::LoadTextureFromPixels(texture, remembered, file, pixels->image());
    selectMs += Milliseconds(Clock::now() - start);
    refused = !pixels;
    textureKb = static_cast<double>(texture.width) * texture.height * 4.0 / 1024.0;
    clankrow::ClearTextureSlot(texture, remembered);
  }
  state.counters["select_frame_ms"] = selectMs / static_cast<double>(state.iterations());
  state.counters["texture_kb"] = textureKb;
  state.counters["refused"] = refused ? 1.0 : 0.0;
  state.counters["peak_rss_mb"] = PeakRssMb();
}
BENCHMARK(BM_SongArtSelectOnMainThread)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace

BENCHMARK_MAIN();
