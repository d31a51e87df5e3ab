// The HTTPS transport: URLs and form bodies, and every way a transfer can fail, against the test
// backend on loopback.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "net/OnlineService.h"
#include "net/OnlineTransport.h"
#include "support/OnlineTestBackend.h"

namespace clankrow {
namespace {

using test::OnlineTestBackend;

constexpr std::string_view kTransferFailed = "Online HTTPS failed: ";
// The cap of a status answer: what most of these replies are.
constexpr OnlineReplyCap kCap = kOnlineStatusReplyCap;

bool StartsWith(const std::string& text, std::string_view prefix) { return text.rfind(prefix, 0) == 0; }

// Waits (bounded) until the backend has logged `count` requests.
bool WaitForRequests(const OnlineTestBackend& backend, size_t count) {
  for (int i = 0; i < 200; ++i) {
    if (backend.Requests().size() >= count) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return false;
}

TEST(OnlineTransport, RequestUrlLeavesOutTheDefaultPortAndKeepsTheHost) {
  EXPECT_EQ(RequestUrl("h.example", 443, "/a?b=1"), "https://h.example/a?b=1");
  EXPECT_EQ(RequestUrl("h.example", 0, "/a"), "https://h.example/a");
  EXPECT_EQ(RequestUrl("h.example", 8443, "/a"), "https://h.example:8443/a");
  // Without a leading '/' a path could name another host ("https://h.example@evil.example/x").
  EXPECT_EQ(RequestUrl("h.example", 443, "@evil.example/x"), "https://h.example/@evil.example/x");
  EXPECT_EQ(RequestUrl("h.example", 8443, ".evil.example/x"), "https://h.example:8443/.evil.example/x");
  EXPECT_EQ(RequestUrl("h.example", 443, ""), "https://h.example/");
}

TEST(OnlineTransport, PercentEncodingAndFormBodies) {
  EXPECT_EQ(UrlEncode("a b&c/~"), "a%20b%26c%2F~");
  EXPECT_EQ(UrlEncode("\xC3\xA9"), "%C3%A9");
  EXPECT_EQ(UrlEncode(""), "");
  EXPECT_EQ(UrlEncode("AZaz09-._~+=\n"), "AZaz09-._~%2B%3D%0A");
  EXPECT_EQ(UrlEncode(std::string("\0\xFF", 2)), "%00%FF");
  EXPECT_EQ(QueryValue("token", "a+b/c=d"), "token=a%2Bb%2Fc%3Dd");
  EXPECT_EQ(FormBody({{"text", "hi there"}, {"chartId", "1f"}}), "text=hi%20there&chartId=1f");
  EXPECT_EQ(FormBody({{"a b", ""}}), "a%20b=");
  EXPECT_EQ(FormBody({}), "");
}

TEST(OnlineTransport, SendsMethodHeadersAndBody) {
  OnlineTestBackend backend;
  ASSERT_TRUE(backend.started()) << backend.error();
  const OnlineResult post = Request(backend.host(), backend.port(), "POST", "/health", {{"a", "1 2"}}, kCap);
  const OnlineResult empty = Request(backend.host(), backend.port(), "POST", "/health", {}, kCap);
  const OnlineResult get = Request(backend.host(), backend.port(), "GET", "/health", {{"ignored", "x"}}, kCap);
  const OnlineResult put = Request(backend.host(), backend.port(), "PUT", "/health", {{"ignored", "x"}}, kCap);
  EXPECT_TRUE(get.ok) << get.message;
  EXPECT_EQ(get.message, "Online backend is healthy.");

  const auto requests = backend.Requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].body, "a=1%202");
  EXPECT_EQ(requests[0].contentType, "application/x-www-form-urlencoded");
  EXPECT_EQ(requests[0].userAgent, "Clankrow Early Alpha");
  EXPECT_EQ(requests[1].method, "POST");  // an empty POST sends zero bytes, never standard input
  EXPECT_EQ(requests[1].body, "");
  EXPECT_EQ(requests[2].method, "GET");
  EXPECT_EQ(requests[2].body, "");  // GET sends no body
  EXPECT_EQ(requests[2].contentType, "");
  EXPECT_EQ(requests[3].method, "PUT");  // other methods go out by name, without a body
  EXPECT_EQ(requests[3].body, "");
  EXPECT_FALSE(post.ok);  // the backend has no POST /health
  EXPECT_EQ(post.message, "Unknown route.");
}

TEST(OnlineTransport, UntrustedCertificatesAreRefused) {
  OnlineTestBackend backend;
  ASSERT_TRUE(backend.started()) << backend.error();
  ASSERT_TRUE(Request(backend.host(), backend.port(), "GET", "/health", {}, kCap).ok);

  // The system's trust store does not know the test certificate.
  SetOnlineCaFile("");
  const OnlineResult system = Request(backend.host(), backend.port(), "GET", "/health", {}, kCap);
  EXPECT_FALSE(system.ok);
  EXPECT_TRUE(StartsWith(system.message, kTransferFailed)) << system.message;
  EXPECT_TRUE(system.lines.empty());

  // Nor does another self-signed certificate for the same address.
  ASSERT_TRUE(OnlineTestBackend::MakeCertificate(backend.dir().path(), "other", "IP:127.0.0.1"));
  SetOnlineCaFile((backend.dir() / "other.crt").string());
  const OnlineResult other = Request(backend.host(), backend.port(), "GET", "/health", {}, kCap);
  EXPECT_FALSE(other.ok);
  EXPECT_TRUE(StartsWith(other.message, kTransferFailed)) << other.message;

  // A download is checked the same way and leaves nothing behind.
  const auto target = backend.dir() / "cache" / "a.bin";
  const OnlineResult download = DownloadToFile(backend.host(), backend.port(), "/__test/bytes?n=10", target, 100);
  EXPECT_FALSE(download.ok);
  EXPECT_TRUE(StartsWith(download.message, kTransferFailed)) << download.message;
  EXPECT_FALSE(std::filesystem::exists(target.string() + ".part"));
  EXPECT_FALSE(std::filesystem::exists(target));
  EXPECT_EQ(backend.Requests().size(), 1u);  // only the first, trusted request got through
}

TEST(OnlineTransport, CertificateForAnotherNameIsRefused) {
  // Trusted, but made out for "localhost" while the client connects to 127.0.0.1.
  OnlineTestBackend backend({}, "DNS:localhost");
  ASSERT_TRUE(backend.started()) << backend.error();
  const OnlineResult result = Request(backend.host(), backend.port(), "GET", "/health", {}, kCap);
  EXPECT_FALSE(result.ok);
  EXPECT_TRUE(StartsWith(result.message, kTransferFailed)) << result.message;
  EXPECT_TRUE(backend.Requests().empty());
}

TEST(OnlineTransport, RefusedConnectionNamesNoToken) {
  // A bound socket that does not listen: connections to its port are refused.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  socklen_t length = sizeof address;
  ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const uint16_t port = ntohs(address.sin_port);

  const OnlineResult result = OnlineService().FetchFriends("127.0.0.1", port, "secret-token-123");
  ::close(fd);
  EXPECT_FALSE(result.ok);
  EXPECT_TRUE(StartsWith(result.message, kTransferFailed)) << result.message;
  EXPECT_EQ(result.message.find("secret-token-123"), std::string::npos);
  EXPECT_EQ(result.message.find("friends"), std::string::npos);
}

TEST(OnlineTransport, SlowReplyHitsTheTimeLimit) {
  OnlineTestBackend backend({"--reply", R"({"path": "/health", "delay": 8})"});
  ASSERT_TRUE(backend.started()) << backend.error();
  const OnlineResult result = Request(backend.host(), backend.port(), "GET", "/health", {}, kCap);
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.message, "Online HTTPS failed: Timeout was reached");
  EXPECT_TRUE(result.lines.empty());
}

// A way to the backend whose connections are accepted at once but reach the backend only `hold`
// later: the TLS handshake, and with it the connection's set-up, takes that long. Bytes then pass
// both ways until either side closes.
class HeldForwarder {
 public:
  HeldForwarder(uint16_t backendPort, std::chrono::milliseconds hold)
      : listener_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 4);
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    worker_ = std::thread([this, backendPort, hold] { Forward(backendPort, hold); });
  }
  ~HeldForwarder() {
    stop_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    worker_.join();
    ::close(listener_);
  }
  uint16_t port() const { return port_; }

 private:
  void Forward(uint16_t backendPort, std::chrono::milliseconds hold) {
    const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) return;
    for (const auto until = std::chrono::steady_clock::now() + hold; std::chrono::steady_clock::now() < until && !stop_;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const int backend = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(backendPort);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (!stop_ && ::connect(backend, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
      pollfd ends[2] = {{client, POLLIN, 0}, {backend, POLLIN, 0}};
      char buffer[16384];
      while (!stop_ && ::poll(ends, 2, 100) >= 0) {
        bool closed = false;
        for (int from = 0; from < 2; ++from) {
          if (ends[from].revents == 0) continue;
          const ssize_t got = ::read(ends[from].fd, buffer, sizeof buffer);
          if (got <= 0 || ::send(ends[1 - from].fd, buffer, static_cast<size_t>(got), MSG_NOSIGNAL) != got) closed = true;
        }
        if (closed) break;
      }
    }
    ::close(backend);
    ::close(client);
  }

  int listener_;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread worker_;
};

// The connection's own limit (the connection and its TLS handshake) is the one in force: a machine
// too busy to finish a handshake within the game's 2.5 s gets through when a test raises it, and a
// lower one ends a handshake that takes longer, whatever the whole transfer may take.
TEST(OnlineTransport, TheConnectLimitInForceHoldsTheHandshake) {
  struct Row {
    const char* name;
    std::chrono::milliseconds connectLimit;
    bool ok;
  };
  const Row rows[] = {
      {"raised past a 3.5 s handshake", std::chrono::seconds(60), true},
      {"lowered below it", std::chrono::milliseconds(500), false},
  };
  struct LimitsRestored {
    ~LimitsRestored() { SetOnlineRequestTimeLimits({}); }
  } restored;
  OnlineTestBackend backend;
  ASSERT_TRUE(backend.started()) << backend.error();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    SetOnlineRequestTimeLimits({std::chrono::minutes(10), std::chrono::minutes(10), row.connectLimit});
    HeldForwarder held(backend.port(), std::chrono::milliseconds(3500));
    const OnlineResult result = Request(backend.host(), held.port(), "GET", "/health", {}, kCap);
    EXPECT_EQ(result.ok, row.ok) << result.message;
    if (!row.ok) EXPECT_EQ(result.message, "Online HTTPS failed: Timeout was reached");
  }
}

// A reply is held to its cap in bytes and in lines while it arrives: over either, the transfer ends
// there and the request fails with the cap in its message, whatever the body held so far.
TEST(OnlineTransport, RepliesAreHeldToTheirCap) {
  const OnlineReplyCap cap{64 * 1024, 256};
  const std::string lines = R"({"path": "/lines", "body": "ok=1\n", "line": "a", "lines": )";
  OnlineTestBackend backend({"--reply", lines + "255, \"times\": 1}", "--reply", lines + "256}"});
  ASSERT_TRUE(backend.started()) << backend.error();

  // At the cap: the ok line and 255 more.
  const OnlineResult fits = Request(backend.host(), backend.port(), "GET", "/lines", {}, cap);
  EXPECT_TRUE(fits.ok) << fits.message;
  EXPECT_EQ(fits.lines.size(), 256u);

  struct Row {
    const char* name;
    std::string path;
    const char* message;
  };
  const std::string over = std::to_string(cap.maxBytes + 1);
  const Row rows[] = {
      // libcurl refuses it from the announced length, before any of the body
      {"bytes, with a Content-Length", "/__test/bytes?n=" + over, "Online reply was larger than 64 KiB."},
      // the reader stops at the first byte past the cap
      {"bytes, chunked", "/__test/bytes?n=" + over + "&chunked=1", "Online reply was larger than 64 KiB."},
      // 257 short lines in far fewer bytes than the cap
      {"lines", "/lines", "Online reply had more than 256 lines."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const OnlineResult result = Request(backend.host(), backend.port(), "GET", row.path, {}, cap);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.message, row.message);
    EXPECT_TRUE(result.lines.empty());
  }
}

TEST(OnlineTransport, RequestsDoNotFollowRedirects) {
  OnlineTestBackend backend;
  ASSERT_TRUE(backend.started()) << backend.error();
  const OnlineResult result = Request(backend.host(), backend.port(), "GET", "/__test/redirect?hops=1", {}, kCap);
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.message, "Moved");
  EXPECT_EQ(backend.Requests().size(), 1u);
}

TEST(OnlineTransport, CancellingEndsStalledTransfers) {
  OnlineTestBackend backend;
  ASSERT_TRUE(backend.started()) << backend.error();
  const auto target = backend.dir() / "cache" / "pack.zip";
  backend.dir().Write("cache/pack.zip", "old");

  // Without the flag these would wait 30 s (the slow reply) and 60 s (the stall).
  auto request = std::async(std::launch::async, [&] {
    return Request(backend.host(), backend.port(), "GET", "/__test/slow?seconds=30", {}, kCap);
  });
  auto download = std::async(std::launch::async, [&] {
    return DownloadToFile(backend.host(), backend.port(), "/__test/stall?bytes=100&seconds=60", target, 1 << 20);
  });
  ASSERT_TRUE(WaitForRequests(backend, 2));
  SetOnlineTransfersCancelled(true);
  const OnlineResult requestResult = request.get();
  const OnlineResult downloadResult = download.get();
  const OnlineResult afterwards = Request(backend.host(), backend.port(), "GET", "/health", {}, kCap);
  SetOnlineTransfersCancelled(false);

  EXPECT_EQ(requestResult.message, "Online transfer cancelled.");
  EXPECT_FALSE(requestResult.ok);
  EXPECT_EQ(downloadResult.message, "Online transfer cancelled.");
  EXPECT_FALSE(downloadResult.ok);
  EXPECT_EQ(test::ReadFileText(target), "old");
  EXPECT_FALSE(std::filesystem::exists(target.string() + ".part"));
  // While the flag is set, a new transfer does not even start.
  EXPECT_EQ(afterwards.message, "Online transfer cancelled.");
  EXPECT_EQ(backend.Requests().size(), 2u);
  EXPECT_TRUE(Request(backend.host(), backend.port(), "GET", "/health", {}, kCap).ok);
}

TEST(OnlineTransport, ConcurrentFirstTransfersShareOneInitialisation) {
  OnlineTestBackend backend;
  ASSERT_TRUE(backend.started()) << backend.error();
  std::vector<std::future<OnlineResult>> results;
  for (int i = 0; i < 6; ++i) {
    results.push_back(std::async(std::launch::async, [&backend, i] {
      if (i % 2 == 0) return Request(backend.host(), backend.port(), "GET", "/health", {}, kCap);
      return DownloadToFile(backend.host(), backend.port(), "/__test/bytes?n=1000",
                            backend.dir() / ("d" + std::to_string(i)), 4096);
    }));
  }
  for (auto& result : results) {
    const OnlineResult done = result.get();
    EXPECT_TRUE(done.ok) << done.message;
  }
}

// A request keeps its connection for the next, and a connection opened beside a busy one resumes the
// TLS session of an earlier handshake: on a real link each saves round trips before the request.
TEST(OnlineTransport, RequestsKeepTheirConnectionAndResumeTlsSessions) {
  OnlineTestBackend backend;
  ASSERT_TRUE(backend.started()) << backend.error();
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(Request(backend.host(), backend.port(), "GET", "/health", {}, kCap).ok);
  std::vector<test::LoggedRequest> requests = backend.Requests();
  ASSERT_EQ(requests.size(), 5u);
  for (const test::LoggedRequest& request : requests) EXPECT_EQ(request.connection, requests.front().connection);

  // While a slow request holds that connection, the next one opens another.
  std::future<OnlineResult> slow = std::async(std::launch::async, [&backend] {
    return Request(backend.host(), backend.port(), "GET", "/__test/slow?seconds=1", {}, kCap);
  });
  ASSERT_TRUE(WaitForRequests(backend, 6));
  ASSERT_TRUE(Request(backend.host(), backend.port(), "GET", "/health", {}, kCap).ok);
  EXPECT_TRUE(slow.get().ok);
  requests = backend.Requests();
  ASSERT_EQ(requests.size(), 7u);
  EXPECT_EQ(requests[5].path, "/__test/slow?seconds=1");
  EXPECT_NE(requests[6].connection, requests[5].connection);
  EXPECT_TRUE(requests[6].tlsResumed) << "a new handshake where a session could be resumed";
  EXPECT_FALSE(requests[0].tlsResumed);
}

}  // namespace
}  // namespace clankrow
