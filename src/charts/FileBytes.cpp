#include "charts/FileBytes.h"

#include <algorithm>
#include <cstdint>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace clankrow {

namespace {

// Opens `path` for reading the way every reader here does: never blocking, refusing what is not a
// regular file and a file larger than `maxBytes` by its size. The descriptor, or -1 with `code`.
int OpenRegularFile(const std::filesystem::path& path, size_t maxBytes, int& code) {
  code = 0;
  // A FIFO, socket or device is refused before it is opened (opening some devices does things);
  // O_NONBLOCK covers one put in place after this look: opening a FIFO for reading would otherwise
  // wait for a writer. The type is checked again on what was opened.
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode)) {
    code = kNotRegularFileError;
    return -1;
  }
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    // Open itself refuses sockets (ENXIO) and devices without a driver (ENODEV).
    code = errno == ENXIO || errno == ENODEV ? kNotRegularFileError : errno;
    return -1;
  }
  if (::fstat(fd, &info) != 0) {
    code = errno;
  } else if (S_ISDIR(info.st_mode)) {
    code = EISDIR;
  } else if (!S_ISREG(info.st_mode)) {
    code = kNotRegularFileError;
  } else if (static_cast<uint64_t>(info.st_size) > maxBytes) {
    code = EFBIG;  // refused before a byte is read
  }
  if (code == 0) return fd;
  ::close(fd);
  return -1;
}

}  // namespace

std::optional<std::string> ReadFileBytes(const std::filesystem::path& path, int* errorNumber,
                                         size_t spareCapacity, size_t maxBytes, const std::atomic<bool>* cancel) {
  if (errorNumber) *errorNumber = 0;
  int code = 0;
  const int fd = OpenRegularFile(path, maxBytes, code);
  std::optional<std::string> bytes;
  if (fd >= 0) {
    bytes = ReadDescriptorBytes(fd, &code, spareCapacity, maxBytes, cancel);
    ::close(fd);
  }
  if (!bytes && errorNumber) *errorNumber = code;
  return bytes;
}

bool ReadFileInPieces(const std::filesystem::path& path, const std::function<bool(std::string_view)>& onPiece,
                      int* errorNumber, size_t maxBytes, const std::atomic<bool>* cancel, size_t pieceBytes) {
  if (errorNumber) *errorNumber = 0;
  int code = 0;
  const int fd = OpenRegularFile(path, maxBytes, code);
  if (fd < 0) {
    if (errorNumber) *errorNumber = code;
    return false;
  }
  std::string piece(std::max<size_t>(pieceBytes, 1), '\0');
  size_t total = 0;
  bool whole = false;
  while (true) {
    if (cancel != nullptr && cancel->load(std::memory_order_relaxed)) {
      code = ECANCELED;
      break;
    }
    const ssize_t got = ::read(fd, piece.data(), piece.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      code = errno;
      break;
    }
    if (got == 0) {
      whole = true;
      break;
    }
    total += static_cast<size_t>(got);
    if (total > maxBytes) {  // it grew past the bound while it was read
      code = EFBIG;
      break;
    }
    if (!onPiece(std::string_view(piece.data(), static_cast<size_t>(got)))) break;
  }
  ::close(fd);
  if (errorNumber) *errorNumber = code;
  return whole;
}

bool IsRegularFile(const std::filesystem::path& path, int* errorNumber) {
  int code = 0;
  struct stat info {};
  if (path.empty()) {
    code = ENOENT;
  } else if (::stat(path.c_str(), &info) != 0) {
    code = errno;
  } else if (S_ISDIR(info.st_mode)) {
    code = EISDIR;
  } else if (!S_ISREG(info.st_mode)) {
    code = kNotRegularFileError;
  }
  if (errorNumber) *errorNumber = code;
  return code == 0;
}

std::string NotRegularFileReason(const std::filesystem::path& path) {
  struct stat info {};
  if (path.empty() || ::stat(path.c_str(), &info) != 0 || S_ISREG(info.st_mode)) return {};
  const char* kind = "a device";
  if (S_ISFIFO(info.st_mode)) {
    kind = "a FIFO";
  } else if (S_ISSOCK(info.st_mode)) {
    kind = "a socket";
  } else if (S_ISDIR(info.st_mode)) {
    kind = "a folder";
  }
  return path.filename().string() + " is " + kind + ", not a regular file";
}

std::optional<std::string> ReadDescriptorBytes(int fd, int* errorNumber, size_t spareCapacity, size_t maxBytes,
                                               const std::atomic<bool>* cancel) {
  if (errorNumber) *errorNumber = 0;
  struct stat info {};
  const size_t expected =
      ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0 ? static_cast<size_t>(info.st_size) : 0;
  if (expected > maxBytes) {
    if (errorNumber) *errorNumber = EFBIG;
    return std::nullopt;
  }
  // With a cancel flag the bytes are taken a piece at a time (each piece's pages touched as it is
  // read, not all up front), so a stop is seen within one piece.
  constexpr size_t kCancellablePiece = size_t{4} << 20;
  const auto cancelled = [cancel] { return cancel != nullptr && cancel->load(std::memory_order_relaxed); };
  std::string bytes;
  bytes.reserve(expected + spareCapacity);
  size_t filled = 0;
  int failure = 0;
  while (filled < expected) {
    if (cancelled()) {
      failure = ECANCELED;
      break;
    }
    const size_t piece = cancel != nullptr ? std::min(kCancellablePiece, expected - filled) : expected - filled;
    bytes.resize(filled + piece);
    const ssize_t got = ::read(fd, bytes.data() + filled, piece);
    if (got < 0 && errno == EINTR) {
      bytes.resize(filled);
      continue;
    }
    if (got < 0) failure = errno;
    if (got <= 0) break;
    filled += static_cast<size_t>(got);
    bytes.resize(filled);
  }
  bytes.resize(filled);
  // A file that grew since fstat, or one whose size is not known in advance (a pipe, /proc).
  while (failure == 0 && filled == expected) {
    if (cancelled()) {
      failure = ECANCELED;
      break;
    }
    char buffer[65536];
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) failure = errno;
    if (got <= 0) break;
    bytes.append(buffer, static_cast<size_t>(got));
    if (bytes.size() > maxBytes) failure = EFBIG;  // it grew past the bound while it was read
  }
  if (failure != 0) {
    if (errorNumber) *errorNumber = failure;
    return std::nullopt;
  }
  return bytes;
}

}  // namespace clankrow
