// Loopback helpers of the LAN tests: raw TCP sockets of the test itself (a free port, a peer that
// sends bytes), and (from support/Waiting.h) bounded waits and the watchdog.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "net/LanMultiplayer.h"
#include "support/Waiting.h"

namespace clankrow::test {

using namespace std::chrono_literals;

// A raw TCP socket of the test itself, closed with the object.
struct RawSocket {
  int fd = -1;
  RawSocket() = default;
  explicit RawSocket(int descriptor) : fd(descriptor) {}
  RawSocket(RawSocket&& other) noexcept : fd(std::exchange(other.fd, -1)) {}
  RawSocket& operator=(RawSocket&& other) noexcept {
    std::swap(fd, other.fd);
    return *this;
  }
  ~RawSocket() {
    if (fd >= 0) ::close(fd);
  }
};

inline sockaddr_in Address(uint32_t host, uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(host);
  return address;
}

inline uint16_t PortOf(int fd) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  return ntohs(address.sin_port);
}

// A socket bound to a free port on every interface, listening with `backlog` when asked.
inline RawSocket BoundSocket(bool listening, int backlog = 8) {
  RawSocket socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const sockaddr_in address = Address(INADDR_ANY, 0);
  EXPECT_EQ(::bind(socket.fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  if (listening) {
    EXPECT_EQ(::listen(socket.fd, backlog), 0);
  }
  return socket;
}

inline RawSocket ConnectRaw(uint16_t port, int receiveBuffer = 0) {
  RawSocket socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (receiveBuffer > 0) ::setsockopt(socket.fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
  const sockaddr_in address = Address(INADDR_LOOPBACK, port);
  EXPECT_EQ(::connect(socket.fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  return socket;
}

// Sends what the link takes within a few seconds: the link may cut us off half-way (and then
// stop reading), which is what some tests expect.
inline void SendRaw(int fd, std::string_view bytes) {
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  size_t sent = 0;
  while (sent < bytes.size() && std::chrono::steady_clock::now() < deadline) {
    const ssize_t count = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (count > 0) {
      sent += static_cast<size_t>(count);
    } else if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
      pollfd writable{fd, POLLOUT, 0};
      ::poll(&writable, 1, 100);
    } else {
      return;
    }
  }
}

// Starts hosting on a port that was free a moment ago; another program may take it in between, so
// a failed bind is retried on a new port. Returns the port once the host waits for a client.
inline uint16_t HostOnFreePort(LanMultiplayer& host) {
  for (int attempt = 0; attempt < 20; ++attempt) {
    const uint16_t port = PortOf(BoundSocket(false).fd);
    host.StartHost(port);
    const std::string waiting = "Waiting for client on port " + std::to_string(port);
    EXPECT_TRUE(
        WaitUntil([&] { return host.statusText() == waiting || host.state() == LanMultiplayer::State::Error; }));
    if (host.statusText() == waiting) return port;
    host.DrainEvents();
  }
  ADD_FAILURE() << "no free port to host on";
  return 0;
}

}  // namespace clankrow::test
