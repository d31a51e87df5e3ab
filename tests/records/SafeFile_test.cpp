#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "records/SafeFile.h"
#include "support/TempDataDir.h"

namespace clankrow {
namespace {

namespace fs = std::filesystem;
using test::ReadFileText;
using test::TempDataDir;

std::vector<std::string> FolderNames(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// How a child process that ran `work` under a file size limit ended.
struct ChildEnd {
  bool exited = false;
  int exitCode = -1;
  int signal = 0;
};

// Runs `work` in a child whose files may not grow past `limitBytes`. With `ignoreSignal` writes past
// the limit fail with EFBIG; without it the kernel kills the child with SIGXFSZ in the middle of
// the write, like a crash during a save. The child exits 0 when `work` returned true, else 1.
ChildEnd RunWithFileSizeLimit(rlim_t limitBytes, bool ignoreSignal, const std::function<bool()>& work) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (ignoreSignal) signal(SIGXFSZ, SIG_IGN);
    rlimit limit{limitBytes, limitBytes};
    setrlimit(RLIMIT_FSIZE, &limit);
    _exit(work() ? 0 : 1);
  }
  ChildEnd end;
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return end;
  if (WIFEXITED(status)) {
    end.exited = true;
    end.exitCode = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    end.signal = WTERMSIG(status);
  }
  return end;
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

TEST(SafeFile, ReplacedFileKeepsItsMode) {
  TempDataDir dir;
  const fs::path file = dir.Write("private.tsv", "old");
  ASSERT_EQ(chmod(file.c_str(), 0600), 0);
  ASSERT_TRUE(WriteFileAtomically(file, "new"));
  struct stat info {};
  ASSERT_EQ(stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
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

}  // namespace
}  // namespace clankrow
