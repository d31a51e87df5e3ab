// A library song whose music and banner are FIFOs, on a started shell without a window: Song
// Select shows it and a run starts, neither opens a FIFO, and the status line says what was left
// out and why. A watchdog writes to the FIFOs after a deadline, so code that does open one fails the
// test instead of hanging it. A song whose banner is a decompression bomb plays without it, and
// Song Select says why once.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app/FrameLoop.h"
#include "app/SongSelectScene.h"
#include "app/Startup.h"
#include "support/OnlineTaskPolling.h"
#include "support/PngBytes.h"
#include "support/RunShell.h"
#include "support/TempDataDir.h"
#include "support/Waiting.h"

namespace clankrow {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Opens each FIFO for writing and closes it again, once `deadline` has passed and until stopped: a
// reader blocked in open() then gets an empty file and goes on. `released` tells whether any was.
class FifoWatchdog {
public:
  FifoWatchdog(std::vector<fs::path> fifos, std::chrono::seconds deadline)
      : thread_([this, fifos = std::move(fifos), deadline] {
          const auto until = std::chrono::steady_clock::now() + deadline;
          while (!stop_ && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
          }
          while (!stop_) {
            for (const fs::path& fifo : fifos) {
              const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
              if (fd < 0) continue;  // no reader waiting
              released_ = true;
              ::close(fd);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
          }
        }) {}
  ~FifoWatchdog() {
    stop_ = true;
    thread_.join();
  }
  bool released() const { return released_; }

private:
  std::atomic<bool> stop_{false};
  std::atomic<bool> released_{false};
  std::thread thread_;
};

TEST(MediaFiles, ASongWhoseMusicAndBannerAreFifosPlaysWithoutThem) {
  SetTraceLogLevel(LOG_ERROR);
  test::TempDataDir dir;
  dir.Write("charts/Piped/piped.sm",
            "#TITLE:Piped Song;\n#MUSIC:music.ogg;\n#BANNER:banner.png;\n#OFFSET:0;\n#BPMS:0=120;\n"
            "#NOTES:\n     dance-single:\n     :\n     Easy:\n     1:\n     0,0,0,0,0:\n1000\n0100\n0010\n0001\n;\n");
  const fs::path music = dir / "charts/Piped/music.ogg";
  const fs::path banner = dir / "charts/Piped/banner.png";
  ASSERT_EQ(::mkfifo(music.c_str(), 0644), 0);
  ASSERT_EQ(::mkfifo(banner.c_str(), 0644), 0);
  dir.Write("data/settings.ini", "setupComplete=1\n");

  auto state = std::make_unique<ShellState>();
  state->endpoints = {"127.0.0.1", 9, "127.0.0.1", 9};
  StartupOptions options;
  options.workingDirectory = dir.path();
  options.chartPaths = {(dir / "charts").string()};
  FifoWatchdog watchdog({music, banner}, std::chrono::seconds(10));
  StartShell(*state, options);
  test::PollUntilEmpty(state->onlineTasks);
  ASSERT_EQ(state->songDatabase.songs.size(), 1u);
  EXPECT_EQ(state->songDatabase.songs[0].music, music);

  state->scene = AppScene::SongSelect;
  state->statusText.clear();
  UpdateShellSongPreview(*state);
  EXPECT_EQ(state->statusText,
            "Preview music not played: music.ogg is a FIFO, not a regular file. "
            "Song art not shown: banner.png is a FIFO, not a regular file.");
  EXPECT_FALSE(state->audio.previewLoaded);
  EXPECT_EQ(state->songSelect.artTexture.id, 0u);

  StartSelectedChart(*state, 0);
  EXPECT_EQ(state->scene, AppScene::Playing);
  EXPECT_EQ(state->statusText, "Playing Piped Song - music not played: music.ogg is a FIFO, not a regular file");
  EXPECT_FALSE(state->audio.musicLoaded);
  EXPECT_TRUE(state->simulation.chart.has_value());
  EXPECT_EQ(state->simulation.playerMessage, "Music not played: music.ogg is a FIFO, not a regular file");
  EXPECT_FALSE(watchdog.released()) << "a FIFO was opened";
}

// A song whose music file is gone starts silent, and says so where the FIFO case does, instead of
// "Loaded <title>".
TEST(MediaFiles, ASongWhoseMusicIsMissingSaysSoWhenItStarts) {
  test::TempDataDir dir;
  dir.Write("charts/Gone/gone.sm",
            "#TITLE:Gone Song;\n#MUSIC:music.ogg;\n#OFFSET:0;\n#BPMS:0=120;\n"
            "#NOTES:\n     dance-single:\n     :\n     Easy:\n     1:\n     0,0,0,0,0:\n1000\n0100\n0010\n0001\n;\n");
  const std::unique_ptr<ShellState> state = test::StartShellOver(dir);
  ASSERT_EQ(state->songDatabase.songs.size(), 1u);

  state->scene = AppScene::SongSelect;
  StartSelectedChart(*state, 0);
  EXPECT_EQ(state->scene, AppScene::Playing);
  EXPECT_EQ(state->statusText, "Playing Gone Song - music not played: music.ogg was not found");
  EXPECT_EQ(state->simulation.playerMessage, "Music not played: music.ogg was not found");
  EXPECT_FALSE(state->audio.musicLoaded);
}

// The report's attack through a pack or a lobby package: a banner whose header says 4096 x 4096 and
// whose data inflates far past that (256 MiB here; the benchmark has the 2 GB one). Selecting the
// song decodes nothing in that frame; a later Song Select frame says the art was refused, once,
// and the song starts without it.
TEST(MediaFiles, ASongWhoseBannerIsABombPlaysWithoutIt) {
  test::TempDataDir dir;
  dir.Write("charts/Bomb/banner.png",
            test::PngWithZlibData(4096, 4096, 8, 6, false, test::DeflateRepeated(uint64_t{256} << 20, '\0')));
  // Beside the run library's Run Song; "Bomb Song" is the first row.
  const std::string chart =
      "#TITLE:Bomb Song;\n#BANNER:banner.png;\n#OFFSET:0;\n#BPMS:0=120;\n"
      "#NOTES:\n     dance-single:\n     :\n     Easy:\n     1:\n     0,0,0,0,0:\n1000\n0100\n0010\n0001\n;\n";
  const std::unique_ptr<ShellState> state = test::StartRunShell(dir, {{"Bomb/bomb.sm", chart}});
  ASSERT_EQ(state->songDatabase.songs.size(), 2u);
  ASSERT_EQ(state->songDatabase.songs[0].title, "Bomb Song");

  state->scene = AppScene::SongSelect;
  state->statusText = "kept";
  UpdateShellSongPreview(*state);
  EXPECT_EQ(state->songSelect.previewSongId, state->songDatabase.songs[0].id);
  EXPECT_EQ(state->statusText, "kept");  // nothing decoded in the selecting frame
  ASSERT_TRUE(test::WaitUntil(
      [&] {
        UpdateShellSongPreview(*state);
        return state->statusText != "kept";
      },
      60s));
  EXPECT_EQ(state->statusText,
            "Song art not shown: banner.png was refused (its pixel data unpacks to more than its 4096 x 4096 pixels "
            "need).");
  EXPECT_EQ(state->songSelect.artTexture.id, 0u);
  state->statusText = "kept";
  for (int frame = 0; frame < 30; ++frame) UpdateShellSongPreview(*state);
  EXPECT_EQ(state->statusText, "kept") << "said more than once";

  StartSelectedChart(*state, 0);
  EXPECT_EQ(state->scene, AppScene::Playing) << state->statusText;
  EXPECT_TRUE(state->simulation.chart.has_value());
}

}  // namespace
}  // namespace clankrow
