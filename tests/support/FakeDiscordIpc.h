// A Discord stand-in for tests: runs tests/support/fake_discord_ipc.py on a real Unix socket and
// reads back the frames it logged. The server process lives as long as this object.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/TempDataDir.h"

extern char** environ;

namespace clankrow::test {

// Everything the server saw, in order.
struct FakeDiscordLog {
  struct Frame {
    int connection = 0;  // 1 for the first accepted connection, counting up
    uint32_t opcode = 0;
    uint32_t length = 0;
    std::string headerHex;  // the 8 header bytes as the server received them, e.g. "0100000078000000"
    bool json = false;      // UTF-8 that a strict JSON parser accepts
    std::string payload;
  };
  std::vector<std::string> events;  // "ready <path>", "open N", "frame N", "end N client|server|oversized"
  std::vector<Frame> frames;
  int opened = 0;  // connections accepted

  size_t Count(std::string_view event) const {
    size_t count = 0;
    for (const std::string& line : events) count += line == event;
    return count;
  }
};

struct FakeDiscordIpcOptions {
  int closeAfterFrames = 0;                      // close each connection after this many frames; 0 = never
  std::optional<uid_t> runAsUid = std::nullopt;  // listen as another user (needs root)
};

class FakeDiscordIpc {
public:
  using Options = FakeDiscordIpcOptions;

  // Starts the server on `socketPath`, logging to `logPath`, and waits (at most 10 s) until it listens.
  FakeDiscordIpc(std::filesystem::path socketPath, std::filesystem::path logPath, Options options = {})
      : socketPath_(std::move(socketPath)), logPath_(std::move(logPath)) {
    std::vector<std::string> args = {"python3",
                                      std::string(CLANKROW_SOURCE_DIR) + "/tests/support/fake_discord_ipc.py",
                                      "--socket", socketPath_.string(), "--log", logPath_.string()};
    if (options.closeAfterFrames > 0) {
      args.push_back("--close-after");
      args.push_back(std::to_string(options.closeAfterFrames));
    }
    if (options.runAsUid) {
      args.push_back("--uid");
      args.push_back(std::to_string(*options.runAsUid));
    }
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    if (posix_spawnp(&pid_, "python3", nullptr, nullptr, argv.data(), environ) != 0) {
      pid_ = -1;
      return;
    }
    ready_ = WaitUntil([](const FakeDiscordLog& log) { return !log.events.empty(); });
  }

  ~FakeDiscordIpc() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    for (int i = 0; i < 500; ++i) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  FakeDiscordIpc(const FakeDiscordIpc&) = delete;
  FakeDiscordIpc& operator=(const FakeDiscordIpc&) = delete;

  bool ready() const { return ready_; }
  const std::filesystem::path& socketPath() const { return socketPath_; }

  FakeDiscordLog Read() const {
    FakeDiscordLog log;
    const std::string text = ReadFileText(logPath_);
    size_t at = 0;
    while (at < text.size()) {
      const size_t lineEnd = text.find('\n', at);
      if (lineEnd == std::string::npos) break;  // an entry still being written
      const std::string line = text.substr(at, lineEnd - at);
      size_t next = lineEnd + 1;
      if (line.rfind("frame ", 0) == 0) {
        FakeDiscordLog::Frame frame;
        char header[17] = {};
        char json[16] = {};
        if (std::sscanf(line.c_str(), "frame %d %u %u %16s %15s", &frame.connection, &frame.opcode, &frame.length,
                        header, json) != 5 ||
            next + frame.length + 1 > text.size()) {
          break;
        }
        frame.headerHex = header;
        frame.json = std::string_view(json) == "json";
        frame.payload = text.substr(next, frame.length);
        next += frame.length + 1;
        log.events.push_back("frame " + std::to_string(frame.connection));
        log.frames.push_back(std::move(frame));
      } else {
        if (line.rfind("open ", 0) == 0) ++log.opened;
        log.events.push_back(line);
      }
      at = next;
    }
    return log;
  }

  // Polls the log until `done` holds or 10 s pass; true when it held. The last log read is kept
  // in `last` when given.
  bool WaitUntil(const std::function<bool(const FakeDiscordLog&)>& done, FakeDiscordLog* last = nullptr) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
      FakeDiscordLog log = Read();
      const bool held = done(log);
      if (last != nullptr) *last = std::move(log);
      if (held) return true;
      if (std::chrono::steady_clock::now() > deadline) return false;
      if (pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;  // the server died; its log will not grow any more
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

private:
  std::filesystem::path socketPath_;
  std::filesystem::path logPath_;
  mutable pid_t pid_ = -1;
  bool ready_ = false;
};

}  // namespace clankrow::test
