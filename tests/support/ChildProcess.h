// Runs a piece of a test in a forked child: to see a crash or a kill mid-write without losing the
// test program, under a file size limit, or as the unprivileged user "nobody" so that permission
// bits apply (the tests run as root, which may write anywhere).
#pragma once

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

namespace clankrow::test {

struct ChildOptions {
  bool asNobody = false;          // drop to uid/gid 65534 when started as root
  rlim_t fileSizeLimit = 0;       // RLIMIT_FSIZE in bytes; 0 = no limit
  bool ignoreFileSizeSignal = false;  // writes past the limit fail with EFBIG instead of SIGXFSZ
};

// How the child ended.
struct ChildEnd {
  bool exited = false;
  int exitCode = -1;
  int signal = 0;
};

// `work` returns the child's exit code (0..255); a child that cannot drop to "nobody" exits 99.
inline ChildEnd RunInChild(const std::function<int()>& work, ChildOptions options = {}) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (options.asNobody && geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(99);
    if (options.ignoreFileSizeSignal) signal(SIGXFSZ, SIG_IGN);
    if (options.fileSizeLimit > 0) {
      rlimit limit{options.fileSizeLimit, options.fileSizeLimit};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    _exit(work());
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

}  // namespace clankrow::test
