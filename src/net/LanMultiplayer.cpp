// The LAN link's state machine, its worker thread and its senders.
//
// Sections: names, lifecycle, accessors, worker, senders.
//
// Descriptor ownership (each descriptor is released exactly once, never used after):
//   - a descriptor the worker has not stored in a field is the worker's: it releases it itself;
//   - the listening socket, once stored, is released by whoever takes it out of `listenSocket`
//     (the worker after accept or a failed bind, or Stop);
//   - the peer socket, once stored, stays in `peerSocket` until Stop takes it: the worker only shuts
//     it down when its receive loop ends, so a send on the main thread never meets a released
//     descriptor;
//   - Stop shuts down what it took, joins the worker, and only then releases it.
#include "net/LanMultiplayer.h"

#include <fmt/format.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <system_error>
#include <utility>

namespace clankrow {

namespace {

constexpr char kDisconnectedText[] = "Disconnected.";

bool IsPeerEvent(NetworkEventType type) {
  return type == NetworkEventType::ChartReceived || type == NetworkEventType::RemoteInput ||
         type == NetworkEventType::RemoteBurst || type == NetworkEventType::PeerOptions ||
         type == NetworkEventType::PeerClock || type == NetworkEventType::PeerOptionsRefused;
}

NetworkEvent MakeEvent(NetworkEventType type, std::string message) {
  NetworkEvent event;
  event.type = type;
  event.message = std::move(message);
  return event;
}

int Descriptor(int64_t socket) { return static_cast<int>(socket); }

int64_t OpenWakeDescriptor() { return ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK); }

}  // namespace

// ---------------------------------------------------------------------------------------------
// Names
// ---------------------------------------------------------------------------------------------

const char* LanRoleName(LanMultiplayer::Role role) {
  switch (role) {
    case LanMultiplayer::Role::Offline: return "Offline";
    case LanMultiplayer::Role::Host: return "Host";
    case LanMultiplayer::Role::Client: return "Client";
  }
  return "Offline";
}

const char* LanStateName(LanMultiplayer::State state) {
  switch (state) {
    case LanMultiplayer::State::Idle: return "Idle";
    case LanMultiplayer::State::Listening: return "Listening";
    case LanMultiplayer::State::Connecting: return "Connecting";
    case LanMultiplayer::State::Connected: return "Connected";
    case LanMultiplayer::State::Error: return "Error";
  }
  return "Idle";
}

// ---------------------------------------------------------------------------------------------
// Lifecycle
// ---------------------------------------------------------------------------------------------

LanMultiplayer::LanMultiplayer() : wakeDescriptor(OpenWakeDescriptor()) {}

LanMultiplayer::~LanMultiplayer() {
  Stop();
  if (wakeDescriptor != kNoSocket) ::close(Descriptor(wakeDescriptor));
}

bool LanMultiplayer::StartHost(uint16_t port) {
  Stop();
  {
    std::lock_guard lock(mutex);
    running = true;
    currentRole = Role::Host;
    currentState = State::Listening;
    status = fmt::format("Hosting on port {}", port);
  }
  if (wakeDescriptor == kNoSocket) wakeDescriptor = OpenWakeDescriptor();
  try {
    if (wakeDescriptor == kNoSocket) throw std::system_error(errno, std::generic_category());
    worker = std::thread(&LanMultiplayer::HostWorker, this, port);
  } catch (const std::system_error&) {
    // Out of descriptors or threads: the attempt fails like a socket that cannot be made.
    Fail("Could not create host socket.");
  }
  return true;
}

bool LanMultiplayer::StartClient(const std::string& host, uint16_t port) {
  Stop();
  {
    std::lock_guard lock(mutex);
    running = true;
    currentRole = Role::Client;
    currentState = State::Connecting;
    status = fmt::format("Connecting to {}:{}", host, port);
  }
  if (wakeDescriptor == kNoSocket) wakeDescriptor = OpenWakeDescriptor();
  try {
    if (wakeDescriptor == kNoSocket) throw std::system_error(errno, std::generic_category());
    worker = std::thread(&LanMultiplayer::ClientWorker, this, host, port);
  } catch (const std::system_error&) {
    Fail("Could not connect.");
  }
  return true;
}

void LanMultiplayer::Stop() {
  {
    std::lock_guard lock(mutex);
    running = false;
  }
  if (wakeDescriptor != kNoSocket) {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(Descriptor(wakeDescriptor), &one, sizeof one);
  }
  const std::array<int64_t, 2> taken = CloseSockets();
  if (worker.joinable()) worker.join();
  for (int64_t socket : taken) {
    if (socket != kNoSocket) ::close(Descriptor(socket));
  }
  if (wakeDescriptor != kNoSocket) {
    uint64_t count = 0;
    [[maybe_unused]] const ssize_t read = ::read(Descriptor(wakeDescriptor), &count, sizeof count);
  }
  std::lock_guard lock(mutex);
  currentRole = Role::Offline;
  currentState = State::Idle;
  status = "Offline";
}

std::array<int64_t, 2> LanMultiplayer::CloseSockets() {
  std::array<int64_t, 2> taken{};
  {
    std::lock_guard lock(mutex);
    taken = {peerSocket, listenSocket};
    peerSocket = kNoSocket;
    listenSocket = kNoSocket;
  }
  for (int64_t socket : taken) {
    if (socket != kNoSocket) ::shutdown(Descriptor(socket), SHUT_RDWR);
  }
  return taken;
}

bool LanMultiplayer::SetStatus(State state, std::string text) {
  std::lock_guard lock(mutex);
  if (!running) return false;
  currentState = state;
  status = std::move(text);
  return true;
}

bool LanMultiplayer::PushEvent(NetworkEvent event) {
  std::lock_guard lock(mutex);
  if (!running) return false;
  // This side has ended the connection (Disconnect): what the peer sent after belongs to no link.
  if (IsPeerEvent(event.type) && currentState != State::Connected) return false;
  // One place stays free for the Disconnected that follows a refused event.
  if (IsPeerEvent(event.type) && events.size() + 1 >= kMaxQueuedEvents) return false;
  events.push_back(std::move(event));
  return true;
}

void LanMultiplayer::Fail(const std::string& text) {
  std::lock_guard lock(mutex);
  if (!running) return;
  currentState = State::Error;
  status = text;
  events.push_back(MakeEvent(NetworkEventType::Error, text));
}

// ---------------------------------------------------------------------------------------------
// Accessors
// ---------------------------------------------------------------------------------------------

LanMultiplayer::Role LanMultiplayer::role() const {
  std::lock_guard lock(mutex);
  return currentRole;
}

LanMultiplayer::State LanMultiplayer::state() const {
  std::lock_guard lock(mutex);
  return currentState;
}

bool LanMultiplayer::connected() const {
  std::lock_guard lock(mutex);
  return currentState == State::Connected;
}

std::string LanMultiplayer::statusText() const {
  std::lock_guard lock(mutex);
  return status;
}

std::vector<NetworkEvent> LanMultiplayer::DrainEvents() {
  std::lock_guard lock(mutex);
  std::vector<NetworkEvent> drained(std::make_move_iterator(events.begin()),
                                    std::make_move_iterator(events.end()));
  events.clear();
  return drained;
}

// ---------------------------------------------------------------------------------------------
// Worker
// ---------------------------------------------------------------------------------------------

int LanMultiplayer::WaitFor(int64_t socket, short wanted, int timeoutMs) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    int waitMs = -1;
    if (timeoutMs >= 0) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return 0;
      waitMs = static_cast<int>(left.count());
    }
    pollfd fds[2] = {{Descriptor(socket), wanted, 0}, {Descriptor(wakeDescriptor), POLLIN, 0}};
    const int ready = ::poll(fds, 2, waitMs);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return POLLERR;
    }
    if (fds[1].revents != 0) return -1;
    if (fds[0].revents != 0) return fds[0].revents;
  }
}

void LanMultiplayer::HostWorker(uint16_t port) {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
  if (listener < 0) {
    Fail("Could not create host socket.");
    return;
  }
  {
    std::lock_guard lock(mutex);
    if (!running) {
      ::close(listener);
      return;
    }
    listenSocket = listener;
  }
  // Releases the listening socket unless Stop has taken it already (Stop then releases it).
  const auto releaseListener = [&] {
    bool mine = false;
    {
      std::lock_guard lock(mutex);
      mine = listenSocket == listener;
      if (mine) listenSocket = kNoSocket;
    }
    if (mine) ::close(listener);
  };

  const int one = 1;
  ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  if (::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener, 1) != 0) {
    Fail("Could not bind host port.");
    releaseListener();
    return;
  }
  SetStatus(State::Listening, fmt::format("Waiting for client on port {}", port));

  int peer = -1;
  for (;;) {
    const int ready = WaitFor(listener, POLLIN, -1);
    if (ready < 0) {
      releaseListener();
      return;
    }
    peer = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (peer >= 0) break;
    // A caller that gave up before being accepted is no reason to stop hosting.
    const bool transient = errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ||
                           errno == ECONNABORTED || errno == EPROTO;
    if (transient && (ready & POLLIN) != 0) {
      continue;
    }
    break;
  }
  // One peer per StartHost: later callers are refused.
  releaseListener();
  if (peer < 0) {
    Fail("Host accept failed.");
    return;
  }
  RunConnection(peer, "Client connected.");
}

void LanMultiplayer::ClientWorker(std::string host, uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* found = nullptr;
  const std::string portText = std::to_string(port);
  if (::getaddrinfo(host.c_str(), portText.c_str(), &hints, &found) != 0 || found == nullptr) {
    if (found != nullptr) ::freeaddrinfo(found);
    Fail("Could not resolve host.");
    return;
  }

  // Only the first address is tried; connecting waits at most kLanConnectTimeoutMs.
  const int socket =
      ::socket(found->ai_family, found->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, found->ai_protocol);
  bool joined = false;
  if (socket >= 0) {
    if (::connect(socket, found->ai_addr, found->ai_addrlen) == 0) {
      joined = true;
    } else if (errno == EINPROGRESS) {
      const int ready = WaitFor(socket, POLLOUT, kLanConnectTimeoutMs);
      if (ready < 0) {
        ::freeaddrinfo(found);
        ::close(socket);
        return;
      }
      int error = 0;
      socklen_t length = sizeof error;
      joined = ready > 0 && ::getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
    }
  }
  ::freeaddrinfo(found);
  if (!joined) {
    if (socket >= 0) ::close(socket);
    Fail("Could not connect.");
    return;
  }
  RunConnection(socket, "Connected to host.");
}

void LanMultiplayer::RunConnection(int socket, const char* text) {
  {
    std::lock_guard lock(mutex);
    if (!running) {
      ::close(socket);
      return;
    }
    peerSocket = socket;
    connectedAt_ = heardAt_ = std::chrono::steady_clock::now();
    peerKeepsAlive_ = false;
    chartPending_ = false;
    endReason_.clear();
  }
  // Presses travel one short line at a time; none may wait for the previous one's acknowledgement.
  const int one = 1;
  ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  SetStatus(State::Connected, text);
  PushEvent(MakeEvent(NetworkEventType::Connected, text));
  ReceiveLoop(socket);
}

void LanMultiplayer::ReceiveLoop(int64_t socket) {
  LanLineReader reader;
  std::vector<NetworkEvent> received;
  LanRateLimit charts(kMaxLanChartsPerWindow, std::chrono::seconds(kLanChartWindowSeconds));
  LanRateLimit presses(kMaxLanPressesPerWindow, std::chrono::seconds(kLanPressWindowSeconds));
  const char* endText = kDisconnectedText;
  char block[4096];
  bool open = true;
  while (open) {
    const int ready = WaitFor(socket, POLLIN, -1);
    if (ready < 0) break;
    const ssize_t count = ::recv(Descriptor(socket), block, sizeof block, MSG_DONTWAIT);
    if (count == 0) break;
    if (count < 0) {
      const bool transient = errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
      if (transient && (ready & POLLIN) != 0) continue;
      break;
    }
    received.clear();
    open = reader.Feed(std::string_view(block, static_cast<size_t>(count)), received);
    if (!open) endText = reader.brokenLimitText();
    const LanRateLimit::Clock::time_point now = LanRateLimit::Clock::now();
    {
      std::lock_guard lock(mutex);
      heardAt_ = now;
      peerKeepsAlive_ = peerKeepsAlive_ || reader.heardAlive();
      chartPending_ = reader.chartPending();
    }
    for (NetworkEvent& event : received) {
      if (event.type == NetworkEventType::ChartReceived && !charts.Admit(now)) {
        endText = kLanChartFloodText;
        open = false;
        break;
      }
      if (event.type == NetworkEventType::RemoteInput && !presses.Admit(now)) {
        endText = kLanPressFloodText;
        open = false;
        break;
      }
      // Refused when Stop has begun (nothing more is reported then), or when the main thread has
      // fallen 4096 events behind.
      if (!PushEvent(std::move(event))) {
        endText = kLanQueueFloodText;
        open = false;
        break;
      }
    }
  }
  // The peer sees the end at once, and every later send on this socket fails.
  ::shutdown(Descriptor(socket), SHUT_RDWR);
  std::lock_guard lock(mutex);
  // Stop has begun, or this side ended the connection and has said why already (Disconnect).
  if (!running || !endReason_.empty()) return;
  std::string text = endText;
  if (reader.chartPending() && std::string_view(endText) != kLanLargeChartText) text += kLanChartDroppedNote;
  currentState = State::Idle;
  status = text;
  events.push_back(MakeEvent(NetworkEventType::Disconnected, text));
}

bool LanRateLimit::Admit(Clock::time_point now) {
  while (!times_.empty() && now - times_.front() >= window_) times_.pop_front();
  if (times_.size() >= limit_) return false;
  times_.push_back(now);
  return true;
}

// ---------------------------------------------------------------------------------------------
// Senders
// ---------------------------------------------------------------------------------------------

bool LanMultiplayer::SendChart(const ImportedChart& chart) {
  {
    std::lock_guard lock(mutex);
    if (currentState != State::Connected) return false;
  }
  // One write of the whole message: the peer cuts lines as they arrive either way.
  return SendBytes(FormatLanChart(chart));
}

bool LanMultiplayer::SendInput(PlayerSlot slot, Direction direction, NoteKind kind, double songTime) {
  return SendLine(FormatLanInput(slot, direction, kind, songTime));
}

bool LanMultiplayer::SendBurst(PlayerSlot slot) { return SendLine(FormatLanBurst(slot)); }

bool LanMultiplayer::SendOptions(const PlayOptions& options, std::string_view chartId, double leadIn) {
  return SendLine(FormatLanOptions(options, chartId, leadIn));
}

bool LanMultiplayer::SendClock(double songTime) { return SendLine(FormatLanClock(songTime)); }

void LanMultiplayer::KeepAlive() {
  const auto now = std::chrono::steady_clock::now();
  if (std::chrono::duration<double>(now - sentAt_).count() < kLanKeepAliveSeconds || !connected()) return;
  SendLine(kLanAliveLine);
}

std::chrono::steady_clock::time_point LanMultiplayer::lastHeard() const {
  std::lock_guard lock(mutex);
  return heardAt_;
}

std::chrono::steady_clock::time_point LanMultiplayer::connectedAt() const {
  std::lock_guard lock(mutex);
  return connectedAt_;
}

bool LanMultiplayer::peerKeepsAlive() const {
  std::lock_guard lock(mutex);
  return peerKeepsAlive_;
}

void LanMultiplayer::Disconnect(std::string reason) {
  std::lock_guard lock(mutex);
  if (!running || peerSocket == kNoSocket || currentState != State::Connected) return;
  // Said at once, so that the frame that ends the link also ends the match: later frames must not
  // play on (or record a result) against a peer that is gone.
  endReason_ = std::move(reason);
  if (chartPending_) endReason_ += kLanChartDroppedNote;
  currentState = State::Idle;
  status = endReason_;
  events.push_back(MakeEvent(NetworkEventType::Disconnected, endReason_));
  // The receive loop wakes to the shut-down socket and ends without a word of its own; the
  // descriptor stays in its field for Stop to release, as when the loop ends by itself.
  ::shutdown(Descriptor(peerSocket), SHUT_RDWR);
}

bool LanMultiplayer::SendLine(std::string line) {
  line += '\n';
  return SendBytes(line);
}

bool LanMultiplayer::SendBytes(std::string_view bytes) {
  int64_t socket = kNoSocket;
  {
    std::lock_guard lock(mutex);
    if (!running || peerSocket == kNoSocket) return false;
    socket = peerSocket;
  }
  // Sends and Stop both run on the main thread, so `socket` stays open until this returns.
  sentAt_ = std::chrono::steady_clock::now();
  const int fd = Descriptor(socket);
  size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t count = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (count > 0) {
      sent += static_cast<size_t>(count);
      continue;
    }
    if (count < 0 && errno == EINTR) continue;
    if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd writable{fd, POLLOUT, 0};
      const int ready = ::poll(&writable, 1, kLanSendTimeoutMs);
      if (ready > 0 || (ready < 0 && errno == EINTR)) continue;
      // The peer took nothing for the whole time-out: it is not reading. Shutting the socket down
      // ends the receive loop (a Disconnected event) and makes every later send fail at once
      // instead of stalling the game again.
      ::shutdown(fd, SHUT_RDWR);
      return false;
    }
    return false;
  }
  return true;
}

}  // namespace clankrow
