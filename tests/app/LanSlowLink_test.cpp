// LAN rounds over a slow link: two started shells joined through a relay that passes the host's
// bytes at about 100 KB/s (tests/support/LanRelay.h), the host picking a chart of 100,000 notes
// (about 3 MB on the wire, half a minute on such a link). The host's frames go on while the chart is
// on its way, its round stands at its start until the guest has the chart, both rounds then play to
// the same end, and a link that stops carrying the chart, or a peer that stops reading it, ends the
// link with its reason. Both players picking at once on a slow link, the guest's bytes slowed too,
// play the host's chart on both sides.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/FrameLoop.h"
#include "app/GameplayScene.h"
#include "app/LanGlue.h"
#include "app/SongSelectScene.h"
#include "charts/ChartSnapshot.h"
#include "support/FrameInputs.h"
#include "support/LanRelay.h"
#include "support/LanShells.h"
#include "support/RunShell.h"
#include "support/SummaryFields.h"
#include "support/TempDataDir.h"

namespace clankrow {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::Frame;
using test::IndexOf;
using test::PumpUntil;

constexpr int kLongNotes = 100000;
constexpr double kSlowLinkBytesPerSecond = 100e3;

// A marathon: `notes` taps 5 ms apart over the four lanes from 2 s, as a chart snapshot (some 32
// bytes a note on the wire). Nobody presses: the boards run out of health within seconds.
std::string Marathon(const std::string& title, int notes) {
  ImportedChart chart;
  chart.title = title;
  chart.artist = "Host";
  chart.difficulty = "Hard";
  chart.meter = 30;
  chart.minBpm = chart.maxBpm = 150.0;
  for (int i = 0; i < notes; ++i) {
    Note note;
    note.id = i + 1;
    note.lane = static_cast<Direction>(i % 4);
    note.beat = 0.0125 * i;
    note.time = 2.0 + 0.005 * i;
    chart.notes.push_back(note);
  }
  chart.firstNoteTime = chart.notes.front().time;
  chart.lastNoteTime = chart.notes.back().time;
  return SerializeChartSnapshot(chart);
}

// Long Marathon: 100,000 notes.
std::string LongMarathon() { return Marathon("Long Marathon", kLongNotes); }

using ChartFiles = std::vector<std::pair<std::string, std::string>>;

// The host with Long Marathon in its library, the guest without it (or each with the charts given),
// joined through the relay; each has heard the other's ALIVE.
struct SlowLink {
  SlowLink() : SlowLink({{"Long/marathon.kwc", LongMarathon()}}, {}) {}
  SlowLink(const ChartFiles& hostCharts, const ChartFiles& guestCharts,
           test::LanLinkShape linkShape = {kSlowLinkBytesPerSecond})
      : shape(linkShape),
        hostShell(test::StartRunShell(hostDir, hostCharts)),
        guestShell(test::StartRunShell(guestDir, guestCharts)) {}

  test::LanLinkShape shape;
  test::TempDataDir hostDir;
  test::TempDataDir guestDir;
  std::unique_ptr<ShellState> hostShell;
  std::unique_ptr<ShellState> guestShell;
  ShellState& host = *hostShell;
  ShellState& guest = *guestShell;
  std::unique_ptr<test::LanRelay> relay;

  void Connect() {
    const uint16_t port = test::HostOnFreePort(host.lan);
    ASSERT_NE(port, 0);
    host.scene = AppScene::SongSelect;
    relay = std::make_unique<test::LanRelay>(port, shape);
    guest.scene = AppScene::SongSelect;
    guest.lan.StartClient("127.0.0.1", relay->port());
    ASSERT_TRUE(test::WaitUntil([&] {
      ApplyLanEvents(host);
      ApplyLanEvents(guest);
      return host.lan.peerHasSentAlive() && guest.lan.peerHasSentAlive();
    }));
  }

  // One frame of each side at the pace of real frames: the link's events, and the Playing frame of
  // a side in a round.
  void Frames() {
    for (ShellState* side : {&host, &guest}) {
      ApplyLanEvents(*side);
      if (side->scene == AppScene::Playing) StepPlayingScene(*side, Frame().input);
    }
    std::this_thread::sleep_for(16ms);
  }
};

// Sending the chart never holds a frame: the host runs its frames all through the transfer, its round
// standing at 0 with a notice of how far the chart has come, while the guest's status line says the
// chart is arriving. Once the guest has it, both rounds start and end alike.
TEST(LanSlowLink, TheRoundWaitsForAChartOnItsWayAndBothSidesPlayItAlike) {
  SetTraceLogLevel(LOG_ERROR);
  test::Watchdog watchdog(240s);
  SlowLink link;
  ShellState& host = link.host;
  ShellState& guest = link.guest;
  ASSERT_NO_FATAL_FAILURE(link.Connect());

  StartSelectedChart(host, IndexOf(host, "Long Marathon"));
  ASSERT_EQ(host.scene, AppScene::Playing) << host.statusText;
  ASSERT_TRUE(LanChartOnItsWay(host.run));
  int hostFrames = 0;
  bool hostSaidSending = false;
  bool guestSaidReceiving = false;
  const auto deadline = Clock::now() + 120s;
  while (!link.relay->chartPassed() && Clock::now() < deadline) {
    link.Frames();
    ++hostFrames;
    ASSERT_EQ(host.scene, AppScene::Playing) << host.statusText;
    ASSERT_EQ(host.simulation.songTime, 0.0) << "the round must not run before the guest has the chart";
    const std::optional<std::string> notice = LanWaitNotice(host);
    ASSERT_TRUE(notice.has_value());
    hostSaidSending = hostSaidSending || notice->starts_with("Sending the chart to the other player: ");
    guestSaidReceiving =
        guestSaidReceiving || (guest.statusText.starts_with("Receiving ") &&
                               guest.statusText.ends_with(" of 100,000 notes of \"Long Marathon\"..."));
  }
  ASSERT_TRUE(link.relay->chartPassed()) << "the chart did not arrive: " << host.statusText;
  // Half a minute of transfer; a host whose pick held its frame would have run none of them.
  EXPECT_GT(hostFrames, 300);
  EXPECT_TRUE(hostSaidSending);
  EXPECT_TRUE(guestSaidReceiving) << guest.statusText;

  // The guest takes the chart and answers; the host's round starts then.
  ASSERT_TRUE(PumpUntil(guest, [&] { return guest.scene == AppScene::Playing; })) << guest.statusText;
  EXPECT_EQ(guest.statusText, "LAN map downloaded and imported: Long Marathon");
  ASSERT_TRUE(PumpUntil(host, [&] { return !LanChartOnItsWay(host.run); })) << host.statusText;
  EXPECT_TRUE(host.run.peerJoined);
  ASSERT_EQ(guest.simulation.p1.notes.size(), static_cast<size_t>(kLongNotes));

  // Nobody presses: both boards run out of health, at the same time on both sides.
  for (int frame = 0; frame < 3000 && (host.scene == AppScene::Playing || guest.scene == AppScene::Playing);
       ++frame) {
    for (ShellState* side : {&host, &guest}) {
      ApplyLanEvents(*side);
      if (side->scene == AppScene::Playing) StepPlayingScene(*side, Frame().input);
    }
    ASSERT_TRUE(test::TakeEachOthersClock(host, guest));
  }
  ASSERT_EQ(host.scene, AppScene::Results) << host.statusText;
  ASSERT_EQ(guest.scene, AppScene::Results) << guest.statusText;
  EXPECT_EQ(test::FieldsOf(guest.simulation.summary), test::FieldsOf(host.simulation.summary));
  EXPECT_GT(host.simulation.p1.missCount, 0);
  host.lan.Stop();
  guest.lan.Stop();
}

// A link that stops carrying the chart half-way (the guest's bytes still pass): the guest drops the
// half chart for the silence and the host's round, still waiting, ends with the stall, each about
// 10 s after the last bytes went through. Both rules count from the same moment, so either side may
// end first; the guest's close then still reaches the host, which says what it lost.
TEST(LanSlowLink, ALinkThatStopsMidChartEndsOnBothSidesWithItsReason) {
  SetTraceLogLevel(LOG_ERROR);
  test::Watchdog watchdog(120s);
  SlowLink link;
  ShellState& host = link.host;
  ShellState& guest = link.guest;
  ASSERT_NO_FATAL_FAILURE(link.Connect());
  StartSelectedChart(host, IndexOf(host, "Long Marathon"));
  ASSERT_EQ(host.scene, AppScene::Playing) << host.statusText;
  ASSERT_TRUE(test::WaitUntil([&] {
    link.Frames();
    return link.relay->hostBytesPassed() > 200000;
  }, 30s));
  link.relay->StopHostBytes();
  const Clock::time_point stopped = Clock::now();

  std::optional<double> hostEnded;
  std::optional<double> guestEnded;
  ASSERT_TRUE(test::WaitUntil([&] {
    link.Frames();
    const double since = std::chrono::duration<double>(Clock::now() - stopped).count();
    if (!hostEnded && host.scene != AppScene::Playing) hostEnded = since;
    if (!guestEnded && !guest.lan.connected()) guestEnded = since;
    return hostEnded && guestEnded;
  }, 30s)) << host.statusText << " / " << guest.statusText;
  EXPECT_EQ(host.scene, AppScene::Multiplayer);
  const std::string stalled = std::string(kLanStalledText) + " Match stopped.";
  const std::string closed = std::string("Disconnected.") + kLanChartNotDeliveredNote + " Match stopped.";
  EXPECT_TRUE(host.statusText == stalled || host.statusText == closed) << host.statusText;
  EXPECT_EQ(guest.statusText, std::string(kLanSilentText) + kLanChartDroppedNote);
  EXPECT_EQ(guest.scene, AppScene::SongSelect);
  // The guest stored nothing of the half chart.
  EXPECT_EQ(guest.songDatabase.songs.size(), 1u);
  for (const double took : {*hostEnded, *guestEnded}) {
    EXPECT_GE(took, kLanStallSeconds - 1.0);
    EXPECT_LE(took, kLanStallSeconds + 5.0);
  }
  host.lan.Stop();
  guest.lan.Stop();
}

// A peer that keeps its link alive but stops reading half-way through the chart: nothing more of
// what the host sends is taken, and 10 s later the host ends the link with that reason (its round,
// still waiting for the chart to arrive, stops with it); the peer finds the link closed.
TEST(LanSlowLink, APeerThatStopsReadingMidChartIsCutOffWithTheReason) {
  SetTraceLogLevel(LOG_ERROR);
  test::Watchdog watchdog(120s);
  test::TempDataDir dir;
  std::unique_ptr<ShellState> shell = test::StartRunShell(dir, {{"Long/marathon.kwc", LongMarathon()}});
  ShellState& host = *shell;
  const uint16_t port = test::HostOnFreePort(host.lan);
  ASSERT_NE(port, 0);
  host.scene = AppScene::SongSelect;
  test::RawSocket peer = test::ConnectRaw(port, 4096);
  test::SendRaw(peer.fd, std::string(kLanAliveLine) + "\n");
  ASSERT_TRUE(PumpUntil(host, [&] { return host.lan.peerHasSentAlive(); }));
  StartSelectedChart(host, IndexOf(host, "Long Marathon"));
  ASSERT_TRUE(LanChartOnItsWay(host.run)) << host.statusText;

  // The peer reads some 100 KB, then nothing more; it says ALIVE twice a second all along.
  size_t read = 0;
  Clock::time_point aliveAt = Clock::now();
  Clock::time_point lastRead = Clock::now();
  const auto frame = [&] {
    if (Clock::now() - aliveAt > 500ms) {
      test::SendRaw(peer.fd, std::string(kLanAliveLine) + "\n");
      aliveAt = Clock::now();
    }
    ApplyLanEvents(host);
    if (host.scene == AppScene::Playing) StepPlayingScene(host, Frame().input);
    std::this_thread::sleep_for(16ms);
  };
  ASSERT_TRUE(test::WaitUntil([&] {
    char buffer[4096];
    const ssize_t count = ::recv(peer.fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (count > 0) {
      read += static_cast<size_t>(count);
      lastRead = Clock::now();
    }
    frame();
    return read > 100000;
  }, 30s));
  ASSERT_TRUE(test::WaitUntil([&] {
    frame();
    return host.scene != AppScene::Playing;
  }, 30s));
  const double took = std::chrono::duration<double>(Clock::now() - lastRead).count();
  EXPECT_EQ(host.scene, AppScene::Multiplayer);
  EXPECT_EQ(host.statusText, std::string(kLanStalledText) + " Match stopped.");
  EXPECT_GE(took, kLanStallSeconds - 1.0);
  EXPECT_FALSE(host.lan.connected());
  // The peer finds the link closed once it reads what was on its way.
  EXPECT_TRUE(test::WaitUntil([&] {
    char buffer[65536];
    return ::recv(peer.fd, buffer, sizeof buffer, MSG_DONTWAIT) == 0;
  }));
  host.lan.Stop();
}

// Both players pick at once on a slow link, each a chart that takes seconds to cross it: the guest
// first, the host 0.4 s later. The host keeps its pick; the guest stops sending its own as soon as
// the host's begins to arrive (its pick ends with the reason, the host's chart's progress after it),
// takes the host's chart, and answers at once: its answer no longer waits behind the rest of its own
// chart. So the host's round starts once the guest has its chart (not before: the guest's options
// for its own pick of the same chart are no answer), neither side's wait or watch ends the link,
// and both play the host's chart to one summary, stored once on each side; nothing of the guest's
// pick is stored on the host. The guest's bytes are slower than the host's (the same chart on both
// sides, the host's taking 12 s to cross), or share one queue with them (a chart three times the
// host's): either way the rest of the guest's chart would take the guest's answer more than 10 s.
TEST(LanSlowLink, CrossedPicksPlayTheHostsChartWhenTheGuestsOwnWouldHoldItsAnswer) {
  SetTraceLogLevel(LOG_ERROR);
  test::Watchdog watchdog(240s);
  constexpr int kHostNotes = 20000;  // some 650 KB on the wire
  struct Row {
    const char* name;
    test::LanLinkShape shape;
    std::string guestTitle;
    int guestNotes;
  };
  const std::vector<Row> rows = {
      {"the same chart, the guest's bytes at a fifth of the host's", {55e3, 11e3, false}, "Host Pick", kHostNotes},
      {"a chart three times the host's, one queue for both directions", {100e3, 0.0, true}, "Guest Pick",
       3 * kHostNotes},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string hostChart = Marathon("Host Pick", kHostNotes);
    SlowLink link({{"Host/pick.kwc", hostChart}}, {{"Guest/pick.kwc", Marathon(row.guestTitle, row.guestNotes)}},
                  row.shape);
    ShellState& host = link.host;
    ShellState& guest = link.guest;
    ASSERT_NO_FATAL_FAILURE(link.Connect());

    StartSelectedChart(guest, IndexOf(guest, row.guestTitle));
    ASSERT_TRUE(LanChartOnItsWay(guest.run)) << guest.statusText;
    const Clock::time_point guestPicked = Clock::now();
    while (Clock::now() - guestPicked < 400ms) link.Frames();
    StartSelectedChart(host, IndexOf(host, "Host Pick"));
    ASSERT_TRUE(LanChartOnItsWay(host.run)) << host.statusText;
    const std::string hostPick = host.run.lanChartId;

    // Until both rounds run, at the pace of real frames: the host's round never leaves its wait but
    // to start, and the guest shows why its pick ended while the host's chart comes.
    bool guestSaidWhy = false;
    const auto deadline = Clock::now() + 60s;
    while (!(host.run.peerJoined && guest.scene == AppScene::Playing && guest.run.lanChartId == hostPick) &&
           Clock::now() < deadline) {
      link.Frames();
      ASSERT_EQ(host.scene, AppScene::Playing) << host.statusText;
      ASSERT_TRUE(guest.lan.connected()) << guest.statusText;
      if (guest.run.lanChartId != hostPick) {
        ASSERT_EQ(host.simulation.songTime, 0.0) << "the host's round runs before the guest has its chart";
      }
      guestSaidWhy = guestSaidWhy || guest.statusText.starts_with(std::string(kLanCrossedPickText) + " Receiving ");
    }
    ASSERT_TRUE(host.run.peerJoined) << host.statusText << " / " << guest.statusText;
    ASSERT_EQ(guest.run.lanChartId, hostPick) << guest.statusText;
    EXPECT_TRUE(guestSaidWhy);
    EXPECT_EQ(guest.statusText, std::string(kLanCrossedPickText) + " LAN map downloaded and imported: Host Pick");

    for (int frame = 0; frame < 3000 && (host.scene == AppScene::Playing || guest.scene == AppScene::Playing);
         ++frame) {
      for (ShellState* side : {&host, &guest}) {
        ApplyLanEvents(*side);
        if (side->scene == AppScene::Playing) StepPlayingScene(*side, Frame().input);
      }
      ASSERT_TRUE(test::TakeEachOthersClock(host, guest));
    }
    ASSERT_EQ(host.scene, AppScene::Results) << host.statusText;
    ASSERT_EQ(guest.scene, AppScene::Results) << guest.statusText;
    EXPECT_EQ(test::FieldsOf(guest.simulation.summary), test::FieldsOf(host.simulation.summary));
    EXPECT_EQ(host.replayStore.MatchSummaryCountForChart(hostPick), 1);
    EXPECT_EQ(guest.replayStore.MatchSummaryCountForChart(hostPick), 1);
    std::error_code ec;
    EXPECT_TRUE(std::filesystem::is_empty(host.dataDir / "network_maps", ec) || ec) << "the guest's pick was stored";
    host.lan.Stop();
    guest.lan.Stop();
  }
}

}  // namespace
}  // namespace clankrow
