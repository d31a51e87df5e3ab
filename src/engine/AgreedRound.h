// The round as both sides of a network match count it. Each side judges its own presses at once
// and the peer's when they arrive, a link lag later; left to that, the side whose own board dies
// ends the round at once while the other learns of it a second later, and each counts different
// judgements. So beside the live match, GameSimulation keeps this second one while a peer drives a
// board (SetPeerSlot): it takes both players' presses in the order of their song times, only once
// neither side can still send one before them, and settles misses, junk landings and hold ends of
// both boards in time order between them. Both sides feed it the same presses and so reach the
// same end time and the same boards; the live match ends only when this one has, and takes over
// its boards and summary (what Results shows and the stores keep). Main thread only.
//
//   known until   the local side's presses: before the live clock
//                 the peer's, when it reports its clock: over a stream (LAN) before the later of its
//                 latest press and the clock it last reported; through a relay (online), whose
//                 presses may overtake each other, before the clock it last reported only (nothing
//                 before its first report)
//                 the peer's, when it does not: over a stream before its latest press, or before
//                 the live clock less kPeerMissDelay when it has pressed nothing since (the lag the
//                 peer board allows); through a relay before the live clock less the wait of
//                 GameSimulation::PeerMissDelay (a few seconds of link lag, more where the lags
//                 measured ask), since a later press tells nothing of an earlier one on its way
//
//   one time X, in this order: misses due at X (X - note time > 0.18, earliest note first, P1
//   before P2) | junk landing at X | holds ending at X | presses and bursts at X (P1 before P2,
//   each side's in the order it made them; through a relay, which may reorder them, each side's
//   bursts first, then its presses by lane and kind: the order a frame makes them in)
//
//   the round ends at   the first time a board's health reaches 0 (a miss counts at its note time
//                       + 0.18, a landing at its land time); else the chart's end (last note + 2 s)
//                       once no note is left, or the time limit, whichever comes first
//   what counts         everything up to the end, presses only before it
//
// Both sides must see the same presses for this to hold. With a peer that reports its clock (and
// its options: its chart as it plays it, its no fail) nothing is guessed: a burst is taken at the
// clock the peer reported just before it (through a relay, at the time reported with it). With one
// that does not, a press that arrives later than the wait is judged at its own time after its notes
// were counted as missed, a burst crossing the link without a song time is taken at the latest
// time known of the peer, and no fail, not sent, protects only the local board, so the two sides
// can end differently. The release of a hold is not sent either way, so every hold here is
// held to its end.
#pragma once

#include <array>
#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include "engine/GameSimulation.h"

namespace clankrow {

class AgreedRound {
 public:
  // A copy of `start` (a round just set up, clock 0) whose board `peer` the peer drives over `link`.
  AgreedRound(const GameSimulation& start, PlayerSlot peer, PeerLink link = PeerLink::Stream);

  // A press of either side at its song time; `clock` is the live match clock when it came in.
  void AddPress(PlayerSlot slot, Direction lane, NoteKind kind, double time);
  // A burst fired on the live match at `clock`; the peer's is placed at the latest time known of it.
  void AddBurst(PlayerSlot slot, double clock);
  // A burst at a song time both sides know (a relayed round's: the time the relay carries).
  void AddBurstAt(PlayerSlot slot, double time);
  // The peer's match clock as it reported it: from the first report on, only reports (and, over a
  // stream, presses) tell how far the peer is known. -infinity: a report is awaited.
  void SetPeerClock(double clock);
  // No report is awaited any more: the peer is known as one that reports none.
  void ForgetPeerClock();
  // How long a peer that tells no clock is waited for (GameSimulation::PeerMissDelay).
  void SetPeerMissDelay(double seconds) { missDelay_ = seconds; }
  // Everything `earlier` (a round of the same peer) was given, from its round's start, given to
  // this one: the presses and bursts of both sides and the peer's clock.
  void TakeInputsOf(const AgreedRound& earlier);
  // Plays the round on as far as both sides' presses are known at the live clock `clock`. True
  // once the round has ended (also when it had before).
  bool Advance(double clock);
  bool ended() const { return match_.matchState != MatchState::Running; }
  // The agreed match: while it runs, up to the time known; once it has ended, as at its end.
  const GameSimulation& match() const { return match_; }

 private:
  struct Input {
    double time = 0.0;  // song time, seconds
    PlayerSlot slot = PlayerSlot::P1;
    bool burst = false;
    Direction lane = Direction::Left;
    NoteKind kind = NoteKind::Attack;
  };

  // Everything up to `until`: events at or before it, presses before it.
  void PlayUntil(double until);
  // Misses due at `time` on both boards, earliest note first; false once a board's health has
  // ended the round.
  bool SettleMisses(double time);
  // Queues a press or burst; `log_` keeps it.
  void Enqueue(const Input& input);
  // Before this time every press and burst of the peer is here (the live clock: see the top).
  double PeerKnown(double clock) const;
  // The next press or burst, by (time, slot); the queue it stands first in.
  std::deque<Input>* NextInput();
  void Apply(const Input& input);
  // The earliest end of a hold in progress on the board; scans only after a press started a hold.
  std::optional<double> NextHoldEnd(PlayerSlot slot);
  BattleBoard& Board(PlayerSlot slot) { return slot == PlayerSlot::P2 ? match_.p2 : match_.p1; }

  GameSimulation match_;
  PlayerSlot peer_;
  PeerLink link_;
  // Per PlayerSlot, in the order each side made them (through a relay: in the order above).
  std::array<std::deque<Input>, 2> pending_;
  double peerLatest_;                         // the latest song time of a press the peer sent
  std::optional<double> peerClock_;           // the peer's reported clock, once it reports it
  std::vector<Input> log_;                    // every press and burst queued, in the order given
  std::array<bool, 2> holdsMayRun_{};         // per PlayerSlot: a press has started a hold
  double missDelay_ = GameSimulation::kPeerMissDelay;
};

}  // namespace clankrow
