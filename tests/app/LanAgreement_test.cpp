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
#include "support/BoardResults.h"
#include "support/FrameInputs.h"
#include "support/LanShells.h"
#include "support/RunShell.h"
#include "support/SummaryFields.h"
#include "support/TempDataDir.h"

namespace clankrow {
namespace {

using namespace std::chrono_literals;
using test::Frame;

// Duel Tune: 120 BPM from 2.0 s, four measures of quarter notes (one every 0.5 s) over the four lanes
// with one jump; the last note at 9.5 s. In a battle every fifth beat is a defense beat, the rest
// attack beats, so both players send and clear junk.
constexpr const char* kDuelChart =
    "#TITLE:Duel Tune;\n#ARTIST:Host;\n#OFFSET:0;\n#BPMS:0=120;\n#NOTES:\n     dance-single:\n     :\n"
    "     Medium:\n     5:\n     0,0,0,0,0:\n"
    "1000\n0100\n0010\n0001\n,\n0100\n1001\n0010\n0100\n,\n0001\n0010\n0100\n1000\n,\n"
    "0010\n0001\n1000\n0100\n;\n";

using test::IndexOf;
using test::PumpUntil;

InputAction LaneKey(InputAction first, Direction lane) {
  return static_cast<InputAction>(static_cast<int32_t>(first) + static_cast<int32_t>(lane));
}

// One side's player: hits the notes of its own board as this side shows them (its own lane mod and
// offset), each a little early or late, and leaves every `skip`th out; both the attack and the
// defense key, so the press takes the kind the note needs.
class Player {
public:
  explicit Player(int skip) : skip_(skip) {}

  Frame Next(const ShellState& shell) {
    Frame frame;
    const PlayerSlot board = shell.run.localBoard;
    const std::vector<Note>& notes = board == PlayerSlot::P2 ? shell.simulation.p2.notes : shell.simulation.p1.notes;
    const double now = shell.simulation.songTime;
    for (const Note& note : notes) {
      const int id = note.id;
      if (id <= lastId_ || note.judged) continue;
      const double offset = static_cast<double>((id * 29) % 7 - 3) * 0.011;
      if (now < note.time + offset) break;
      lastId_ = id;
      if (id % skip_ == 0) continue;
      const bool p2 = board == PlayerSlot::P2;
      frame.Press(LaneKey(p2 ? InputAction::P2AttackLeft : InputAction::P1AttackLeft, note.lane));
      frame.Press(LaneKey(p2 ? InputAction::P2DefenseLeft : InputAction::P1DefenseLeft, note.lane));
    }
    return frame;
  }

private:
  int skip_;
  int lastId_ = 0;
};

struct Shells {
  test::TempDataDir hostDir;
  test::TempDataDir guestDir;
  std::unique_ptr<ShellState> hostShell = test::StartRunShell(hostDir, {{"Duel/duel.sm", kDuelChart}});
  std::unique_ptr<ShellState> guestShell = test::StartRunShell(guestDir, {{"Duel/duel.sm", kDuelChart}});
  ShellState& host = *hostShell;
  ShellState& guest = *guestShell;
};

// A board's notes as lane, kind and time (micro-seconds), in order.
std::vector<std::tuple<int, int, long long>> NotesOf(const BattleBoard& board) {
  std::vector<std::tuple<int, int, long long>> notes;
  for (const Note& note : board.notes) {
    notes.emplace_back(static_cast<int>(note.lane), static_cast<int>(note.kind), std::llround(note.time * 1e6));
  }
  return notes;
}

struct Judged {
  std::vector<int32_t> ratings;  // by HitRating, Empty to Marvelous
  bool operator==(const Judged&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Judged& judged) {
  for (const int32_t count : judged.ratings) out << count << " ";
  return out;
}
Judged JudgedOn(const BattleBoard& board) {
  Judged judged;
  for (int32_t rating = 0; rating <= 6; ++rating) judged.ratings.push_back(board.ratingCount(static_cast<HitRating>(rating)));
  return judged;
}

TEST(LanAgreement, BothSidesStoreTheSameRoundWhateverTheirOptions) {
  SetTraceLogLevel(LOG_ERROR);
  test::Watchdog watchdog(300s);
  struct Row {
    const char* name;
    std::function<void(AppSettings& host, AppSettings& guest)> options;
    int receiverLateFrames;  // frames of the picker before the side that received the chart starts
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
  };
  // One round on fresh shells; a failed assertion ends that round only.
  const auto playRound = [](const Row& row, bool hostPicks) {
      Shells shells;
      ShellState& host = shells.host;
      ShellState& guest = shells.guest;
      row.options(host.settings, guest.settings);
      ASSERT_NO_FATAL_FAILURE(test::ConnectOverLoopback(host, guest));

      ShellState& picker = hostPicks ? host : guest;
      ShellState& receiver = hostPicks ? guest : host;
      StartSelectedChart(picker, IndexOf(picker, "Duel Tune"));
      ASSERT_EQ(picker.scene, AppScene::Playing) << picker.statusText;
      ASSERT_TRUE(PumpUntil(receiver, [&] { return receiver.scene == AppScene::Playing; })) << receiver.statusText;
      // Each side shows the other's board as the other plays it.
      ASSERT_TRUE(PumpUntil(picker, [&] { return picker.run.peerJoined; }));
      ASSERT_TRUE(PumpUntil(receiver, [&] { return receiver.run.peerJoined; }));
      EXPECT_EQ(NotesOf(host.simulation.p2), NotesOf(guest.simulation.p2));
      EXPECT_EQ(NotesOf(guest.simulation.p1), NotesOf(host.simulation.p1));

      Player pickerPlayer(7);
      Player receiverPlayer(5);
      for (int frame = 0; frame < 3000; ++frame) {
        if (picker.scene != AppScene::Playing && receiver.scene != AppScene::Playing) break;
        ApplyLanEvents(picker);
        if (picker.scene == AppScene::Playing) StepPlayingScene(picker, pickerPlayer.Next(picker));
        ApplyLanEvents(receiver);
        if (receiver.scene == AppScene::Playing && frame >= row.receiverLateFrames) {
          StepPlayingScene(receiver, receiverPlayer.Next(receiver));
        }
        // The link between the sides stays within a frame or so, as on a LAN.
        std::this_thread::sleep_for(1ms);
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
