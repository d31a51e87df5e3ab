// Starts tests/backend/online_backend.py on a free loopback port for one test, with a certificate
// made for it by openssl, and makes the online client trust that certificate (SetOnlineCaFile).
// The backend process is stopped and its folder removed when the object dies.
//
//   OnlineTestBackend backend({"--account", "ana:secret:tok-ana"});
//   ASSERT_TRUE(backend.started()) << backend.error();
//   OnlineService().Ping(backend.host(), backend.port());
//   backend.Requests().back().path == "/health"
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/OnlineService.h"
#include "support/TempDataDir.h"

extern char** environ;

namespace clankrow::test {

// One request as the backend logged it.
struct LoggedRequest {
  std::string method;
  std::string path;  // with its query
  std::string body;
  std::string contentType;
  std::string userAgent;
  std::string connection;  // the TCP connection that brought it, "1" for the first accepted
  bool tlsResumed = false;  // that connection's handshake resumed an earlier TLS session
  double at = 0.0;          // when it arrived, seconds of the backend's monotonic clock
};

namespace detail {

// Runs a program (looked up in PATH) with its output discarded; its exit status, or -1.
inline int RunQuietly(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The string values of one flat JSON object line as the backend writes it (ASCII, escapes).
inline std::optional<std::string> JsonString(std::string_view line, size_t& at) {
  if (at >= line.size() || line[at] != '"') return std::nullopt;
  std::string out;
  for (++at; at < line.size(); ++at) {
    // A run of plain characters in one append (a body may be megabytes long).
    size_t end = at;
    while (end < line.size() && line[end] != '"' && line[end] != '\\') ++end;
    out.append(line.data() + at, end - at);
    at = end;
    if (at >= line.size()) break;
    if (line[at] == '"') {
      ++at;
      return out;
    }
    if (++at >= line.size()) return std::nullopt;
    switch (line[at]) {
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'u': {
        if (at + 4 >= line.size()) return std::nullopt;
        const unsigned code = std::stoul(std::string(line.substr(at + 1, 4)), nullptr, 16);
        out += static_cast<char>(code & 0xFF);  // the log holds Latin-1 bodies: one byte per code
        at += 4;
        break;
      }
      default: out += line[at]; break;
    }
  }
  return std::nullopt;
}

inline std::optional<LoggedRequest> ParseLogLine(std::string_view line) {
  LoggedRequest request;
  size_t at = 0;
  if (line.empty() || line[at++] != '{') return std::nullopt;
  while (at < line.size() && line[at] != '}') {
    std::optional<std::string> key = JsonString(line, at);
    if (!key || at >= line.size() || line[at++] != ':') return std::nullopt;
    std::optional<std::string> value = JsonString(line, at);
    if (!value) return std::nullopt;
    if (*key == "method") request.method = *value;
    if (*key == "path") request.path = *value;
    if (*key == "body") request.body = *value;
    if (*key == "contentType") request.contentType = *value;
    if (*key == "userAgent") request.userAgent = *value;
    if (*key == "at") request.at = std::strtod(value->c_str(), nullptr);
    if (*key == "connection") request.connection = *value;
    if (*key == "tlsResumed") request.tlsResumed = *value == "1";
    if (at < line.size() && line[at] == ',') ++at;
  }
  return request;
}

}  // namespace detail

class OnlineTestBackend {
public:
  // `args` go to the backend after the certificate, log and files options. `certificateName` is
  // the subject alternative name of the certificate it serves: the default matches 127.0.0.1.
  explicit OnlineTestBackend(std::vector<std::string> args = {},
                             std::string certificateName = "IP:127.0.0.1") {
    namespace fs = std::filesystem;
    if (dir_.path().empty()) {
      error_ = "no temporary folder";
      return;
    }
    fs::create_directories(filesDir(), ec_);
    if (!MakeCertificate(dir_.path(), "server", certificateName)) {
      error_ = "openssl could not make a certificate";
      return;
    }
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) {
      error_ = "no pipe";
      return;
    }
    std::vector<std::string> argv = {"python3",
                                     std::string(CLANKROW_SOURCE_DIR) + "/tests/backend/online_backend.py",
                                     "--cert", (dir_ / "server.crt").string(),
                                     "--key", (dir_ / "server.key").string(),
                                     "--log", logPath().string(),
                                     "--files", filesDir().string()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> raw;
    for (std::string& arg : argv) raw.push_back(arg.data());
    raw.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    const int spawned = posix_spawnp(&pid_, raw[0], &actions, nullptr, raw.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (spawned != 0) {
      ::close(out[0]);
      pid_ = -1;
      error_ = "python3 could not be started";
      return;
    }
    port_ = ReadPort(out[0]);
    ::close(out[0]);
    if (port_ == 0) {
      error_ = "the backend did not report its port";
      return;
    }
    SetOnlineCaFile((dir_ / "server.crt").string());
  }

  ~OnlineTestBackend() {
    SetOnlineCaFile("");
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      int status = 0;
      while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
    }
  }
  OnlineTestBackend(const OnlineTestBackend&) = delete;
  OnlineTestBackend& operator=(const OnlineTestBackend&) = delete;

  bool started() const { return port_ != 0; }
  const std::string& error() const { return error_; }
  std::string host() const { return "127.0.0.1"; }
  uint16_t port() const { return port_; }
  // "https://127.0.0.1:<port>", the prefix of the URLs the backend hands out.
  std::string base() const { return "https://127.0.0.1:" + std::to_string(port_); }
  const TempDataDir& dir() const { return dir_; }
  // Files in this folder are served as /files/<name>.
  std::filesystem::path filesDir() const { return dir_ / "files"; }
  std::filesystem::path logPath() const { return dir_ / "requests.jsonl"; }
  std::filesystem::path certificate() const { return dir_ / "server.crt"; }

  // Every request the backend has answered (or is about to answer), in arrival order.
  std::vector<LoggedRequest> Requests() const {
    std::vector<LoggedRequest> requests;
    const std::string text = ReadFileText(logPath());
    size_t start = 0;
    while (start < text.size()) {
      size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      if (auto request = detail::ParseLogLine(std::string_view(text).substr(start, end - start))) {
        requests.push_back(std::move(*request));
      }
      start = end + 1;
    }
    return requests;
  }

  // How many requests asked for `route` (the path without its query) so far.
  int RequestCount(std::string_view route) const {
    int count = 0;
    for (const LoggedRequest& request : Requests()) {
      if (std::string_view(request.path).substr(0, request.path.find('?')) == route) ++count;
    }
    return count;
  }

  // A self-signed certificate and key as <folder>/<stem>.crt and .key for `subjectAltName`.
  static bool MakeCertificate(const std::filesystem::path& folder, const std::string& stem,
                              const std::string& subjectAltName) {
    const std::string cn = subjectAltName.substr(subjectAltName.find(':') + 1);
    return detail::RunQuietly({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                               "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2",
                               "-keyout", (folder / (stem + ".key")).string(),
                               "-out", (folder / (stem + ".crt")).string(),
                               "-subj", "/CN=" + cn, "-addext", "subjectAltName=" + subjectAltName}) == 0;
  }

private:
  // The backend prints "PORT <n>" once it listens; python and TLS set-up may take a while on a busy
  // machine, but a backend that never answers must fail the test, not hang it.
  static uint16_t ReadPort(int fd) {
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (text.find('\n') == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return 0;
      pollfd waiting{fd, POLLIN, 0};
      const int ready = ::poll(&waiting, 1, static_cast<int>(left.count()));
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) return 0;
      char buffer[64];
      const ssize_t got = ::read(fd, buffer, sizeof buffer);
      if (got <= 0) return 0;
      text.append(buffer, static_cast<size_t>(got));
    }
    if (text.rfind("PORT ", 0) != 0) return 0;
    const long port = std::strtol(text.c_str() + 5, nullptr, 10);
    return port > 0 && port < 65536 ? static_cast<uint16_t>(port) : 0;
  }

  TempDataDir dir_;
  std::error_code ec_;
  pid_t pid_ = -1;
  uint16_t port_ = 0;
  std::string error_;
};

}  // namespace clankrow::test
