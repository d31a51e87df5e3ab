// The real game scanning a large chart library on First Setup, on an X server of its own: the scan
// runs beside the frame loop, so the screen keeps being drawn with the scan's progress on the
// status line and keys keep working while the library file is still unwritten; at the end every
// chart is in it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "records/AppSettings.h"
#include "support/RunningGame.h"
#include "support/TempDataDir.h"
#include "support/Waiting.h"
#include "ui/MenuWidgets.h"

namespace clankrow {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Enough charts that reading them takes the game several seconds, many frames' worth.
constexpr int kCharts = 30000;

// The library's records in data/maps.tsv: 0 until the scan's result is applied and saved.
int SongRows(const fs::path& folder) {
  std::ifstream in(folder / "data/maps.tsv");
  int lines = 0;
  for (std::string line; std::getline(in, line);) lines += !line.empty();
  return lines > 0 ? lines - 1 : 0;
}

// The status line at the foot of the screen.
std::vector<uint32_t> StatusPixels(const test::XwdImage& shot) {
  std::vector<uint32_t> pixels;
  for (int y = 1080 - static_cast<int>(kFooterBarHeight); y < 1080; ++y) {
    for (int x = 0; x < 900; ++x) pixels.push_back(shot.Pixel(x, y));
  }
  return pixels;
}

// Whether Setup row `row` is drawn selected: its accent bar, wherever the row's pulse puts it.
bool RowSelected(const test::XwdImage& shot, int row) {
  const Color accent = StyleForTheme(VisualTheme::Neon).accent;
  int count = 0;
  for (int y = 154 + 66 * row + 17; y < 154 + 66 * row + 37; ++y) {
    for (int x = 76; x < 86; ++x) count += test::PixelNear(shot.Pixel(x, y), accent, 12);
  }
  return count > 40;
}

TEST(ImportGame, FirstSetupScanKeepsTheFramesGoing) {
  if (std::system("command -v Xvfb >/dev/null && command -v xdotool >/dev/null && command -v xwd >/dev/null") != 0) {
    GTEST_SKIP() << "Xvfb, xdotool and xwd are needed (scripts/setup.sh installs them)";
  }
  test::TempDataDir dir;
  // Under HOME/Songs, where the scan looks; no settings.ini, so the game opens on First Setup.
  for (int i = 0; i < kCharts; ++i) {
    const fs::path folder = dir / fmt::format("Songs/Pack {}/Song {}", i / 1000, i);
    fs::create_directories(folder);
    std::ofstream(folder / "song.sm") << fmt::format(
        "#TITLE:Song {};\n#ARTIST:Scanner;\n#BPMS:0=120;\n#NOTES:\n dance-single:\n :\n Hard:\n 5:\n 0:\n"
        "1000\n0100\n0010\n0001\n;\n",
        i);
  }
  test::RunningGame game(dir.path());
  ASSERT_TRUE(game.ready()) << game.errorText();
  ASSERT_TRUE(RowSelected(game.Shot(), 0));

  game.Key("Return");  // Scan
  // Pictures taken while the library file is still unwritten show frames drawn during the scan.
  std::vector<test::XwdImage> during;
  bool downPressed = false;
  const auto start = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - start < 240s) {
    test::XwdImage shot = game.Shot();
    if (SongRows(dir.path()) != 0) break;
    during.push_back(std::move(shot));
    if (!downPressed) {
      game.Key("Down");
      downPressed = true;
    }
  }
  test::WaitUntil([&] { return SongRows(dir.path()) >= kCharts; }, 240s, 100ms);
  EXPECT_EQ(SongRows(dir.path()), kCharts);
  ASSERT_GE(during.size(), 3u) << "the scan ended too soon to be watched";
  // The status line changed while the scan ran: the progress was drawn.
  EXPECT_TRUE(StatusPixels(during.front()) != StatusPixels(during.back())) << during.size() << " pictures alike";
  // Down, pressed during the scan, moved the selection before the scan was done.
  bool movedDuring = false;
  for (const test::XwdImage& shot : during) movedDuring = movedDuring || RowSelected(shot, 1);
  EXPECT_TRUE(movedDuring);
  // The library file is written just before the library takes the charts, a frame or two ahead
  // of the scan's summary and the saved settings.
  test::XwdImage after = game.Shot();
  test::WaitUntil(
      [&] {
        after = game.Shot();
        return StatusPixels(after) != StatusPixels(during.back());
      },
      60s, 100ms);
  EXPECT_TRUE(RowSelected(after, 1));
  EXPECT_TRUE(StatusPixels(after) != StatusPixels(during.back()));  // the scan's summary
  EXPECT_TRUE(game.Alive());
  AppSettings saved;
  EXPECT_TRUE(test::WaitUntil(
      [&] {
        saved.Load(dir / "data/settings.ini");
        return saved.setupComplete;
      },
      60s, 100ms));
}

}  // namespace
}  // namespace clankrow
