#include "records/SafeFile.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "charts/FileBytes.h"

// Sections:
//   Writing
//   Stale temporaries
//   Reading

namespace clankrow {

namespace {

// The part of a temporary's name after the target's (shortened) name.
constexpr std::string_view kTempMarker = ".tmp-";

// Temporary names keep at most this much of the target's name, so that a long target name cannot
// push the temporary's name over the file system's 255-byte limit.
constexpr size_t kTempNameStemBytes = 64;
constexpr int kTempNameAttempts = 100;
// One write() call moves at most this much; Linux caps a single write near 2 GiB anyway.
constexpr size_t kWriteChunkBytes = size_t{1} << 30;

std::atomic<unsigned> tempCounter{0};

// When the process with this pid started, in clock ticks after boot (field 22 of
// /proc/<pid>/stat); nothing when it runs no more or cannot be looked at. A pid and its start
// time name one process: a pid used again later comes with a later start.
std::optional<uint64_t> ProcessStartTicks(long pid) {
  std::optional<std::string> stat = ReadFileBytes(fmt::format("/proc/{}/stat", pid));
  if (!stat) return std::nullopt;
  // "pid (command) state ppid ...": the command may hold blanks and ')', so count from the last ')'.
  const size_t close = stat->rfind(')');
  if (close == std::string::npos) return std::nullopt;
  size_t at = close + 1;
  for (int field = 3; field <= 22; ++field) {
    while (at < stat->size() && (*stat)[at] == ' ') ++at;
    const size_t end = std::min(stat->find(' ', at), stat->size());
    if (field == 22) {
      uint64_t ticks = 0;
      auto result = std::from_chars(stat->data() + at, stat->data() + end, ticks);
      if (result.ec != std::errc() || result.ptr != stat->data() + end) return std::nullopt;
      return ticks;
    }
    at = end;
  }
  return std::nullopt;
}

uint64_t OwnStartTicks() {
  static const uint64_t ticks = ProcessStartTicks(::getpid()).value_or(0);
  return ticks;
}

std::string ErrnoText(int code) { return std::generic_category().message(code); }

bool Fail(std::string* error, const std::filesystem::path& path, std::string_view what, int code) {
  const std::string shown = path.has_filename() ? path.filename().native() : path.native();
  if (error) *error = fmt::format("Could not write {}: {} ({}).", shown, what, ErrnoText(code));
  return false;
}

bool WriteAll(int fd, std::string_view bytes, int& code) {
  const char* data = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    ssize_t written = ::write(fd, data, left < kWriteChunkBytes ? left : kWriteChunkBytes);
    if (written < 0) {
      if (errno == EINTR) continue;
      code = errno;
      return false;
    }
    if (written == 0) {
      code = EIO;
      return false;
    }
    data += written;
    left -= static_cast<size_t>(written);
  }
  return true;
}

// fsync, where "this file system cannot sync" does not count as a failure of our data.
bool SyncFile(int fd, int& code) {
  if (::fsync(fd) == 0) return true;
  if (errno == EINVAL || errno == ENOTSUP || errno == ENOSYS) return true;
  code = errno;
  return false;
}

void SyncFolder(const std::filesystem::path& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);  // the rename is done; a folder that cannot be synced changes nothing we can fix
  ::close(fd);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Writing

bool WriteFileAtomically(const std::filesystem::path& path, std::string_view bytes, std::string* error) {
  const std::string name = path.filename().native();
  if (name.empty() || name == "." || name == "..") return Fail(error, path, "no file name", EINVAL);
  std::filesystem::path folder = path.parent_path();
  if (folder.empty()) folder = ".";

  int fd = -1;
  std::filesystem::path temp;
  for (int attempt = 0; attempt < kTempNameAttempts && fd < 0; ++attempt) {
    temp = folder / fmt::format(".{}{}{}-{}-{}", name.substr(0, kTempNameStemBytes), kTempMarker, ::getpid(),
                                OwnStartTicks(), tempCounter.fetch_add(1, std::memory_order_relaxed));
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) return Fail(error, path, "cannot create a temporary file", errno);
  }
  if (fd < 0) return Fail(error, path, "cannot create a temporary file", EEXIST);

  // A replaced file keeps its permissions (a private file stays private). The file itself, not
  // what a link in its place points to: the rename replaces the link, not its target, and a link's
  // target's bits (or set-id bits) must not spread to a store's file.
  struct stat old {};
  if (::lstat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode)) ::fchmod(fd, old.st_mode & 0777);

  int code = 0;
  std::string_view what;
  if (!WriteAll(fd, bytes, code)) {
    what = "write failed";
  } else if (!SyncFile(fd, code)) {
    what = "sync failed";
  }
  // close() reports delayed write errors of some file systems; on Linux the descriptor is released
  // even when it fails, so it is never closed twice.
  if (::close(fd) != 0 && what.empty()) {
    code = errno;
    what = "close failed";
  }
  if (what.empty() && ::rename(temp.c_str(), path.c_str()) != 0) {
    code = errno;
    what = "cannot replace the file";
  }
  if (!what.empty()) {
    ::unlink(temp.c_str());
    return Fail(error, path, what, code);
  }
  SyncFolder(folder);
  return true;
}

// ---------------------------------------------------------------------------------------------
// Stale temporaries

namespace {

// The pid and start time a temporary's name records: ".<name>.tmp-<pid>-<start>-<n>", or
// ".<name>.tmp-<pid>-<n>" as written before the start time was added (start 0: unknown).
struct TempOwner {
  long pid = 0;
  uint64_t startTicks = 0;
};

std::optional<TempOwner> ParseTempName(std::string_view name) {
  if (name.size() < 2 || name[0] != '.') return std::nullopt;
  const size_t marker = name.rfind(kTempMarker);
  if (marker == std::string_view::npos || marker == 0) return std::nullopt;
  std::string_view rest = name.substr(marker + kTempMarker.size());
  uint64_t numbers[3] = {};
  int count = 0;
  while (count < 3) {
    auto result = std::from_chars(rest.data(), rest.data() + rest.size(), numbers[count]);
    if (result.ec != std::errc() || result.ptr == rest.data()) return std::nullopt;
    ++count;
    rest.remove_prefix(static_cast<size_t>(result.ptr - rest.data()));
    if (rest.empty()) break;
    if (rest[0] != '-' || rest.size() == 1) return std::nullopt;
    rest.remove_prefix(1);
  }
  if (!rest.empty() || count < 2 || numbers[0] == 0 || numbers[0] > 0x7fffffffu) return std::nullopt;
  return TempOwner{static_cast<long>(numbers[0]), count == 3 ? numbers[1] : 0};
}

bool OwnerMayBeWriting(const TempOwner& owner) {
  if (::kill(static_cast<pid_t>(owner.pid), 0) != 0 && errno == ESRCH) return false;
  if (owner.startTicks == 0) return true;  // an old-style name: a live pid may be its writer
  std::optional<uint64_t> started = ProcessStartTicks(owner.pid);
  if (!started) return true;  // the process cannot be looked at: leave its files alone
  return *started == owner.startTicks;
}

}  // namespace

int RemoveStaleTemporaries(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::directory_iterator entries(folder, ec);
  if (ec) return 0;
  int removed = 0;
  for (const std::filesystem::directory_iterator end; entries != end; entries.increment(ec)) {
    if (ec) break;
    const std::filesystem::path& path = entries->path();
    std::optional<TempOwner> owner = ParseTempName(path.filename().native());
    if (!owner || OwnerMayBeWriting(*owner)) continue;
    std::error_code typeError;
    if (entries->symlink_status(typeError).type() != std::filesystem::file_type::regular) continue;
    if (::unlink(path.c_str()) == 0) ++removed;
  }
  return removed;
}

// ---------------------------------------------------------------------------------------------
// Reading

std::optional<std::string> ReadWholeFile(const std::filesystem::path& path, int* errorNumber) {
  return ReadFileBytes(path, errorNumber);
}

std::string FileErrorText(int errorNumber) {
  if (errorNumber == kNotRegularFileError) return "not a regular file";
  return ErrnoText(errorNumber);
}

}  // namespace clankrow
