// Bounded waits for tests: poll a condition until it holds or a deadline passes, wait for a file,
// and a watchdog that aborts a test program stuck past its limit. Tests wait for what they expect
// (a file, a socket state, a picture), never for a fixed time.
//
//   ASSERT_TRUE(test::WaitUntil([&] { return server.clients() == 2; }));
//   ASSERT_TRUE(test::WaitForFile(dir / "data/replays.tsv", 30s));
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

namespace clankrow::test {

using namespace std::chrono_literals;

// The limit for a wait on work that syncs a store to disk (an import's maps.tsv, a background
// writer). A fsync queues behind every write the machine's other work has pending: on a shared CI
// machine whose disk is saturated by parallel builds, one took most of a minute. A wait that ends
// on success costs nothing more for the longer limit; it only bounds a test that is truly stuck.
inline constexpr std::chrono::milliseconds kDiskSyncLimit = 180s;

// Polls `done` every `every` until it holds (true) or `limit` has passed (false; `done` is asked
// once more at the deadline, so a slow last poll still counts).
inline bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s,
                      std::chrono::milliseconds every = 1ms) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return done();
    std::this_thread::sleep_for(every);
  }
  return true;
}

// Waits until `file` exists (as anything: a file, a folder).
inline bool WaitForFile(const std::filesystem::path& file, std::chrono::milliseconds limit = 30s) {
  return WaitUntil(
      [&file] {
        std::error_code ec;
        return std::filesystem::exists(file, ec);
      },
      limit, 20ms);
}

// Does `step` and waits up to `limit` for `done`, up to `attempts` times: for a key press or click
// that a frame of a slow, busy machine may miss (pressed and released within one frame). A step
// whose effect showed is not repeated.
inline bool RetryUntil(const std::function<void()>& step, const std::function<bool()>& done, int attempts = 3,
                       std::chrono::milliseconds limit = 15s, std::chrono::milliseconds every = 100ms) {
  for (int attempt = 0; attempt < attempts; ++attempt) {
    step();
    if (WaitUntil(done, limit, every)) return true;
  }
  return false;
}

// Aborts the whole test program when the test outlives `limit`: a hung join or poll must fail CI,
// not stall it. (A hung thread cannot be cancelled, so failing the one test is not possible.)
class Watchdog {
 public:
  explicit Watchdog(std::chrono::milliseconds limit)
      : thread_([this, limit] {
          std::unique_lock lock(mutex_);
          if (!done_changed_.wait_for(lock, limit, [this] { return done_; })) {
            std::fprintf(stderr, "Watchdog: the test did not get past this point within %lld ms\n",
                         static_cast<long long>(limit.count()));
            std::abort();
          }
        }) {}
  ~Watchdog() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    done_changed_.notify_all();
    thread_.join();
  }
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

 private:
  std::mutex mutex_;
  std::condition_variable done_changed_;
  bool done_ = false;
  std::thread thread_;
};

}  // namespace clankrow::test
