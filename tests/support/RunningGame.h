// The real clankrow executable on an X server of its own (Xvfb picks a free display itself, so
// parallel tests never race for one; 1920 x 1080), driven as a player would while the test watches:
// keys held over several frames, typed text, mouse clicks, pictures of the screen, then a close by
// SIGTERM (what a desktop's close button does) or a kill. Several can run side by side (a LAN
// match: one per player). Only loopback networking: the update check goes to a proxy on
// 127.0.0.1:9 that refuses at once, and HOME is the game's folder. What the game and its server
// write goes to <folder>/.run (errorText shows it).
//
// The constructor returns once the game has shown its first frame (the file named by
// CLANKROW_READY_FILE appears): a press sent during start-up would reach the first frame together
// with its release and be lost. Every process started here dies with the test program (a parent
// death signal), so an aborted test leaves no game or X server behind; the destructor ends them.
//
//   test::RunningGame game(dir.path(), {chartFolder});
//   ASSERT_TRUE(game.ready()) << game.errorText();
//   game.Key("Down", 2);
//   ASSERT_TRUE(game.WaitForShot([](const test::XwdImage& shot) { return ShowsResults(shot); }));
//   EXPECT_EQ(game.Close(), 0);
#pragma once

#include <fcntl.h>
#include <raylib.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/Screenshot.h"
#include "support/TempDataDir.h"
#include "support/Waiting.h"

extern char** environ;

namespace clankrow::test {

namespace game_detail {

// The environment of this process with `set` ("NAME=value", replacing the same name) and without
// the names in `unset`.
inline std::vector<std::string> EnvironmentWith(const std::vector<std::string>& set,
                                                const std::vector<std::string>& unset = {}) {
  const auto nameOf = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
  std::vector<std::string> names;
  for (const std::string& entry : set) names.push_back(nameOf(entry));
  names.insert(names.end(), unset.begin(), unset.end());
  std::vector<std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    bool replaced = false;
    for (const std::string& name : names) replaced = replaced || nameOf(text) == name;
    if (!replaced) env.push_back(text);
  }
  for (const std::string& entry : set) {
    bool removed = false;
    for (const std::string& name : unset) removed = removed || nameOf(entry) == name;
    if (!removed) env.push_back(entry);
  }
  return env;
}

inline std::vector<char*> Pointers(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

struct Spawned {
  pid_t pid = -1;
  int output = -1;  // read end of the child's standard output, when captured
};

// Starts `args` (the program looked up in PATH) with `env`, in `directory` when given. Standard
// output goes to a pipe (capture) or to `outFile`, standard error to `errFile`; either is
// /dev/null when not given. `keepFd` stays open in the child. The child is killed when this thread
// ends (a test program that dies takes its games with it).
inline Spawned Spawn(std::vector<std::string> args, std::vector<std::string> env,
                     const std::filesystem::path& directory = {}, bool capture = false,
                     const std::filesystem::path& outFile = {}, const std::filesystem::path& errFile = {},
                     int keepFd = -1) {
  std::vector<char*> argv = Pointers(args);
  std::vector<char*> envp = Pointers(env);
  int pipeFds[2] = {-1, -1};
  if (capture && ::pipe2(pipeFds, O_CLOEXEC) != 0) return {};
  const auto openOut = [](const std::filesystem::path& file) {
    return file.empty() ? ::open("/dev/null", O_WRONLY | O_CLOEXEC)
                        : ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  };
  const int out = openOut(outFile);
  const int err = openOut(errFile);
  const int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) _exit(126);  // the test ended before the signal was set up
    if (!directory.empty() && ::chdir(directory.c_str()) != 0) _exit(126);
    ::dup2(in, STDIN_FILENO);
    ::dup2(capture ? pipeFds[1] : out, STDOUT_FILENO);
    ::dup2(err, STDERR_FILENO);
    for (int fd = 3; fd < 1024; ++fd) {
      if (fd != keepFd) ::close(fd);
    }
    if (keepFd >= 0) ::fcntl(keepFd, F_SETFD, 0);  // opened close-on-exec like every other
    ::execvpe(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  for (const int fd : {out, err, in}) {
    if (fd >= 0) ::close(fd);
  }
  Spawned spawned{pid, -1};
  if (capture) {
    ::close(pipeFds[1]);
    spawned.output = pipeFds[0];
    if (pid < 0) {
      ::close(pipeFds[0]);
      spawned.output = -1;
    }
  }
  return spawned;
}

// The exit status of a child (128 + signal when killed), once it has ended within `limit`.
inline std::optional<int> WaitForChild(pid_t pid, std::chrono::milliseconds limit) {
  if (pid <= 0) return std::nullopt;
  std::optional<int> code;
  WaitUntil(
      [&] {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) != pid) return false;
        code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return true;
      },
      limit, 10ms);
  return code;
}

// Runs a tool to its end (killed after `limit`): its exit status, or -1; its standard output in
// *output when asked for.
inline int RunTool(std::vector<std::string> args, const std::vector<std::string>& env,
                   std::chrono::milliseconds limit = 30s, std::string* output = nullptr) {
  const Spawned tool = Spawn(std::move(args), env, {}, output != nullptr);
  if (tool.pid <= 0) return -1;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  if (output != nullptr) {
    output->clear();
    char buffer[65536];
    while (true) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd readable{tool.output, POLLIN, 0};
      const int ready = ::poll(&readable, 1, static_cast<int>(left.count()));
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) break;
      const ssize_t got = ::read(tool.output, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      output->append(buffer, static_cast<size_t>(got));
    }
    ::close(tool.output);
  }
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  std::optional<int> code = WaitForChild(tool.pid, std::max(left, std::chrono::milliseconds(0)));
  if (!code) {
    ::kill(tool.pid, SIGKILL);
    WaitForChild(tool.pid, 5s);
    return -1;
  }
  return *code;
}

}  // namespace game_detail

// Whether Xvfb, xdotool and xwd are there; a test that needs them skips without.
inline bool GameToolsAvailable() {
  return std::system("command -v Xvfb >/dev/null && command -v xdotool >/dev/null && command -v xwd >/dev/null") == 0;
}
inline constexpr const char* kGameToolsMissing = "Xvfb, xdotool and xwd are needed (scripts/setup.sh installs them)";

struct GameOptions {
  std::vector<std::string> environment{};  // "NAME=value" for the game, over the defaults
  std::vector<std::string> unset{};        // names taken out of the game's environment
  std::vector<std::string> launcher{};     // a command the game runs under ("nice", "-n", "10")
};

class RunningGame {
 public:
  // A key held this long spans several frames even of the sanitizer build on a busy machine; the
  // same pause follows it, so the next press is seen apart.
  static constexpr std::chrono::milliseconds kHold = 250ms;

  // `args`: the game's command line.
  explicit RunningGame(const std::filesystem::path& folder, const std::vector<std::string>& args = {},
                       const GameOptions& options = {})
      : folder_(folder), run_(folder / ".run") {
    std::filesystem::create_directories(run_);
    // An X server that another program on the machine ends or takes over while the game opens its
    // window leaves the game without a display: it exits at once, before touching its data, and
    // starts again on a new server. A game that cannot open a window on a working server fails
    // every time.
    for (int attempt = 1; attempt <= 3; ++attempt) {
      const bool ready = Start(args, options);
      const bool stillStarting = game_ > 0 && !exitCode_;
      if (ready || windowSeen_ || stillStarting) return;
      earlierAttempts_ += "[attempt " + std::to_string(attempt) + ", exit " + std::to_string(exitCode_.value_or(-1)) +
                          "]\n" + errorText();
      StopXvfb();
      game_ = -1;
      exitCode_.reset();
    }
  }

  ~RunningGame() {
    if (Alive()) Close(10s);
    if (Alive()) Kill();
    StopXvfb();
  }
  RunningGame(const RunningGame&) = delete;
  RunningGame& operator=(const RunningGame&) = delete;

  // The game showed its first frame; every press from now on reaches a frame.
  bool ready() const { return ready_; }
  // A window titled "Clankrow" appeared.
  bool windowSeen() const { return windowSeen_; }
  // The game still runs (an ended one is collected here, and its exit status kept).
  bool Alive() const {
    if (game_ <= 0 || exitCode_) return false;
    int status = 0;
    const pid_t ended = ::waitpid(game_, &status, WNOHANG);
    if (ended == 0 || (ended < 0 && errno == EINTR)) return true;
    exitCode_ = ended != game_ ? -1 : WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return false;
  }
  // The exit status once the game has ended (128 + signal when killed).
  std::optional<int> exitCode() const {
    Alive();
    return exitCode_;
  }

  // A key by its xdotool name ("Return", "Down", "a"), `times` over: each held for kHold, then as
  // long a pause.
  void Key(const std::string& key, int times = 1) const {
    for (int i = 0; i < times; ++i) Hold(key, kHold);
  }
  void Key(const std::string& key, double) const = delete;  // a hold time: use Hold
  // One press held for `hold`, then a pause as long.
  void Hold(const std::string& key, std::chrono::milliseconds hold) const {
    KeyDown(key);
    std::this_thread::sleep_for(hold);
    KeyUp(key);
    std::this_thread::sleep_for(hold);
  }
  void KeyDown(const std::string& key) const { Xdotool({"keydown", key}); }
  void KeyUp(const std::string& key) const { Xdotool({"keyup", key}); }
  // Typed characters, one every 250 ms (each reaches a frame of its own), then a pause.
  void Type(const std::string& text) const {
    Xdotool({"type", "--delay", "250", text});
    std::this_thread::sleep_for(kHold);
  }
  void MouseMove(int x, int y) const { Xdotool({"mousemove", std::to_string(x), std::to_string(y)}); }
  void MouseDown() const { Xdotool({"mousedown", "1"}); }
  void MouseUp() const { Xdotool({"mouseup", "1"}); }
  // A click at the centre of a rectangle (a button's hitbox).
  void Click(Rectangle target) const {
    Click(static_cast<int>(target.x + target.width / 2.0f), static_cast<int>(target.y + target.height / 2.0f));
  }
  // The left button pressed at a point and held like a key, then released there.
  void Click(int x, int y) const {
    MouseMove(x, y);
    std::this_thread::sleep_for(kHold);
    MouseDown();
    std::this_thread::sleep_for(kHold);
    MouseUp();
    std::this_thread::sleep_for(kHold);
  }

  // A picture of the whole screen (the game's window fills it); empty when none could be taken.
  XwdImage Shot() const {
    std::string bytes;
    game_detail::RunTool({"xwd", "-root", "-silent"}, ToolEnvironment(), 30s, &bytes);
    return DecodeXwd(bytes);
  }
  // Takes pictures until one shows what `shows` looks for (true), or `limit` has passed (false);
  // the last picture in *last when asked for.
  bool WaitForShot(const std::function<bool(const XwdImage&)>& shows, std::chrono::milliseconds limit = 30s,
                   XwdImage* last = nullptr) const {
    XwdImage shot;
    const bool seen = WaitUntil(
        [&] {
          shot = Shot();
          return !shot.empty() && shows(shot);
        },
        limit, 200ms);
    if (last != nullptr) *last = std::move(shot);
    return seen;
  }

  // Presses `key` until a picture shows what `shows` looks for: up to `attempts` presses, each
  // followed by pictures for up to `limit` (a press that a slow frame missed is pressed again; make
  // `limit` long enough that a press that worked is never pressed twice).
  bool KeyUntilShows(const std::string& key, const std::function<bool(const XwdImage&)>& shows, int attempts = 4,
                     std::chrono::milliseconds limit = 10s) const {
    const auto seen = [&] {
      const XwdImage shot = Shot();
      return !shot.empty() && shows(shot);
    };
    return RetryUntil([&] { Key(key); }, seen, attempts, limit, 200ms);
  }

  // Waits for the game to end by itself: its exit status, or nothing when it still runs after
  // `limit`.
  std::optional<int> WaitForExit(std::chrono::milliseconds limit = 30s) const {
    WaitUntil([this] { return !Alive(); }, limit, 20ms);
    return exitCode_;
  }
  // The close request a window manager's close button sends the window (WM_DELETE_WINDOW, by the
  // tool window_close); true once the X server has it. Waits for nothing else.
  bool SendWindowClose() const {
    return game_detail::RunTool({CLANKROW_WINDOW_CLOSE, "Clankrow"}, ToolEnvironment(), 10s) == 0;
  }
  // SIGTERM, the way a desktop closes the game (it saves and exits), then waits for the end.
  std::optional<int> Close(std::chrono::milliseconds limit = 30s) const {
    if (Alive()) ::kill(game_, SIGTERM);
    return WaitForExit(limit);
  }
  // SIGKILL: the game vanishes without a word (to its peer, its files).
  void Kill() const {
    if (Alive()) {
      ::kill(game_, SIGKILL);
      WaitForExit(10s);
    }
  }

  // What the game wrote: standard error, then standard output (where raylib logs).
  // What the game wrote (standard error, then standard output, where raylib logs) and its X
  // server, after what earlier attempts to start it wrote.
  std::string errorText() const {
    return earlierAttempts_ + ReadFileText(run_ / "err") + ReadFileText(run_ / "out") + "[Xvfb " + display_ +
           "]\n" + ReadFileText(run_ / "xvfb.err");
  }
  const std::string& display() const { return display_; }
  const std::filesystem::path& folder() const { return folder_; }

 private:
  // An X server, then the game on it; true once the game has shown its first frame in its window,
  // false when it ended before or the server did not start.
  bool Start(const std::vector<std::string>& args, const GameOptions& options) {
    namespace fs = std::filesystem;
    fs::remove(run_ / "ready");
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    // -displayfd: the server picks a free display itself and writes its number there once it
    // listens.
    xvfb_ = game_detail::Spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1920x1080x24",
                                "-nolisten", "tcp"},
                               game_detail::EnvironmentWith({}), {}, false, {}, run_ / "xvfb.err", fds[1])
                .pid;
    ::close(fds[1]);
    display_ = ":" + ReadLine(fds[0], 30s);
    ::close(fds[0]);
    if (display_ == ":") return false;

    std::vector<std::string> command = options.launcher;
    command.push_back(CLANKROW_EXECUTABLE);
    command.insert(command.end(), args.begin(), args.end());
    std::vector<std::string> environment = {"DISPLAY=" + display_, "HOME=" + folder_.string(),
                                            "https_proxy=http://127.0.0.1:9", "ASAN_OPTIONS=detect_leaks=0",
                                            "CLANKROW_READY_FILE=" + (run_ / "ready").string()};
    environment.insert(environment.end(), options.environment.begin(), options.environment.end());
    game_ = game_detail::Spawn(command, game_detail::EnvironmentWith(environment, options.unset), folder_, false,
                               run_ / "out", run_ / "err")
                .pid;
    // The window is looked for while the game starts: one that closes itself after a few frames
    // is gone soon.
    WaitUntil(
        [this] {
          ready_ = ready_ || fs::exists(run_ / "ready");
          windowSeen_ = windowSeen_ || game_detail::RunTool({"xdotool", "search", "--name", "^Clankrow$"},
                                                            ToolEnvironment(), 10s) == 0;
          return (ready_ && windowSeen_) || !Alive();
        },
        90s, 20ms);
    ready_ = ready_ || fs::exists(run_ / "ready");
    return ready_;
  }
  void StopXvfb() {
    if (xvfb_ <= 0) return;
    ::kill(xvfb_, SIGTERM);
    if (!game_detail::WaitForChild(xvfb_, 10s)) {
      ::kill(xvfb_, SIGKILL);
      game_detail::WaitForChild(xvfb_, 5s);
    }
    xvfb_ = -1;
  }
  // The first line a descriptor gives within `limit`, without its line feed.
  static std::string ReadLine(int fd, std::chrono::milliseconds limit) {
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    char c = 0;
    while (true) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd readable{fd, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&readable, 1, static_cast<int>(left.count())) <= 0) break;
      if (::read(fd, &c, 1) != 1 || c == '\n') break;
      line.push_back(c);
    }
    return line;
  }
  std::vector<std::string> ToolEnvironment() const { return game_detail::EnvironmentWith({"DISPLAY=" + display_}); }
  void Xdotool(std::vector<std::string> args) const {
    args.insert(args.begin(), "xdotool");
    game_detail::RunTool(std::move(args), ToolEnvironment(), 10s);
  }

  std::filesystem::path folder_;
  std::filesystem::path run_;
  std::string display_;
  pid_t xvfb_ = -1;
  pid_t game_ = -1;
  bool ready_ = false;
  bool windowSeen_ = false;
  mutable std::optional<int> exitCode_;
  std::string earlierAttempts_;  // what the game and its server wrote in attempts that failed
};

}  // namespace clankrow::test
