#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "records/SafeFile.h"
#include "support/ChildProcess.h"
#include "support/TempDataDir.h"
#include "support/Waiting.h"

namespace clankrow {
namespace {

namespace fs = std::filesystem;
using test::ChildEnd;
using test::FolderNames;
using test::ReadFileText;
using test::RunInChild;
using test::TempDataDir;

// Runs `work` in a child whose files may not grow past `limitBytes`. With `ignoreSignal` writes past
// the limit fail with EFBIG; without it the kernel kills the child with SIGXFSZ in the middle of
// the write, like a crash during a save. The child exits 0 when `work` returned true, else 1.
ChildEnd RunWithFileSizeLimit(rlim_t limitBytes, bool ignoreSignal, const std::function<bool()>& work) {
  return RunInChild([&] { return work() ? 0 : 1; },
                    {.fileSizeLimit = limitBytes, .ignoreFileSizeSignal = ignoreSignal});
}

TEST(SafeFile, CreatesAndReplacesWholeFiles) {
  TempDataDir dir;
  const fs::path file = dir / "table.tsv";
  std::string error = "untouched";
  ASSERT_TRUE(WriteFileAtomically(file, "first\n", &error));
  EXPECT_EQ(ReadFileText(file), "first\n");
  ASSERT_TRUE(WriteFileAtomically(file, "second, longer\n", &error));
  EXPECT_EQ(ReadFileText(file), "second, longer\n");
  ASSERT_TRUE(WriteFileAtomically(file, "", &error));
  EXPECT_EQ(ReadFileText(file), "");
  EXPECT_EQ(error, "untouched");
  // No temporary file is left beside it.
  EXPECT_EQ(FolderNames(dir.path()), std::vector<std::string>{"table.tsv"});
}

mode_t ModeOf(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// A replaced file keeps the permission bits of the file it replaces, and only those: set-id and
// sticky bits are dropped, and a link in its place lends it nothing (the link is replaced, its
// target left alone).
TEST(SafeFile, ReplacedFileTakesTheOldFilesPermissionBits) {
  const mode_t umaskNow = ::umask(022);
  ::umask(umaskNow);
  const mode_t fresh = 0666 & ~umaskNow;
  struct Row {
    const char* name;
    mode_t oldMode;  // 0: no old file
    mode_t expected;
  };
  const Row rows[] = {
      {"new file", 0, fresh},
      {"private file stays private", 0600, 0600},
      {"read-only for others", 0640, 0640},
      {"set-user-id and set-group-id dropped", 06755, 0755},
      {"sticky bit dropped", 01644, 0644},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempDataDir dir;
    const fs::path file = dir / "table.tsv";
    if (row.oldMode != 0) {
      dir.Write("table.tsv", "old");
      ASSERT_EQ(::chmod(file.c_str(), row.oldMode), 0);
    }
    ASSERT_TRUE(WriteFileAtomically(file, "new"));
    EXPECT_EQ(ModeOf(file), row.expected);
    EXPECT_EQ(ReadFileText(file), "new");
  }

  TempDataDir dir;
  const fs::path target = dir.Write("elsewhere/secret.txt", "secret");
  ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
  const fs::path link = dir / "table.tsv";
  fs::create_symlink(target, link);
  ASSERT_TRUE(WriteFileAtomically(link, "new"));
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(link)));
  EXPECT_EQ(ModeOf(link), fresh) << "the link's own 0777 must not be taken either";
  EXPECT_EQ(ReadFileText(target), "secret");
  EXPECT_EQ(ModeOf(target), 0600u);
}

TEST(SafeFile, FailuresLeaveTheOldStateAndNoTemporary) {
  TempDataDir dir;
  dir.Write("target-is-folder/inside.txt", "kept");
  struct Row {
    const char* name;
    fs::path target;
    std::string message;  // the message's start
  };
  const Row rows[] = {
      // Even root cannot replace a folder with a file.
      {"target is a folder", dir / "target-is-folder", "Could not write target-is-folder: cannot replace the file"},
      {"folder missing", dir / "no-such-folder/file.tsv", "Could not write file.tsv: cannot create a temporary file"},
      {"no file name", dir.path() / "", "Could not write " + (dir.path() / "").string() + ": no file name"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::string error;
    EXPECT_FALSE(WriteFileAtomically(row.target, "new bytes", &error));
    EXPECT_EQ(error.rfind(row.message, 0), 0u) << error;
  }
  EXPECT_EQ(ReadFileText(dir / "target-is-folder/inside.txt"), "kept");
  EXPECT_EQ(FolderNames(dir.path()), std::vector<std::string>{"target-is-folder"});
}

// The background writer: the pieces in order, renamed once finished; the failures of
// WriteFileAtomically with its messages; and a cancel that keeps the old file, even when Finish
// follows it, and leaves no temporary.
TEST(BackgroundFileWriter, ReplacesFailsOrIsCancelled) {
  struct Row {
    const char* name;
    const char* target;     // under the test folder
    bool cancel;            // cancelled after the first piece (then Finish, which must not count)
    BackgroundFileWriter::Outcome outcome;
    std::string contents;   // of the target afterwards
    std::string message;    // the failure's message, when it failed
  };
  using Outcome = BackgroundFileWriter::Outcome;
  const Row rows[] = {
      {"written in pieces", "maps.tsv", false, Outcome::Replaced, "header\nrow 1\nrow 2\n", ""},
      {"cancelled", "maps.tsv", true, Outcome::Cancelled, "old\n", ""},
      // Even root cannot replace a folder with a file.
      {"target is a folder", "folder", false, Outcome::Failed, "",
       "Could not write folder: cannot replace the file (Is a directory)."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempDataDir dir;
    dir.Write("maps.tsv", "old\n");
    fs::create_directory(dir / "folder");
    std::string error;
    {
      BackgroundFileWriter writer;
      ASSERT_TRUE(writer.Start(dir / row.target, &error)) << error;
      writer.Append("header\n");
      if (row.cancel) writer.Cancel();
      writer.Append("row 1\n");
      writer.Append("row 2\n");
      writer.Finish();
      ASSERT_TRUE(test::WaitUntil([&] { return writer.outcome() != Outcome::Running; }, test::kDiskSyncLimit));
      EXPECT_EQ(writer.outcome(&error), row.outcome);
      EXPECT_EQ(writer.queuedBytes(), 0u);
    }
    if (row.outcome == Outcome::Failed) {
      EXPECT_EQ(error, row.message);
    } else {
      EXPECT_EQ(ReadFileText(dir / row.target), row.contents);
    }
    EXPECT_EQ(FolderNames(dir.path()), (std::vector<std::string>{"folder", "maps.tsv"}));
  }
  // A temporary that cannot be made: nothing starts, and the message is the same.
  TempDataDir dir;
  BackgroundFileWriter writer;
  std::string error;
  EXPECT_FALSE(writer.Start(dir / "no-such-folder/file.tsv", &error));
  EXPECT_EQ(error, "Could not write file.tsv: cannot create a temporary file (No such file or directory).");
  EXPECT_EQ(writer.outcome(), BackgroundFileWriter::Outcome::Failed);
}

// A file made in pieces: each piece is in the temporary beside the old file before the next is
// asked for (into the same, emptied buffer), and the old file stays whole until the last piece is
// written. A write that fails (the disk full: EFBIG here) asks for no further piece, keeps the old
// file and leaves no temporary.
TEST(SafeFile, WritesAFileInPiecesOneAtATime) {
  TempDataDir dir;
  const fs::path file = dir.Write("maps.tsv", "old\n");
  const std::vector<std::string> pieces = {"header\n", "", "row 1\n", std::string(70000, 'r') + "\n", "last\n"};
  size_t asked = 0;
  std::string given;  // every piece handed over so far
  const auto next = [&](std::string& piece) {
    EXPECT_TRUE(piece.empty()) << "piece " << asked;
    EXPECT_EQ(ReadFileText(file), "old\n");
    std::vector<std::string> names = FolderNames(dir.path());
    std::erase(names, "maps.tsv");
    EXPECT_EQ(names.size(), 1u);
    if (names.size() == 1) {
      EXPECT_EQ(ReadFileText(dir / names[0]), given) << "piece " << asked;
    }
    piece += pieces[asked];
    given += pieces[asked];
    return ++asked < pieces.size();
  };
  std::string error;
  ASSERT_TRUE(WriteFileInPieces(file, next, &error)) << error;
  EXPECT_EQ(asked, pieces.size());
  EXPECT_EQ(ReadFileText(file), given);
  EXPECT_EQ(FolderNames(dir.path()), std::vector<std::string>{"maps.tsv"});

  const ChildEnd end = RunWithFileSizeLimit(4096, /*ignoreSignal=*/true, [&] {
    int calls = 0;
    const bool written = WriteFileInPieces(file, [&calls](std::string& piece) {
      piece.assign(3000, 'n');
      return ++calls < 10;
    });
    return !written && calls == 2;  // the second piece passes the limit
  });
  ASSERT_TRUE(end.exited);
  EXPECT_EQ(end.exitCode, 0);
  EXPECT_EQ(ReadFileText(file), given);
  EXPECT_EQ(FolderNames(dir.path()), std::vector<std::string>{"maps.tsv"});
  // The failures of WriteFileAtomically, with its messages.
  fs::create_directory(dir / "folder");
  const auto onePiece = [](std::string& piece) {
    piece = "new\n";
    return false;
  };
  EXPECT_FALSE(WriteFileInPieces(dir / "folder", onePiece, &error));
  EXPECT_EQ(error, "Could not write folder: cannot replace the file (Is a directory).");
}

// A file written by one thread and kept or not by its owner: nothing takes the file's place before
// Commit, and a staged file let go, or a write cancelled, leaves no temporary behind.
TEST(SafeFile, AStagedFileTakesItsPlaceOnlyWhenCommitted) {
  TempDataDir dir;
  const fs::path file = dir.Write("r.kwr", "old\n");
  const auto onePiece = [](std::string& piece) {
    piece += piece.empty() ? "new\n" : "";
    return false;
  };
  {
    StagedFile staged;
    ASSERT_TRUE(staged.Write(file, onePiece));
    EXPECT_TRUE(staged.staged());
    EXPECT_EQ(ReadFileText(file), "old\n");
    EXPECT_EQ(FolderNames(dir.path()).size(), 2u);
  }
  EXPECT_EQ(FolderNames(dir.path()), std::vector<std::string>{"r.kwr"}) << "let go: the temporary stays";
  EXPECT_EQ(ReadFileText(file), "old\n");
  {
    StagedFile staged;
    ASSERT_TRUE(staged.Write(file, onePiece));
    std::string error;
    ASSERT_TRUE(staged.Commit(&error)) << error;
    EXPECT_FALSE(staged.staged());
  }
  EXPECT_EQ(ReadFileText(file), "new\n");
  EXPECT_EQ(FolderNames(dir.path()), std::vector<std::string>{"r.kwr"});

  std::atomic<bool> cancel{false};
  int pieces = 0;
  StagedFile cancelled;
  std::string error;
  EXPECT_FALSE(cancelled.Write(
      file,
      [&](std::string& piece) {
        piece = "more\n";
        cancel = ++pieces == 2;
        return true;
      },
      &error, &cancel));
  EXPECT_EQ(error, "Could not write r.kwr: cancelled (Operation canceled).");
  EXPECT_FALSE(cancelled.staged());
  EXPECT_FALSE(cancelled.Commit());
  EXPECT_EQ(ReadFileText(file), "new\n");
  EXPECT_EQ(FolderNames(dir.path()), std::vector<std::string>{"r.kwr"});
}

TEST(SafeFile, FailedWriteKeepsTheOldFileWhole) {
  TempDataDir dir;
  const std::string oldText(10000, 'o');
  const fs::path file = dir.Write("maps.tsv", oldText);
  const std::string newText(100000, 'n');
  ChildEnd end = RunWithFileSizeLimit(4096, /*ignoreSignal=*/true,
                                      [&] { return WriteFileAtomically(file, newText); });
  ASSERT_TRUE(end.exited);
  EXPECT_EQ(end.exitCode, 1) << "the write past the limit must be reported as a failure";
  EXPECT_EQ(ReadFileText(file), oldText);
  EXPECT_EQ(FolderNames(dir.path()), std::vector<std::string>{"maps.tsv"});
}

TEST(SafeFile, CrashInTheMiddleOfAWriteKeepsTheOldFileWhole) {
  TempDataDir dir;
  const std::string oldText(10000, 'o');
  const fs::path file = dir.Write("maps.tsv", oldText);
  const std::string newText(100000, 'n');
  ChildEnd end = RunWithFileSizeLimit(4096, /*ignoreSignal=*/false,
                                      [&] { return WriteFileAtomically(file, newText); });
  EXPECT_EQ(end.signal, SIGXFSZ);
  EXPECT_EQ(ReadFileText(file), oldText);
  // Afterwards a save works again and replaces the file.
  ASSERT_TRUE(WriteFileAtomically(file, newText));
  EXPECT_EQ(ReadFileText(file), newText);
}

// ---------------------------------------------------------------------------------------------
// Temporaries left by killed saves

// Field 22 of /proc/self/stat: this process's start, as the writer puts it into its temporaries.
std::string OwnStartTicks() {
  const std::string stat = ReadFileText("/proc/self/stat");
  size_t at = stat.rfind(')') + 2;
  for (int field = 3; field < 22; ++field) at = stat.find(' ', at) + 1;
  return stat.substr(at, stat.find(' ', at) - at);
}

// A pid that no process has now: a child that has already been waited for.
pid_t DeadPid() {
  const pid_t pid = fork();
  if (pid == 0) _exit(0);
  waitpid(pid, nullptr, 0);
  return pid;
}

TEST(SafeFile, StaleTemporariesAreRemovedAndLiveOnesKept) {
  TempDataDir dir;
  const std::string dead = std::to_string(DeadPid());
  const std::string self = std::to_string(::getpid());
  struct Row {
    const char* name;
    std::string file;
    bool removed;
  };
  const Row rows[] = {
      {"owner gone", ".maps.tsv.tmp-" + dead + "-4711-0", true},
      {"owner gone, name from before start times", ".scores.tsv.tmp-" + dead + "-12", true},
      {"long target name cut short", "." + std::string(64, 'x') + ".tmp-" + dead + "-4711-3", true},
      // The pid runs, but another process than the one that wrote it: the pid was used again.
      {"pid used again", ".maps.tsv.tmp-" + self + "-1-0", true},
      {"owner still running", ".maps.tsv.tmp-" + self + "-" + OwnStartTicks() + "-0", false},
      {"old-style name of a running pid", ".maps.tsv.tmp-" + self + "-7", false},
      // Not temporaries of the writer at all.
      {"the table itself", "maps.tsv", false},
      {"no leading dot", "maps.tsv.tmp-" + dead + "-1-0", false},
      {"no numbers", ".maps.tsv.tmp-abc", false},
      {"one number only", ".maps.tsv.tmp-" + dead, false},
      {"trailing text", ".maps.tsv.tmp-" + dead + "-1-0.bak", false},
      {"trailing dash", ".maps.tsv.tmp-" + dead + "-1-", false},
      {"four numbers", ".maps.tsv.tmp-" + dead + "-1-2-3", false},
      {"kept aside table", "maps.tsv.unreadable", false},
  };
  for (const Row& row : rows) dir.Write(row.file, "bytes");
  // A folder with a temporary's name is not removed.
  fs::create_directory(dir / (".folder.tmp-" + dead + "-1-0"));

  int expectedRemoved = 0;
  for (const Row& row : rows) expectedRemoved += row.removed ? 1 : 0;
  EXPECT_EQ(RemoveStaleTemporaries(dir.path()), expectedRemoved);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(fs::exists(dir / row.file), !row.removed);
  }
  EXPECT_TRUE(fs::is_directory(dir / (".folder.tmp-" + dead + "-1-0")));
  EXPECT_EQ(RemoveStaleTemporaries(dir / "missing"), 0);
}

// The real thing: a save killed before its rename leaves its temporary, and the next sweep clears it.
TEST(SafeFile, TemporaryOfAKilledSaveIsSweptLater) {
  TempDataDir dir;
  const fs::path file = dir.Write("maps.tsv", "old");
  ChildEnd end = RunWithFileSizeLimit(4096, /*ignoreSignal=*/false,
                                      [&] { return WriteFileAtomically(file, std::string(100000, 'n')); });
  ASSERT_EQ(end.signal, SIGXFSZ);
  ASSERT_EQ(FolderNames(dir.path()).size(), 2u) << "the killed save leaves its temporary";
  EXPECT_EQ(RemoveStaleTemporaries(dir.path()), 1);
  EXPECT_EQ(FolderNames(dir.path()), std::vector<std::string>{"maps.tsv"});
  EXPECT_EQ(ReadFileText(file), "old");
}

// ---------------------------------------------------------------------------------------------
// Reading

TEST(SafeFile, ReadRefusesWhatIsNotARegularFileWithoutBlocking) {
  TempDataDir dir;
  const fs::path fifo = dir / "fifo.tsv";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  const fs::path socketPath = dir / "socket.tsv";
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  dir.Write("folder.tsv/inside", "x");
  const fs::path plain = dir.Write("plain.tsv", "h\n");

  struct Row {
    const char* name;
    fs::path path;
    int errorNumber;
    std::string text;
  };
  const Row rows[] = {
      {"FIFO", fifo, kNotRegularFileError, "not a regular file"},
      {"socket", socketPath, kNotRegularFileError, "not a regular file"},
      {"character device", "/dev/null", kNotRegularFileError, "not a regular file"},
      {"folder", dir / "folder.tsv", EISDIR, "Is a directory"},
      {"missing", dir / "missing.tsv", ENOENT, "No such file or directory"},
      {"regular", plain, 0, ""},
  };
  // In a child with an alarm: an open that blocks fails the test instead of hanging it.
  const ChildEnd end = RunInChild([&] {
    ::alarm(10);
    int failures = 0;
    for (const Row& row : rows) {
      int errorNumber = -1;
      const bool read = ReadWholeFile(row.path, &errorNumber).has_value();
      if (read != (row.errorNumber == 0) || errorNumber != row.errorNumber) ++failures;
      if (row.errorNumber != 0 && FileErrorText(errorNumber) != row.text) ++failures;
    }
    return failures;
  });
  ::close(sock);
  EXPECT_TRUE(end.exited) << "signal " << end.signal;
  EXPECT_EQ(end.exitCode, 0);
  // The same checks in this process, for their messages.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    if (row.path == fifo) continue;
    int errorNumber = -1;
    EXPECT_EQ(ReadWholeFile(row.path, &errorNumber).has_value(), row.errorNumber == 0);
    EXPECT_EQ(errorNumber, row.errorNumber);
  }
}

}  // namespace
}  // namespace clankrow
