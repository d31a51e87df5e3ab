// Real games talking to the test backend at the backend's own address. The backend runs in a
// private mount and network namespace (unshare; a user namespace too when the test does not run as
// root): loopback up, a hosts file mapping online.clankrow.net to 127.0.0.1 and a bundle holding
// only the test's certificate mounted over /etc/hosts and the system's trust store, then the test
// backend on port 443. Games join that namespace (nsenter) and draw on an X server outside it.
// Nothing of it reaches the machine: the mounts and the loopback end with the backend, the
// namespace's last process.
//
//   if (auto why = test::NamespaceUnavailable()) GTEST_SKIP() << *why;
//   test::BackendNamespace backend(dir.path(), {"--account", "ana:pw-a:Ana"}, 200);
//   ASSERT_TRUE(backend.started()) << backend.error();
//   test::RunningGame game(dir / "game", {}, backend.GameOptionsFor(dir / "game"));
//   ASSERT_TRUE(backend.WaitForSeen("\"/login\"", 1));
//
// The test's folder must hold server.crt and server.key for online.clankrow.net
// (OnlineTestBackend::MakeCertificate). Requests go to <folder>/requests.jsonl.
#pragma once

#include <raylib.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "support/OnlineTestBackend.h"
#include "support/RunningGame.h"
#include "support/TempDataDir.h"
#include "support/Waiting.h"

namespace clankrow::test {

inline std::string UnshareCommand() {
  return geteuid() == 0 ? "unshare --mount --net" : "unshare --user --map-root-user --mount --net";
}

// The output of a shell command (standard error included) and whether it succeeded.
inline bool RunCommand(const std::string& command, std::string& output) {
  output.clear();
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return false;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
  return ::pclose(pipe) == 0;
}

// Why such a test cannot run here (a missing tool, no private namespaces), or nothing.
inline std::optional<std::string> NamespaceUnavailable() {
  std::string output;
  if (!RunCommand("command -v unshare && command -v nsenter && command -v ip && command -v Xvfb && "
                  "command -v xdotool && command -v xwd",
                  output)) {
    return "unshare, nsenter, ip, Xvfb, xdotool and xwd are needed: " + output;
  }
  if (!RunCommand(UnshareCommand() + " true", output)) {
    return "no private namespaces here (" + UnshareCommand() + "): " + output;
  }
  return std::nullopt;
}

class BackendNamespace {
 public:
  // The namespace set up and the backend listening on 443 with `options` (its accounts and
  // switches) for at most `lifetimeSeconds`.
  BackendNamespace(const std::filesystem::path& dir, const std::vector<std::string>& options, int lifetimeSeconds)
      : dir_(dir) {
    // The script execs the backend, so the process started here is the namespace's holder and its
    // id names the namespace for nsenter.
    const std::string script = R"SH(set -u
d=$1; shift
ip link set lo up || { echo 'no loopback' >&2; exit 1; }
printf '127.0.0.1 localhost\n127.0.0.1 online.clankrow.net\n' > "$d/hosts"
mount --bind "$d/hosts" /etc/hosts || { echo 'no hosts mount' >&2; exit 1; }
mount --bind "$d/server.crt" /etc/ssl/certs/ca-certificates.crt || { echo 'no trust store mount' >&2; exit 1; }
getent hosts online.clankrow.net > "$d/resolved"
exec python3 "$@"
)SH";
    std::vector<std::string> command;
    std::istringstream words(UnshareCommand());
    for (std::string word; words >> word;) command.push_back(word);
    command.insert(command.end(), {"bash", "-c", script, "namespace", dir.string(),
                                   std::string(CLANKROW_SOURCE_DIR) + "/tests/backend/online_backend.py", "--cert",
                                   (dir / "server.crt").string(), "--key", (dir / "server.key").string(), "--port",
                                   "443", "--log", (dir / "requests.jsonl").string(), "--lifetime",
                                   std::to_string(lifetimeSeconds)});
    command.insert(command.end(), options.begin(), options.end());
    pid_ = game_detail::Spawn(command, game_detail::EnvironmentWith({}), {}, false, dir / "backend.out",
                              dir / "backend.err")
               .pid;
    bool ended = false;
    WaitUntil(
        [&] {
          ended = ended || game_detail::WaitForChild(pid_, 0ms).has_value();
          return ended || ReadFileText(dir_ / "backend.out").find('\n') != std::string::npos;
        },
        30s, 50ms);
    if (ended) pid_ = -1;  // collected
    const std::string out = ReadFileText(dir_ / "backend.out");
    if (out.find("PORT 443\n") == std::string::npos) {
      error_ = "the backend is not on 443: " + out + ReadFileText(dir_ / "backend.err");
      return;
    }
    started_ = true;
  }
  ~BackendNamespace() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    if (!game_detail::WaitForChild(pid_, 10s)) {
      ::kill(pid_, SIGKILL);
      game_detail::WaitForChild(pid_, 5s);
    }
  }
  BackendNamespace(const BackendNamespace&) = delete;
  BackendNamespace& operator=(const BackendNamespace&) = delete;

  bool started() const { return started_; }
  const std::string& error() const { return error_; }
  // What getent said online.clankrow.net is, inside.
  std::string resolved() const { return ReadFileText(dir_ / "resolved"); }

  // How a game in `folder` runs inside the namespace: through nsenter, which starts it in that
  // folder (entering a mount namespace leaves the program at its root otherwise); no proxy and no
  // sound device (no mixing thread spinning on a null device), one rendering thread.
  GameOptions GameOptionsFor(const std::filesystem::path& folder) const {
    GameOptions options;
    options.launcher = {"nsenter", "--target", std::to_string(pid_), "--mount", "--net", "--wd=" + folder.string()};
    if (geteuid() != 0) options.launcher.insert(options.launcher.begin() + 3, {"--user", "--preserve-credentials"});
    options.environment = {"LP_NUM_THREADS=1"};
    options.unset = {"https_proxy", "ALSA_CONFIG_PATH"};
    return options;
  }

  std::vector<LoggedRequest> Requests() const {
    std::vector<LoggedRequest> requests;
    std::istringstream lines(ReadFileText(dir_ / "requests.jsonl"));
    for (std::string line; std::getline(lines, line);) {
      if (auto request = detail::ParseLogLine(line)) requests.push_back(std::move(*request));
    }
    return requests;
  }
  // How many logged requests contain `text` (in their path, body or any other field).
  int Seen(std::string_view text) const {
    int count = 0;
    std::istringstream lines(ReadFileText(dir_ / "requests.jsonl"));
    for (std::string line; std::getline(lines, line);) count += line.find(text) != std::string::npos ? 1 : 0;
    return count;
  }
  bool WaitForSeen(std::string_view text, int count, std::chrono::milliseconds limit = 30s) const {
    return WaitUntil([&] { return Seen(text) >= count; }, limit, 100ms);
  }
  // Does `step` until the backend has seen `count` requests containing `text`: up to three times,
  // 15 s each (a game slowed down by a busy machine can miss a key or click that comes and goes
  // within one of its frames).
  bool RetryUntilSeen(const std::function<void()>& step, std::string_view text, int count) const {
    return RetryUntil(step, [&] { return Seen(text) >= count; }, 3, 15s, 100ms);
  }

 private:
  std::filesystem::path dir_;
  pid_t pid_ = -1;
  bool started_ = false;
  std::string error_;
};

}  // namespace clankrow::test
