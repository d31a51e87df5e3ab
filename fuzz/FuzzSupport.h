// What every fuzz target shares: a scratch folder for readers that take a path, a plain file
// writer for it, and the check that turns a broken property into a crash libFuzzer records.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <string_view>
#include <system_error>

// A property the target checks; a failure aborts, which libFuzzer saves as a crash input.
#define FUZZ_CHECK(condition)                                                                   \
  do {                                                                                          \
    if (!(condition)) {                                                                         \
      std::fprintf(stderr, "%s:%d: property failed: %s\n", __FILE__, __LINE__, #condition);    \
      std::abort();                                                                             \
    }                                                                                           \
  } while (false)

namespace clankrow::fuzz {

// One empty folder per fuzzing process under $TMPDIR (else /tmp), removed at exit. Targets keep
// their files inside and clear what each input leaves, so inputs do not see each other's files.
inline const std::filesystem::path& ScratchFolder() {
  static const std::filesystem::path folder = [] {
    std::error_code ec;
    std::filesystem::path base = std::filesystem::temp_directory_path(ec);
    if (ec) base = "/tmp";
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
      std::filesystem::path candidate = base / ("clankrow-fuzz-" + std::to_string(::getpid()) + "-" +
                                                std::to_string(random()));
      if (std::filesystem::create_directory(candidate, ec)) {
        std::atexit([] {
          std::error_code ignored;
          std::filesystem::remove_all(ScratchFolder(), ignored);
        });
        return candidate;
      }
    }
    std::fprintf(stderr, "no scratch folder under %s\n", base.c_str());
    std::abort();
  }();
  return folder;
}

// Replaces the file with `bytes` (plain write: the scratch folder is the fuzzer's own).
inline void WriteScratchFile(const std::filesystem::path& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  FUZZ_CHECK(fd >= 0);
  size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t got = ::write(fd, bytes.data() + written, bytes.size() - written);
    FUZZ_CHECK(got > 0);
    written += static_cast<size_t>(got);
  }
  ::close(fd);
}

// Removes everything inside `folder` and leaves it empty (creating it when missing).
inline void EmptyFolder(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
  std::filesystem::create_directories(folder, ec);
  FUZZ_CHECK(!ec);
}

inline std::string_view AsText(const uint8_t* data, size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

}  // namespace clankrow::fuzz
