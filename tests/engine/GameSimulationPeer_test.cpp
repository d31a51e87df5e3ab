// The board a network peer drives: the peer's own match and this side's mirror of it judge it
// alike although the presses arrive late and the two clocks differ by a frame or so.
//
//   peer's match   |--press t--|--press t+0.45--| ...  judged at once; misses at note + 0.18
//   this match        clock = peer's clock + ahead; each press arrives `latency` later
//                     and is hit at its own time t
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>
#include <vector>

#include "charts/ChartModel.h"
#include "engine/GameSimulation.h"
#include "support/SummaryFields.h"

namespace clankrow {
namespace {

// Taps on Left, one a beat, every `spacing` seconds from `first` (every half second from 2.5 s
// unless said otherwise); in a battle every fifth is a defense note.
ImportedChart LaneTaps(int32_t count, double first = 2.5, double spacing = 0.5) {
  ImportedChart chart;
  chart.title = "Lane Taps";
  for (int32_t i = 0; i < count; ++i) {
    Note note;
    note.id = i + 1;
    note.beat = static_cast<double>(i + 1);
    note.time = first + spacing * static_cast<double>(i);
    chart.notes.push_back(note);
  }
  chart.firstNoteTime = chart.notes.front().time;
  chart.lastNoteTime = chart.notes.back().time;
  return chart;
}

// A two-player chart round without junk; the second board, which nobody plays here, cannot lose
// its health, so the round runs to the chart's end.
void Start(GameSimulation& match, const ImportedChart& chart) {
  match.SetOpponentMode(OpponentMode::LocalMultiplayer);
  match.SetNoFail(true);
  match.SetNoFailSlot(PlayerSlot::P2);
  match.SetBattleJunkEnabled(false);
  match.SetImportedChart(chart);
}

struct BoardResult {
  int32_t marvelous, perfect, great, good, bad, miss, score, maxCombo, health;
  bool operator==(const BoardResult&) const = default;
};
BoardResult ResultOf(const BattleBoard& b) {
  return {b.marvelousCount, b.perfectCount, b.greatCount, b.goodCount, b.badCount,
          b.missCount,      b.score,        b.maxCombo,   b.health};
}
std::ostream& operator<<(std::ostream& out, const BoardResult& r) {
  return out << r.marvelous << "/" << r.perfect << "/" << r.great << "/" << r.good << "/" << r.bad << " miss "
             << r.miss << " score " << r.score << " combo " << r.maxCombo << " health " << r.health;
}

// Plays the peer's P1 at 60 frames per second with a press every 0.45 s from 2.33 s (some hits come
// late, some notes go by), and mirrors it
// on another match at 45 frames per second whose clock runs `ahead` seconds ahead, each press
// arriving `latency` seconds after it was made. Returns both views of P1 once both rounds are over.
std::pair<BoardResult, BoardResult> PlayAndMirror(double ahead, double latency, bool mirrorKnowsThePeer) {
  const ImportedChart chart = LaneTaps(24);
  GameSimulation peer;
  GameSimulation mirror;
  Start(peer, chart);
  Start(mirror, chart);
  if (mirrorKnowsThePeer) mirror.SetPeerSlot(PlayerSlot::P1);
  struct Sent {
    double time;     // the press's song time
    double arrival;  // real time it reaches the mirror
  };
  std::vector<Sent> inFlight;
  const double peerFrame = 1.0 / 60.0;
  const double mirrorFrame = 1.0 / 45.0;
  double nextPress = 2.33;
  double peerReal = 0.0;
  double mirrorReal = -ahead;  // the mirror's clock reads real time + ahead
  for (int step = 0; step < 100000; ++step) {
    const bool peerRunning = peer.matchState == MatchState::Running;
    const bool mirrorRunning = mirror.matchState == MatchState::Running;
    if (!peerRunning && !mirrorRunning) break;
    if (peerRunning && (peerReal <= mirrorReal || !mirrorRunning)) {
      if (peer.songTime >= nextPress) {
        const double t = peer.songTime;
        peer.HitAtTime(PlayerSlot::P1, Direction::Left, NoteKind::Attack, t);
        inFlight.push_back({t, peerReal + latency});
        nextPress += 0.45;
      }
      peer.Update(peerFrame);
      peerReal += peerFrame;
      continue;
    }
    // The mirror's frame: what has arrived first, then its update.
    while (!inFlight.empty() && inFlight.front().arrival <= mirrorReal) {
      mirror.HitAtTime(PlayerSlot::P1, Direction::Left, NoteKind::Attack, inFlight.front().time);
      inFlight.erase(inFlight.begin());
    }
    mirror.Update(mirrorFrame);
    mirrorReal += mirrorFrame;
  }
  return {ResultOf(peer.p1), ResultOf(mirror.p1)};
}

TEST(GameSimulationPeer, BothMatchesJudgeThePeersBoardAlike) {
  struct Row {
    double ahead, latency;
  };
  const std::vector<Row> rows = {{0.0, 0.0}, {0.03, 0.02}, {0.06, 0.05}, {-0.06, 0.1}, {0.15, 0.2}, {0.4, 0.5}};
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "ahead " << row.ahead << " latency " << row.latency);
    const auto [own, mirrored] = PlayAndMirror(row.ahead, row.latency, true);
    EXPECT_GT(own.miss, 0);  // the presses do not fit the notes: there are misses and late hits
    EXPECT_EQ(own, mirrored);
  }
}

TEST(GameSimulationPeer, WithoutThePeerBoardTheMirrorMissesLatePresses) {
  // The same traffic judged like a local board: a late hit the peer made is already a miss here.
  const auto [own, mirrored] = PlayAndMirror(0.06, 0.05, false);
  EXPECT_NE(own, mirrored);
  EXPECT_GT(mirrored.miss, own.miss);
}

TEST(GameSimulationPeer, ThePeersBoardMissesLateAndAPressSettlesEarlierMissesFirst) {
  constexpr double kDelay = GameSimulation::kPeerMissDelay;
  GameSimulation match;
  Start(match, LaneTaps(3));  // notes at 2.5, 3.0, 3.5; a note is missed 0.18 s after its time
  match.SetPeerSlot(PlayerSlot::P2);
  match.Update(2.75);  // past 2.68: the local board has missed the first note, the peer's not yet
  EXPECT_EQ(match.p1.missCount, 1);
  EXPECT_EQ(match.p2.missCount, 0);
  // The peer's press on the second note: the first is missed before it, so the combo starts anew.
  match.HitAtTime(PlayerSlot::P2, Direction::Left, NoteKind::Attack, 3.0);
  EXPECT_EQ(match.p2.missCount, 1);
  EXPECT_EQ(match.p2.combo, 1);
  match.Update(3.68 + kDelay - 0.01 - match.songTime);  // the third note waits the delay
  EXPECT_EQ(match.p2.missCount, 1);
  match.Update(0.02);
  EXPECT_EQ(match.p2.missCount, 2);
  match.Update(2.0);
  EXPECT_NE(match.matchState, MatchState::Running);
  // A new opponent set-up forgets the peer.
  match.SetOpponentMode(OpponentMode::LocalMultiplayer);
  EXPECT_FALSE(match.peerSlot.has_value());
}


// ---------------------------------------------------------------------------------------------
// The round both sides count
//
// Two sides of one LAN match, each a match of its own: the host plays P1, the guest P2, and each
// mirrors the other's board from the presses it receives. One side presses its notes on time, the
// other nothing, so the idle board dies some seconds in. The side whose own board dies knows it at
// once; the other learns it only when a press made after it arrives, or when the lag has passed.
//
//   real time     0 ........ guestStart ...................................
//   host clock    0 ........                      in frames of hostFrame
//   guest clock              0 ........           in frames of guestFrame
//   a press made at song time t reaches the other side `latency` of real time later

// Taps on Left every quarter second from 2 s.
ImportedChart QuarterTaps(int32_t count) { return LaneTaps(count, 2.0, 0.25); }

struct Side {
  GameSimulation match;
  PlayerSlot local = PlayerSlot::P1;
  double frame = 1.0 / 60.0;
  double real = 0.0;  // real time of its next frame
  bool presses = false;
  std::vector<std::pair<double, double>> inbox;  // the peer's presses: song time, arrival
  std::vector<double> pressTimes;                // its own
  size_t nextNote = 0;
};

// A LAN round as the shell starts it: this side's board protected by no fail when that is on,
// junk as the settings have it, the other board the peer's.
void StartSide(Side& side, const ImportedChart& chart, bool junk = true) {
  side.match.SetOpponentMode(OpponentMode::LocalMultiplayer);
  side.match.SetNoFailSlot(side.local);
  side.match.SetBattleJunkEnabled(junk);
  side.match.SetImportedChart(chart);
  side.match.SetPeerSlot(OtherSlot(side.local));
}

// One frame of a side: the presses that have arrived, its own press on a note that came due (at
// the clock, as the shell presses), the update.
void StepSide(Side& side, Side& other, double latency) {
  GameSimulation& match = side.match;
  while (!side.inbox.empty() && side.inbox.front().second <= side.real) {
    match.HitAtTime(OtherSlot(side.local), Direction::Left, NoteKind::Attack, side.inbox.front().first);
    side.inbox.erase(side.inbox.begin());
  }
  const std::vector<Note>& notes = match.chart->notes;
  if (side.presses && match.matchState == MatchState::Running && side.nextNote < notes.size() &&
      match.songTime >= notes[side.nextNote].time) {
    const double t = match.songTime;
    match.HitAtTime(side.local, Direction::Left, NoteKind::Attack, t);
    side.pressTimes.push_back(t);
    other.inbox.emplace_back(t, side.real + latency);
    ++side.nextNote;
  }
  match.Update(side.frame);
  side.real += side.frame;
}

void PlayUntilBothEnd(Side& host, Side& guest, double latency) {
  for (int frame = 0; frame < 100000; ++frame) {
    if (host.match.matchState != MatchState::Running && guest.match.matchState != MatchState::Running) return;
    if (host.real <= guest.real) {
      StepSide(host, guest, latency);
    } else {
      StepSide(guest, host, latency);
    }
  }
}

int32_t Hits(const BattleBoard& b) { return b.marvelousCount + b.perfectCount + b.greatCount + b.goodCount + b.badCount; }

TEST(GameSimulationPeerRound, BothSidesEndAtOneTimeWithTheSameSummary) {
  struct Row {
    const char* name;
    PlayerSlot presser;
    double hostFrame, guestFrame, guestStart, latency;
  };
  const std::vector<Row> rows = {
      {"the host presses, both at 60 fps", PlayerSlot::P1, 1 / 60.0, 1 / 60.0, 0.0, 0.01},
      {"the host presses, the guest at 45 fps and 40 ms later", PlayerSlot::P1, 1 / 60.0, 1 / 45.0, 0.04, 0.02},
      {"the host presses over a slow link", PlayerSlot::P1, 1 / 144.0, 1 / 30.0, 0.1, 0.3},
      {"the guest presses, both at 60 fps", PlayerSlot::P2, 1 / 60.0, 1 / 60.0, 0.0, 0.01},
      {"the guest presses, the host at 144 fps", PlayerSlot::P2, 1 / 144.0, 1 / 60.0, 0.04, 0.05},
      {"the guest presses over a slow link", PlayerSlot::P2, 1 / 30.0, 1 / 144.0, 0.1, 0.3},
  };
  const ImportedChart chart = QuarterTaps(60);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Side host;
    Side guest;
    guest.local = PlayerSlot::P2;
    host.frame = row.hostFrame;
    guest.frame = row.guestFrame;
    guest.real = row.guestStart;
    host.presses = row.presser == PlayerSlot::P1;
    guest.presses = !host.presses;
    StartSide(host, chart);
    StartSide(guest, chart);
    PlayUntilBothEnd(host, guest, row.latency);
    ASSERT_NE(host.match.matchState, MatchState::Running);
    ASSERT_NE(guest.match.matchState, MatchState::Running);

    // The idle board ran out of health, on both sides at the same song time.
    const MatchSummary& summary = host.match.summary;
    const bool hostPressed = row.presser == PlayerSlot::P1;
    EXPECT_EQ(summary.reason, static_cast<int32_t>(hostPressed ? RoundEndReason::OpponentHealthDepleted
                                                              : RoundEndReason::P1HealthDepleted));
    EXPECT_EQ(summary.winner, hostPressed ? 1 : 2);
    EXPECT_EQ(test::FieldsOf(guest.match.summary), test::FieldsOf(summary));
    EXPECT_EQ(ResultOf(guest.match.p1), ResultOf(host.match.p1));
    EXPECT_EQ(ResultOf(guest.match.p2), ResultOf(host.match.p2));

    // The presser learnt the end only later and pressed on meanwhile; those presses do not count.
    const Side& presser = hostPressed ? host : guest;
    const BattleBoard& pressed = hostPressed ? host.match.p1 : host.match.p2;
    const auto counted = std::count_if(presser.pressTimes.begin(), presser.pressTimes.end(),
                                       [&](double t) { return t < summary.duration; });
    EXPECT_GT(presser.pressTimes.size(), static_cast<size_t>(counted));
    EXPECT_EQ(Hits(pressed), counted);
    EXPECT_EQ(pressed.missCount, 0);
  }
}

// One side alone, its peer (P2) pressing nothing; junk off, so only misses cost health:
//   notes on Left every 0.25 s from 2 s; a miss costs 5, 7 on the defense notes (every fifth)
//   misses 1..18 cost 96; the 19th (the note at 6.5 s) takes the peer's board to 0 at 6.68 s
//   this side presses every note on time, 6.75 s and 7.0 s after the end too
// The end is found only when nothing the peer sends can still come before it: when the clock is
// past 7.68 s (the lag), or when a press the peer made later arrives.
TEST(GameSimulationPeerRound, ThePeersEndIsFoundAtItsTimeOnceNothingCanComeBeforeIt) {
  constexpr double kFrame = 1.0 / 64.0;  // exact in binary: frames land on the note times
  const double kEnd = 6.5 + BattleBoard::kHitWindow;
  const auto firstFrameFrom = [](double clock) { return std::ceil(clock / kFrame) * kFrame; };
  struct Row {
    const char* name;
    std::optional<double> peerPress;  // a press of the peer at this song time, arriving at `arrives`
    double arrives;
    double endingFrame;  // the clock at the start of the frame in which the round ends
  };
  const std::vector<Row> rows = {
      // that frame's update takes the clock past the end + the lag
      {"nothing from the peer: the lag passes", std::nullopt, 0.0,
       firstFrameFrom(kEnd + GameSimulation::kPeerMissDelay) - kFrame},
      // taken at the start of the frame it arrives in
      {"the peer's next press arrives", 6.7, 6.9, firstFrameFrom(6.9)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Side side;
    side.frame = kFrame;
    side.presses = true;
    StartSide(side, QuarterTaps(40), false);
    Side peer;  // takes what this side sends; never steps
    GameSimulation& match = side.match;
    bool sent = false;
    std::optional<double> endingFrame;
    while (match.matchState == MatchState::Running && match.songTime < 20.0) {
      if (row.peerPress && !sent && match.songTime >= row.arrives) {
        side.inbox.emplace_back(*row.peerPress, side.real);
        sent = true;
      }
      const double clock = match.songTime;
      StepSide(side, peer, 0.0);
      if (match.matchState != MatchState::Running) endingFrame = clock;
    }
    ASSERT_EQ(match.matchState, MatchState::P1Won);
    EXPECT_EQ(endingFrame, row.endingFrame);
    EXPECT_EQ(match.summary.reason, static_cast<int32_t>(RoundEndReason::OpponentHealthDepleted));
    EXPECT_EQ(match.summary.duration, kEnd);
    EXPECT_EQ(match.p2.missCount, 19);
    EXPECT_EQ(match.p2.emptyCount, 0);  // the peer's press came after the end
    EXPECT_EQ(match.p2.health, 0);
    EXPECT_EQ(Hits(match.p1), 19);  // the presses at 2.0 .. 6.5 s
    EXPECT_GT(side.pressTimes.size(), 19u);
  }
}

// A round nobody's health ends closes at the chart's end (last note + 2 s) or the time limit, at
// exactly that time whatever the frames were, with what came before it.
TEST(GameSimulationPeerRound, FixedEndsFallOnTheirTimesWhateverTheFrames) {
  struct Row {
    const char* name;
    std::vector<double> noteTimes;
    RoundEndReason reason;
    double duration;
    int32_t missed;  // by each board
  };
  const std::vector<Row> rows = {
      {"the chart's end", {2.0, 2.25, 2.5}, RoundEndReason::ChartComplete, 4.5, 3},
      {"the time limit", {2.0, 2.25, 150.0}, RoundEndReason::TimeLimit, 120.0, 2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ImportedChart chart;
    chart.title = row.name;
    for (const double time : row.noteTimes) {
      Note note;
      note.time = time;
      note.beat = time * 2.0;
      chart.notes.push_back(note);
    }
    chart.firstNoteTime = row.noteTimes.front();
    chart.lastNoteTime = row.noteTimes.back();
    for (const double frame : {1.0 / 64.0, 1.0 / 45.0, 0.1, 0.37}) {
      SCOPED_TRACE(frame);
      GameSimulation match;
      match.SetOpponentMode(OpponentMode::LocalMultiplayer);
      match.SetImportedChart(chart);
      match.SetPeerSlot(PlayerSlot::P2);
      for (int step = 0; step < 100000 && match.matchState == MatchState::Running; ++step) match.Update(frame);
      EXPECT_EQ(match.summary.reason, static_cast<int32_t>(row.reason));
      EXPECT_EQ(match.summary.duration, row.duration);
      EXPECT_EQ(match.p1.missCount, row.missed);
      EXPECT_EQ(match.p2.missCount, row.missed);
      EXPECT_EQ(match.matchState, MatchState::P1Won);  // equal values go to the first player
    }
  }
}

// A peer that tells its options (its chart as it plays it, no junk) does so before it presses; when
// they come late (a slow chart transfer), the agreed round has meanwhile played this side's presses
// on with this side's guesses. It starts over from the round's start with what both sides pressed,
// and ends as it would have with the options known from the start.
//
//   this side (P1)  Left taps every 0.5 s from 1.0 s, each hit on time, junk on
//   the peer (P2)   the same taps on Right (its lane mod), hit 20 ms late; no junk; it reports its
//                   clock every frame once it has told its options, and its presses from before
//                   then arrive together with them
TEST(GameSimulationPeer, OptionsThatComeLateStartTheAgreedRoundOver) {
  const ImportedChart chart = LaneTaps(16, 1.0);
  ImportedChart peerChart = chart;
  for (Note& note : peerChart.notes) note.lane = Direction::Right;
  const auto play = [&](double optionsAt) {
    GameSimulation match;
    match.SetOpponentMode(OpponentMode::LocalMultiplayer);
    match.SetBattleJunkEnabled(true);
    match.SetImportedChart(chart);
    match.SetPeerSlot(PlayerSlot::P2);
    size_t ownNext = 0;
    size_t peerNext = 0;
    bool told = false;
    for (int frame = 0; frame < 5000 && match.matchState == MatchState::Running; ++frame) {
      const double t = match.songTime;
      if (!told && t >= optionsAt) {
        match.SetPeerOptions(peerChart, false, false);
        told = true;
      }
      if (ownNext < chart.notes.size() && t >= chart.notes[ownNext].time) {
        match.HitAtTime(PlayerSlot::P1, Direction::Left, NoteKind::Attack, t);
        ++ownNext;
      }
      while (told && peerNext < peerChart.notes.size() && t >= peerChart.notes[peerNext].time + 0.02) {
        match.HitAtTime(PlayerSlot::P2, Direction::Right, NoteKind::Attack, peerChart.notes[peerNext].time + 0.02);
        ++peerNext;
      }
      if (told) match.SetPeerClock(t);
      match.Update(1.0 / 60.0);
    }
    return match;
  };
  const GameSimulation fromTheStart = play(0.0);
  const GameSimulation late = play(2.6);
  ASSERT_NE(fromTheStart.matchState, MatchState::Running);
  ASSERT_NE(late.matchState, MatchState::Running);
  EXPECT_EQ(fromTheStart.p2.missCount, 0);
  EXPECT_EQ(fromTheStart.p1.totalQueuedJunk() + fromTheStart.p2.totalJunk(), 0);  // no junk either way
  EXPECT_EQ(test::FieldsOf(late.summary), test::FieldsOf(fromTheStart.summary));
  EXPECT_EQ(ResultOf(late.p1), ResultOf(fromTheStart.p1));
  EXPECT_EQ(ResultOf(late.p2), ResultOf(fromTheStart.p2));
}

// A round can end before the peer's options arrive (here the peer's board, P1 as this side has it,
// misses a stack of notes at the start, before this side's). Options that come then leave the ended
// round as it ended: its reason, its summary and the boards that Results shows agree (the peer's
// board set up anew on its chart would show full health beside "P1 health depleted"); the next
// round puts the peer's board on its chart.
TEST(GameSimulationPeer, OptionsAfterTheRoundEndedLeaveItsBoardsAsTheyEndedIt) {
  ImportedChart chart = LaneTaps(40, 0.1, 0.0);  // forty notes at 0.1 s: all missed at 0.28 s
  ImportedChart peerChart = LaneTaps(8);
  GameSimulation match;
  match.SetOpponentMode(OpponentMode::LocalMultiplayer);
  match.SetImportedChart(chart);
  match.SetPeerSlot(PlayerSlot::P1);
  for (int frame = 0; frame < 300 && match.matchState == MatchState::Running; ++frame) match.Update(1.0 / 60.0);
  ASSERT_EQ(match.matchState, MatchState::P2Won);
  ASSERT_EQ(match.summary.reason, static_cast<int32_t>(RoundEndReason::P1HealthDepleted));
  const BoardResult p1 = ResultOf(match.p1);
  const BoardResult p2 = ResultOf(match.p2);
  const std::vector<test::SummaryField> summary = test::FieldsOf(match.summary);
  ASSERT_EQ(p1.health, 0);

  match.SetPeerOptions(peerChart, false, true);
  match.SetPeerClock(0.5);
  match.Update(1.0 / 60.0);
  EXPECT_EQ(match.matchState, MatchState::P2Won);
  EXPECT_EQ(ResultOf(match.p1), p1);
  EXPECT_EQ(ResultOf(match.p2), p2);
  EXPECT_EQ(test::FieldsOf(match.summary), summary);
  EXPECT_EQ(match.summary.playerValue, GameSimulation::BattleTiebreakScore(match.p1));
  EXPECT_EQ(match.summary.opponentValue, GameSimulation::BattleTiebreakScore(match.p2));

  match.StartNextSetRound();
  ASSERT_EQ(match.p1.notes.size(), peerChart.notes.size());
  EXPECT_EQ(match.p1.notes.front().time, peerChart.notes.front().time);
}

// How far the agreed round is held back by a peer that reports its clock: this side's clock beyond
// the peer's furthest (none reported, or one before the round, counts as the round's start). A
// peer that keeps up stays within its report interval of 0; one that keeps moving but stays
// behind is behind by that much all the way, also past the time limit, where the agreed round
// waits for it; one that stopped falls further behind with every frame. 0 without such a peer and
// once the round has ended.
//
//   frames of 1/60 s; the peer tells its options at 0.5 s and reports `peerClock(t)` every frame
TEST(GameSimulationPeer, LagBehindThePeerIsHowFarItsClockIsBehind) {
  struct Row {
    const char* name;
    std::function<std::optional<double>(double t)> peerClock;  // none: no report this frame
    double at;   // this side's clock when the lag is read
    double lag;  // seconds, within a frame
  };
  const std::vector<Row> rows = {
      {"a peer that keeps up", [](double t) { return t; }, 6.0, 0.0},
      {"a peer 0.5 s behind, moving", [](double t) { return t - 0.5; }, 6.0, 0.5},
      {"a peer 1.5 s behind, moving", [](double t) { return t - 1.5; }, 6.0, 1.5},
      {"a peer 5 s behind, moving", [](double t) { return t - 5.0; }, 40.0, 5.0},
      {"a peer 5 s behind, at the time limit", [](double t) { return t - 5.0; }, 122.0, 5.0},
      {"a peer that stopped at 3 s", [](double t) { return std::min(t, 3.0); }, 6.0, 3.0},
      {"a peer that stopped ahead, at 5 s", [](double t) { return std::min(t + 2.0, 5.0); }, 6.0, 1.0},
      {"a peer that never reported", [](double) { return std::nullopt; }, 6.0, 6.0},
      {"a clock before the round", [](double) { return -20.0; }, 6.0, 6.0},
      {"a clock that goes back counts from its furthest, 3.5 s", [](double t) { return 4.0 - t; }, 6.0, 2.5},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Nobody presses, and no fail on both boards: only the time limit ends the round.
    GameSimulation match;
    Start(match, LaneTaps(300));
    match.SetNoFailSlot(PlayerSlot::P1);
    match.SetPeerSlot(PlayerSlot::P2);
    EXPECT_EQ(match.PeerLag(), 0.0) << "before the peer tells anything";
    while (match.songTime < row.at - 1e-9 && match.matchState == MatchState::Running) {
      if (match.songTime >= 0.5 && !match.peerClock) match.SetPeerOptions(std::nullopt, true, true);
      if (match.peerClock) {
        if (const std::optional<double> clock = row.peerClock(match.songTime)) match.SetPeerClock(*clock);
      }
      match.Update(1.0 / 60.0);
    }
    ASSERT_EQ(match.matchState, MatchState::Running) << "the agreed round waits for the peer";
    EXPECT_NEAR(match.PeerLag(), row.lag, 1.0 / 30.0);
  }
  GameSimulation alone;
  Start(alone, LaneTaps(4));
  alone.Update(3.0);
  EXPECT_EQ(alone.PeerLag(), 0.0) << "no peer";
}

}  // namespace
}  // namespace clankrow
