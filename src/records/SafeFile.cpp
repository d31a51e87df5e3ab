#include "records/SafeFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <system_error>

#include <fmt/format.h>

namespace clankrow {

namespace {

// Temporary names keep at most this much of the target's name, so that a long target name cannot
// push the temporary's name over the file system's 255-byte limit.
constexpr size_t kTempNameStemBytes = 64;
constexpr int kTempNameAttempts = 100;
// One write() call moves at most this much; Linux caps a single write near 2 GiB anyway.
constexpr size_t kWriteChunkBytes = size_t{1} << 30;

std::atomic<unsigned> tempCounter{0};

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

bool WriteFileAtomically(const std::filesystem::path& path, std::string_view bytes, std::string* error) {
  const std::string name = path.filename().native();
  if (name.empty() || name == "." || name == "..") return Fail(error, path, "no file name", EINVAL);
  std::filesystem::path folder = path.parent_path();
  if (folder.empty()) folder = ".";

  int fd = -1;
  std::filesystem::path temp;
  for (int attempt = 0; attempt < kTempNameAttempts && fd < 0; ++attempt) {
    temp = folder / fmt::format(".{}.tmp-{}-{}", name.substr(0, kTempNameStemBytes), ::getpid(),
                                tempCounter.fetch_add(1, std::memory_order_relaxed));
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) return Fail(error, path, "cannot create a temporary file", errno);
  }
  if (fd < 0) return Fail(error, path, "cannot create a temporary file", EEXIST);

  // A replaced file keeps its permissions (a private file stays private).
  struct stat old {};
  if (::stat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode)) ::fchmod(fd, old.st_mode & 07777);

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

}  // namespace clankrow
