// The LAN link over real TCP on 127.0.0.1. Every wait is bounded, and each test that could block
// runs under a watchdog that aborts the program instead of letting CI hang.
#include "net/LanMultiplayer.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "charts/StepmaniaImporter.h"
#include "support/LoopbackPeers.h"

namespace clankrow {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Role = LanMultiplayer::Role;
using State = LanMultiplayer::State;
using test::BoundSocket;
using test::ConnectRaw;
using test::HostOnFreePort;
using test::PortOf;
using test::RawSocket;
using test::SendRaw;
using test::WaitUntil;
using test::Watchdog;

// Everything a link has queued so far, kept across drains.
struct EventLog {
  explicit EventLog(LanMultiplayer& watched) : link(watched) {}

  LanMultiplayer& link;
  std::vector<NetworkEvent> all;

  void Drain() {
    for (NetworkEvent& event : link.DrainEvents()) all.push_back(std::move(event));
  }
  size_t Count(NetworkEventType type) const {
    return static_cast<size_t>(
        std::count_if(all.begin(), all.end(), [type](const NetworkEvent& e) { return e.type == type; }));
  }
  // Waits until `count` events of `type` have arrived.
  bool WaitFor(NetworkEventType type, size_t count = 1) {
    return WaitUntil([&] {
      Drain();
      return Count(type) >= count;
    });
  }
  std::vector<NetworkEventType> Types() const {
    std::vector<NetworkEventType> types;
    for (const NetworkEvent& event : all) types.push_back(event.type);
    return types;
  }
};

int OpenDescriptorCount() {
  std::error_code error;
  int count = 0;
  for (auto it = std::filesystem::directory_iterator("/proc/self/fd", error);
       !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
    ++count;
  }
  return count;
}

std::string Repeat(std::string_view line, size_t times) {
  std::string out;
  out.reserve(line.size() * times);
  for (size_t i = 0; i < times; ++i) out += line;
  return out;
}

TEST(LanMultiplayer, StartsIdleAndNamesItsStates) {
  LanMultiplayer link;
  for (int round = 0; round < 2; ++round) {  // fresh, then after a Stop that had nothing to stop
    EXPECT_EQ(link.role(), Role::Offline);
    EXPECT_EQ(link.state(), State::Idle);
    EXPECT_EQ(link.statusText(), "Offline");
    EXPECT_FALSE(link.connected());
    EXPECT_TRUE(link.DrainEvents().empty());
    EXPECT_FALSE(link.SendInput(PlayerSlot::P1, Direction::Left, NoteKind::Attack, 1.0));
    EXPECT_FALSE(link.SendBurst(PlayerSlot::P1));
    EXPECT_FALSE(link.SendChart(ImportedChart{}));
    link.Stop();
  }

  EXPECT_STREQ(LanRoleName(Role::Offline), "Offline");
  EXPECT_STREQ(LanRoleName(Role::Host), "Host");
  EXPECT_STREQ(LanRoleName(Role::Client), "Client");
  EXPECT_STREQ(LanRoleName(static_cast<Role>(3)), "Offline");
  EXPECT_STREQ(LanRoleName(static_cast<Role>(-1)), "Offline");
  EXPECT_STREQ(LanStateName(State::Idle), "Idle");
  EXPECT_STREQ(LanStateName(State::Listening), "Listening");
  EXPECT_STREQ(LanStateName(State::Connecting), "Connecting");
  EXPECT_STREQ(LanStateName(State::Connected), "Connected");
  EXPECT_STREQ(LanStateName(State::Error), "Error");
  EXPECT_STREQ(LanStateName(static_cast<State>(5)), "Idle");
}

TEST(LanMultiplayer, HostAndClientPlayAMatch) {
  Watchdog watchdog(60s);
  std::string error;
  const std::vector<ImportedChart> charts =
      LoadStepmaniaCharts(std::filesystem::path(CLANKROW_FIXTURES) / "sm-mixed-timing.sm", &error);
  ASSERT_FALSE(charts.empty()) << error;
  const ImportedChart& chart = *std::max_element(
      charts.begin(), charts.end(), [](const auto& a, const auto& b) { return a.notes.size() < b.notes.size(); });
  ASSERT_GE(chart.notes.size(), 10u);

  LanMultiplayer host;
  LanMultiplayer client;
  EventLog hostLog{host};
  EventLog clientLog{client};
  const uint16_t port = HostOnFreePort(host);
  ASSERT_NE(port, 0);
  EXPECT_EQ(host.role(), Role::Host);
  EXPECT_EQ(host.state(), State::Listening);
  EXPECT_FALSE(host.SendChart(chart));  // nobody to send to yet

  client.StartClient("127.0.0.1", port);
  EXPECT_EQ(client.role(), Role::Client);
  ASSERT_TRUE(hostLog.WaitFor(NetworkEventType::Connected));
  ASSERT_TRUE(clientLog.WaitFor(NetworkEventType::Connected));
  EXPECT_EQ(hostLog.all[0].message, "Client connected.");
  EXPECT_EQ(clientLog.all[0].message, "Connected to host.");
  EXPECT_EQ(host.statusText(), "Client connected.");
  EXPECT_EQ(client.statusText(), "Connected to host.");
  EXPECT_TRUE(host.connected());
  EXPECT_TRUE(client.connected());

  // The host picks the chart; the guest gets it as the chart lines carry it.
  ASSERT_TRUE(host.SendChart(chart));
  ASSERT_TRUE(clientLog.WaitFor(NetworkEventType::ChartReceived));
  ImportedChart expected = chart;
  expected.audioLeadIn = std::stod(fmt::format("{:.6f}", chart.audioLeadIn));
  expected.minBpm = std::stod(fmt::format("{:.6f}", chart.minBpm));
  expected.maxBpm = std::stod(fmt::format("{:.6f}", chart.maxBpm));
  expected.bannerPath.clear();
  expected.backgroundPath.clear();
  expected.previewStart = 0.0;
  expected.previewLength = 0.0;
  const NetworkEvent& received = clientLog.all.back();
  EXPECT_EQ(received.message, "Chart received.");
  EXPECT_EQ(received.chart, expected);

  // Both sides press and burst; each line arrives once, in order, on the other side.
  ASSERT_TRUE(client.SendInput(PlayerSlot::P2, Direction::Up, NoteKind::Defense, 12.345678901234));
  ASSERT_TRUE(client.SendBurst(PlayerSlot::P2));
  ASSERT_TRUE(host.SendInput(PlayerSlot::P1, Direction::Right, NoteKind::Attack, 3.5));
  ASSERT_TRUE(hostLog.WaitFor(NetworkEventType::RemoteBurst));
  ASSERT_TRUE(clientLog.WaitFor(NetworkEventType::RemoteInput));
  ASSERT_EQ(hostLog.Types(), (std::vector{NetworkEventType::Connected, NetworkEventType::RemoteInput,
                                          NetworkEventType::RemoteBurst}));
  EXPECT_EQ(hostLog.all[1].slot, PlayerSlot::P2);
  EXPECT_EQ(hostLog.all[1].direction, Direction::Up);
  EXPECT_EQ(hostLog.all[1].kind, NoteKind::Defense);
  EXPECT_EQ(hostLog.all[1].songTime, 12.345678901234);
  EXPECT_EQ(hostLog.all[2].burstSlot, PlayerSlot::P2);
  EXPECT_EQ(clientLog.all.back().slot, PlayerSlot::P1);
  EXPECT_EQ(clientLog.all.back().direction, Direction::Right);
  EXPECT_EQ(clientLog.all.back().songTime, 3.5);

  // A host serves one peer: a third copy is turned away.
  LanMultiplayer third;
  EventLog thirdLog{third};
  third.StartClient("127.0.0.1", port);
  ASSERT_TRUE(thirdLog.WaitFor(NetworkEventType::Error));
  EXPECT_EQ(thirdLog.all[0].message, "Could not connect.");
  EXPECT_TRUE(host.connected());

  // The guest leaves: the host sees the end, keeps its role, and its sends now fail quietly.
  client.Stop();
  EXPECT_EQ(client.role(), Role::Offline);
  EXPECT_EQ(client.state(), State::Idle);
  EXPECT_EQ(client.statusText(), "Offline");
  ASSERT_TRUE(hostLog.WaitFor(NetworkEventType::Disconnected));
  EXPECT_EQ(hostLog.all.back().message, "Disconnected.");
  EXPECT_EQ(host.role(), Role::Host);
  EXPECT_EQ(host.state(), State::Idle);
  EXPECT_EQ(host.statusText(), "Disconnected.");
  EXPECT_FALSE(host.connected());
  EXPECT_FALSE(host.SendInput(PlayerSlot::P1, Direction::Left, NoteKind::Attack, 4.0));
  EXPECT_FALSE(host.SendBurst(PlayerSlot::P1));
  EXPECT_FALSE(host.SendChart(chart));
  // A stopped link queues nothing of its own ending: the player asked for it.
  clientLog.Drain();
  EXPECT_EQ(clientLog.Count(NetworkEventType::Disconnected), 0u);
  EXPECT_EQ(hostLog.Count(NetworkEventType::Disconnected), 1u);
}

TEST(LanMultiplayer, APeerThatSendsHalfAChartAndLeaves) {
  Watchdog watchdog(30s);
  LanMultiplayer host;
  EventLog log{host};
  const uint16_t port = HostOnFreePort(host);
  ASSERT_NE(port, 0);
  {
    RawSocket peer = ConnectRaw(port);
    ASSERT_TRUE(log.WaitFor(NetworkEventType::Connected));
    SendRaw(peer.fd, "CHART_BEGIN\r\nMETA\ttitle\tHalf\nNOTE\t1\t0\t1\t0\t1\t0\t0\nINPUT\t2\t1\t1\t3.5\nNOTE\t2\t1");
  }
  ASSERT_TRUE(log.WaitFor(NetworkEventType::Disconnected));
  EXPECT_EQ(log.Types(), (std::vector{NetworkEventType::Connected, NetworkEventType::RemoteInput,
                                      NetworkEventType::Disconnected}));
  EXPECT_EQ(host.state(), State::Idle);
  // The end says that the chart half received went with the link.
  EXPECT_EQ(host.statusText(), std::string("Disconnected.") + kLanChartDroppedNote);
  // Writing to a peer that has gone fails and does not end the program (no SIGPIPE).
  EXPECT_FALSE(host.SendInput(PlayerSlot::P1, Direction::Left, NoteKind::Attack, 1.0));
  EXPECT_FALSE(host.SendBurst(PlayerSlot::P1));
}

TEST(LanMultiplayer, CutsOffAPeerThatBreaksALimit) {
  Watchdog watchdog(60s);
  struct Row {
    const char* name;
    std::string bytes;
    const char* text;  // the link's end names the bound, as the press and chart cuts do
  };
  const std::vector<Row> rows = {
      {"a line without end", Repeat("x", kMaxLanLineBytes + 1),
       "Disconnected: the other player sent a line of more than 64 KiB."},
      {"a chart with too many notes",
       "CHART_BEGIN\n" + Repeat("NOTE\t1\t0\t1\t0\t1\n", kMaxLanChartNotes + 1) + "CHART_END\n",
       "Disconnected: the other player sent a chart of more than 100000 notes."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    LanMultiplayer host;
    EventLog log{host};
    const uint16_t port = HostOnFreePort(host);
    ASSERT_NE(port, 0);
    RawSocket peer = ConnectRaw(port);
    SendRaw(peer.fd, row.bytes);
    ASSERT_TRUE(log.WaitFor(NetworkEventType::Disconnected));
    EXPECT_EQ(log.Types(), (std::vector{NetworkEventType::Connected, NetworkEventType::Disconnected}));
    EXPECT_EQ(log.all.back().message, row.text);
    EXPECT_EQ(host.statusText(), row.text);
    // The peer sees the connection end.
    char byte = 0;
    EXPECT_LE(::recv(peer.fd, &byte, 1, 0), 0);
  }
}

// The main thread keeps the link alive (ALIVE once nothing has gone out for a second, not sooner),
// hears when the peer last sent anything, and can end the connection for a reason of its own: the
// peer sees it closed, and the link ends as when the peer closes it, with that reason.
TEST(LanMultiplayer, KeepsTheLinkAliveAndEndsItForAReason) {
  Watchdog watchdog(60s);
  LanMultiplayer host;
  EventLog log{host};
  const uint16_t port = HostOnFreePort(host);
  ASSERT_NE(port, 0);
  RawSocket peer = ConnectRaw(port);
  ASSERT_TRUE(log.WaitFor(NetworkEventType::Connected));
  const auto receiveSome = [&](std::chrono::milliseconds within) {
    std::string got;
    pollfd readable{peer.fd, POLLIN, 0};
    if (::poll(&readable, 1, static_cast<int>(within.count())) <= 0) return got;
    char buffer[256];
    const ssize_t count = ::recv(peer.fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (count > 0) got.assign(buffer, static_cast<size_t>(count));
    return got;
  };

  ASSERT_TRUE(host.SendBurst(PlayerSlot::P1));
  EXPECT_EQ(receiveSome(1s), "BURST\t1\n");
  host.KeepAlive();  // just sent: nothing more
  EXPECT_EQ(receiveSome(200ms), "");
  const auto quietFrom = Clock::now();
  ASSERT_TRUE(WaitUntil(
      [&] {
        host.KeepAlive();
        return Clock::now() - quietFrom > 1100ms;
      },
      5s));
  EXPECT_EQ(receiveSome(1s), "ALIVE\n");

  EXPECT_FALSE(host.peerHasSentAlive());
  const auto heardBefore = host.lastHeard();
  SendRaw(peer.fd, std::string(kLanAliveLine) + "\nCHART_BEGIN\nNOTE\t1\t0\t1\t1\t2.5\t0\t0\n");
  ASSERT_TRUE(WaitUntil([&] { return host.lastHeard() > heardBefore; }));
  EXPECT_TRUE(host.peerHasSentAlive()) << "a peer that sent ALIVE once";
  log.Drain();
  EXPECT_EQ(log.Types(), std::vector{NetworkEventType::Connected}) << "ALIVE makes no event";

  // The end is said at once (the frame that ends the link ends the match), with the chart that was
  // half received dropped; a second reason is not taken.
  host.Disconnect("Disconnected: because.");
  host.Disconnect("Disconnected: a second reason is not taken.");
  EXPECT_EQ(host.state(), State::Idle);
  log.Drain();
  ASSERT_EQ(log.Count(NetworkEventType::Disconnected), 1u);
  EXPECT_EQ(log.all.back().message, std::string("Disconnected: because.") + kLanChartDroppedNote);
  EXPECT_EQ(host.statusText(), std::string("Disconnected: because.") + kLanChartDroppedNote);
  EXPECT_EQ(host.role(), Role::Host);
  char byte = 0;
  EXPECT_LE(::recv(peer.fd, &byte, 1, 0), 0) << "the peer sees the link closed";
  host.Disconnect("Disconnected: after the end.");
  host.Stop();
  log.Drain();
  EXPECT_EQ(log.Count(NetworkEventType::Disconnected), 1u);
}

// A player picks a chart and plays it; dozens of charts in seconds only fill the received-chart
// cache. The charts within the limit are handed on, the one over it is not, and the status line
// says why the link ended.
TEST(LanMultiplayer, CutsOffAPeerThatSendsChartsFasterThanAPlayerPicksThem) {
  Watchdog watchdog(60s);
  LanMultiplayer host;
  EventLog log{host};
  const uint16_t port = HostOnFreePort(host);
  ASSERT_NE(port, 0);
  RawSocket peer = ConnectRaw(port);
  const std::string chart = "CHART_BEGIN\nMETA\ttitle\tFlood\nNOTE\t1\t0\t1\t0\t1\nCHART_END\n";
  SendRaw(peer.fd, Repeat(chart, kMaxLanChartsPerWindow));
  ASSERT_TRUE(log.WaitFor(NetworkEventType::ChartReceived, kMaxLanChartsPerWindow));
  EXPECT_TRUE(host.connected());
  SendRaw(peer.fd, chart);
  ASSERT_TRUE(log.WaitFor(NetworkEventType::Disconnected));
  EXPECT_EQ(log.Count(NetworkEventType::ChartReceived), kMaxLanChartsPerWindow);
  EXPECT_EQ(log.all.back().message, kLanChartFloodText);
  EXPECT_EQ(host.statusText(), kLanChartFloodText);
  EXPECT_EQ(host.statusText(), "Disconnected: the other player sent more than 5 charts within 10 seconds.");
  char byte = 0;
  EXPECT_LE(::recv(peer.fd, &byte, 1, 0), 0);
}

TEST(LanMultiplayer, CutsOffAPeerThatFloodsTheEventQueue) {
  Watchdog watchdog(60s);
  LanMultiplayer host;
  const uint16_t port = HostOnFreePort(host);
  ASSERT_NE(port, 0);
  RawSocket peer = ConnectRaw(port);
  // The connect returns before the host's thread has taken the connection in.
  ASSERT_TRUE(WaitUntil([&] { return host.state() == State::Connected; }));
  // The main thread drains nothing meanwhile, as during a long stall.
  SendRaw(peer.fd, Repeat("BURST\t2\n", 3 * kMaxQueuedEvents));
  ASSERT_TRUE(WaitUntil([&] { return host.state() != State::Connected; }));
  EXPECT_EQ(host.statusText(), kLanQueueFloodText);
  EXPECT_EQ(host.statusText(),
            "Disconnected: the other player sent more than 4096 events before this game could take them.");
  const std::vector<NetworkEvent> events = host.DrainEvents();
  ASSERT_EQ(events.size(), kMaxQueuedEvents);
  EXPECT_EQ(events.front().type, NetworkEventType::Connected);
  EXPECT_EQ(events.back().type, NetworkEventType::Disconnected);
  EXPECT_EQ(events.back().message, kLanQueueFloodText);
  for (size_t i = 1; i + 1 < events.size(); ++i) ASSERT_EQ(events[i].type, NetworkEventType::RemoteBurst);
}

// A player presses a few keys a second; thousands of presses a second only cost the receiving
// game frames. The presses within the limit are handed on, the one over it is not, and the status
// line says why the link ended.
TEST(LanMultiplayer, CutsOffAPeerThatPressesFasterThanAPlayerCan) {
  Watchdog watchdog(60s);
  LanMultiplayer host;
  EventLog log{host};
  const uint16_t port = HostOnFreePort(host);
  ASSERT_NE(port, 0);
  RawSocket peer = ConnectRaw(port);
  // Ten times the limit at once: they arrive within one window even on a slow machine.
  SendRaw(peer.fd, Repeat("INPUT\t2\t1\t1\t3.25\n", 10 * kMaxLanPressesPerWindow));
  ASSERT_TRUE(log.WaitFor(NetworkEventType::Disconnected));
  EXPECT_EQ(log.Count(NetworkEventType::RemoteInput), kMaxLanPressesPerWindow);
  EXPECT_EQ(log.all.back().message, kLanPressFloodText);
  EXPECT_EQ(host.statusText(), "Disconnected: the other player sent more than 400 presses within 1 second.");
  char byte = 0;
  EXPECT_LE(::recv(peer.fd, &byte, 1, 0), 0);
}

TEST(LanRateLimit, AtMostTheLimitWithinAnyWindow) {
  // A limit of 3 within 1 s; times in milliseconds from a fixed start.
  struct Row {
    const char* name;
    std::vector<int> arrivals;
    std::vector<bool> admitted;
  };
  const std::vector<Row> rows = {
      {"three at once, the fourth refused", {0, 0, 0, 0}, {true, true, true, false}},
      {"spread within the window", {0, 300, 600, 999}, {true, true, true, false}},
      {"the oldest leaves when exactly a window old", {0, 300, 600, 1000, 1001}, {true, true, true, true, false}},
      {"a refused one does not count", {0, 10, 20, 30, 40, 1000}, {true, true, true, false, false, true}},
      {"a slow peer never meets the limit", {0, 500, 1000, 1500, 2000, 2500}, {true, true, true, true, true, true}},
  };
  const LanRateLimit::Clock::time_point start{};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    LanRateLimit limit(3, 1s);
    std::vector<bool> admitted;
    for (const int ms : row.arrivals) admitted.push_back(limit.Admit(start + std::chrono::milliseconds(ms)));
    EXPECT_EQ(admitted, row.admitted);
  }
}

TEST(LanMultiplayer, HostingOnAPortInUse) {
  Watchdog watchdog(30s);
  RawSocket taken = BoundSocket(true);
  const uint16_t port = PortOf(taken.fd);
  LanMultiplayer host;
  host.StartHost(port);
  ASSERT_TRUE(WaitUntil([&] { return host.state() == State::Error; }));
  EXPECT_EQ(host.role(), Role::Host);
  EXPECT_EQ(host.statusText(), "Could not bind host port.");
  const std::vector<NetworkEvent> events = host.DrainEvents();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].type, NetworkEventType::Error);
  EXPECT_EQ(events[0].message, "Could not bind host port.");

  // The failed attempt leaves nothing behind: hosting again works and takes a guest.
  const uint16_t free = HostOnFreePort(host);
  ASSERT_NE(free, 0);
  LanMultiplayer client;
  client.StartClient("127.0.0.1", free);
  ASSERT_TRUE(WaitUntil([&] { return host.connected() && client.connected(); }));
}

TEST(LanMultiplayer, JoiningFailures) {
  Watchdog watchdog(60s);
  RawSocket closed = BoundSocket(false);  // bound but not listening: connections are refused
  struct Row {
    const char* name;
    std::string host;
    uint16_t port;
    const char* failure;
  };
  const std::vector<Row> rows = {
      {"a port where nothing listens", "127.0.0.1", PortOf(closed.fd), "Could not connect."},
      {"a name that does not resolve", "no-such-host.invalid", 27015, "Could not resolve host."},
      {"an empty host", "", 27015, "Could not resolve host."},
  };
  LanMultiplayer client;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    client.StartClient(row.host, row.port);
    ASSERT_TRUE(WaitUntil([&] { return client.state() == State::Error; }));
    EXPECT_EQ(client.role(), Role::Client);
    EXPECT_EQ(client.statusText(), row.failure);
    const std::vector<NetworkEvent> events = client.DrainEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].type, NetworkEventType::Error);
    EXPECT_EQ(events[0].message, row.failure);
  }
}

// A listener with a full backlog that never accepts: a further connect stays unanswered.
struct SilentHost {
  RawSocket listener = BoundSocket(true, 0);
  RawSocket filler = ConnectRaw(PortOf(listener.fd));
  uint16_t port = PortOf(listener.fd);
};

TEST(LanMultiplayer, StopEndsAConnectAttemptAtOnce) {
  Watchdog watchdog(30s);
  SilentHost silent;
  LanMultiplayer client;
  client.StartClient("127.0.0.1", silent.port);
  EXPECT_EQ(client.state(), State::Connecting);
  EXPECT_EQ(client.statusText(), "Connecting to 127.0.0.1:" + std::to_string(silent.port));
  std::this_thread::sleep_for(50ms);  // let the worker reach its wait
  EXPECT_EQ(client.state(), State::Connecting);
  {
    // Stop must not sit out the connect time-out.
    Watchdog stopReturns(std::chrono::milliseconds(kLanConnectTimeoutMs / 2));
    client.Stop();
  }
  EXPECT_EQ(client.statusText(), "Offline");
  EXPECT_TRUE(client.DrainEvents().empty());
}

TEST(LanMultiplayer, ConnectingGivesUp) {
  Watchdog watchdog(30s);
  SilentHost silent;
  LanMultiplayer client;
  client.StartClient("127.0.0.1", silent.port);
  ASSERT_TRUE(WaitUntil([&] { return client.state() == State::Error; }, 15s));
  EXPECT_EQ(client.statusText(), "Could not connect.");
  const std::vector<NetworkEvent> events = client.DrainEvents();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].message, "Could not connect.");
}

TEST(LanMultiplayer, StopWhileWaitingForAClient) {
  Watchdog watchdog(30s);
  LanMultiplayer host;
  const uint16_t port = HostOnFreePort(host);
  ASSERT_NE(port, 0);
  host.Stop();
  EXPECT_EQ(host.role(), Role::Offline);
  EXPECT_EQ(host.state(), State::Idle);
  EXPECT_EQ(host.statusText(), "Offline");
  // The player left on purpose: no failure is queued to overwrite the status line later.
  EXPECT_TRUE(host.DrainEvents().empty());
  // And the port is free again.
  LanMultiplayer client;
  client.StartClient("127.0.0.1", port);
  ASSERT_TRUE(WaitUntil([&] { return client.state() == State::Error; }));
  EXPECT_EQ(client.statusText(), "Could not connect.");
}

// Sending never waits for the peer: a chart far larger than the socket buffers is queued at once
// for a peer that takes nothing, the link stays up, and what the peer has taken stays short of what
// was queued (the shell's watch reads that to end a stalled link with its reason). Once the peer
// reads, all of it arrives in the order it was sent.
TEST(LanMultiplayer, SendsQueueForAPeerThatStopsReadingAndArriveWhenItReads) {
  Watchdog watchdog(60s);
  ImportedChart big;
  big.title = "Big";
  for (int i = 0; i < 100000; ++i) {
    Note note;
    note.id = i + 1;
    note.time = note.beat = i * 0.125;
    big.notes.push_back(note);
  }
  const std::string chartText = FormatLanChart(big);
  LanMultiplayer host;
  EventLog log{host};
  const uint16_t port = HostOnFreePort(host);
  ASSERT_NE(port, 0);
  RawSocket peer = ConnectRaw(port, 4096);  // connected, but not reading yet
  ASSERT_TRUE(log.WaitFor(NetworkEventType::Connected));
  EXPECT_EQ(host.queuedBytes(), 0u);
  ASSERT_TRUE(host.SendChart(big));
  ASSERT_TRUE(host.SendInput(PlayerSlot::P1, Direction::Up, NoteKind::Defense, 2.5));
  const std::string inputLine = FormatLanInput(PlayerSlot::P1, Direction::Up, NoteKind::Defense, 2.5) + "\n";
  EXPECT_EQ(host.queuedBytes(), chartText.size() + inputLine.size());
  // The socket buffers fill and stay full.
  uint64_t delivered = 0;
  ASSERT_TRUE(WaitUntil([&] {
    const uint64_t now = host.deliveredBytes();
    const bool still = now > 0 && now == delivered;
    delivered = now;
    std::this_thread::sleep_for(50ms);
    return still;
  }));
  EXPECT_LT(host.deliveredBytes(), host.queuedBytes());
  EXPECT_TRUE(host.connected());
  log.Drain();
  EXPECT_EQ(log.Count(NetworkEventType::Disconnected), 0u);

  // The peer reads: everything comes, the chart whole and the press after it.
  LanLineReader reader;
  std::vector<NetworkEvent> received;
  char buffer[65536];
  ASSERT_TRUE(WaitUntil([&] {
    const ssize_t count = ::recv(peer.fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (count > 0) EXPECT_TRUE(reader.Feed(std::string_view(buffer, static_cast<size_t>(count)), received));
    return received.size() >= 2;
  }));
  ASSERT_EQ(received.size(), 2u);
  ASSERT_EQ(received[0].type, NetworkEventType::ChartReceived);
  EXPECT_EQ(received[0].chart.notes.size(), big.notes.size());
  EXPECT_EQ(received[1].type, NetworkEventType::RemoteInput);
  EXPECT_EQ(received[1].direction, Direction::Up);
  EXPECT_TRUE(WaitUntil([&] { return host.deliveredBytes() == host.queuedBytes(); }));

  // A peer that has gone: the link ends, and later sends fail at once.
  peer = RawSocket();
  ASSERT_TRUE(log.WaitFor(NetworkEventType::Disconnected));
  EXPECT_EQ(host.statusText(), "Disconnected.");
  EXPECT_FALSE(host.SendInput(PlayerSlot::P1, Direction::Left, NoteKind::Attack, 1.0));
  EXPECT_FALSE(host.SendChart(big));
}

// Taps 1 ms apart, enough of them to make a chart as long on the wire as a test needs.
ImportedChart TapChart(const std::string& title, int notes) {
  ImportedChart chart;
  chart.title = title;
  for (int i = 0; i < notes; ++i) {
    Note note;
    note.id = i + 1;
    note.time = note.beat = 1.0 + i * 0.001;
    chart.notes.push_back(note);
  }
  return chart;
}

// What a raw peer has read of the link: the bytes, and the events its reader made of them.
struct PeerReading {
  std::string bytes;
  LanLineReader reader;
  std::vector<NetworkEvent> events;

  // Reads until an event of `type` has come; false after 20 s.
  bool ReadUntil(int fd, NetworkEventType type) {
    return WaitUntil(
        [&] {
          char buffer[65536];
          const ssize_t count = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
          if (count > 0) {
            bytes.append(buffer, static_cast<size_t>(count));
            EXPECT_TRUE(reader.Feed(std::string_view(buffer, static_cast<size_t>(count)), events));
          }
          return std::any_of(events.begin(), events.end(), [type](const NetworkEvent& e) { return e.type == type; });
        },
        20s);
  }
  std::vector<NetworkEventType> Types() const {
    std::vector<NetworkEventType> types;
    for (const NetworkEvent& event : events) types.push_back(event.type);
    return types;
  }
};

// Waits until the link's socket has taken all it will from a peer that does not read.
bool SocketFills(LanMultiplayer& link) {
  uint64_t delivered = 0;
  return WaitUntil([&] {
    const uint64_t now = link.deliveredBytes();
    const bool still = now > 0 && now == delivered;
    delivered = now;
    std::this_thread::sleep_for(50ms);
    return still;
  });
}

// A side that will not play the chart it picked (both players picked, and the other pick is
// played) stops sending it, and the options queued with it. Of a chart that has begun to go, the
// peer reads whole lines only, then CHART_DROPPED in place of the rest, and holds no chart and no
// options of it; what was queued behind the pick comes next, and the link owes nothing it dropped
// (so it never looks stalled). Most of a long chart is still this side's to drop when the peer's
// socket is full: the system holds little of it. A chart of which nothing has gone is taken out
// without a word; a pick that has all gone is not stopped, and its options come as the sender's own.
TEST(LanMultiplayer, StopsSendingAPickAtALineBoundary) {
  Watchdog watchdog(90s);
  const ImportedChart big = TapChart("Big", 100000);
  const ImportedChart small = TapChart("Small", 8);
  const std::string chartText = FormatLanChart(big);

  {
    SCOPED_TRACE("a chart that has begun to go");
    LanMultiplayer host;
    EventLog log{host};
    const uint16_t port = HostOnFreePort(host);
    ASSERT_NE(port, 0);
    RawSocket peer = ConnectRaw(port, 4096);  // connected, but not reading yet
    ASSERT_TRUE(log.WaitFor(NetworkEventType::Connected));
    ASSERT_TRUE(host.SendPick(big, PlayOptions{}, "778b41897d0b206e", 2.0));
    ASSERT_TRUE(host.SendInput(PlayerSlot::P1, Direction::Up, NoteKind::Defense, 2.5));
    ASSERT_TRUE(SocketFills(host));
    ASSERT_TRUE(host.StopSendingPick());
    EXPECT_LT(host.queuedBytes(), chartText.size() / 20) << "the system had taken most of the chart";
    EXPECT_FALSE(host.StopSendingPick()) << "nothing is left of it to stop";

    PeerReading read;
    ASSERT_TRUE(read.ReadUntil(peer.fd, NetworkEventType::RemoteInput));
    EXPECT_EQ(read.Types(), std::vector<NetworkEventType>{NetworkEventType::RemoteInput});
    EXPECT_FALSE(read.reader.pendingProgress().has_value());
    // Line by line: the chart's head, its first notes whole, the drop, the press.
    std::vector<std::string> lines;
    for (size_t start = 0; start < read.bytes.size();) {
      const size_t end = read.bytes.find('\n', start);
      ASSERT_NE(end, std::string::npos) << "the bytes end inside a line";
      lines.push_back(read.bytes.substr(start, end - start));
      start = end + 1;
    }
    ASSERT_GE(lines.size(), 16u);
    EXPECT_EQ(lines.front(), "CHART_BEGIN");
    EXPECT_EQ(lines[lines.size() - 2], kLanChartDroppedLine);
    EXPECT_EQ(lines.back(), FormatLanInput(PlayerSlot::P1, Direction::Up, NoteKind::Defense, 2.5));
    for (size_t i = 1; i + 2 < lines.size(); ++i) {
      // Each line as the chart has it: the chart's text starts with the same lines.
      const std::string line = lines[i] + "\n";
      EXPECT_EQ(chartText.find(line), read.bytes.find(line)) << "line " << i << ": " << lines[i];
    }
    EXPECT_TRUE(WaitUntil([&] { return host.deliveredBytes() == host.queuedBytes(); }));
    EXPECT_TRUE(host.connected());
  }
  {
    SCOPED_TRACE("a chart of which nothing has gone");
    LanMultiplayer host;
    EventLog log{host};
    const uint16_t port = HostOnFreePort(host);
    ASSERT_NE(port, 0);
    RawSocket peer = ConnectRaw(port, 4096);
    ASSERT_TRUE(log.WaitFor(NetworkEventType::Connected));
    ASSERT_TRUE(host.SendChart(big));
    ASSERT_TRUE(host.SendChart(small));
    ASSERT_TRUE(host.SendInput(PlayerSlot::P1, Direction::Up, NoteKind::Defense, 2.5));
    ASSERT_TRUE(SocketFills(host));
    const uint64_t queued = host.queuedBytes();
    ASSERT_TRUE(host.StopSendingPick());
    EXPECT_EQ(host.queuedBytes(), queued - FormatLanChart(small).size());

    PeerReading read;
    ASSERT_TRUE(read.ReadUntil(peer.fd, NetworkEventType::RemoteInput));
    EXPECT_EQ(read.Types(),
              (std::vector<NetworkEventType>{NetworkEventType::ChartReceived, NetworkEventType::RemoteInput}));
    EXPECT_EQ(read.events.front().chart.title, "Big");
    EXPECT_EQ(read.bytes.find(kLanChartDroppedLine), std::string::npos);
    EXPECT_TRUE(WaitUntil([&] { return host.deliveredBytes() == host.queuedBytes(); }));
  }
  {
    SCOPED_TRACE("a chart that has all gone");
    LanMultiplayer host;
    EventLog log{host};
    const uint16_t port = HostOnFreePort(host);
    ASSERT_NE(port, 0);
    RawSocket peer = ConnectRaw(port);
    ASSERT_TRUE(log.WaitFor(NetworkEventType::Connected));
    EXPECT_FALSE(host.StopSendingPick()) << "no chart was sent";
    ASSERT_TRUE(host.SendPick(small, PlayOptions{}, "778b41897d0b206e", 2.0));
    PeerReading read;
    ASSERT_TRUE(read.ReadUntil(peer.fd, NetworkEventType::PeerOptions));
    EXPECT_EQ(read.Types(),
              (std::vector<NetworkEventType>{NetworkEventType::ChartReceived, NetworkEventType::PeerOptions}));
    EXPECT_TRUE(read.events.back().ofItsOwnPick);
    ASSERT_TRUE(WaitUntil([&] { return host.deliveredBytes() == host.queuedBytes(); }));
    const uint64_t queued = host.queuedBytes();
    EXPECT_FALSE(host.StopSendingPick());
    EXPECT_EQ(host.queuedBytes(), queued);
  }
  LanMultiplayer idle;
  EXPECT_FALSE(idle.StopSendingPick());
}

TEST(LanMultiplayer, DescriptorZeroIsASocketToo) {
  Watchdog watchdog(30s);
  // Hold descriptor 0 while the links are set up (standard input may be closed already, as in CI),
  // then free it so that the joining socket is the one that gets it.
  const int savedInput = ::dup(0);
  const int placeholder = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (placeholder != 0) {
    ::dup2(placeholder, 0);
    ::close(placeholder);
  }
  bool joined = false;
  bool sentInput = false;
  bool zeroReleased = false;
  std::string zero;
  {
    LanMultiplayer host;
    LanMultiplayer client;
    EventLog hostLog(host);
    const uint16_t port = HostOnFreePort(host);
    ::close(0);
    client.StartClient("127.0.0.1", port);
    joined = WaitUntil([&] { return client.connected(); });
    std::error_code error;
    zero = std::filesystem::read_symlink("/proc/self/fd/0", error).string();
    sentInput = client.SendInput(PlayerSlot::P2, Direction::Down, NoteKind::Attack, 2.0);
    EXPECT_TRUE(hostLog.WaitFor(NetworkEventType::RemoteInput));
    client.Stop();
    // Another thread of the process (a sanitizer's, reading /proc) may hold the lowest free
    // descriptor for a moment once the socket has let it go.
    zeroReleased = WaitUntil([] { return ::fcntl(0, F_GETFD) == -1; });
  }
  if (savedInput >= 0) {
    ::dup2(savedInput, 0);
    ::close(savedInput);
  }
  ASSERT_TRUE(joined);
  EXPECT_EQ(zero.rfind("socket:", 0), 0u) << zero;
  EXPECT_TRUE(sentInput);
  EXPECT_TRUE(zeroReleased);
}

TEST(LanMultiplayer, SurvivesRapidStartsAndStops) {
  Watchdog watchdog(120s);
  const int descriptorsBefore = OpenDescriptorCount();
  {
    LanMultiplayer host;
    LanMultiplayer client;
    const uint16_t port = HostOnFreePort(host);
    ASSERT_NE(port, 0);
    for (int round = 0; round < 200; ++round) {
      SCOPED_TRACE(round);
      // Start, start again (which stops the first), stop; with and without a peer in between.
      switch (round % 4) {
        case 0:
          host.StartHost(port);
          host.StartHost(port);
          host.Stop();
          break;
        case 1:
          host.StartHost(port);
          client.StartClient("127.0.0.1", port);
          client.StartClient("127.0.0.1", port);
          client.Stop();
          host.Stop();
          break;
        case 2:
          client.StartClient("127.0.0.1", port);
          host.StartHost(port);
          host.Stop();
          client.Stop();
          break;
        case 3:
          // Stop in the middle of a live connection.
          host.StartHost(port);
          WaitUntil([&] { return host.statusText() == "Waiting for client on port " + std::to_string(port); }, 2s);
          client.StartClient("127.0.0.1", port);
          WaitUntil([&] { return client.connected(); }, 2s);
          host.StartHost(port);
          client.Stop();
          host.Stop();
          break;
      }
      ASSERT_EQ(host.statusText(), "Offline");
      ASSERT_EQ(client.statusText(), "Offline");
      host.DrainEvents();
      client.DrainEvents();
    }
    // Still fully working afterwards.
    host.StartHost(port);
    ASSERT_TRUE(WaitUntil([&] { return host.statusText() == "Waiting for client on port " + std::to_string(port); }));
    client.StartClient("127.0.0.1", port);
    ASSERT_TRUE(WaitUntil([&] { return host.connected() && client.connected(); }));
  }
  // Every socket and wake-up descriptor of every attempt was released.
  EXPECT_EQ(OpenDescriptorCount(), descriptorsBefore);
}

}  // namespace
}  // namespace clankrow
