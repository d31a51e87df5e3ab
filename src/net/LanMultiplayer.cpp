// The LAN link's state machine, its worker thread and its senders.
//
// Sections: names, lifecycle, accessors, worker, senders.
//
// Descriptor ownership (each descriptor is released exactly once, never used after):
//   - a descriptor the worker has not stored in a field is the worker's: it releases it itself;
//   - the listening socket, once stored, is released by whoever takes it out of `listenSocket`
//     (the worker after accept or a failed bind, or Stop);
//   - the peer socket, once stored, stays in `peerSocket` until Stop takes it: the worker only shuts
//     it down when its connection loop ends, so the main thread (which asks the socket how much the
//     peer has acknowledged) never meets a released descriptor;
//   - Stop shuts down what it took, joins the worker, and only then releases it.
#include "net/LanMultiplayer.h"

#include <fmt/format.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <linux/sockios.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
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
         type == NetworkEventType::PeerClock || type == NetworkEventType::PeerOptionsRefused ||
         type == NetworkEventType::PeerRefusedChart;
}

NetworkEvent MakeEvent(NetworkEventType type, std::string message) {
  NetworkEvent event;
  event.type = type;
  event.message = std::move(message);
  return event;
}

int Descriptor(int64_t socket) { return static_cast<int>(socket); }

int64_t OpenWakeDescriptor() { return ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK); }

void Signal(int64_t descriptor) {
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = ::write(Descriptor(descriptor), &one, sizeof one);
}

void ReadEmpty(int64_t descriptor) {
  uint64_t count = 0;
  [[maybe_unused]] const ssize_t read = ::read(Descriptor(descriptor), &count, sizeof count);
}

// The system holds at most about this much of what this side sends and has not yet put on the wire
// (TCP_NOTSENT_LOWAT); the rest waits in the outbox, where a chart this side will not play can
// still be dropped (StopSendingPick). Left to itself, the system took some 650 KB on a 256 kbit/s
// link, 20 s of it that no line queued later could pass. What is on the wire (the link's own
// queue) is not limited: the link stays as fast as it can be.
constexpr int kLanNotSentBytes = 16 * 1024;
// At most this much of the outbox goes to the socket in one write (copied out of it first, so the
// lock is not held while writing); with the limit above, no more than both wait unsent in the
// system.
constexpr size_t kLanWriteChunkBytes = 16 * 1024;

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

LanMultiplayer::LanMultiplayer() : wakeDescriptor(OpenWakeDescriptor()), sendDescriptor(OpenWakeDescriptor()) {}

LanMultiplayer::~LanMultiplayer() {
  Stop();
  if (wakeDescriptor != kNoSocket) ::close(Descriptor(wakeDescriptor));
  if (sendDescriptor != kNoSocket) ::close(Descriptor(sendDescriptor));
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
  if (sendDescriptor == kNoSocket) sendDescriptor = OpenWakeDescriptor();
  try {
    if (wakeDescriptor == kNoSocket || sendDescriptor == kNoSocket) {
      throw std::system_error(errno, std::generic_category());
    }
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
  if (sendDescriptor == kNoSocket) sendDescriptor = OpenWakeDescriptor();
  try {
    if (wakeDescriptor == kNoSocket || sendDescriptor == kNoSocket) {
      throw std::system_error(errno, std::generic_category());
    }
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
  if (wakeDescriptor != kNoSocket) Signal(wakeDescriptor);
  const std::array<int64_t, 2> taken = CloseSockets();
  if (worker.joinable()) worker.join();
  for (int64_t socket : taken) {
    if (socket != kNoSocket) ::close(Descriptor(socket));
  }
  if (wakeDescriptor != kNoSocket) ReadEmpty(wakeDescriptor);
  if (sendDescriptor != kNoSocket) ReadEmpty(sendDescriptor);
  std::lock_guard lock(mutex);
  // Nothing queued for the connection that ended goes to a later one.
  outbox_.clear();
  outboxTaken_ = 0;
  pickFrom_ = pickChartEnd_ = pickTo_ = 0;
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
    connectedAt_ = heardAt_ = incomingMovedAt_ = std::chrono::steady_clock::now();
    peerHasSentAlive_ = false;
    incoming_.reset();
    endReason_.clear();
    outbox_.clear();
    outboxTaken_ = 0;
    queuedBytes_ = writtenBytes_ = 0;
    writing_ = 0;
    writtenEndsLine_ = true;
    pickFrom_ = pickChartEnd_ = pickTo_ = 0;
  }
  // Presses travel one short line at a time; none may wait for the previous one's acknowledgement.
  const int one = 1;
  ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  ::setsockopt(socket, IPPROTO_TCP, TCP_NOTSENT_LOWAT, &kLanNotSentBytes, sizeof kLanNotSentBytes);
  SetStatus(State::Connected, text);
  PushEvent(MakeEvent(NetworkEventType::Connected, text));
  ServeConnection(socket);
}

bool LanMultiplayer::WriteOutbox(int socket) {
  std::string chunk;
  {
    std::lock_guard lock(mutex);
    const size_t left = outbox_.size() - outboxTaken_;
    chunk.assign(outbox_, outboxTaken_, std::min(left, kLanWriteChunkBytes));
    writing_ = chunk.size();
  }
  size_t written = 0;
  bool failed = false;
  while (written < chunk.size()) {
    const ssize_t count = ::send(socket, chunk.data() + written, chunk.size() - written, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (count > 0) {
      written += static_cast<size_t>(count);
      continue;
    }
    if (count < 0 && errno == EINTR) continue;
    // Full for now: the rest waits for the socket to take more.
    failed = !(count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK));
    break;
  }
  std::lock_guard lock(mutex);
  writing_ = 0;
  if (written > 0) writtenEndsLine_ = chunk[written - 1] == '\n';
  outboxTaken_ += written;
  writtenBytes_ += written;
  if (outboxTaken_ == outbox_.size()) {
    outbox_.clear();
    outboxTaken_ = 0;
  } else if (outboxTaken_ >= outbox_.size() / 2) {
    // What was written goes once it is half the text, so a long transfer never keeps it all.
    outbox_.erase(0, outboxTaken_);
    outboxTaken_ = 0;
  }
  return !failed;
}

void LanMultiplayer::ServeConnection(int64_t socket) {
  LanLineReader reader;
  std::vector<NetworkEvent> received;
  LanRateLimit charts(kMaxLanChartsPerWindow, std::chrono::seconds(kLanChartWindowSeconds));
  LanRateLimit presses(kMaxLanPressesPerWindow, std::chrono::seconds(kLanPressWindowSeconds));
  const char* endText = kDisconnectedText;
  char block[4096];
  bool open = true;
  while (open) {
    bool writing = false;
    {
      std::lock_guard lock(mutex);
      writing = outboxTaken_ < outbox_.size();
    }
    pollfd fds[3] = {{Descriptor(socket), static_cast<short>(POLLIN | (writing ? POLLOUT : 0)), 0},
                     {Descriptor(wakeDescriptor), POLLIN, 0},
                     {Descriptor(sendDescriptor), POLLIN, 0}};
    if (::poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[1].revents != 0) break;  // Stop
    // Sends queued more (the signal is read away first, so none is missed), or the socket takes
    // more of what waits.
    const bool queued = fds[2].revents != 0;
    if (queued) ReadEmpty(sendDescriptor);
    const short ready = fds[0].revents;
    if ((queued || (ready & POLLOUT) != 0) && !WriteOutbox(Descriptor(socket))) break;
    if ((ready & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
    const ssize_t count = ::recv(Descriptor(socket), block, sizeof block, MSG_DONTWAIT);
    if (count == 0) break;
    if (count < 0) {
      const bool transient = errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
      if (transient && (ready & POLLIN) != 0) continue;
      break;
    }
    received.clear();
    const uint64_t chartLinesBefore = reader.chartLinesRead();
    open = reader.Feed(std::string_view(block, static_cast<size_t>(count)), received);
    if (!open) endText = reader.brokenLimitText();
    const LanRateLimit::Clock::time_point now = LanRateLimit::Clock::now();
    {
      std::lock_guard lock(mutex);
      heardAt_ = now;
      peerHasSentAlive_ = peerHasSentAlive_ || reader.heardAlive();
      incoming_ = reader.pendingProgress();
      if (reader.chartLinesRead() != chartLinesBefore) incomingMovedAt_ = now;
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
  // The peer sees the end at once, and nothing more is written to this socket.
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
  if (!connected()) return false;
  // The whole message queued at once: the peer cuts lines as they arrive either way.
  const std::string text = FormatLanChart(chart);
  return SendBytes(text, text.size());
}

bool LanMultiplayer::SendPick(const ImportedChart& chart, const PlayOptions& options, std::string_view chartId,
                              double leadIn) {
  if (!connected()) return false;
  std::string text = FormatLanChart(chart);
  const size_t chartBytes = text.size();
  text += FormatLanOptions(options, chartId, leadIn);
  text += '\n';
  return SendBytes(text, chartBytes);
}

bool LanMultiplayer::StopSendingPick() {
  std::lock_guard lock(mutex);
  if (!running || peerSocket == kNoSocket || currentState != State::Connected) return false;
  // What is written or being written goes whole; the cut falls after the line it ends in. Options
  // never go without their chart: a reader takes the line right after a chart's end for the
  // sender's options of it, and a later one for an answer.
  const uint64_t base = writtenBytes_ - outboxTaken_;
  const uint64_t going = writtenBytes_ + writing_;
  if (pickChartEnd_ <= going) return false;
  size_t from = static_cast<size_t>(std::max(pickFrom_, going) - base);
  const size_t chartEnd = static_cast<size_t>(pickChartEnd_ - base);
  const size_t to = static_cast<size_t>(pickTo_ - base);
  const bool begun = pickFrom_ < going;
  const bool atLineStart = from == 0 ? writtenEndsLine_ : outbox_[from - 1] == '\n';
  if (begun && !atLineStart) from = outbox_.find('\n', from) + 1;  // the chart's last byte is an LF
  const std::string replacement = begun ? std::string(kLanChartDroppedLine) + "\n" : std::string();
  if (chartEnd - from <= replacement.size()) return false;
  outbox_.replace(from, to - from, replacement);
  queuedBytes_ -= (to - from) - replacement.size();
  pickFrom_ = pickChartEnd_ = pickTo_ = 0;
  return true;
}

bool LanMultiplayer::SendInput(PlayerSlot slot, Direction direction, NoteKind kind, double songTime) {
  return SendLine(FormatLanInput(slot, direction, kind, songTime));
}

bool LanMultiplayer::SendBurst(PlayerSlot slot) { return SendLine(FormatLanBurst(slot)); }

bool LanMultiplayer::SendOptions(const PlayOptions& options, std::string_view chartId, double leadIn) {
  return SendLine(FormatLanOptions(options, chartId, leadIn));
}

bool LanMultiplayer::SendClock(double songTime) { return SendLine(FormatLanClock(songTime)); }

bool LanMultiplayer::SendChartRefused(std::string_view chartId, std::string_view reason) {
  return SendLine(FormatLanChartRefused(chartId, reason));
}

void LanMultiplayer::KeepAlive() {
  const auto now = std::chrono::steady_clock::now();
  if (std::chrono::duration<double>(now - sentAt_).count() < kLanKeepAliveSeconds) return;
  {
    std::lock_guard lock(mutex);
    if (currentState != State::Connected || outboxTaken_ < outbox_.size()) return;
  }
  SendLine(kLanAliveLine);
}

uint64_t LanMultiplayer::queuedBytes() const {
  std::lock_guard lock(mutex);
  return queuedBytes_;
}

uint64_t LanMultiplayer::deliveredBytes() const {
  int64_t socket = kNoSocket;
  uint64_t written = 0;
  {
    std::lock_guard lock(mutex);
    socket = peerSocket;
    written = writtenBytes_;
  }
  // The socket stays open until Stop, which runs on this (the main) thread too.
  int unacknowledged = 0;
  if (socket == kNoSocket || ::ioctl(Descriptor(socket), SIOCOUTQ, &unacknowledged) != 0) return written;
  return written - std::min<uint64_t>(written, static_cast<uint64_t>(std::max(0, unacknowledged)));
}

std::optional<LanChartProgress> LanMultiplayer::incomingChart() const {
  std::lock_guard lock(mutex);
  if (currentState != State::Connected) return std::nullopt;
  return incoming_;
}

std::chrono::steady_clock::time_point LanMultiplayer::incomingChartMovedAt() const {
  std::lock_guard lock(mutex);
  return incomingMovedAt_;
}

std::chrono::steady_clock::time_point LanMultiplayer::lastHeard() const {
  std::lock_guard lock(mutex);
  return heardAt_;
}

std::chrono::steady_clock::time_point LanMultiplayer::connectedAt() const {
  std::lock_guard lock(mutex);
  return connectedAt_;
}

bool LanMultiplayer::peerHasSentAlive() const {
  std::lock_guard lock(mutex);
  return peerHasSentAlive_;
}

void LanMultiplayer::Disconnect(std::string reason) {
  std::lock_guard lock(mutex);
  if (!running || peerSocket == kNoSocket || currentState != State::Connected) return;
  // Said at once, so that the frame that ends the link also ends the match: later frames must not
  // play on (or record a result) against a peer that is gone.
  endReason_ = std::move(reason);
  if (incoming_) endReason_ += kLanChartDroppedNote;
  currentState = State::Idle;
  status = endReason_;
  events.push_back(MakeEvent(NetworkEventType::Disconnected, endReason_));
  // The connection loop wakes to the shut-down socket and ends without a word of its own; the
  // descriptor stays in its field for Stop to release, as when the loop ends by itself.
  ::shutdown(Descriptor(peerSocket), SHUT_RDWR);
}

bool LanMultiplayer::SendLine(std::string line) {
  line += '\n';
  return SendBytes(line);
}

bool LanMultiplayer::SendBytes(std::string_view bytes, size_t chartBytes) {
  {
    std::lock_guard lock(mutex);
    if (!running || peerSocket == kNoSocket || currentState != State::Connected) return false;
    if (chartBytes > 0) {
      pickFrom_ = queuedBytes_;
      pickChartEnd_ = queuedBytes_ + chartBytes;
      pickTo_ = queuedBytes_ + bytes.size();
    }
    outbox_.append(bytes);
    queuedBytes_ += bytes.size();
  }
  sentAt_ = std::chrono::steady_clock::now();
  Signal(sendDescriptor);
  return true;
}

}  // namespace clankrow
