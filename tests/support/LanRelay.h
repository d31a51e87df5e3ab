// A link between two LAN sides that the test shapes: a relay on loopback that the joining side
// connects to and that connects on to the host. What the host sends reaches the joining side at a
// rate the test sets (the relay reads it through a small receive buffer, a few KB at a time, so the
// host's socket fills as on a slow link), and can be stopped altogether (a link that carries nothing
// more, as a pulled cable). What the joining side sends passes at once, unless the test shapes it
// too: at a rate of its own, or sharing the host's rate (one queue for both directions, as a
// loopback slowed by a queueing discipline is).
//
//   test::LanRelay relay(hostPort, 100e3);   // ~100 KB/s from the host
//   guest.lan.StartClient("127.0.0.1", relay.port());
//   relay.StopHostBytes();                   // nothing more from the host gets through
//
//   test::LanRelay slow(hostPort, {.hostBytesPerSecond = 200e3, .guestBytesPerSecond = 40e3});
//   test::LanRelay shared(hostPort, {.hostBytesPerSecond = 100e3, .oneQueue = true});
#pragma once

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include "support/LoopbackPeers.h"

namespace clankrow::test {

// How the relay passes bytes on: rates in bytes per second.
struct LanLinkShape {
  double hostBytesPerSecond = 100e3;
  double guestBytesPerSecond = 0.0;  // 0: the joining side's bytes pass at once (unless oneQueue)
  bool oneQueue = false;             // both directions together at hostBytesPerSecond
};

class LanRelay {
 public:
  // Listens at once; the relay connects on to `hostPort` when the joining side connects.
  LanRelay(uint16_t hostPort, double hostBytesPerSecond) : LanRelay(hostPort, LanLinkShape{hostBytesPerSecond}) {}
  LanRelay(uint16_t hostPort, LanLinkShape shape) : hostPort_(hostPort), shape_(shape) {
    // A small receive buffer on the joining side's connection too (taken over from the listener),
    // so that a shaped joining side's socket fills as the host's does.
    listener_ = RawSocket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (Shaped(shape_)) ::setsockopt(listener_.fd, SOL_SOCKET, SO_RCVBUF, &kSmallBuffer, sizeof kSmallBuffer);
    const sockaddr_in address = Address(INADDR_ANY, 0);
    EXPECT_EQ(::bind(listener_.fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(listener_.fd, 1), 0);
    port_ = PortOf(listener_.fd);
    thread_ = std::thread([this] { Run(); });
  }
  ~LanRelay() {
    done_ = true;
    thread_.join();
  }
  LanRelay(const LanRelay&) = delete;
  LanRelay& operator=(const LanRelay&) = delete;

  uint16_t port() const { return port_; }
  // Bytes of the host's that have reached the joining side, and of the joining side's the host.
  uint64_t hostBytesPassed() const { return passed_; }
  uint64_t guestBytesPassed() const { return guestPassed_; }
  // Whether a whole chart of the host's has reached the joining side (its CHART_END line passed).
  bool chartPassed() const { return chartPassed_; }
  // From now on nothing more of the host's reaches the joining side (the relay stops reading it).
  void StopHostBytes() { hostStopped_ = true; }

 private:
  static constexpr int kSmallBuffer = 4096;
  static bool Shaped(const LanLinkShape& shape) { return shape.oneQueue || shape.guestBytesPerSecond > 0.0; }

  void Run() {
    RawSocket guest;
    // The joining side connects within the test's own deadline, or never.
    for (int i = 0; i < 3000 && !done_ && guest.fd < 0; ++i) {
      pollfd ready{listener_.fd, POLLIN, 0};
      if (::poll(&ready, 1, 10) > 0) guest = RawSocket(::accept(listener_.fd, nullptr, nullptr));
    }
    if (guest.fd < 0) return;
    RawSocket host(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ::setsockopt(host.fd, SOL_SOCKET, SO_RCVBUF, &kSmallBuffer, sizeof kSmallBuffer);
    const sockaddr_in address = Address(INADDR_LOOPBACK, hostPort_);
    if (::connect(host.fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return;
    const auto start = std::chrono::steady_clock::now();
    std::string tail;
    char block[4096];
    while (!done_) {
      // Each side's bytes may pass once the rate allows the ones passed so far.
      const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      const double hostAllowed = shape_.hostBytesPerSecond * seconds;
      bool takeHost = false;
      bool takeGuest = true;
      if (shape_.oneQueue) {
        takeHost = takeGuest = static_cast<double>(passed_ + guestPassed_) < hostAllowed;
      } else {
        takeHost = static_cast<double>(passed_) < hostAllowed;
        if (shape_.guestBytesPerSecond > 0.0) {
          takeGuest = static_cast<double>(guestPassed_) < shape_.guestBytesPerSecond * seconds;
        }
      }
      takeHost = takeHost && !hostStopped_;
      pollfd fds[2] = {{host.fd, static_cast<short>(takeHost ? POLLIN : 0), 0},
                       {guest.fd, static_cast<short>(takeGuest ? POLLIN : 0), 0}};
      if (::poll(fds, 2, 5) < 0) return;
      if (takeGuest && (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
        const ssize_t count = ::recv(guest.fd, block, sizeof block, MSG_DONTWAIT);
        if (count == 0) return;  // either side closing closes the other
        if (count > 0) {
          SendRaw(host.fd, std::string_view(block, static_cast<size_t>(count)));
          guestPassed_ += static_cast<uint64_t>(count);
        }
      }
      if (takeHost && (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
        const ssize_t count = ::recv(host.fd, block, sizeof block, MSG_DONTWAIT);
        if (count == 0) return;
        if (count > 0) {
          SendRaw(guest.fd, std::string_view(block, static_cast<size_t>(count)));
          passed_ += static_cast<uint64_t>(count);
          // The end of a chart, also when it is split across two reads.
          tail.append(block, static_cast<size_t>(count));
          if (tail.find("CHART_END\n") != std::string::npos) chartPassed_ = true;
          tail.erase(0, tail.size() > 16 ? tail.size() - 16 : 0);
        }
      }
    }
  }

  uint16_t hostPort_;
  LanLinkShape shape_;
  RawSocket listener_;
  uint16_t port_ = 0;
  std::atomic<bool> done_{false};
  std::atomic<bool> hostStopped_{false};
  std::atomic<uint64_t> passed_{0};
  std::atomic<uint64_t> guestPassed_{0};
  std::atomic<bool> chartPassed_{false};
  std::thread thread_;
};

}  // namespace clankrow::test
