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
#include "records/RecordTable.h"
#include "records/SongLibraryFiles.h"

extern char** environ;

// Sections: Numbers and quoting, Bounds, Unpacking, Unpacked folders.

namespace clankrow {

namespace fs = std::filesystem;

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
// Bounds

std::string RefusedPackReason(const ZipListing& listing, const PackLimits& limits, std::optional<uint64_t> freeBytes) {
  if (listing.entries > limits.maxEntries) {
    return fmt::format("the archive lists {} files, more than {}", GroupedDigits(listing.entries),
                       GroupedDigits(limits.maxEntries));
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
  if (limits.maxExpansion > 0 && unpacked > limits.expansionFloorBytes && unpacked / limits.maxExpansion >= archive) {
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
