#include "app/PackArchive.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <limits>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "app/ImportJobs.h"
#include "records/SongLibraryFiles.h"

extern char** environ;

// Sections: Numbers and quoting, ZIP listing, Bounds, Unpacking, Unpacked folders.

namespace clankrow {

namespace fs = std::filesystem;

namespace {

uint64_t SaturatingAdd(uint64_t a, uint64_t b) {
  return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max() : a + b;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Numbers and quoting

std::string ShellSingleQuote(const fs::path& path) {
  const std::string& text = path.native();
  std::string quoted = "'";
  quoted.reserve(text.size() + 2);
  for (const char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  quoted += '\'';
  return quoted;
}

std::string SizeText(uint64_t bytes) {
  const double value = static_cast<double>(bytes);
  if (bytes >= kGiB) return fmt::format("{:.1f} GB", value / static_cast<double>(kGiB));
  if (bytes >= kMiB) return fmt::format("{:.1f} MB", value / static_cast<double>(kMiB));
  return fmt::format("{:.1f} KB", value / 1024.0);
}

std::optional<uint64_t> DiskFreeBytes(const fs::path& path) {
  struct statvfs info {};
  if (statvfs(path.c_str(), &info) != 0) return std::nullopt;
  const uint64_t blocks = info.f_bavail;
  const uint64_t size = info.f_frsize != 0 ? info.f_frsize : info.f_bsize;
  return size != 0 && blocks > std::numeric_limits<uint64_t>::max() / size ? std::numeric_limits<uint64_t>::max()
                                                                            : blocks * size;
}

// ---------------------------------------------------------------------------------------------
// ZIP listing
//
// The end of an archive, as the reader looks for it (all numbers little-endian):
//
//   ... central directory: one 46-byte record + name + extra + comment per entry ...
//   [ZIP64 end record 0x06064b50, 56 bytes]  [ZIP64 locator 0x07064b50, 20 bytes]
//   end record 0x06054b50, 22 bytes + comment (up to 65,535 bytes)
//
// A field of the end record or of an entry that reads 0xFFFF / 0xFFFFFFFF has its real value in
// the ZIP64 record or in the entry's ZIP64 extra field (id 0x0001).

namespace {

constexpr uint32_t kEndSignature = 0x06054b50;
constexpr uint32_t kZip64EndSignature = 0x06064b50;
constexpr uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr uint32_t kEntrySignature = 0x02014b50;
constexpr size_t kEndBytes = 22;
constexpr size_t kZip64EndBytes = 56;
constexpr size_t kZip64LocatorBytes = 20;
constexpr size_t kEntryBytes = 46;

uint16_t Le16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Le32(const unsigned char* p) {
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}
uint64_t Le64(const unsigned char* p) { return uint64_t{Le32(p)} | (uint64_t{Le32(p + 4)} << 32); }

// An open archive file, read with pread; a FIFO or device in its place is refused before any read.
class ArchiveFile {
public:
  explicit ArchiveFile(const fs::path& path) {
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    struct stat info {};
    if (fd_ >= 0 && (::fstat(fd_, &info) != 0 || !S_ISREG(info.st_mode))) Close();
    if (fd_ >= 0) size_ = static_cast<uint64_t>(info.st_size);
  }
  ~ArchiveFile() { Close(); }
  ArchiveFile(const ArchiveFile&) = delete;
  ArchiveFile& operator=(const ArchiveFile&) = delete;

  bool open() const { return fd_ >= 0; }
  uint64_t size() const { return size_; }
  bool Read(uint64_t offset, size_t count, std::vector<unsigned char>& out) const {
    out.resize(count);
    if (offset > size_ || count > size_ - offset) return false;
    size_t done = 0;
    while (done < count) {
      const ssize_t got = ::pread(fd_, out.data() + done, count - done, static_cast<off_t>(offset + done));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return false;
      done += static_cast<size_t>(got);
    }
    return true;
  }

private:
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int fd_ = -1;
  uint64_t size_ = 0;
};

std::optional<ZipListing> Unreadable(std::string* error, const char* why) {
  if (error != nullptr) *error = why;
  return std::nullopt;
}

// Reads the entries of a central directory: their count and sizes.
bool ReadEntries(const std::vector<unsigned char>& directory, ZipListing& listing, std::string* error) {
  uint64_t count = 0;
  size_t at = 0;
  while (at < directory.size()) {
    if (directory.size() - at < kEntryBytes || Le32(&directory[at]) != kEntrySignature) {
      if (error != nullptr) *error = "the archive's file list is damaged";
      return false;
    }
    const unsigned char* entry = &directory[at];
    uint64_t packed = Le32(entry + 20);
    uint64_t unpacked = Le32(entry + 24);
    const size_t nameBytes = Le16(entry + 28);
    const size_t extraBytes = Le16(entry + 30);
    const size_t commentBytes = Le16(entry + 32);
    const size_t length = kEntryBytes + nameBytes + extraBytes + commentBytes;
    if (directory.size() - at < length) {
      if (error != nullptr) *error = "the archive's file list is damaged";
      return false;
    }
    // The ZIP64 extra field holds, in this order, only the values whose own field is saturated.
    size_t extra = at + kEntryBytes + nameBytes;
    const size_t extraEnd = extra + extraBytes;
    while (extraEnd - extra >= 4) {
      const uint16_t id = Le16(&directory[extra]);
      const size_t size = Le16(&directory[extra + 2]);
      if (size > extraEnd - extra - 4) break;
      if (id == 0x0001) {
        size_t field = extra + 4;
        const size_t fieldEnd = field + size;
        if (unpacked == 0xFFFFFFFFu && fieldEnd - field >= 8) {
          unpacked = Le64(&directory[field]);
          field += 8;
        }
        if (packed == 0xFFFFFFFFu && fieldEnd - field >= 8) {
          packed = Le64(&directory[field]);
          field += 8;
        }
        break;
      }
      extra += 4 + size;
    }
    listing.unpackedBytes = SaturatingAdd(listing.unpackedBytes, unpacked);
    listing.largestEntryBytes = std::max(listing.largestEntryBytes, unpacked);
    ++count;
    at += length;
  }
  // Writers that know no ZIP64 let the end record's count wrap at 65,536: the entries read count.
  listing.entries = std::max(listing.entries, count);
  return true;
}

}  // namespace

std::optional<ZipListing> ReadZipListing(const fs::path& zip, uint64_t maxEntries, std::string* error) {
  const ArchiveFile file(zip);
  if (!file.open()) return Unreadable(error, "the archive could not be opened");
  ZipListing listing;
  listing.archiveBytes = file.size();

  // The end record lies within the last 22 + 65,535 bytes; the last one whose comment fits wins.
  const uint64_t tailBytes = std::min<uint64_t>(file.size(), kEndBytes + 0xFFFF);
  const uint64_t tailStart = file.size() - tailBytes;
  std::vector<unsigned char> tail;
  if (tailBytes < kEndBytes || !file.Read(tailStart, static_cast<size_t>(tailBytes), tail)) {
    return Unreadable(error, "the archive has no end record");
  }
  std::optional<size_t> end;
  for (size_t i = tail.size() - kEndBytes + 1; i-- > 0;) {
    if (Le32(&tail[i]) == kEndSignature && i + kEndBytes + Le16(&tail[i + 20]) <= tail.size()) {
      end = i;
      break;
    }
  }
  if (!end) return Unreadable(error, "the archive has no end record");
  const unsigned char* record = &tail[*end];
  const uint64_t endAt = tailStart + *end;
  uint32_t disk = Le16(record + 4);
  uint32_t directoryDisk = Le16(record + 6);
  uint64_t entries = Le16(record + 10);
  uint64_t directoryBytes = Le32(record + 12);
  uint64_t directoryAt = Le32(record + 16);
  uint64_t directoryEnd = endAt;

  // ZIP64: the locator just before the end record points to the ZIP64 end record.
  std::vector<unsigned char> block;
  if (endAt >= kZip64LocatorBytes && file.Read(endAt - kZip64LocatorBytes, kZip64LocatorBytes, block) &&
      Le32(block.data()) == kZip64LocatorSignature) {
    const uint64_t locatorAt = endAt - kZip64LocatorBytes;
    const uint64_t stated = Le64(block.data() + 8);
    uint64_t recordAt = stated;
    // An archive with bytes put before it (a self-extractor) states offsets from its own start.
    if (!(file.Read(recordAt, kZip64EndBytes, block) && Le32(block.data()) == kZip64EndSignature)) {
      recordAt = locatorAt >= kZip64EndBytes ? locatorAt - kZip64EndBytes : 0;
      if (!(file.Read(recordAt, kZip64EndBytes, block) && Le32(block.data()) == kZip64EndSignature)) {
        return Unreadable(error, "the archive's ZIP64 end record is missing");
      }
    }
    disk = Le32(block.data() + 16);
    directoryDisk = Le32(block.data() + 20);
    entries = Le64(block.data() + 32);
    directoryBytes = Le64(block.data() + 40);
    directoryAt = Le64(block.data() + 48);
    directoryEnd = recordAt;
  }
  if (disk != 0 || directoryDisk != 0) return Unreadable(error, "the archive is split over several files");
  listing.entries = entries;
  listing.listingBytes = directoryBytes;
  if (entries > maxEntries || directoryBytes > kZipMaxListingBytes) return listing;
  if (directoryBytes > directoryEnd) return Unreadable(error, "the archive's file list is damaged");
  // Bytes put before the archive shift every offset by the same amount.
  if (directoryAt + directoryBytes != directoryEnd) directoryAt = directoryEnd - directoryBytes;
  std::vector<unsigned char> directory;
  if (!file.Read(directoryAt, static_cast<size_t>(directoryBytes), directory)) {
    return Unreadable(error, "the archive's file list could not be read");
  }
  listing.entries = 0;
  if (!ReadEntries(directory, listing, error)) return std::nullopt;
  listing.entries = std::max(listing.entries, entries);
  listing.read = true;
  return listing;
}

// ---------------------------------------------------------------------------------------------
// Bounds

std::string RefusedPackReason(const ZipListing& listing, const PackLimits& limits, std::optional<uint64_t> freeBytes) {
  if (listing.entries > limits.maxEntries) {
    return fmt::format("the archive lists {} files, more than {}", GroupedDigits(static_cast<int64_t>(listing.entries)),
                       GroupedDigits(static_cast<int64_t>(limits.maxEntries)));
  }
  if (listing.listingBytes > kZipMaxListingBytes || !listing.read) {
    return fmt::format("the archive's file list takes {}, more than {}", SizeText(listing.listingBytes),
                       SizeText(kZipMaxListingBytes));
  }
  const uint64_t unpacked = listing.unpackedBytes;
  if (unpacked > limits.maxUnpackedBytes) {
    return fmt::format("it would unpack to {}, more than {}", SizeText(unpacked), SizeText(limits.maxUnpackedBytes));
  }
  const uint64_t archive = std::max<uint64_t>(listing.archiveBytes, 1);
  if (unpacked > limits.expansionFloorBytes && unpacked / limits.maxExpansion >= archive) {
    return fmt::format("it would unpack {} into {}, more than {} times its size", SizeText(listing.archiveBytes),
                       SizeText(unpacked), limits.maxExpansion);
  }
  if (freeBytes && SaturatingAdd(unpacked, limits.diskReserveBytes) > *freeBytes) {
    return fmt::format("not enough disk space (it unpacks to {}, {} free)", SizeText(unpacked), SizeText(*freeBytes));
  }
  return {};
}

// ---------------------------------------------------------------------------------------------
// Unpacking

namespace {

struct FolderUsage {
  uint64_t total = 0;    // the regular files' sizes summed
  uint64_t largest = 0;  // the largest of them
};

FolderUsage MeasureFolder(const fs::path& folder) {
  FolderUsage usage;
  std::error_code ec;
  // unzip may be adding and replacing files meanwhile: an entry that went away is passed over.
  fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
  for (const fs::recursive_directory_iterator end; !ec && it != end; it.increment(ec)) {
    std::error_code entryError;
    if (!fs::is_regular_file(it->symlink_status(entryError)) || entryError) continue;
    const uintmax_t size = it->file_size(entryError);
    if (entryError) continue;
    usage.total = SaturatingAdd(usage.total, size);
    usage.largest = std::max<uint64_t>(usage.largest, size);
  }
  return usage;
}

std::optional<uint64_t> FreeBytesAt(const PackLimits& limits, const fs::path& path) {
  return limits.freeBytes ? limits.freeBytes(path) : DiskFreeBytes(path);
}

void KillAndReap(pid_t pid, int& status) {
  // unzip runs in the session the child made, whose group id is the child's pid: the shell and
  // unzip go together.
  ::kill(-pid, SIGKILL);
  ::kill(pid, SIGKILL);
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

UnzipOutcome UnzipCollection(const fs::path& zipPath, const fs::path& folder, const ZipListing& listing,
                             const PackLimits& limits, std::atomic<uint64_t>* unpackedBytes,
                             const std::atomic<bool>* cancel) {
  const std::string command = "unzip -oq " + ShellSingleQuote(zipPath) + " -d " + ShellSingleQuote(folder);
  std::string shell = "/bin/sh";
  std::string dashC = "-c";
  std::string commandWord = command;
  char* argv[] = {shell.data(), dashC.data(), commandWord.data(), nullptr};
  const uint64_t fileLimit = SaturatingAdd(listing.largestEntryBytes, limits.entrySlackBytes);
  const rlim_t fsize = fileLimit >= static_cast<uint64_t>(RLIM_INFINITY) ? RLIM_INFINITY : static_cast<rlim_t>(fileLimit);

  // fork rather than posix_spawn, for the file-size limit: the child sets it on itself. Between
  // fork and exec it only makes async-signal-safe calls.
  const pid_t pid = ::fork();
  if (pid == 0) {
    // A session of its own: no controlling terminal, so a password prompt (which unzip reads from
    // /dev/tty, not from standard input) fails at once instead of waiting for the player.
    ::setsid();
    const struct rlimit fileSize {fsize, fsize};
    ::setrlimit(RLIMIT_FSIZE, &fileSize);
    const struct rlimit noCore {0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    const int input = ::open("/dev/null", O_RDONLY);
    if (input > 0) {
      ::dup2(input, 0);
      ::close(input);
    }
    // A file past the limit ends unzip with SIGXFSZ rather than a write error it might go past.
    struct sigaction defaults {};
    defaults.sa_handler = SIG_DFL;
    sigemptyset(&defaults.sa_mask);
    ::sigaction(SIGXFSZ, &defaults, nullptr);
    ::sigaction(SIGPIPE, &defaults, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(shell.c_str(), argv, environ);
    ::_exit(127);
  }
  if (pid < 0) return UnzipOutcome::Failed;

  const uint64_t allowed = SaturatingAdd(listing.unpackedBytes, limits.overrunSlackBytes);
  using Clock = std::chrono::steady_clock;
  // Walking the folder costs time in proportion to its files: walk at most a fifth of the time.
  auto walkEvery = std::chrono::milliseconds(50);
  auto nextWalk = Clock::now();
  int status = 0;
  while (true) {
    const pid_t waited = ::waitpid(pid, &status, WNOHANG);
    if (waited == pid) break;
    if (waited < 0 && errno != EINTR) return UnzipOutcome::Failed;
    std::optional<UnzipOutcome> stop;
    if (cancel != nullptr && cancel->load(std::memory_order_relaxed)) {
      stop = UnzipOutcome::Cancelled;
    } else if (const std::optional<uint64_t> free = FreeBytesAt(limits, folder); free && *free < limits.diskFloorBytes) {
      stop = UnzipOutcome::DiskFull;
    } else if (Clock::now() >= nextWalk) {
      const auto started = Clock::now();
      const FolderUsage usage = MeasureFolder(folder);
      const uint64_t size = usage.total;
      if (unpackedBytes != nullptr) unpackedBytes->store(size, std::memory_order_relaxed);
      const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
      walkEvery = std::max(std::chrono::milliseconds(50), took * 4);
      nextWalk = Clock::now() + walkEvery;
      if (size > allowed || usage.largest >= fileLimit) stop = UnzipOutcome::Overran;
    }
    if (stop) {
      KillAndReap(pid, status);
      return *stop;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const FolderUsage usage = MeasureFolder(folder);
  if (unpackedBytes != nullptr) unpackedBytes->store(usage.total, std::memory_order_relaxed);
  // A write across the file-size bound is cut short at the bound (unzip then reports a write
  // error, as for a full disk); one that starts at the bound raises SIGXFSZ, which a shell that
  // ran unzip as its child reports as status 128 + its number. No listed entry reaches the bound.
  const bool fileOverran = (WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) ||
                           (WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGXFSZ) ||
                           usage.largest >= fileLimit;
  if (fileOverran || usage.total > allowed) return UnzipOutcome::Overran;
  if (!WIFEXITED(status)) return UnzipOutcome::Failed;
  const int code = WEXITSTATUS(status);
  if (code == 0) return UnzipOutcome::Unpacked;
  constexpr int kUnzipDiskFull = 50;
  if (code == kUnzipDiskFull) return UnzipOutcome::DiskFull;
  const std::optional<uint64_t> free = FreeBytesAt(limits, folder);
  return free && *free < limits.diskFloorBytes ? UnzipOutcome::DiskFull : UnzipOutcome::Failed;
}

// ---------------------------------------------------------------------------------------------
// Unpacked folders

uint64_t FolderBytes(const fs::path& folder) { return MeasureFolder(folder).total; }

std::optional<int32_t> RemoveUnsafeUnpackedEntries(const fs::path& folder) {
  std::error_code ec;
  std::vector<fs::path> doomed;
  int32_t oversized = 0;
  // Folders the walk may not open are passed over; the import cannot open them either.
  fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
  if (ec) return std::nullopt;
  for (const fs::recursive_directory_iterator end; it != end;) {
    const fs::file_status status = it->symlink_status(ec);
    if (ec) return std::nullopt;
    if (fs::is_symlink(status) || (!fs::is_directory(status) && !fs::is_regular_file(status))) {
      doomed.push_back(it->path());
    } else if (fs::is_regular_file(status) && IsSupportedFile(it->path())) {
      const uintmax_t size = it->file_size(ec);
      if (ec) return std::nullopt;
      if (size > kCollectionChartMaxBytes) {
        doomed.push_back(it->path());
        ++oversized;
      }
    }
    it.increment(ec);
    if (ec) return std::nullopt;
  }
  for (const fs::path& path : doomed) {
    fs::remove(path, ec);
    if (ec) return std::nullopt;
  }
  return oversized;
}

bool MergeUnpackedFolder(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  const fs::file_status target = fs::symlink_status(to, ec);
  if (!fs::exists(target)) {
    fs::create_directories(to.parent_path(), ec);
    fs::rename(from, to, ec);
    if (!ec) return true;
  } else if (!fs::is_directory(target)) {
    fs::remove(to, ec);
    if (!fs::create_directory(to, ec) || ec) return false;
  }
  // Listed first: moving entries out of a folder while reading it may skip others.
  struct Entry {
    fs::path relative;
    bool folder;
  };
  std::vector<Entry> entries;
  fs::recursive_directory_iterator it(from, ec);
  if (ec) return false;
  for (const fs::recursive_directory_iterator end; it != end;) {
    std::error_code typeError;
    const bool folder = it->symlink_status(typeError).type() == fs::file_type::directory;
    if (typeError) return false;
    entries.push_back({it->path().lexically_relative(from), folder});
    it.increment(ec);
    if (ec) return false;
  }
  // Folders come before what they hold, so each target's parent is a real folder by then.
  for (const Entry& entry : entries) {
    const fs::path destination = to / entry.relative;
    const fs::file_status there = fs::symlink_status(destination, ec);
    if (entry.folder) {
      if (fs::is_directory(there)) continue;
      if (fs::exists(there)) fs::remove_all(destination, ec);  // a file or a link: not followed
      if (!fs::create_directory(destination, ec) || ec) return false;
      continue;
    }
    if (fs::is_directory(there)) fs::remove_all(destination, ec);
    fs::rename(from / entry.relative, destination, ec);  // replaces a file or a link itself
    if (ec) return false;
  }
  fs::remove_all(from, ec);
  return true;
}

}  // namespace clankrow
