// The one writer and the one reader of every file the record stores keep (tables, replay files,
// chart snapshots, received assets): a file is replaced whole or not at all, and reading never
// blocks on something that is not a regular file. Called by the stores in src/records.
#pragma once

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "charts/FileBytes.h"

namespace clankrow {

// Replaces `path` with `bytes`:
//   1. write a new temporary file ".<name>.tmp-<pid>-<process start>-<n>" beside it (same folder,
//      so the rename cannot cross devices), checking every write, then fsync and close it;
//   2. rename it over `path`, then fsync the folder so the new name survives a power loss.
// A crash at any moment leaves either the old or the new file whole; a crash before the rename
// leaves the temporary, which RemoveStaleTemporaries clears later. On failure the old file is
// untouched, the temporary is removed, false is returned and `error`, when given, receives one
// message. The folder is not created here. A new file gets mode 0666 less the umask; a file that
// replaces a regular file takes that file's permission bits (0777 mask: never set-id or sticky
// bits); a symbolic link in the file's place is replaced by the file, and its target is untouched.
bool WriteFileAtomically(const std::filesystem::path& path, std::string_view bytes, std::string* error = nullptr);

// Makes the next piece of a file: appends it to `piece` (handed over empty) and returns whether
// more pieces follow (false: this was the last one).
using FilePieces = std::function<bool(std::string& piece)>;

// The same replacement as WriteFileAtomically, for a file too large to hold whole in memory: each
// piece is written to the temporary file before the next is asked for, into the same buffer, so
// the caller never holds more than one piece. The same temporary, sync, rename and messages.
bool WriteFileInPieces(const std::filesystem::path& path, const FilePieces& next, std::string* error = nullptr);

// The same replacement in two steps, for a file that one thread writes and its owner may still
// decide not to keep (a replay import the game's exit cuts off): Write fills and syncs the
// temporary beside `path`; Commit renames it over `path`. Until Commit nothing is in the file's
// place; destroyed without it, the temporary goes. `cancel`, when given, is looked at before every
// piece: once it is set the write stops, the temporary goes and Write returns false ("Could not
// write <name>: cancelled (Operation canceled)."). Other failures give the messages of
// WriteFileAtomically. One thread at a time may call the members.
class StagedFile {
public:
  StagedFile();
  ~StagedFile();
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;

  bool Write(const std::filesystem::path& path, const FilePieces& next, std::string* error = nullptr,
             const std::atomic<bool>* cancel = nullptr);
  // After a Write that succeeded; false (the file as it was) when the rename fails.
  bool Commit(std::string* error = nullptr);
  // Written and not yet committed.
  bool staged() const;

private:
  struct State;
  std::unique_ptr<State> state_;
};

// The same replacement as WriteFileAtomically, for a file too large to write while the caller
// waits: the caller hands the bytes over in pieces and a thread of its own writes them, syncs the
// file and renames it over `path`.
//
//   caller:  Start(path)  Append(piece) ... Append(piece)  Finish()     outcome(): Running ... Replaced
//   thread:               write        ...  write          sync, rename
//
// Cancel (also by destruction) drops what is queued and removes the temporary; the rename and the
// cancel exclude each other, so once Cancel has returned this writer never replaces the file, and
// a save begun after it always wins over it. Failures give the messages of WriteFileAtomically.
// One owning thread calls every member; the destructor waits for the writer's thread.
class BackgroundFileWriter {
public:
  enum class Outcome { Running, Replaced, Failed, Cancelled };

  BackgroundFileWriter();
  ~BackgroundFileWriter();
  BackgroundFileWriter(const BackgroundFileWriter&) = delete;
  BackgroundFileWriter& operator=(const BackgroundFileWriter&) = delete;

  // Creates the temporary file beside `path` here and now, then starts the thread; false (and the
  // outcome Failed) with `error` when it cannot. The folder is not created here.
  bool Start(const std::filesystem::path& path, std::string* error = nullptr);
  // Queues the next piece of the file (ignored after Finish or Cancel).
  void Append(std::string piece);
  // No more pieces: once the queue is written, the file is synced and renamed over `path`.
  void Finish();
  void Cancel();
  // Bytes handed over but not written yet, so that a caller can hold back while the disk is slow.
  size_t queuedBytes() const;
  // Running until the thread is done; `error` receives the message of a failure.
  Outcome outcome(std::string* error = nullptr) const;

private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
  std::thread thread_;
};

// Removes the temporaries that WriteFileAtomically left in `folder` (not below it) when its process
// died before the rename. A temporary counts as stale when no process with its pid runs, or when
// that pid now belongs to a process started at another time; one whose owner may still be writing
// is kept. Stores call it when they load, for every folder they write into. Returns the number of
// files removed; a folder that cannot be listed removes nothing.
int RemoveStaleTemporaries(const std::filesystem::path& folder);

// The whole file as bytes, or nothing when it cannot be opened or read: ReadFileBytes
// (charts/FileBytes.h), the one reader of every file. The open never blocks: a FIFO or other
// special file is refused with kNotRegularFileError, a folder with EISDIR. `errorNumber`, when
// given, receives the errno of the failure (0 on success): ENOENT or ENOTDIR mean there is no such
// file, anything else that something is there whose bytes could not be read.
std::optional<std::string> ReadWholeFile(const std::filesystem::path& path, int* errorNumber = nullptr);

// The reason a read failed, for status lines: "not a regular file" for kNotRegularFileError, else
// the system's text for the errno ("Is a directory", "Permission denied").
std::string FileErrorText(int errorNumber);

}  // namespace clankrow
