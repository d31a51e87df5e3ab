// Both sides of an online round through a relay (the backend): each side's presses, bursts and
// clock reports are requests of their own that reach the backend some time after they were made,
// so one may overtake another (and one sent again after a lost answer arrives twice), and the
// other side's poll brings what the backend holds a while later. A side's clock report says how
// many presses and bursts it made before that time, and counts on the other side once they have
// all come. Both players press, at offsets
// spread over the judging windows, and fire their bursts; both sides must end at one song time
// with one summary, whatever the lags.
//
//   real time    0 ........ guestStart ...........................................
//   host clock   0 ...      in frames of hostFrame
//   guest clock             0 ...   in frames of guestFrame
//   a request made at real time w is recorded by the backend at w + up (drawn per request) and
//   answered at w + up + down; a poll made at P brings what the backend had at P + up, at
//   P + up + down
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <deque>
#include <optional>
#include <random>
#include <vector>

#include "charts/ChartModel.h"
#include "engine/GameSimulation.h"
#include "support/SummaryFields.h"

namespace clankrow {
namespace {

// The relay carries song times with four decimals; both sides judge a press at that time.
double RelayTime(double time) { return std::round(time * 10000.0) / 10000.0; }

// Notes every quarter second from 2 s over the four lanes in turn, `count` of them.
ImportedChart LaneRun(int32_t count) {
  ImportedChart chart;
  chart.title = "Lane Run";
  for (int32_t i = 0; i < count; ++i) {
    Note note;
    note.id = i + 1;
    note.lane = static_cast<Direction>((i * 3) % 4);
    note.beat = 0.5 * i;
    note.time = 2.0 + 0.25 * i;
    chart.notes.push_back(note);
  }
  chart.firstNoteTime = chart.notes.front().time;
  chart.lastNoteTime = chart.notes.back().time;
  return chart;
}

// Where a press lands against its note, seconds: every judging window, early and late.
constexpr double kOffsets[] = {-0.170, -0.120, -0.080, -0.041, -0.016, -0.003, 0.0,
                               0.004,  0.021,  0.052,  0.091,  0.133,  0.166};

struct Lags {
  double upMin, upMax, downMin, downMax;  // seconds
};

struct Record {  // what the backend holds
  double recordedAt = 0.0;
  PlayerSlot from = PlayerSlot::P1;
  enum class What { Press, Burst, Clock } what = What::Press;
  double time = 0.0;
  Direction lane = Direction::Left;
  NoteKind kind = NoteKind::Attack;
  int32_t presses = 0;  // a clock report: made before its time
  int32_t bursts = 0;
};

struct Side {
  GameSimulation match;
  PlayerSlot local = PlayerSlot::P1;
  double frame = 1.0 / 60.0;
  double real = 0.0;             // real time of its next frame
  int32_t skipEvery = 0;         // leaves every n-th of its notes alone (0: none)
  std::vector<Note> plan;        // its own board's notes, pressed in turn
  size_t nextNote = 0;
  std::vector<double> pressTimes;  // sent, song times
  std::vector<double> burstTimes;
  double lastReport = -1.0;      // song time of the last clock report
  double lastReportReal = -1.0;  // and real time
  double nextPoll = 0.0;
  struct Poll {
    double arrives, snapshotAt;
  };
  std::deque<Poll> polls;
  std::vector<char> taken;       // per backend record: applied here
  std::optional<double> endedAt; // real time the round ended here
  int32_t bursts = 0;            // fired here
  bool reports = true;           // sends clock reports and bursts; without, neither
  std::optional<size_t> heldPress;  // the index of one press the relay holds back heldFor longer
  double heldFor = 0.0;             // seconds
};

class Relay {
public:
  Relay(Lags lags, uint32_t seed) : lags_(lags), rng_(seed) {}

  double Up() { return Draw(lags_.upMin, lags_.upMax); }
  double Down() { return Draw(lags_.downMin, lags_.downMax); }
  bool Again() { return std::uniform_int_distribution<int>(0, 6)(rng_) == 0; }
  std::vector<Record> log;

private:
  double Draw(double low, double high) { return std::uniform_real_distribution<double>(low, high)(rng_); }
  Lags lags_;
  std::mt19937 rng_;
};

void Send(Side& side, Relay& relay, Record record) {
  record.recordedAt = side.real + relay.Up();
  if (record.what == Record::What::Press && side.heldPress == side.pressTimes.size()) record.recordedAt += side.heldFor;
  record.from = side.local;
  relay.log.push_back(record);
  // An answer lost on the way: the same request again, recorded a second time.
  if (record.what == Record::What::Press && relay.Again()) {
    record.recordedAt += relay.Up();
    relay.log.push_back(record);
  }
}

// The poll answers that have come: the other side's presses and bursts, then its clock.
void TakeAnswers(Side& side, const Relay& relay) {
  const PlayerSlot peer = OtherSlot(side.local);
  while (!side.polls.empty() && side.polls.front().arrives <= side.real) {
    const double at = side.polls.front().snapshotAt;
    side.polls.pop_front();
    side.taken.resize(relay.log.size(), 0);
    std::vector<Record> clocks;
    for (size_t i = 0; i < relay.log.size(); ++i) {
      const Record& record = relay.log[i];
      if (side.taken[i] || record.from != peer || record.recordedAt > at) continue;
      side.taken[i] = 1;
      switch (record.what) {
        case Record::What::Press: side.match.HitAtTime(peer, record.lane, record.kind, record.time); break;
        case Record::What::Burst: side.match.ActivateBurst(peer, record.time); break;
        case Record::What::Clock: clocks.push_back(record); break;
      }
    }
    if (side.reports) {
      for (const Record& clock : clocks) side.match.ReportPeerClock(clock.time, clock.presses, clock.bursts);
    }
  }
}

// One frame of a side: answers, a poll every 0.1 s, its own presses and burst, its clock report
// every half second (and after its round has ended, until the other's has), the update.
void StepSide(Side& side, Relay& relay) {
  GameSimulation& match = side.match;
  TakeAnswers(side, relay);
  if (side.real >= side.nextPoll) {
    const double up = relay.Up();
    side.polls.push_back({side.real + up + relay.Down(), side.real + up});
    side.nextPoll = side.real + 0.1;
  }
  const bool running = match.matchState == MatchState::Running;
  if (running) {
    BattleBoard& own = side.local == PlayerSlot::P2 ? match.p2 : match.p1;
    if (side.reports && own.burst >= BattleBoard::kMaxBurst) {
      const double t = RelayTime(match.songTime);
      if (match.ActivateBurst(side.local, t)) {
        ++side.bursts;
        Record burst;
        burst.what = Record::What::Burst;
        burst.time = t;
        Send(side, relay, burst);
        side.burstTimes.push_back(t);
      }
    }
    while (side.nextNote < side.plan.size()) {
      const size_t index = side.nextNote;
      const Note& note = side.plan[index];
      const bool skipped = side.skipEvery > 0 && index % static_cast<size_t>(side.skipEvery) == 0;
      const double due = note.time + kOffsets[index % std::size(kOffsets)];
      if (!skipped && match.songTime < due) break;
      ++side.nextNote;
      if (skipped) continue;
      const double t = RelayTime(match.songTime);
      match.HitAtTime(side.local, note.lane, note.kind, t);
      Record press;
      press.time = t;
      press.lane = note.lane;
      press.kind = note.kind;
      Send(side, relay, press);
      side.pressTimes.push_back(t);
    }
  }
  if (side.reports &&
      (running ? match.songTime - side.lastReport >= 0.5 : side.real - side.lastReportReal >= 0.25)) {
    Record report;
    report.what = Record::What::Clock;
    report.time = RelayTime(match.songTime);
    const auto before = [&](double t) { return t < report.time; };
    report.presses = static_cast<int32_t>(std::count_if(side.pressTimes.begin(), side.pressTimes.end(), before));
    report.bursts = static_cast<int32_t>(std::count_if(side.burstTimes.begin(), side.burstTimes.end(), before));
    Send(side, relay, report);
    side.lastReport = match.songTime;
    side.lastReportReal = side.real;
  }
  if (running) match.Update(side.frame);
  side.real += side.frame;
  if (match.matchState != MatchState::Running && !side.endedAt) side.endedAt = side.real;
}

void StartSide(Side& side, const ImportedChart& chart, double timeLimit) {
  GameSimulation& match = side.match;
  match.SetOpponentMode(OpponentMode::LocalMultiplayer);
  match.SetNoFailSlot(side.local);
  match.SetImportedChart(chart);
  match.roundTimeLimit = timeLimit;
  match.SetPeerSlot(OtherSlot(side.local), PeerLink::Relay);
  if (side.reports) match.ExpectPeerClock();
  side.plan = match.NotesForBoard(side.local);
}

int32_t Judged(const BattleBoard& b) {
  return b.marvelousCount + b.perfectCount + b.greatCount + b.goodCount + b.badCount + b.missCount;
}

// Both sides end with one summary and one winner (the host sends a win exactly when the guest sends
// a loss), and the same boards.
void ExpectOneRound(const Side& host, const Side& guest) {
  EXPECT_EQ(test::FieldsOf(guest.match.summary), test::FieldsOf(host.match.summary));
  EXPECT_TRUE(host.match.summary.winner == 1 || host.match.summary.winner == 2);
  EXPECT_EQ(host.match.matchState, guest.match.matchState);
  for (const PlayerSlot slot : {PlayerSlot::P1, PlayerSlot::P2}) {
    const BattleBoard& a = slot == PlayerSlot::P1 ? host.match.p1 : host.match.p2;
    const BattleBoard& b = slot == PlayerSlot::P1 ? guest.match.p1 : guest.match.p2;
    EXPECT_EQ(a.score, b.score);
    EXPECT_EQ(a.health, b.health);
    EXPECT_EQ(a.maxCombo, b.maxCombo);
    EXPECT_EQ(a.missCount, b.missCount);
    EXPECT_EQ(a.emptyCount, b.emptyCount);
    EXPECT_EQ(Judged(a), Judged(b));
    EXPECT_EQ(a.marvelousCount, b.marvelousCount);
  }
}


TEST(GameSimulationRelay, BothSidesEndAtOneTimeWithOneSummaryWhateverTheRelaysLag) {
  struct Row {
    const char* name;
    Lags lags;
    double guestStart;  // real seconds after the host's start
    double hostFrame, guestFrame;
    int32_t guestSkipEvery;
    int32_t notes;
    double timeLimit;
    RoundEndReason reason;
    double longestWait;  // real seconds a side may wait past the end
  };
  const std::vector<Row> rows = {
      {"a quick relay", {0.02, 0.15, 0.02, 0.15}, 0.3, 1 / 60.0, 1 / 144.0, 0, 24, 120.0,
       RoundEndReason::ChartComplete, 1.2},
      {"about 0.5 s each way", {0.3, 0.7, 0.3, 0.7}, 0.8, 1 / 60.0, 1 / 45.0, 0, 24, 120.0,
       RoundEndReason::ChartComplete, 2.5},
      {"about 1.5 s each way", {1.0, 2.0, 1.0, 2.0}, 1.2, 1 / 30.0, 1 / 60.0, 0, 24, 120.0,
       RoundEndReason::ChartComplete, 5.5},
      {"about 3 s each way", {2.5, 3.5, 2.5, 3.5}, 1.7, 1 / 144.0, 1 / 60.0, 0, 24, 120.0,
       RoundEndReason::ChartComplete, 9.0},
      // Both press every note; the junk they send each other wears the host's board down first.
      {"a long battle over a slow relay", {1.0, 2.0, 1.0, 2.0}, 1.2, 1 / 30.0, 1 / 60.0, 0, 60, 120.0,
       RoundEndReason::P1HealthDepleted, 5.5},
      {"the guest's board runs out of health", {0.3, 0.7, 0.3, 0.7}, 0.5, 1 / 60.0, 1 / 60.0, 2, 160, 120.0,
       RoundEndReason::OpponentHealthDepleted, 2.5},
      {"the time limit", {1.0, 2.0, 1.0, 2.0}, 0.6, 1 / 60.0, 1 / 45.0, 0, 24, 6.0, RoundEndReason::TimeLimit, 5.5},
  };

  uint32_t seed = 20261216;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const ImportedChart chart = LaneRun(row.notes);
    Relay relay(row.lags, seed++);
    Side host;
    Side guest;
    guest.local = PlayerSlot::P2;
    host.frame = row.hostFrame;
    guest.frame = row.guestFrame;
    guest.real = row.guestStart;
    guest.skipEvery = row.guestSkipEvery;
    StartSide(host, chart, row.timeLimit);
    StartSide(guest, chart, row.timeLimit);
    for (int frame = 0; frame < 400000 && !(host.endedAt && guest.endedAt); ++frame) {
      if (host.real <= guest.real) {
        StepSide(host, relay);
      } else {
        StepSide(guest, relay);
      }
    }
    ASSERT_TRUE(host.endedAt && guest.endedAt);

    const MatchSummary& summary = host.match.summary;
    EXPECT_EQ(summary.reason, static_cast<int32_t>(row.reason));
    ExpectOneRound(host, guest);
    for (const BattleBoard* board : {&host.match.p1, &host.match.p2}) {
      // Every window saw presses: the rounding of a press's time matters here.
      EXPECT_GT(board->goodCount + board->badCount, 0);
      EXPECT_GT(board->marvelousCount, 0);
    }
    EXPECT_GT(host.bursts + guest.bursts, 0) << "no burst crossed the relay";
    // Each side waits for the other's presses only as long as the relay takes: from the moment
    // both clocks had passed the end (the guest's, which started later) to its own end.
    const double bothPassed = row.guestStart + summary.duration;
    EXPECT_LT(*host.endedAt - bothPassed, row.longestWait);
    EXPECT_LT(*guest.endedAt - bothPassed, row.longestWait);
  }
}

// Neither side's reports reach the other (a backend that passes none on): each side counts the
// other's board only as far behind its own clock as a press may take to come (3 s of link lag and
// the clocks' offset, more where the lags measured ask), from a safe start, and the round's end
// waits as long, never more than 5 s. Whenever every press arrives within 3 s of being made, both
// end alike: also on a quick relay whose presses arrive within a few tenths of a second but for one
// that it holds back (a request sent again after its answer was lost, a hiccup of the backend),
// however low the lag of the presses before it was, and when the presses made after it overtake it
// and complete the first ones measured.
TEST(GameSimulationRelay, WithoutReportsBothSidesEndAlikeWhenThePressesComeWithinTheWait) {
  struct Held {
    PlayerSlot slot = PlayerSlot::P1;
    std::optional<size_t> press;  // which of its presses, from 0
    double seconds = 0.0;         // beyond the relay's own lag
  };
  struct Row {
    const char* name;
    Lags lags;
    double guestStart;
    int32_t guestSkipEvery;
    int32_t notes;
    RoundEndReason reason;
    double longestWait;  // real seconds a side may wait past the end
    Held held;
  };
  constexpr Lags kQuick{0.02, 0.15, 0.02, 0.15};
  const std::vector<Row> rows = {
      {"a quick relay", kQuick, 0.3, 0, 24, RoundEndReason::ChartComplete, 4.0, {}},
      {"about 0.5 s each way", {0.3, 0.7, 0.3, 0.7}, 0.8, 0, 24, RoundEndReason::ChartComplete, 5.5, {}},
      {"up to 3 s in all, the guest's clock ahead", {1.0, 1.5, 1.0, 1.5}, -0.6, 0, 24, RoundEndReason::ChartComplete,
       6.0, {}},
      // One press may take three times as long as another.
      {"1 to 3 s in all", {0.5, 1.5, 0.5, 1.5}, 0.2, 0, 48, RoundEndReason::OpponentHealthDepleted, 6.0, {}},
      {"up to 3 s in all, the guest's clock behind", {1.0, 1.5, 1.0, 1.5}, 0.9, 0, 24, RoundEndReason::ChartComplete,
       6.0, {}},
      {"the guest's board runs out of health", {1.0, 1.5, 1.0, 1.5}, 0.5, 2, 160, RoundEndReason::OpponentHealthDepleted,
       6.0, {}},
      {"a quick relay, the host's 20th press held 1.6 s", kQuick, 0.3, 4, 40, RoundEndReason::OpponentHealthDepleted,
       5.5, {PlayerSlot::P1, 19, 1.6}},
      {"a quick relay, the guest's 10th press held 2.5 s", kQuick, 0.3, 4, 40, RoundEndReason::OpponentHealthDepleted,
       5.5, {PlayerSlot::P2, 9, 2.5}},
      {"a quick relay, the host's 5th press held 2.5 s", kQuick, 0.3, 4, 40, RoundEndReason::OpponentHealthDepleted,
       5.5, {PlayerSlot::P1, 4, 2.5}},
      // The guest's clock runs 0.4 s behind the host's: the press comes well over 3 s behind the
      // host's clock, though within 3 s of being made.
      {"a quick relay, the guest's 12th press held 2.6 s", kQuick, 0.4, 4, 40, RoundEndReason::OpponentHealthDepleted,
       5.5, {PlayerSlot::P2, 11, 2.6}},
      // A second behind: the press comes some 3.5 s behind the host's clock, past a wait of 3 s
      // whatever the press's offset from its note.
      {"a quick relay, the guest's clock 1 s behind, its 12th press held 2.5 s", kQuick, 1.0, 4, 40,
       RoundEndReason::OpponentHealthDepleted, 5.5, {PlayerSlot::P2, 11, 2.5}},
  };
  uint32_t seed = 20261217;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const ImportedChart chart = LaneRun(row.notes);
    Relay relay(row.lags, seed++);
    Side host;
    Side guest;
    host.reports = false;
    guest.reports = false;
    guest.local = PlayerSlot::P2;
    host.frame = 1 / 60.0;
    guest.frame = 1 / 45.0;
    // A guest that starts first: the host's frames begin later.
    (row.guestStart >= 0.0 ? guest.real : host.real) = std::abs(row.guestStart);
    guest.skipEvery = row.guestSkipEvery;
    Side& holder = row.held.slot == PlayerSlot::P1 ? host : guest;
    holder.heldPress = row.held.press;
    holder.heldFor = row.held.seconds;
    StartSide(host, chart, 120.0);
    StartSide(guest, chart, 120.0);
    for (int frame = 0; frame < 400000 && !(host.endedAt && guest.endedAt); ++frame) {
      StepSide(host.real <= guest.real ? host : guest, relay);
    }
    ASSERT_TRUE(host.endedAt && guest.endedAt);
    if (row.held.press) {
      ASSERT_GT(holder.pressTimes.size(), *row.held.press);
    }
    EXPECT_EQ(host.match.summary.reason, static_cast<int32_t>(row.reason));
    ExpectOneRound(host, guest);
    EXPECT_GT(host.match.p1.goodCount + host.match.p1.badCount, 0);
    // From the moment the later clock had passed the end.
    const double bothPassed = std::abs(row.guestStart) + host.match.summary.duration;
    EXPECT_LT(*host.endedAt - bothPassed, row.longestWait);
    EXPECT_LT(*guest.endedAt - bothPassed, row.longestWait);
  }
}

// An intro skip both sides make moves the clock by many seconds at once: the span skipped counts as
// neither the peer falling behind nor the lag of a press it made before its own skip.
TEST(GameSimulationRelay, AnAgreedIntroSkipIsNotCountedAsLag) {
  ImportedChart chart = LaneRun(8);
  for (Note& note : chart.notes) note.time += 48.0;
  chart.firstNoteTime = chart.notes.front().time;
  chart.lastNoteTime = chart.notes.back().time;
  for (const bool reports : {true, false}) {
    SCOPED_TRACE(reports ? "a peer that reports its clock" : "a peer without reports");
    GameSimulation match;
    match.SetOpponentMode(OpponentMode::LocalMultiplayer);
    match.SetImportedChart(chart);
    match.SetPeerSlot(PlayerSlot::P2, PeerLink::Relay);
    if (reports) match.ExpectPeerClock();
    for (int frame = 0; frame < 180; ++frame) match.Update(1 / 60.0);
    if (reports) match.ReportPeerClock(2.5, 0, 0);
    match.SkipTo(48.8);
    EXPECT_DOUBLE_EQ(match.PeerLag(), 0.0);
    // Presses made before its skip, which come after this side's, and one made after it: none
    // took a moment to come.
    for (int32_t i = 0; i < GameSimulation::kRelayLagSamples; ++i) {
      match.HitAtTime(PlayerSlot::P2, Direction::Up, NoteKind::Attack, 2.5 + 0.05 * i);
    }
    // They tell nothing of how far the other clock stands from this one since each side skipped.
    EXPECT_DOUBLE_EQ(match.PeerMissDelay(), GameSimulation::kRelayPeerMissDelayMax);
    match.HitAtTime(PlayerSlot::P2, Direction::Down, NoteKind::Attack, 48.8);
    EXPECT_DOUBLE_EQ(match.PeerMissDelay(), GameSimulation::kRelayPressArrival);
    for (int frame = 0; frame < 60; ++frame) match.Update(1 / 60.0);
    EXPECT_NEAR(match.PeerLag(), reports ? 1.0 : 0.0, 1e-9);
    EXPECT_NEAR(match.AgreedLag(), 1.0, 1e-9);
  }
}

// A peer that floods reports it never meets (more presses than it sends) holds the round back only
// by its clock: the reports kept waiting are the latest, so one that waits for a press below them
// still counts once the press comes, and otherwise the lag grows until the cut-off ends the match.
TEST(GameSimulationRelay, ReportsThatAreNeverMetKeepOnlyTheLatestWaiting) {
  GameSimulation match;
  match.SetOpponentMode(OpponentMode::LocalMultiplayer);
  match.SetImportedChart(LaneRun(40));
  match.SetPeerSlot(PlayerSlot::P2, PeerLink::Relay);
  match.ExpectPeerClock();
  for (int frame = 0; frame < 300; ++frame) match.Update(1 / 60.0);
  match.ReportPeerClock(4.0, 1, 0);  // waits for the press below
  const int32_t flood = 3 * static_cast<int32_t>(GameSimulation::kMaxWaitingPeerClocks);
  for (int32_t i = 1; i <= flood; ++i) match.ReportPeerClock(0.001 * i, 1000000, 0);
  ASSERT_EQ(match.matchState, MatchState::Running);
  EXPECT_NEAR(match.PeerLag(), match.songTime, 1e-9);  // nothing of the peer is known yet

  match.HitAtTime(PlayerSlot::P2, Direction::Left, NoteKind::Attack, 3.9);
  EXPECT_NEAR(match.PeerLag(), match.songTime - 4.0, 1e-9);
}

}  // namespace
}  // namespace clankrow
