// Discord rich presence over the local IPC socket. The application shell owns one `DiscordRpcClient`
// for the whole run, hands it a `DiscordPresence` every frame (`Update`) and calls `Shutdown` at exit.
//
// The client finds the Discord desktop client's socket, handshakes with the application id and sends
// SET_ACTIVITY commands; it never waits for Discord and never reads what Discord answers. A Discord
// that is not running costs one quiet search of the socket paths every 10 s.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "net/DiscordActivity.h"

namespace clankrow {

// The application id the game identifies itself with: a public identifier, not a secret.
inline constexpr std::string_view kDiscordApplicationId = "1290417735561216000";

// Pacing of `DiscordRpcClient::Update`, in nanoseconds of the monotonic clock.
inline constexpr int64_t kDiscordResendUnchangedNs = 600'000'000'000;  // an unchanged activity again
inline constexpr int64_t kDiscordMinSendSpacingNs = 2'000'000'000;     // a changed activity
inline constexpr int64_t kDiscordReconnectSpacingNs = 10'000'000'000;  // connect attempts

// The folders searched for Discord's socket, in order: $XDG_RUNTIME_DIR, $TMPDIR, $TMP, $TEMP,
// "/tmp", "/run/user/<uid>". Unset or empty variables add nothing; trailing '/' and '\' are
// dropped (a lone "/" stays); a folder already listed is not listed again.
std::vector<std::string> DiscordIpcBases();

// "<base>/discord-ipc-0" .. "-9" for every base in order, leaving out paths longer than 107 bytes
// (the path and its NUL must fit sockaddr_un's 108-byte field).
std::vector<std::string> DiscordIpcCandidates();

// The IPC frame: opcode and payload length as unsigned 32-bit little-endian, then the payload.
//   01 00 00 00 | 2C 01 00 00 | 300 payload bytes      (a command with a 300-byte payload)
inline constexpr uint32_t kDiscordOpHandshake = 0;
inline constexpr uint32_t kDiscordOpFrame = 1;

class DiscordRpcClient {
public:
  // Monotonic clock reading in nanoseconds; tests pass their own to step time without sleeping.
  using Clock = std::function<int64_t()>;
  static int64_t SteadyNowNs();

  // Keeps the id; nothing is opened until the first `Update`. An empty id turns the client off.
  explicit DiscordRpcClient(std::string clientId, Clock clock = SteadyNowNs);
  // Clears a sent activity, then closes.
  ~DiscordRpcClient();
  DiscordRpcClient(const DiscordRpcClient&) = delete;
  DiscordRpcClient& operator=(const DiscordRpcClient&) = delete;

  // Sends this frame's presence when pacing allows:
  //   - the same activity as last sent: again only 600 s after the last send;
  //   - a different one: no sooner than 2 s after the last send (the newest one then wins);
  //   - connects when needed, at most one attempt per 10 s.
  // A failed write closes the socket; a later call reconnects under the same spacing.
  void Update(const DiscordPresence& presence);
  // Withdraws a sent activity (one clear command) while connected; otherwise does nothing.
  void Clear();
  // Switches applications: clears, closes, and the next `Update` handshakes with the new id.
  void SetClientId(std::string clientId);
  // `Clear`, then close. Called by the shell at exit; the destructor then has nothing left to send.
  void Shutdown();

  bool connected() const { return socketFd_ >= 0; }
  void Close();
  // Connected already, or a connect attempt when the last one is at least 10 s old.
  bool EnsureConnected();
  // Searches the candidate paths, takes the first socket owned by this user, and writes the
  // handshake. Discord's answer is neither awaited nor examined.
  bool Connect();
  // Writes one whole frame without blocking; false when not connected or any send fails. Never
  // closes the socket itself.
  bool WriteFrame(uint32_t opcode, const std::string& payload);
  // Reads and discards whatever Discord sent, so that its answers cannot pile up.
  void DrainIncoming();

  // The activity object of a presence; reads no state of the client.
  static std::string BuildActivityJson(const DiscordPresence& presence);
  // The SET_ACTIVITY command around `activity`, with the next nonce "clankrow-<n>".
  std::string BuildActivityPayload(const std::string& activity);

private:
  // The clear command, with the next nonce "clear-<n>" from the same counter.
  std::string BuildClearPayload();

  std::string clientId_;
  std::string lastActivityJson_;   // last activity written; empty when none or after Clear
  int64_t lastConnectAttempt_ = 0;  // clock reading of the last connect attempt; 0 = never
  int64_t lastSendTime_ = 0;        // clock reading of the last activity written; 0 = never
  int32_t nonceCounter_ = 0;        // incremented before each use: the first nonce is 1
  int socketFd_ = -1;
  Clock clock_;
};

}  // namespace clankrow
