#include "records/SafeFile.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "charts/FileBytes.h"

// Sections:
//   Writing
//   Writing in the background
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

namespace {

// One replacement of a file, in the steps every write takes: a temporary beside the target (Open),
// the bytes (Write, any number of times), then Seal (sync, close) and Rename over the target. A
// failure is remembered and ends every later step; Discard, or destruction, removes the temporary.
class Replacement {
public:
  Replacement() = default;
  Replacement(const Replacement&) = delete;
  Replacement& operator=(const Replacement&) = delete;
  ~Replacement() { Discard(); }

  bool Open(const std::filesystem::path& path, std::string* error) {
    path_ = path;
    const std::string name = path.filename().native();
    if (name.empty() || name == "." || name == "..") return Fail(error, path, "no file name", EINVAL);
    folder_ = path.parent_path();
    if (folder_.empty()) folder_ = ".";
    for (int attempt = 0; attempt < kTempNameAttempts && fd_ < 0; ++attempt) {
      temp_ = folder_ / fmt::format(".{}{}{}-{}-{}", name.substr(0, kTempNameStemBytes), kTempMarker, ::getpid(),
                                    OwnStartTicks(), tempCounter.fetch_add(1, std::memory_order_relaxed));
      fd_ = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (fd_ < 0 && errno != EEXIST) return Fail(error, path, "cannot create a temporary file", errno);
    }
    if (fd_ < 0) return Fail(error, path, "cannot create a temporary file", EEXIST);
    // A replaced file keeps its permissions (a private file stays private). The file itself, not
    // what a link in its place points to: the rename replaces the link, not its target, and a
    // link's target's bits (or set-id bits) must not spread to a store's file.
    struct stat old {};
    if (::lstat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode)) ::fchmod(fd_, old.st_mode & 0777);
    return true;
  }

  bool Write(std::string_view bytes) {
    if (!what_.empty()) return false;
    if (!WriteAll(fd_, bytes, code_)) what_ = "write failed";
    return what_.empty();
  }

  bool Seal() {
    if (what_.empty() && !SyncFile(fd_, code_)) what_ = "sync failed";
    // close() reports delayed write errors of some file systems; on Linux the descriptor is
    // released even when it fails, so it is never closed twice.
    if (::close(fd_) != 0 && what_.empty()) {
      code_ = errno;
      what_ = "close failed";
    }
    fd_ = -1;
    return what_.empty();
  }

  // After Seal: the temporary takes the target's place, and the folder is synced so that the new
  // name survives a power loss.
  bool Rename() {
    if (what_.empty() && ::rename(temp_.c_str(), path_.c_str()) != 0) {
      code_ = errno;
      what_ = "cannot replace the file";
    }
    if (!what_.empty()) return false;
    temp_.clear();
    SyncFolder(folder_);
    return true;
  }

  void Discard() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!temp_.empty()) ::unlink(temp_.c_str());
    temp_.clear();
  }

  // The message of the step that failed, as every writer of the stores words it.
  bool Failed(std::string* error) {
    Discard();
    return Fail(error, path_, what_, code_);
  }

private:
  std::filesystem::path path_;
  std::filesystem::path folder_;
  std::filesystem::path temp_;
  int fd_ = -1;
  int code_ = 0;
  std::string_view what_;
};

}  // namespace

bool WriteFileAtomically(const std::filesystem::path& path, std::string_view bytes, std::string* error) {
  Replacement replacement;
  if (!replacement.Open(path, error)) return false;
  if (!replacement.Write(bytes) || !replacement.Seal() || !replacement.Rename()) return replacement.Failed(error);
  return true;
}

struct StagedFile::State {
  Replacement replacement;
  std::filesystem::path path;
  bool staged = false;
};

StagedFile::StagedFile() : state_(std::make_unique<State>()) {}

StagedFile::~StagedFile() = default;  // the Replacement removes a temporary not renamed

bool StagedFile::Write(const std::filesystem::path& path, const FilePieces& next, std::string* error,
                       const std::atomic<bool>* cancel) {
  state_ = std::make_unique<State>();
  state_->path = path;
  Replacement& replacement = state_->replacement;
  if (!replacement.Open(path, error)) return false;
  std::string piece;
  for (bool more = true; more;) {
    if (cancel != nullptr && cancel->load(std::memory_order_relaxed)) {
      replacement.Discard();
      return Fail(error, path, "cancelled", ECANCELED);
    }
    piece.clear();  // the buffer, and its capacity, serve every piece
    more = next(piece);
    if (!replacement.Write(piece)) return replacement.Failed(error);
  }
  if (!replacement.Seal()) return replacement.Failed(error);
  state_->staged = true;
  return true;
}

bool StagedFile::Commit(std::string* error) {
  if (!state_->staged) return Fail(error, state_->path, "nothing written", EINVAL);
  state_->staged = false;
  if (!state_->replacement.Rename()) return state_->replacement.Failed(error);
  return true;
}

bool StagedFile::staged() const { return state_->staged; }

bool WriteFileInPieces(const std::filesystem::path& path, const FilePieces& next, std::string* error) {
  StagedFile file;
  return file.Write(path, next, error) && file.Commit(error);
}

// ---------------------------------------------------------------------------------------------
// Writing in the background

struct BackgroundFileWriter::Shared {
  mutable std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::string> pieces;
  size_t queuedBytes = 0;
  bool finishing = false;
  bool cancelled = false;
  Outcome outcome = Outcome::Running;
  std::string error;
};

BackgroundFileWriter::BackgroundFileWriter() : shared_(std::make_shared<Shared>()) {}

BackgroundFileWriter::~BackgroundFileWriter() {
  Cancel();
  if (thread_.joinable()) thread_.join();
}

bool BackgroundFileWriter::Start(const std::filesystem::path& path, std::string* error) {
  auto replacement = std::make_unique<Replacement>();
  if (!replacement->Open(path, error)) {
    std::lock_guard lock(shared_->mutex);
    shared_->outcome = Outcome::Failed;
    if (error) shared_->error = *error;
    return false;
  }
  try {
    thread_ = std::thread([shared = shared_, replacement = std::move(replacement)] {
      std::unique_lock lock(shared->mutex);
      while (true) {
        shared->wake.wait(lock, [&] { return shared->cancelled || shared->finishing || !shared->pieces.empty(); });
        if (shared->cancelled) break;
        if (shared->pieces.empty()) break;  // finishing, and every piece is written
        std::string piece = std::move(shared->pieces.front());
        shared->pieces.pop_front();
        lock.unlock();
        replacement->Write(piece);  // after a failure the rest is only drained
        const size_t written = piece.size();
        piece = std::string();
        lock.lock();
        shared->queuedBytes -= written;
      }
      if (shared->cancelled) {
        replacement->Discard();
        shared->outcome = Outcome::Cancelled;
        return;
      }
      lock.unlock();
      const bool sealed = replacement->Seal();
      lock.lock();
      // The rename happens under the lock and only while not cancelled: once Cancel returns, this
      // writer can no longer replace the file, so a later save always wins.
      if (shared->cancelled) {
        replacement->Discard();
        shared->outcome = Outcome::Cancelled;
      } else if (sealed && replacement->Rename()) {
        shared->outcome = Outcome::Replaced;
      } else {
        replacement->Failed(&shared->error);
        shared->outcome = Outcome::Failed;
      }
    });
  } catch (const std::system_error& failure) {
    std::lock_guard lock(shared_->mutex);
    shared_->outcome = Outcome::Failed;
    shared_->error = fmt::format("Could not write {}: cannot start a writer ({}).", path.filename().native(),
                                 failure.what());
    if (error) *error = shared_->error;
    return false;
  }
  return true;
}

void BackgroundFileWriter::Append(std::string piece) {
  std::lock_guard lock(shared_->mutex);
  if (shared_->finishing || shared_->cancelled || piece.empty()) return;
  shared_->queuedBytes += piece.size();
  shared_->pieces.push_back(std::move(piece));
  shared_->wake.notify_one();
}

void BackgroundFileWriter::Finish() {
  std::lock_guard lock(shared_->mutex);
  shared_->finishing = true;
  shared_->wake.notify_one();
}

void BackgroundFileWriter::Cancel() {
  std::lock_guard lock(shared_->mutex);
  if (shared_->outcome != Outcome::Running && shared_->outcome != Outcome::Cancelled) return;
  shared_->cancelled = true;
  // A piece the thread is writing now stays counted until it is done with it.
  for (const std::string& piece : shared_->pieces) shared_->queuedBytes -= piece.size();
  shared_->pieces.clear();
  if (!thread_.joinable()) shared_->outcome = Outcome::Cancelled;
  shared_->wake.notify_one();
}

size_t BackgroundFileWriter::queuedBytes() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->queuedBytes;
}

BackgroundFileWriter::Outcome BackgroundFileWriter::outcome(std::string* error) const {
  std::lock_guard lock(shared_->mutex);
  if (shared_->outcome == Outcome::Failed && error) *error = shared_->error;
  return shared_->outcome;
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
