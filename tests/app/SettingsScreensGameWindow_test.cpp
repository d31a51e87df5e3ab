// The real clankrow executable on a display of its own (a private Xvfb at 1920 x 1080), played with
// xdotool as a player would: Main Menu -> Settings -> Audio / Input -> Rebind Keys, capture a key
// and find its key. line in settings.ini; a pixel read of the selected row's accent bar; then the HUD
// editor, one mouse drag of the Health panel and its offset in the file, written only on release.
//
// Every key is held over several frames (keydown, a pause, keyup): a press and release inside one
// frame is never seen as pressed. The game ends with SIGTERM, the way a desktop closes it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/TempDataDir.h"

extern char** environ;

namespace clankrow {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A program found on PATH, or empty.
std::string FindProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string rest = path != nullptr ? path : "/usr/bin:/bin";
  while (!rest.empty()) {
    const size_t colon = rest.find(':');
    const std::string dir = rest.substr(0, colon);
    rest = colon == std::string::npos ? "" : rest.substr(colon + 1);
    const fs::path candidate = fs::path(dir) / name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate.string();
  }
  return "";
}

// The environment with DISPLAY set to `display`, built before fork so the child only execs.
std::vector<std::string> EnvironmentWith(const std::string& display) {
  std::vector<std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (std::strncmp(*entry, "DISPLAY=", 8) != 0) env.emplace_back(*entry);
  }
  env.push_back("DISPLAY=" + display);
  return env;
}

std::vector<char*> Pointers(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

struct Spawned {
  pid_t pid = -1;
  int output = -1;  // read end of the child's standard output, when captured
};

// Starts `args` with the environment `env` in `directory` (when given). Standard output goes to
// a pipe (capture), or with standard error to `logFile`, or to /dev/null.
Spawned Spawn(std::vector<std::string> args, std::vector<std::string> env, const fs::path& directory = {},
              bool capture = false, const fs::path& logFile = {}, int keepFd = -1) {
  std::vector<char*> argv = Pointers(args);
  std::vector<char*> envp = Pointers(env);
  int pipeFds[2] = {-1, -1};
  if (capture && pipe(pipeFds) != 0) return {};
  const int log = logFile.empty() ? open("/dev/null", O_WRONLY) : open(logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const pid_t pid = fork();
  if (pid == 0) {
    if (!directory.empty() && chdir(directory.c_str()) != 0) _exit(126);
    dup2(capture ? pipeFds[1] : log, STDOUT_FILENO);
    dup2(log, STDERR_FILENO);
    const int devnull = open("/dev/null", O_RDONLY);
    dup2(devnull, STDIN_FILENO);
    for (int fd = 3; fd < 1024; ++fd) {
      if (fd != keepFd) close(fd);
    }
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  if (log >= 0) close(log);
  Spawned spawned{pid, -1};
  if (capture) {
    close(pipeFds[1]);
    spawned.output = pipeFds[0];
  }
  return spawned;
}

// Waits up to `limit` for the child; its exit code, or nothing when it did not end in time.
std::optional<int> WaitFor(pid_t pid, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::this_thread::sleep_for(20ms);
  }
  return std::nullopt;
}

void Stop(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  if (!WaitFor(pid, 20s)) {
    kill(pid, SIGKILL);
    WaitFor(pid, 5s);
  }
}

bool Eventually(const std::function<bool()>& check, std::chrono::milliseconds limit = 10s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (check()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return check();
}

struct Rgb {
  int r = 0, g = 0, b = 0;
};

// One pixel of an XWD screen dump (xwd -root): the header in big-endian order, then the colour
// map, then the image rows in the image's own byte order; channels through the header's masks.
std::optional<Rgb> XwdPixel(const std::string& dump, int x, int y) {
  const auto u32 = [&dump](size_t at) {
    uint32_t v = 0;
    for (size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(dump[at + i]);
    return v;
  };
  if (dump.size() < 100) return std::nullopt;
  const uint32_t headerSize = u32(0), width = u32(16), height = u32(20), byteOrder = u32(28);
  const uint32_t bitsPerPixel = u32(44), bytesPerLine = u32(48), redMask = u32(56), greenMask = u32(60),
                 blueMask = u32(64), colours = u32(76);
  if (bitsPerPixel != 32 || x < 0 || y < 0 || static_cast<uint32_t>(x) >= width || static_cast<uint32_t>(y) >= height) {
    return std::nullopt;
  }
  const size_t at = headerSize + 12u * colours + static_cast<size_t>(y) * bytesPerLine + 4u * static_cast<size_t>(x);
  if (at + 4 > dump.size()) return std::nullopt;
  uint32_t pixel = 0;
  for (size_t i = 0; i < 4; ++i) {
    const auto byte = static_cast<uint32_t>(static_cast<unsigned char>(dump[at + i]));
    pixel |= byteOrder == 0 ? byte << (8 * i) : byte << (8 * (3 - i));
  }
  const auto channel = [pixel](uint32_t mask) {
    if (mask == 0) return 0;
    uint32_t value = pixel & mask;
    while ((mask & 1u) == 0) {
      mask >>= 1;
      value >>= 1;
    }
    return static_cast<int>(value);
  };
  return Rgb{channel(redMask), channel(greenMask), channel(blueMask)};
}

class GameWindow : public ::testing::Test {
protected:
  void SetUp() override {
    xvfb_ = FindProgram("Xvfb");
    xdotool_ = FindProgram("xdotool");
    xwd_ = FindProgram("xwd");
    if (xvfb_.empty() || xdotool_.empty() || xwd_.empty()) {
      GTEST_SKIP() << "needs Xvfb, xdotool and xwd (scripts/setup.sh installs them)";
    }
    // A display of our own: other window tests may run at the same time on the shared one, and
    // xdotool types into whichever window has the focus.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    server_ = Spawn({xvfb_, "-displayfd", std::to_string(fds[1]), "-screen", "0", "1920x1080x24", "-nolisten", "tcp"},
                    EnvironmentWith(":0"), {}, false, {}, fds[1])
                  .pid;
    close(fds[1]);
    std::string number;
    char c = 0;
    while (read(fds[0], &c, 1) == 1 && c != '\n') number.push_back(c);
    close(fds[0]);
    ASSERT_FALSE(number.empty()) << "Xvfb did not report its display";
    display_ = ":" + number;

    dir_.Write("data/settings.ini", "setupComplete=1\n");
    std::vector<std::string> environment = EnvironmentWith(display_);
    environment.push_back("CLANKROW_READY_FILE=" + (dir_ / "ready").string());
    game_ = Spawn({CLANKROW_EXECUTABLE}, environment, dir_.path(), false, dir_ / "game.log").pid;
    ASSERT_GT(game_, 0);
    ASSERT_TRUE(Eventually([this] { return Tool({"search", "--name", "^Clankrow$"}) == 0; }, 60s))
        << "no game window; log:\n" << test::ReadFileText(dir_ / "game.log");
    // Start-up writes settings.ini back whole before the first frame; keys wait for that frame,
    // since a press and its release that reach one frame together are lost.
    ASSERT_TRUE(Eventually([this] { return FileHas("judgementVolume=0.35"); }, 30s));
    ASSERT_TRUE(Eventually([this] { return std::filesystem::exists(dir_ / "ready"); }, 60s));
    std::this_thread::sleep_for(500ms);  // a few frames of the Main Menu
  }
  void TearDown() override {
    Stop(game_);
    Stop(server_);
  }

  int Tool(std::vector<std::string> args) {
    args.insert(args.begin(), xdotool_);
    const Spawned tool = Spawn(args, EnvironmentWith(display_));
    return WaitFor(tool.pid, 10s).value_or(-1);
  }
  // A key held for a few frames, then a pause of a few frames; long enough that a frame of the
  // sanitizer build on a busy machine still sees the press and the release apart.
  void Key(const std::string& name, int times = 1) {
    for (int i = 0; i < times; ++i) {
      Tool({"keydown", name});
      std::this_thread::sleep_for(250ms);
      Tool({"keyup", name});
      std::this_thread::sleep_for(250ms);
    }
  }
  void Settle() { std::this_thread::sleep_for(400ms); }
  bool FileHas(const std::string& line) const {
    return test::ReadFileText(dir_ / "data/settings.ini").find("\n" + line + "\n") != std::string::npos;
  }
  std::optional<Rgb> Pixel(int x, int y) {
    const Spawned dump = Spawn({xwd_, "-root", "-silent"}, EnvironmentWith(display_), {}, true);
    std::string bytes;
    char buffer[65536];
    for (ssize_t n; (n = read(dump.output, buffer, sizeof buffer)) > 0;) bytes.append(buffer, static_cast<size_t>(n));
    close(dump.output);
    WaitFor(dump.pid, 10s);
    return XwdPixel(bytes, x, y);
  }

  test::TempDataDir dir_;
  std::string xvfb_, xdotool_, xwd_, display_;
  pid_t server_ = -1;
  pid_t game_ = -1;
};

TEST_F(GameWindow, RebindAKeyAndDragAHudElement) {
  // Main Menu row 5 is Settings; Up from the first category is Audio / Input; its row 8 is
  // Rebind Keys.
  Key("Down", 5);
  Key("Return");
  Key("Up");
  Key("Return");
  Key("Down", 8);
  Settle();
  // The selected row is (522, 504, 876, 28): its accent bar (530, 510, 5, 16) in Neon's accent.
  const std::optional<Rgb> bar = Pixel(532, 518);
  ASSERT_TRUE(bar);
  EXPECT_NEAR(bar->r, 239, 3);
  EXPECT_NEAR(bar->g, 74, 3);
  EXPECT_NEAR(bar->b, 80, 3);
  const std::optional<Rgb> above = Pixel(532, 482);  // the row above has no bar
  ASSERT_TRUE(above);
  EXPECT_LT(above->r, 100);

  // Keybinds: Up wraps to Skip Intro; Enter starts the capture; B binds.
  Key("Return");
  Key("Up");
  Key("Return");
  Key("b");
  EXPECT_TRUE(Eventually([this] { return FileHas("key.skip_intro=66"); })) << "the binding is saved at once";

  // Back to the categories, HUD, its HUD Layout Editor row.
  Key("Escape");
  Key("Escape");
  Key("Up", 2);
  Key("Return");
  Key("Down", 2);
  Key("Return");
  Settle();

  // Health is (798, 124.4, 324, 48) at 1920 x 1080: grabbed at (900, 140), dropped 100 right and
  // 60 down.
  Tool({"mousemove", "900", "140"});
  std::this_thread::sleep_for(150ms);
  Tool({"mousedown", "1"});
  std::this_thread::sleep_for(150ms);
  for (const char* x : {"930", "960", "990", "1000"}) {
    Tool({"mousemove", x, "200"});
    std::this_thread::sleep_for(80ms);
  }
  Settle();
  EXPECT_TRUE(FileHas("healthHudOffsetX=0")) << "nothing is written while dragging";
  Tool({"mouseup", "1"});
  EXPECT_TRUE(Eventually([this] { return FileHas("healthHudOffsetX=100") && FileHas("healthHudOffsetY=60"); }))
      << test::ReadFileText(dir_ / "data/settings.ini");

  // SIGTERM closes the game like its window's close button: settings saved, exit code 0.
  kill(game_, SIGTERM);
  EXPECT_EQ(WaitFor(game_, 30s), std::optional<int>(0)) << test::ReadFileText(dir_ / "game.log");
  game_ = -1;
  EXPECT_TRUE(FileHas("key.skip_intro=66"));
}

}  // namespace
}  // namespace clankrow
