#include "net/DiscordRpc.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

// Sections:
//   Socket search
//   Connection
//   Presence

namespace clankrow {

namespace {

// sockaddr_un's path field holds 108 bytes, the terminating NUL included.
constexpr size_t kMaxSocketPathBytes = sizeof(sockaddr_un::sun_path) - 1;
constexpr size_t kDrainBlockBytes = 4096;

}  // namespace

// ---------------------------------------------------------------------------------------------
// Socket search

std::vector<std::string> DiscordIpcBases() {
  std::vector<std::string> bases;
  auto add = [&bases](std::string base) {
    while (base.size() > 1 && (base.back() == '/' || base.back() == '\\')) base.pop_back();
    if (std::find(bases.begin(), bases.end(), base) == bases.end()) bases.push_back(std::move(base));
  };
  for (const char* name : {"XDG_RUNTIME_DIR", "TMPDIR", "TMP", "TEMP"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') add(value);
  }
  add("/tmp");
  add("/run/user/" + std::to_string(getuid()));
  return bases;
}

std::vector<std::string> DiscordIpcCandidates() {
  std::vector<std::string> candidates;
  for (const std::string& base : DiscordIpcBases()) {
    for (char digit = '0'; digit <= '9'; ++digit) {
      std::string path = base + "/discord-ipc-" + digit;
      if (path.size() <= kMaxSocketPathBytes) candidates.push_back(std::move(path));
    }
  }
  return candidates;
}

// ---------------------------------------------------------------------------------------------
// Connection

int64_t DiscordRpcClient::SteadyNowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

DiscordRpcClient::DiscordRpcClient(std::string clientId, Clock clock)
    : clientId_(std::move(clientId)), clock_(std::move(clock)) {}

DiscordRpcClient::~DiscordRpcClient() {
  try {
    Clear();
  } catch (...) {
    // Out of memory while building the clear command: Discord drops the activity when the
    // socket closes anyway.
  }
  Close();
}

void DiscordRpcClient::Close() {
  if (socketFd_ >= 0) close(socketFd_);
  socketFd_ = -1;
}

bool DiscordRpcClient::EnsureConnected() {
  if (connected()) return true;
  const int64_t now = clock_();
  if (lastConnectAttempt_ != 0 && now - lastConnectAttempt_ < kDiscordReconnectSpacingNs) return false;
  lastConnectAttempt_ = now;
  return Connect();
}

// The socket is non-blocking from the start: a listener that stopped accepting (a hung Discord, or
// anything else at that path) then refuses the connect with EAGAIN instead of freezing the frame
// loop. A socket in a shared folder such as /tmp may belong to another local user, who must not
// learn what this player does: only a listener running as this user is taken.
bool DiscordRpcClient::Connect() {
  Close();
  for (const std::string& path : DiscordIpcCandidates()) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) continue;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), std::min(path.size(), kMaxSocketPathBytes));
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
      close(fd);
      continue;
    }
    ucred peer{};
    socklen_t peerSize = sizeof(peer);
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &peerSize) != 0 || peerSize != sizeof(peer) ||
        peer.uid != getuid()) {
      close(fd);
      continue;
    }
    socketFd_ = fd;
    break;
  }
  if (!connected()) return false;
  if (!WriteFrame(kDiscordOpHandshake, DiscordHandshakeJson(clientId_))) {
    Close();
    return false;
  }
  DrainIncoming();
  return true;
}

// Header and payload go out in one buffer, so a frame is rarely split across sends. A send that
// would block fails: the frame loop never waits for Discord.
bool DiscordRpcClient::WriteFrame(uint32_t opcode, const std::string& payload) {
  if (socketFd_ < 0) return false;
  const auto length = static_cast<uint32_t>(payload.size());
  std::string frame(8, '\0');
  for (int i = 0; i < 4; ++i) {
    frame[i] = static_cast<char>((opcode >> (8 * i)) & 0xFF);
    frame[4 + i] = static_cast<char>((length >> (8 * i)) & 0xFF);
  }
  frame += payload;
  size_t written = 0;
  while (written < frame.size()) {
    const ssize_t sent = send(socketFd_, frame.data() + written, frame.size() - written, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    written += static_cast<size_t>(sent);
  }
  return true;
}

// Stops at "nothing pending" (would-block) and also at end of stream: a Discord that closed its
// end is noticed by the next failed write, which closes the socket.
void DiscordRpcClient::DrainIncoming() {
  if (socketFd_ < 0) return;
  char block[kDrainBlockBytes];
  for (;;) {
    const ssize_t received = recv(socketFd_, block, sizeof(block), MSG_DONTWAIT);
    if (received > 0) continue;
    if (received < 0 && errno == EINTR) continue;
    return;
  }
}

// ---------------------------------------------------------------------------------------------
// Presence

//   send at t0 ── same activity: skipped until t0 + 600 s ── changed: skipped until t0 + 2 s
// A skipped call keeps nothing, so when the gap ends the newest activity of that frame is sent.
void DiscordRpcClient::Update(const DiscordPresence& presence) {
  if (clientId_.empty()) return;
  std::string activity = BuildActivityJson(presence);
  const int64_t now = clock_();
  if (lastSendTime_ != 0) {
    const int64_t elapsed = now - lastSendTime_;
    const int64_t gap = activity == lastActivityJson_ ? kDiscordResendUnchangedNs : kDiscordMinSendSpacingNs;
    if (elapsed < gap) return;
  }
  if (!EnsureConnected()) return;
  const std::string command = BuildActivityPayload(activity);
  DrainIncoming();
  if (!WriteFrame(kDiscordOpFrame, command)) {
    Close();
    return;
  }
  lastActivityJson_ = std::move(activity);
  lastSendTime_ = now;
}

void DiscordRpcClient::Clear() {
  if (!connected() || lastActivityJson_.empty()) return;
  WriteFrame(kDiscordOpFrame, BuildClearPayload());
  lastActivityJson_.clear();
}

void DiscordRpcClient::SetClientId(std::string clientId) {
  if (clientId == clientId_) return;
  Clear();
  Close();
  clientId_ = std::move(clientId);
}

void DiscordRpcClient::Shutdown() {
  Clear();
  Close();
}

}  // namespace clankrow
