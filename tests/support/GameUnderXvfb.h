// Runs the real clankrow executable in a folder on an X server of its own (Xvfb, 1920x1080),
// presses keys with xdotool, takes a picture of its window with xwd and closes it with SIGTERM
// (which the game treats as a close request). Only loopback networking: the update check goes to
// a proxy on 127.0.0.1:9 that refuses at once, and HOME is the run's folder.
//
//   test::GameRun run = test::RunGameUnderXvfb(dir.path(), {.keys = {"Down", "Return"}});
//   run.exitCode == 0; run.shot.Pixel(300, 600)
#pragma once

#include <raylib.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/TempDataDir.h"

namespace clankrow::test {

// A picture read from an xwd file (ZPixmap, 24 or 32 bits per pixel).
struct XwdImage {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> rgb;  // 0xRRGGBB per pixel, row by row

  bool empty() const { return rgb.empty(); }
  uint32_t Pixel(int x, int y) const {
    if (x < 0 || y < 0 || x >= width || y >= height) return 0xFFFFFFFFu;
    return rgb[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)];
  }
};

// Whether a 0xRRGGBB pixel has the colour's red, green and blue, each within `tolerance`.
inline bool PixelNear(uint32_t pixel, Color colour, int tolerance = 2) {
  const auto off = [tolerance](uint32_t a, int b) { return std::abs(static_cast<int>(a & 0xFF) - b) > tolerance; };
  return !off(pixel >> 16, colour.r) && !off(pixel >> 8, colour.g) && !off(pixel, colour.b);
}

inline XwdImage ReadXwd(const std::filesystem::path& file) {
  const std::string bytes = ReadFileText(file);
  XwdImage image;
  if (bytes.size() < 100) return image;
  const auto field = [&bytes](size_t index) {  // the header is big-endian
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data()) + index * 4;
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
  };
  const uint32_t headerSize = field(0), format = field(2), width = field(4), height = field(5);
  const uint32_t byteOrder = field(7), bitsPerPixel = field(11), bytesPerLine = field(12);
  const uint32_t redMask = field(14), greenMask = field(15), blueMask = field(16), colours = field(19);
  if (format != 2 || (bitsPerPixel != 32 && bitsPerPixel != 24)) return image;
  const size_t start = size_t{headerSize} + size_t{colours} * 12;
  if (bytes.size() < start + size_t{bytesPerLine} * height) return image;
  const auto channel = [](uint32_t value, uint32_t mask) {
    if (mask == 0) return 0u;
    uint32_t shift = 0;
    while (((mask >> shift) & 1u) == 0) ++shift;
    return (value & mask) >> shift;
  };
  image.width = static_cast<int>(width);
  image.height = static_cast<int>(height);
  image.rgb.resize(size_t{width} * height);
  const size_t step = bitsPerPixel / 8;
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      const auto* p = reinterpret_cast<const unsigned char*>(bytes.data()) + start + size_t{y} * bytesPerLine + x * step;
      uint32_t value = 0;
      for (size_t b = 0; b < step; ++b) {
        value |= byteOrder == 0 ? uint32_t{p[b]} << (8 * b) : uint32_t{p[b]} << (8 * (step - 1 - b));
      }
      image.rgb[size_t{y} * width + x] =
          (channel(value, redMask) << 16) | (channel(value, greenMask) << 8) | channel(value, blueMask);
    }
  }
  return image;
}

struct GameScript {
  std::vector<std::string> args{};  // the game's command line
  // xdotool key names, pressed one after the other; "sleep:<seconds>" and "shot:<name>" between them
  std::vector<std::string> keys{};
  bool selfExit = false;           // the keys make the game quit by itself: wait for that, no picture
  std::string extraEnvironment{};   // "NAME=value ..." for the game
};

struct GameRun {
  bool windowSeen = false;      // the window appeared
  bool aliveBeforeClose = false;  // still running after the keys (when not selfExit)
  int exitCode = -1;            // the game's exit status
  XwdImage shot;                // its window after the keys
  std::string errorText;        // what it wrote on standard error
};

// A picture a "shot:<name>" step took during the run in `folder`.
inline XwdImage ReadShot(const std::filesystem::path& folder, const std::string& name) {
  return ReadXwd(folder / ".run" / (name + ".xwd"));
}

inline GameRun RunGameUnderXvfb(const std::filesystem::path& folder, const GameScript& script) {
  namespace fs = std::filesystem;
  const fs::path run = folder / ".run";
  fs::create_directories(run);
  // Each key: down, a quarter second, up, half a second. "sleep:<seconds>" waits instead, and
  // "shot:<name>" takes a picture into .run/<name>.xwd (ReadShot reads it).
  std::string keys;
  for (const std::string& key : script.keys) {
    if (key.rfind("sleep:", 0) == 0) {
      keys += "sleep " + key.substr(6) + "\n";
    } else if (key.rfind("shot:", 0) == 0) {
      keys += "xwd -silent -name Clankrow -out '" + (run / (key.substr(5) + ".xwd")).string() + "'\n";
    } else {
      keys += "xdotool keydown " + key + "; sleep 0.25; xdotool keyup " + key + "; sleep 0.5\n";
    }
  }
  std::string args;
  for (const std::string& arg : script.args) args += " '" + arg + "'";
  const std::string r = run.string();
  std::ofstream(run / "run.sh")
      << "set -u\n"
      // Xvfb picks a free display itself and reports it, so parallel tests never race for one.
      << "Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>'" << r << "/display' 2>/dev/null &\n"
      << "xpid=$!\n"
      << "for i in $(seq 200); do [ -s '" << r << "/display' ] && break; sleep 0.05; done\n"
      << "export DISPLAY=\":$(tr -d '\\n' < '" << r << "/display')\"\n"
      << "cd '" << folder.string() << "'\n"
      << "export HOME='" << folder.string() << "' https_proxy=http://127.0.0.1:9 ASAN_OPTIONS=detect_leaks=0 "
      << "CLANKROW_READY_FILE='" << r << "/ready' "
      << script.extraEnvironment << "\n"
      << "'" CLANKROW_EXECUTABLE "'" << args << " >'" << r << "/out' 2>'" << r << "/err' &\n"
      << "pid=$!\n"
      << "timeout 60 xdotool search --sync --name '^Clankrow$' >/dev/null 2>&1 && touch '" << r << "/window'\n"
      // Presses sent during start-up would reach the first frame together with their releases and
      // be lost, so the keys wait until the game has shown its first frame (however slow the
      // machine), then a few frames more.
      << "for i in $(seq 1200); do [ -e '" << r << "/ready' ] && break; sleep 0.05; done\n"
      << "sleep 0.5\n"
      << keys
      << (script.selfExit ? "for i in $(seq 150); do kill -0 $pid 2>/dev/null || break; sleep 0.1; done\n"
                          : "xwd -silent -name Clankrow -out '" + r + "/shot.xwd'\nkill -0 $pid 2>/dev/null && touch '" +
                                r + "/alive'\nkill -TERM $pid\n")
      << "wait $pid\necho $? > '" << r << "/exit'\n"
      << "kill $xpid\nwait $xpid 2>/dev/null\n";
  const std::string command = "timeout 180 bash '" + r + "/run.sh' >/dev/null 2>&1";
  std::system(command.c_str());
  GameRun result;
  result.windowSeen = fs::exists(run / "window");
  result.aliveBeforeClose = fs::exists(run / "alive");
  const std::string exitText = ReadFileText(run / "exit");
  if (!exitText.empty()) result.exitCode = std::atoi(exitText.c_str());
  result.shot = ReadXwd(run / "shot.xwd");
  result.errorText = ReadFileText(run / "err");
  return result;
}

}  // namespace clankrow::test
