// The board a network peer drives: the peer's own match and this side's mirror of it judge it
// alike although the presses arrive late and the two clocks differ by a frame or so.
//
//   peer's match   |--press t--|--press t+0.45--| ...  judged at once; misses at note + 0.18
//   this match        clock = peer's clock + ahead; each press arrives `latency` later
//                     and is hit at its own time t
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "charts/ChartModel.h"
#include "engine/GameSimulation.h"

namespace clankrow {
namespace {

// Taps on Left every half second from 2.5 s.
ImportedChart LaneTaps(int32_t count) {
  ImportedChart chart;
  chart.title = "Lane Taps";
  for (int32_t i = 0; i < count; ++i) {
    Note note;
    note.id = i + 1;
    note.beat = static_cast<double>(i + 1);
    note.time = 2.5 + 0.5 * static_cast<double>(i);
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

}  // namespace
}  // namespace clankrow
