// Real games talking to the test backend at the backend's own address. A shell script runs in a
// private mount and network namespace (unshare; a user namespace too when the test does not run as
// root): loopback up, a hosts file mapping online.clankrow.net to 127.0.0.1 and a bundle holding
// only the test's certificate mounted over /etc/hosts and the system's trust store, then the test
// backend on port 443. Nothing of it reaches the machine: the mounts and the loopback end with the
// namespace's last process.
//
//   if (auto why = test::NamespaceUnavailable()) GTEST_SKIP() << *why;
//   std::string script = test::NamespaceStart(dir.path(), "--account ana:pw-a:Ana", 200);
//   script += test::kRequestLogSteps;  // then the test's own steps
//   dir.Write("run.sh", script);
//   std::system(fmt::format("timeout -k 10 240 {} bash run.sh", test::UnshareCommand()).c_str());
//
// The test's folder must hold server.crt and server.key for online.clankrow.net
// (OnlineTestBackend::MakeCertificate). The script defines `d` (that folder), `fail` (appends a
// line to $d/failures) and `backend` (the backend's process id); requests go to $d/requests.jsonl.
#pragma once

#include <raylib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include <fmt/format.h>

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
  if (!RunCommand("command -v unshare && command -v ip && command -v Xvfb && command -v xdotool && command -v xwd",
                  output)) {
    return "unshare, ip, Xvfb, xdotool and xwd are needed: " + output;
  }
  if (!RunCommand(UnshareCommand() + " true", output)) {
    return "no private namespaces here (" + UnshareCommand() + "): " + output;
  }
  return std::nullopt;
}

// "x y" of a rectangle's centre, for xdotool.
inline std::string CentreOf(Rectangle rect) {
  return fmt::format("{} {}", static_cast<int>(rect.x + rect.width / 2.0f), static_cast<int>(rect.y + rect.height / 2.0f));
}

// The script's start: the namespace set up and the backend listening on 443 with `options` (its
// accounts and switches) for at most `lifetimeSeconds`.
inline std::string NamespaceStart(const std::filesystem::path& dir, const std::string& options, int lifetimeSeconds) {
  const std::string d = dir.string();
  return R"SH(set -u
d=')SH" + d + R"SH('
fail() { echo "$1" >> "$d/failures"; }
ip link set lo up || { fail 'loopback'; exit 0; }
printf '127.0.0.1 localhost\n127.0.0.1 online.clankrow.net\n' > "$d/hosts"
mount --bind "$d/hosts" /etc/hosts || { fail 'hosts mount'; exit 0; }
mount --bind "$d/server.crt" /etc/ssl/certs/ca-certificates.crt || { fail 'trust store mount'; exit 0; }
python3 ')SH" + std::string(CLANKROW_SOURCE_DIR) + R"SH(/tests/backend/online_backend.py' --cert "$d/server.crt" \
  --key "$d/server.key" --port 443 --log "$d/requests.jsonl" )SH" + options + " --lifetime " +
         std::to_string(lifetimeSeconds) + R"SH( > "$d/backend.out" 2> "$d/backend.err" &
backend=$!
for i in $(seq 300); do grep -q PORT "$d/backend.out" && break; sleep 0.1; done
grep -q 'PORT 443' "$d/backend.out" || fail 'backend not on 443'
)SH";
}

// Shell functions over the backend's request log. seen PATTERN COUNT: the backend has seen COUNT
// requests matching PATTERN; waitlog PATTERN COUNT [TENTHS]: waits for that (30 s by default);
// retry STEPS PATTERN COUNT: the steps, then up to 15 s for the backend to have seen them, up to
// three times (a game slowed down by a busy machine can miss a key or click that comes and goes
// within one of its frames).
inline constexpr const char* kRequestLogSteps = R"SH(
seen() { local n; n=$(grep -c "$1" "$d/requests.jsonl" 2>/dev/null); [ "${n:-0}" -ge "$2" ]; }
waitlog() { for i in $(seq ${3:-300}); do seen "$1" "$2" && return 0; sleep 0.1; done; return 1; }
retry() { for t in 1 2 3; do eval "$1"; waitlog "$2" "$3" 150 && return 0; echo "again: $1" >> "$d/retries"; done;
          return 1; }
)SH";

}  // namespace clankrow::test
