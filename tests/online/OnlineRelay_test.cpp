// What one side of an online round sends beside its presses, without a network: the requests
// OnlineRelay hands out as the clock runs, its answers come back and the round closes.
//
//   clock    0 ....... 0.5 ....... 1.0 ...   a clock report at 0, then every half second
//   presses       0.2       0.7               each an "input" until the backend has it
//   close at 1.3: the last report (1.3, both presses counted), then the finish once all is taken
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "online/OnlineRelay.h"

namespace clankrow {
namespace {

using Kind = RelayRequest::Kind;

std::vector<Kind> KindsOf(const std::vector<RelayRequest>& requests) {
  std::vector<Kind> kinds;
  for (const RelayRequest& request : requests) kinds.push_back(request.kind);
  return kinds;
}

const RelayRequest& Only(const std::vector<RelayRequest>& requests, Kind kind) {
  const auto at = std::find_if(requests.begin(), requests.end(), [&](const RelayRequest& r) { return r.kind == kind; });
  EXPECT_NE(at, requests.end());
  return *at;
}

TEST(OnlineRelay, ReportsItsClockWithThePressesAndBurstsMadeBeforeIt) {
  OnlineRelay relay;
  std::vector<RelayRequest> due = relay.Due(0.0, 0.0);
  ASSERT_EQ(KindsOf(due), std::vector<Kind>{Kind::ClockReport});
  EXPECT_EQ(due[0].songTime, 0.0);
  EXPECT_EQ(due[0].presses, 0);
  EXPECT_TRUE(relay.started());

  relay.Press(Direction::Up, NoteKind::Defense, 0.2);
  due = relay.Due(0.2, 0.2);
  ASSERT_EQ(KindsOf(due), std::vector<Kind>{Kind::Press});
  EXPECT_EQ(due[0].lane, Direction::Up);
  EXPECT_EQ(due[0].noteKind, NoteKind::Defense);
  EXPECT_TRUE(relay.Due(0.49, 0.49).empty()) << "the next report after half a second of the clock";

  relay.Burst(0.5);
  relay.Press(Direction::Left, NoteKind::Attack, 0.5);  // in the frame of the report: not counted
  due = relay.Due(0.5, 0.5);
  ASSERT_EQ(KindsOf(due), (std::vector<Kind>{Kind::ClockReport, Kind::BurstReport, Kind::Press}));
  EXPECT_EQ(due[0].songTime, 0.5);
  EXPECT_EQ(due[0].presses, 1);
  EXPECT_EQ(due[0].bursts, 0);
  EXPECT_EQ(due[1].songTime, 0.5);

  // Reports go out whether or not the presses they count have reached the backend: the other side
  // waits for them.
  due = relay.Due(1.0, 1.0);
  ASSERT_EQ(KindsOf(due), std::vector<Kind>{Kind::ClockReport});
  EXPECT_EQ(due[0].presses, 2);
  EXPECT_EQ(due[0].bursts, 1);
}

TEST(OnlineRelay, APressOrBurstIsMadeAgainUntilTheBackendHasIt) {
  OnlineRelay relay;
  relay.Due(0.0, 0.0);
  relay.Press(Direction::Down, NoteKind::Attack, 0.25);
  const RelayRequest press = Only(relay.Due(0.25, 10.0), Kind::Press);
  relay.Answered(press.id, false, 10.0);
  EXPECT_TRUE(relay.Due(0.3, 10.0 + OnlineRelay::kRetrySeconds / 2).empty()) << "not at once";
  const std::vector<RelayRequest> again = relay.Due(0.3, 10.0 + OnlineRelay::kRetrySeconds);
  ASSERT_EQ(KindsOf(again), std::vector<Kind>{Kind::Press});
  EXPECT_EQ(again[0].id, press.id);
  EXPECT_EQ(again[0].songTime, 0.25);
  EXPECT_TRUE(relay.Due(0.3, 20.0).empty()) << "while it is on its way, nothing more";
  relay.Answered(press.id, true, 20.0);
  EXPECT_EQ(relay.unanswered(), 0u);

  // A burst: its report with the time, and once the backend has that, the burst event that a game
  // of an earlier version reads, once (its failure is not made again).
  relay.Burst(0.4);
  const RelayRequest report = Only(relay.Due(0.4, 21.0), Kind::BurstReport);
  EXPECT_EQ(report.songTime, 0.4);
  relay.Answered(report.id, true, 21.0);
  const RelayRequest event = Only(relay.Due(0.4, 21.0), Kind::BurstEvent);
  relay.Answered(event.id, false, 21.0);
  EXPECT_TRUE(relay.Due(0.45, 30.0).empty());
}

TEST(OnlineRelay, TheFinishFollowsTheLastReportAndEverythingBeforeIt) {
  OnlineRelay relay;
  relay.Due(0.0, 0.0);
  relay.Press(Direction::Left, NoteKind::Attack, 0.2);
  relay.Press(Direction::Right, NoteKind::Attack, 0.7);
  std::vector<RelayRequest> due = relay.Due(0.7, 0.7);
  std::vector<uint64_t> presses;
  for (const RelayRequest& r : due) {
    if (r.kind == Kind::Press) presses.push_back(r.id);
  }
  ASSERT_EQ(presses.size(), 2u);

  relay.Close(1.3, true, 1.0);
  EXPECT_TRUE(relay.closed());
  relay.Press(Direction::Up, NoteKind::Attack, 1.4);  // after the end: nothing is sent
  due = relay.Due(99.0, 1.0);
  ASSERT_EQ(KindsOf(due), std::vector<Kind>{Kind::ClockReport});
  const RelayRequest last = due[0];
  EXPECT_EQ(last.songTime, 1.3);
  EXPECT_EQ(last.presses, 2);

  // The last report failed, a press is still out: no finish yet; the report goes again.
  relay.Answered(last.id, false, 1.0);
  relay.Answered(presses[0], true, 1.0);
  due = relay.Due(99.0, 1.0 + OnlineRelay::kRetrySeconds);
  ASSERT_EQ(KindsOf(due), std::vector<Kind>{Kind::ClockReport});
  relay.Answered(last.id, true, 2.0);
  EXPECT_TRUE(relay.Due(99.0, 2.0).empty());
  relay.Answered(presses[1], true, 2.0);
  due = relay.Due(99.0, 2.0);
  ASSERT_EQ(KindsOf(due), std::vector<Kind>{Kind::Finish});
  EXPECT_TRUE(due[0].won);
  EXPECT_TRUE(relay.finishSent());
  EXPECT_FALSE(relay.finished());
  relay.Answered(due[0].id, false, 3.0);  // the finish's own answer, whatever it was, ends it
  EXPECT_TRUE(relay.finished());
  EXPECT_TRUE(relay.Due(99.0, 100.0).empty());
}

TEST(OnlineRelay, ABackendThatTakesNothingGetsTheFinishAfterTheCloseLimit) {
  OnlineRelay relay;
  relay.Due(0.0, 0.0);
  relay.Press(Direction::Left, NoteKind::Attack, 0.2);
  const RelayRequest press = Only(relay.Due(0.2, 0.2), Kind::Press);
  relay.Close(0.9, false, 5.0);
  const RelayRequest last = Only(relay.Due(0.0, 5.0), Kind::ClockReport);
  relay.Answered(press.id, false, 5.0);
  relay.Answered(last.id, false, 5.0);
  for (double now = 5.0; now < 5.0 + OnlineRelay::kCloseLimitSeconds; now += 1.0) {
    for (const RelayRequest& r : relay.Due(0.0, now)) {
      EXPECT_NE(r.kind, Kind::Finish) << now;
      relay.Answered(r.id, false, now);
    }
  }
  const std::vector<RelayRequest> due = relay.Due(0.0, 5.0 + OnlineRelay::kCloseLimitSeconds);
  ASSERT_FALSE(due.empty());
  EXPECT_EQ(due.back().kind, Kind::Finish);
  EXPECT_FALSE(due.back().won);
  EXPECT_EQ(relay.unanswered(), 0u);
}

}  // namespace
}  // namespace clankrow
