// A link between two LAN sides that the test shapes: a relay on loopback that the joining side
// connects to and that connects on to the host. What the host sends reaches the joining side at a
// rate the test sets (the relay reads it through a small receive buffer, a few KB at a time, so the
// host's socket fills as on a slow link), and can be stopped altogether (a link that carries nothing
// more, as a pulled cable); what the joining side sends passes at once.
//
//   test::LanRelay relay(hostPort, 100e3);   // ~100 KB/s from the host
//   guest.lan.StartClient("127.0.0.1", relay.port());
//   relay.StopHostBytes();                   // nothing more from the host gets through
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

class LanRelay {
 public:
  // Listens at once; the relay connects on to `hostPort` when the joining side connects.
  LanRelay(uint16_t hostPort, double hostBytesPerSecond)
      : hostPort_(hostPort), rate_(hostBytesPerSecond), listener_(BoundSocket(true, 1)) {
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
  // Bytes of the host's that have reached the joining side.
  uint64_t hostBytesPassed() const { return passed_; }
  // Whether a whole chart of the host's has reached the joining side (its CHART_END line passed).
  bool chartPassed() const { return chartPassed_; }
  // From now on nothing more of the host's reaches the joining side (the relay stops reading it).
  void StopHostBytes() { hostStopped_ = true; }

 private:
  void Run() {
    RawSocket guest;
    // The joining side connects within the test's own deadline, or never.
    for (int i = 0; i < 3000 && !done_ && guest.fd < 0; ++i) {
      pollfd ready{listener_.fd, POLLIN, 0};
      if (::poll(&ready, 1, 10) > 0) guest = RawSocket(::accept(listener_.fd, nullptr, nullptr));
    }
    if (guest.fd < 0) return;
    RawSocket host(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const int small = 4096;
    ::setsockopt(host.fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    const sockaddr_in address = Address(INADDR_LOOPBACK, hostPort_);
    if (::connect(host.fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return;
    const auto start = std::chrono::steady_clock::now();
    std::string tail;
    char block[4096];
    while (!done_) {
      // The host's bytes may pass once the rate allows the ones passed so far.
      const double allowed = rate_ * std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      const bool takeHost = !hostStopped_ && static_cast<double>(passed_) < allowed;
      pollfd fds[2] = {{host.fd, static_cast<short>(takeHost ? POLLIN : 0), 0}, {guest.fd, POLLIN, 0}};
      if (::poll(fds, 2, 5) < 0) return;
      if ((fds[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
        const ssize_t count = ::recv(guest.fd, block, sizeof block, MSG_DONTWAIT);
        if (count == 0) return;  // either side closing closes the other
        if (count > 0) SendRaw(host.fd, std::string_view(block, static_cast<size_t>(count)));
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
  double rate_;  // bytes per second
  RawSocket listener_;
  uint16_t port_ = 0;
  std::atomic<bool> done_{false};
  std::atomic<bool> hostStopped_{false};
  std::atomic<uint64_t> passed_{0};
  std::atomic<bool> chartPassed_{false};
  std::thread thread_;
};

}  // namespace clankrow::test
