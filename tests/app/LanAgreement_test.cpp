// Two shells over loopback play one LAN round with different options, both pressing, and both store
// the same result: each side judges the peer's board on the chart as the peer plays it (its lane mod
// and offset), battle junk is on only when both have it on, and a side that starts its round late
// (a slow chart transfer or load) is waited for instead of being judged late.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "app/FrameLoop.h"
#include "app/SongSelectScene.h"
#include "support/FrameInputs.h"
#include "support/LanDuel.h"
#include "support/LanShells.h"
#include "support/SummaryFields.h"

namespace clankrow {
namespace {

using namespace std::chrono_literals;
using test::Frame;

using test::IndexOf;
using test::JudgedOn;
using test::NotesOf;
using test::PumpUntil;

TEST(LanAgreement, BothSidesStoreTheSameRoundWhateverTheirOptions) {
  SetTraceLogLevel(LOG_ERROR);
  test::Watchdog watchdog(300s);
  struct Row {
    const char* name;
    std::function<void(AppSettings& host, AppSettings& guest)> options;
    int receiverLateFrames;  // frames of the picker before the side that received the chart starts
    bool pickerStartsAtOnce = false;
  };
  const std::vector<Row> rows = {
      {"the guest with Mirror and a +45 ms offset",
       [](AppSettings&, AppSettings& guest) {
         guest.laneMod = LaneMod::Mirror;
         guest.chartOffsetMs = 45.0f;
       },
       0},
      {"battle junk on for the host only", [](AppSettings&, AppSettings& guest) { guest.battleJunkEnabled = false; },
       0},
      {"the side that received the chart starting 1.5 s late", [](AppSettings&, AppSettings&) {}, 90},
      // The previous version's picker: the chart, its options and then its clock from its first
      // frame on, without waiting for the other side to have the chart.
      {"the picker starting at once, as the previous version did", [](AppSettings&, AppSettings&) {}, 0, true},
  };
  // One round on fresh shells; a failed assertion ends that round only.
  const auto playRound = [](const Row& row, bool hostPicks) {
      test::DuelShells shells;
      ShellState& host = shells.host;
      ShellState& guest = shells.guest;
      row.options(host.settings, guest.settings);
      ASSERT_NO_FATAL_FAILURE(test::ConnectOverLoopback(host, guest));

      ShellState& picker = hostPicks ? host : guest;
      ShellState& receiver = hostPicks ? guest : host;
      StartSelectedChart(picker, IndexOf(picker, "Duel Tune"));
      ASSERT_EQ(picker.scene, AppScene::Playing) << picker.statusText;
      ASSERT_TRUE(LanChartOnItsWay(picker.run));
      if (row.pickerStartsAtOnce) picker.run.lanChartWait.reset();
      ASSERT_TRUE(PumpUntil(receiver, [&] { return receiver.scene == AppScene::Playing; })) << receiver.statusText;
      // Each side shows the other's board as the other plays it.
      ASSERT_TRUE(PumpUntil(picker, [&] { return picker.run.peerJoined; }));
      ASSERT_TRUE(PumpUntil(receiver, [&] { return receiver.run.peerJoined; }));
      EXPECT_EQ(NotesOf(host.simulation.p2), NotesOf(guest.simulation.p2));
      EXPECT_EQ(NotesOf(guest.simulation.p1), NotesOf(host.simulation.p1));

      test::DuelPlayer pickerPlayer(7);
      test::DuelPlayer receiverPlayer(5);
      for (int frame = 0; frame < 3000; ++frame) {
        if (picker.scene != AppScene::Playing && receiver.scene != AppScene::Playing) break;
        ApplyLanEvents(picker);
        if (picker.scene == AppScene::Playing) StepPlayingScene(picker, pickerPlayer.Next(picker));
        ApplyLanEvents(receiver);
        if (receiver.scene == AppScene::Playing && frame >= row.receiverLateFrames) {
          StepPlayingScene(receiver, receiverPlayer.Next(receiver));
        }
        // The link between the sides stays within a frame or so, as on a LAN.
        ASSERT_TRUE(test::TakeEachOthersClock(picker, receiver));
      }
      ASSERT_EQ(host.scene, AppScene::Results) << host.statusText;
      ASSERT_EQ(guest.scene, AppScene::Results) << guest.statusText;
      // Something happened both ways: presses judged on both boards.
      ASSERT_GT(host.simulation.p1.marvelousCount + host.simulation.p1.perfectCount, 5);
      ASSERT_GT(host.simulation.p2.marvelousCount + host.simulation.p2.perfectCount, 5);
      EXPECT_EQ(test::FieldsOf(guest.simulation.summary), test::FieldsOf(host.simulation.summary));
      EXPECT_EQ(JudgedOn(host.simulation.p2), JudgedOn(guest.simulation.p2)) << "the guest's board";
      EXPECT_EQ(JudgedOn(guest.simulation.p1), JudgedOn(host.simulation.p1)) << "the host's board";
      host.lan.Stop();
      guest.lan.Stop();
  };
  for (const bool hostPicks : {true, false}) {
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(row.name) + (hostPicks ? ", the host picks" : ", the guest picks"));
      playRound(row, hostPicks);
    }
  }
}

}  // namespace
}  // namespace clankrow
