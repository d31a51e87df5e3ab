// The real clankrow executable kept running on an X server of its own (Xvfb) while a test drives
// it step by step: keys by xdotool, pictures by xwd, a kill. Several can run side by side (a LAN
// match: one per player). Only loopback networking: the update check goes to a proxy on
// 127.0.0.1:9 that refuses at once, and HOME is the game's folder.
//
// Every process it starts ends by itself after `limitSeconds` (a sleeper kills it), so a test that
// aborts cannot leave a game or an X server behind for long; the destructor ends them at once.
//
//   test::RunningGame host(dir / "host", {chartFolder});
//   host.Key("Return");  host.Shot().Pixel(80, 395);  host.Kill();
#pragma once

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/GameUnderXvfb.h"
#include "support/TempDataDir.h"

namespace clankrow::test {

class RunningGame {
 public:
  RunningGame(const std::filesystem::path& folder, const std::vector<std::string>& args, int limitSeconds = 280)
      : folder_(folder), run_(folder / ".run") {
    namespace fs = std::filesystem;
    fs::create_directories(run_);
    std::string arguments;
    for (const std::string& arg : args) arguments += " '" + arg + "'";
    const std::string r = run_.string();
    std::ofstream(run_ / "start.sh")
        << "set -u\n"
        // Xvfb picks a free display itself and reports it, so parallel tests never race for one.
        << "Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>'" << r << "/display' 2>/dev/null &\n"
        << "echo $! > '" << r << "/xvfb.pid'\n"
        << "for i in $(seq 200); do [ -s '" << r << "/display' ] && break; sleep 0.05; done\n"
        << "export DISPLAY=\":$(tr -d '\\n' < '" << r << "/display')\"\n"
        << "cd '" << folder.string() << "'\n"
        << "export HOME='" << folder.string() << "' https_proxy=http://127.0.0.1:9 ASAN_OPTIONS=detect_leaks=0\n"
        << "'" CLANKROW_EXECUTABLE "'" << arguments << " >'" << r << "/out' 2>'" << r << "/err' &\n"
        << "echo $! > '" << r << "/game.pid'\n"
        << "(sleep " << limitSeconds << "; kill -KILL $(cat '" << r << "/game.pid') $(cat '" << r
        << "/xvfb.pid')) >/dev/null 2>&1 &\n"
        << "echo $! > '" << r << "/sleeper.pid'\n"
        << "timeout 60 xdotool search --sync --name '^Clankrow$' >/dev/null 2>&1 && touch '" << r << "/window'\n";
    std::system(("timeout 90 bash '" + r + "/start.sh' >/dev/null 2>&1").c_str());
    display_ = ":" + Trimmed(ReadFileText(run_ / "display"));
    gamePid_ = std::atoi(ReadFileText(run_ / "game.pid").c_str());
    xvfbPid_ = std::atoi(ReadFileText(run_ / "xvfb.pid").c_str());
    sleeperPid_ = std::atoi(ReadFileText(run_ / "sleeper.pid").c_str());
  }

  ~RunningGame() {
    if (Alive()) {
      ::kill(gamePid_, SIGTERM);
      for (int i = 0; i < 100 && Alive(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
      if (Alive()) ::kill(gamePid_, SIGKILL);
    }
    if (xvfbPid_ > 0) ::kill(xvfbPid_, SIGTERM);
    if (sleeperPid_ > 0) ::kill(sleeperPid_, SIGKILL);
  }
  RunningGame(const RunningGame&) = delete;
  RunningGame& operator=(const RunningGame&) = delete;

  bool windowSeen() const { return std::filesystem::exists(run_ / "window"); }
  // The game process still runs (it is not waited for, so a dead one may show as a zombie: the
  // state letter in /proc tells).
  bool Alive() const {
    if (gamePid_ <= 0) return false;
    const std::string stat = ReadFileText("/proc/" + std::to_string(gamePid_) + "/stat");
    const size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z' && stat[close + 2] != 'X';
  }
  // One key: down, held for `holdSeconds` (longer than a frame, or the game never sees it), up.
  void Key(const std::string& key, double holdSeconds = 0.15) const {
    KeyDown(key);
    std::this_thread::sleep_for(std::chrono::duration<double>(holdSeconds));
    KeyUp(key);
  }
  void KeyDown(const std::string& key) const { Xdotool("keydown " + key); }
  void KeyUp(const std::string& key) const { Xdotool("keyup " + key); }
  XwdImage Shot() const {
    const std::filesystem::path file = run_ / "shot.xwd";
    std::filesystem::remove(file);
    std::system(("timeout 30 xwd -silent -root -display " + display_ + " -out '" + file.string() + "'").c_str());
    return ReadXwd(file);
  }
  void Kill() const {
    if (gamePid_ > 0) ::kill(gamePid_, SIGKILL);
  }
  std::string errorText() const { return ReadFileText(run_ / "err"); }
  const std::string& display() const { return display_; }

 private:
  static std::string Trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
  }
  void Xdotool(const std::string& command) const {
    std::system(("DISPLAY=" + display_ + " timeout 10 xdotool " + command + " >/dev/null 2>&1").c_str());
  }

  std::filesystem::path folder_;
  std::filesystem::path run_;
  std::string display_;
  int gamePid_ = 0;
  int xvfbPid_ = 0;
  int sleeperPid_ = 0;
};

}  // namespace clankrow::test
