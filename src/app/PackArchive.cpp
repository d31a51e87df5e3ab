#include "app/PackArchive.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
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
  if (listing.folders > limits.maxFolders) {
    return fmt::format("the archive would make more than {} folders", GroupedDigits(limits.maxFolders));
  }
  if (listing.folderDepth > limits.maxFolderDepth) {
    return fmt::format("the archive nests folders {} deep, more than {}", GroupedDigits(listing.folderDepth),
                       GroupedDigits(limits.maxFolderDepth));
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
  uint64_t folders = 0;  // folders below the folder
  uint64_t entries = 0;  // everything below it: files, folders, links, others (its inodes)
};

// Walks the folder, links not followed. The walk stops once it has seen more than `maxEntries`
// entries, so a folder that overflows with them costs no more to measure than an allowed one.
FolderUsage MeasureFolder(const fs::path& folder, uint64_t maxEntries = std::numeric_limits<uint64_t>::max()) {
  FolderUsage usage;
  std::error_code ec;
  // unzip may be adding and replacing files meanwhile: an entry that went away is passed over.
  fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
  for (const fs::recursive_directory_iterator end; !ec && it != end && usage.entries <= maxEntries; it.increment(ec)) {
    ++usage.entries;
    std::error_code entryError;
    const fs::file_status status = it->symlink_status(entryError);
    if (entryError) continue;
    if (fs::is_directory(status)) ++usage.folders;
    if (!fs::is_regular_file(status)) continue;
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
  // unzip runs in the process group the child made, whose id is the child's pid: the shell and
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
    // A process group of its own, so that the shell and unzip are stopped together (KillAndReap).
    // It stays in the game's session: a new session is a scheduling group of its own, which a
    // kernel may leave waiting for minutes on a machine busy with other work.
    ::setpgid(0, 0);
    // No controlling terminal, so a password prompt (which unzip reads from /dev/tty, not from
    // standard input) fails at once instead of waiting for the player. Outside the session's
    // leader, giving it up only concerns this process and what it starts.
    const int terminal = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (terminal >= 0) {
      ::ioctl(terminal, TIOCNOTTY);
      ::close(terminal);
    }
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
  // Also from this side, so that a stop before the child ran its first line still reaches the group.
  ::setpgid(pid, pid);

  const uint64_t allowed = SaturatingAdd(listing.unpackedBytes, limits.overrunSlackBytes);
  // unzip makes the listing's files and folders and nothing else.
  const uint64_t allowedFolders = SaturatingAdd(listing.folders, limits.overrunSlackEntries);
  const uint64_t allowedEntries =
      SaturatingAdd(SaturatingAdd(listing.entries, listing.folders), limits.overrunSlackEntries);
  const auto overran = [&](const FolderUsage& usage) {
    return usage.total > allowed || usage.largest >= fileLimit || usage.folders > allowedFolders ||
           usage.entries > allowedEntries;
  };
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
      const FolderUsage usage = MeasureFolder(folder, allowedEntries);
      if (unpackedBytes != nullptr) unpackedBytes->store(usage.total, std::memory_order_relaxed);
      const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
      walkEvery = std::max(std::chrono::milliseconds(50), took * 4);
      nextWalk = Clock::now() + walkEvery;
      if (overran(usage)) stop = UnzipOutcome::Overran;
    }
    if (stop) {
      KillAndReap(pid, status);
      return *stop;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const FolderUsage usage = MeasureFolder(folder, allowedEntries);
  if (unpackedBytes != nullptr) unpackedBytes->store(usage.total, std::memory_order_relaxed);
  // A write across the file-size bound is cut short at the bound (unzip then reports a write
  // error, as for a full disk); one that starts at the bound raises SIGXFSZ, which a shell that
  // ran unzip as its child reports as status 128 + its number. No listed entry reaches the bound.
  const bool fileOverran = (WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) ||
                           (WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGXFSZ);
  if (fileOverran || overran(usage)) return UnzipOutcome::Overran;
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

namespace {

// The steps of a merge, kept so that a failed merge can take every one of them back.
class MergeJournal {
public:
  // `from` is the folder being merged; what the merge replaces is kept in a folder inside it, so
  // that it goes wherever `from` goes.
  explicit MergeJournal(fs::path from) : from_(std::move(from)) {}

  // Picks the name of the folder for replaced entries: one that `from` does not hold yet. Called
  // before anything is moved.
  bool ChooseAsideFolder() {
    for (int attempt = 0; attempt < 100; ++attempt) {
      const fs::path candidate = from_ / (attempt == 0 ? std::string(".replaced") : fmt::format(".replaced{}", attempt));
      std::error_code ec;
      if (!fs::exists(fs::symlink_status(candidate, ec))) {
        aside_ = candidate;
        return true;
      }
    }
    return false;
  }
  const fs::path& asideFolder() const { return aside_; }

  bool Move(const fs::path& source, const fs::path& destination) {
    std::error_code ec;
    fs::rename(source, destination, ec);
    if (ec) return false;
    steps_.push_back({Kind::Moved, source, destination});
    return true;
  }
  // Moves an entry out of the way of the one replacing it; a link is moved, never followed.
  bool MoveAside(const fs::path& entry) {
    std::error_code ec;
    if (!asideMade_) {
      if (!fs::create_directory(aside_, ec) || ec) return false;
      asideMade_ = true;
    }
    const fs::path kept = aside_ / std::to_string(steps_.size());
    fs::rename(entry, kept, ec);
    if (ec) return false;
    steps_.push_back({Kind::MovedAside, entry, kept});
    return true;
  }
  bool MakeFolder(const fs::path& folder) {
    std::error_code ec;
    if (!fs::create_directory(folder, ec) || ec) return false;
    steps_.push_back({Kind::Made, folder, {}});
    return true;
  }

  // Takes every step back, the last first. What cannot be moved back is removed, so that the
  // target holds nothing of the merge.
  void Undo() {
    std::error_code ec;
    for (auto step = steps_.rbegin(); step != steps_.rend(); ++step) {
      switch (step->kind) {
        case Kind::Moved:
          fs::rename(step->second, step->first, ec);
          if (ec) fs::remove_all(step->second, ec);
          break;
        case Kind::MovedAside: fs::rename(step->second, step->first, ec); break;
        case Kind::Made: fs::remove(step->first, ec); break;
      }
    }
    steps_.clear();
    if (asideMade_) fs::remove(aside_, ec);  // empty unless something could not come back
  }

private:
  enum class Kind { Moved, MovedAside, Made };
  struct Step {
    Kind kind;
    fs::path first;   // Moved: the source; MovedAside: the entry; Made: the folder
    fs::path second;  // Moved: the destination; MovedAside: where it is kept
  };
  fs::path from_;
  fs::path aside_;
  bool asideMade_ = false;
  std::vector<Step> steps_;
};

// The names in a folder, sorted, so that a merge takes its steps in an order that does not
// depend on the file system.
std::optional<std::vector<std::string>> FolderNames(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; it != end; it.increment(ec)) {
    if (ec) return std::nullopt;
    names.push_back(it->path().filename().string());
  }
  if (ec) return std::nullopt;
  std::sort(names.begin(), names.end());
  return names;
}

// Moves what `from` holds into `to`, both folders, one folder level at a time: an entry that `to`
// lacks is moved whole, a folder that both hold is merged in turn, anything else replaces the
// entry of its name in `to` (which is moved aside).
bool MergeInto(const fs::path& from, const fs::path& to, MergeJournal& journal) {
  std::vector<fs::path> pending{fs::path()};  // folders below both, relative
  while (!pending.empty()) {
    const fs::path relative = std::move(pending.back());
    pending.pop_back();
    const fs::path sourceFolder = relative.empty() ? from : from / relative;
    const fs::path destinationFolder = relative.empty() ? to : to / relative;
    const std::optional<std::vector<std::string>> names = FolderNames(sourceFolder);
    if (!names) return false;
    for (const std::string& name : *names) {
      const fs::path source = sourceFolder / name;
      if (source == journal.asideFolder()) continue;
      const fs::path destination = destinationFolder / name;
      std::error_code ec;
      const fs::file_status there = fs::symlink_status(destination, ec);
      if (there.type() == fs::file_type::none) return false;  // could not be looked at
      if (!fs::exists(there)) {
        if (!journal.Move(source, destination)) return false;
        continue;
      }
      const fs::file_status here = fs::symlink_status(source, ec);
      if (ec) return false;
      if (fs::is_directory(here) && fs::is_directory(there)) {
        pending.push_back(relative / name);
        continue;
      }
      if (!journal.MoveAside(destination) || !journal.Move(source, destination)) return false;
    }
  }
  return true;
}

}  // namespace

bool MergeUnpackedFolder(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  const fs::file_status target = fs::symlink_status(to, ec);
  if (!fs::exists(target)) {
    fs::create_directories(to.parent_path(), ec);
    fs::rename(from, to, ec);
    if (!ec) return true;
  }
  MergeJournal journal(from);
  if (!journal.ChooseAsideFolder()) return false;
  bool merged = true;
  if (fs::exists(target) && !fs::is_directory(target)) {
    merged = journal.MoveAside(to) && journal.MakeFolder(to);  // a file or a link: not followed
  } else if (!fs::exists(target)) {
    merged = journal.MakeFolder(to);
  }
  merged = merged && MergeInto(from, to, journal);
  if (!merged) {
    journal.Undo();
    return false;
  }
  // What was replaced is kept inside `from` until here, and goes with it.
  fs::remove_all(from, ec);
  return true;
}

}  // namespace clankrow
