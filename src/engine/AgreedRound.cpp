/*
 * Plays one round on a private copy of the match, feeding it both players' presses and bursts only
 * up to the time that both sides' inputs are known. Each input goes into a queue for its slot
 * (kept in order by time under a relay link) and into a log that a later round can take over.
 * Advance bounds play by the local clock, the peer's known time, the chart end and the time limit.
 * PlayUntil then applies junk landings, hold ends and inputs in time order, settling due misses
 * before each one. The holder gives the round value semantics by deep copy.
 */
#include "engine/AgreedRound.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace clankrow {

namespace {

constexpr std::array<bool, 4> kAllHeld{true, true, true, true};

// Maps slots to the indices of pending_ and holdsMayRun_: P2 is 1 and any other slot is 0. SlotAt
// is the inverse.
std::size_t SlotIndex(PlayerSlot slot) { return slot == PlayerSlot::P2 ? 1 : 0; }
PlayerSlot SlotAt(std::size_t index) { return index == 1 ? PlayerSlot::P2 : PlayerSlot::P1; }

}  // namespace

// ------------------------------------------------------------------------------------------------
// The holder GameSimulation keeps it in

AgreedRoundHolder::AgreedRoundHolder() = default;
AgreedRoundHolder::~AgreedRoundHolder() = default;
// Copies the round itself rather than sharing it, so a copied simulation can advance without
// touching the original's round.
AgreedRoundHolder::AgreedRoundHolder(const AgreedRoundHolder& other)
    : round_(other.round_ ? std::make_unique<AgreedRound>(*other.round_) : nullptr) {}
AgreedRoundHolder& AgreedRoundHolder::operator=(const AgreedRoundHolder& other) {
  if (this != &other) round_ = other.round_ ? std::make_unique<AgreedRound>(*other.round_) : nullptr;
  return *this;
}
AgreedRoundHolder::AgreedRoundHolder(AgreedRoundHolder&&) noexcept = default;
AgreedRoundHolder& AgreedRoundHolder::operator=(AgreedRoundHolder&&) noexcept = default;

void AgreedRoundHolder::reset() { round_.reset(); }

void AgreedRoundHolder::emplace(const GameSimulation& start, PlayerSlot peer, PeerLink link) {
  round_ = std::make_unique<AgreedRound>(start, peer, link);
}

// ------------------------------------------------------------------------------------------------
// The round

AgreedRound::AgreedRound(const GameSimulation& start, PlayerSlot peer, PeerLink link)
    : match_(start), peer_(peer), link_(link), peerLatest_(-std::numeric_limits<double>::infinity()) {
  // Its own round is played here: it has no peer board of its own and no copy of itself, nothing
  // plays by itself, and only health ends it at once (the fixed ends are placed here).
  match_.agreedRound_.reset();
  // peerLatest_ starts at minus infinity, so PeerKnown falls back to the clock minus missDelay_
  // until the first peer press arrives.
  match_.peerSlot.reset();
  match_.autoplay = false;
  match_.healthEndsOnly_ = true;
}

void AgreedRound::AddPress(PlayerSlot slot, Direction lane, NoteKind kind, double time) {
  if (ended() || !BattleBoard::IsValidPress(lane, kind, time)) return;
  // A valid peer press still raises how far the peer is known to have played, even when it lies
  // past the time limit and is dropped below.
  if (slot == peer_) peerLatest_ = std::max(peerLatest_, time);
  // A press at or after the time limit can never count.
  if (!(time < match_.roundTimeLimit)) return;
  Enqueue(Input{time, slot, false, lane, kind});
}

void AgreedRound::AddBurst(PlayerSlot slot, double clock) {
  if (ended() || !std::isfinite(clock)) return;
  // The peer fired it after its last press and before anything it sends next.
  const double time = slot == peer_ ? PeerKnown(clock) : clock;
  Enqueue(Input{time, slot, true, Direction::Left, NoteKind::Attack});
}

// Takes a time that is already agreed, so no estimate of the peer's time is made here.
void AgreedRound::AddBurstAt(PlayerSlot slot, double time) {
  if (ended() || !std::isfinite(time)) return;
  Enqueue(Input{time, slot, true, Direction::Left, NoteKind::Attack});
}

void AgreedRound::Enqueue(const Input& input) {
  std::deque<Input>& queue = pending_[SlotIndex(input.slot)];
  if (link_ == PeerLink::Relay) {
    // The relay may bring them in any order; both sides take each side's in one order: by time,
    // at one time its bursts first, then its presses by lane and kind (a frame's order). Nearly
    // always that is the end of the queue.
    const auto before = [](const Input& a, const Input& b) {
      // For example, at time 2.0 a burst goes before a press, and a press in a lower lane goes
      // before one in a higher lane.
      if (a.time != b.time) return a.time < b.time;
      if (a.burst != b.burst) return a.burst;
      if (a.lane != b.lane) return a.lane < b.lane;
      return a.kind < b.kind;
    };
    auto at = queue.end();
    while (at != queue.begin() && before(input, *(at - 1))) --at;
    queue.insert(at, input);
  } else {
    // A direct link delivers each side's inputs in order, so arrival order is kept.
    queue.push_back(input);
  }
  // The log keeps every enqueued input in arrival order for TakeInputsOf.
  log_.push_back(input);
}

void AgreedRound::SetPeerClock(double clock) {
  // Accepts finite clocks and minus infinity; NaN and plus infinity are ignored.
  if (!std::isfinite(clock) && clock != -std::numeric_limits<double>::infinity()) return;
  // The peer clock never moves back; for example, setting 3.0 and then 2.5 keeps 3.0.
  peerClock_ = std::max(peerClock_.value_or(-std::numeric_limits<double>::infinity()), clock);
}

void AgreedRound::ForgetPeerClock() { peerClock_.reset(); }

void AgreedRound::TakeInputsOf(const AgreedRound& earlier) {
  for (const Input& input : earlier.log_) {
    // Only presses raise peerLatest_, as in AddPress, while bursts are only queued.
    if (!input.burst && input.slot == peer_) peerLatest_ = std::max(peerLatest_, input.time);
    Enqueue(input);
  }
  if (earlier.peerClock_) SetPeerClock(*earlier.peerClock_);
}

double AgreedRound::PeerKnown(double clock) const {
  // A relayed press tells nothing of the presses made before it: they may still be on their way.
  if (link_ == PeerLink::Relay) return peerClock_ ? *peerClock_ : clock - missDelay_;
  if (peerClock_) return std::max(peerLatest_, *peerClock_);
  return std::max(peerLatest_, clock - missDelay_);
}

bool AgreedRound::Advance(double clock) {
  if (ended()) return true;
  if (!std::isfinite(clock)) return false;
  // Play never runs past the local clock, even when the peer is known to be further along.
  const double known = std::min(clock, PeerKnown(clock));
  const double limit = match_.roundTimeLimit;
  const double chartEnd = match_.chartEndTime();
  if (chartEnd <= limit) {
    PlayUntil(std::min(known, chartEnd));
    // The round waits until the known time reaches the chart end before judging whether the chart
    // is complete.
    if (ended() || known < chartEnd) return ended();
    if (!match_.p1.hasUnjudgedNotes() && !match_.p2.hasUnjudgedNotes()) {
      match_.songTime = chartEnd;
      match_.FinishRound(match_.TiebreakWinner(), RoundEndReason::ChartComplete);
      return true;
    }
    // A note that can never be judged keeps the round going to its time limit.
  }
  PlayUntil(std::min(known, limit));
  if (!ended() && known >= limit) {
    match_.songTime = limit;
    match_.FinishRound(match_.TiebreakWinner(), RoundEndReason::TimeLimit);
  }
  return ended();
}

void AgreedRound::PlayUntil(double until) {
  // At equal times, a landing comes before a hold end, and a hold end before an input.
  enum class Step { Landing, HoldEnd, Input };  // in this order at one time
  while (!ended()) {
    std::optional<double> at;
    Step step = Step::Landing;
    PlayerSlot slot = PlayerSlot::P1;
    const auto consider = [&](double time, Step what, PlayerSlot who) {
      // A strict earlier time always wins. At an equal time, the earlier step wins, and then the
      // lower slot value.
      if (!at || time < *at || (time == *at && (what < step || (what == step && who < slot)))) {
        at = time;
        step = what;
        slot = who;
      }
    };
    for (std::size_t i = 0; i < 2; ++i) {
      const BattleBoard& board = Board(SlotAt(i));
      if (!board.incomingJunk.empty() && board.incomingJunk.front().landTime <= until) {
        consider(board.incomingJunk.front().landTime, Step::Landing, SlotAt(i));
      }
      if (const std::optional<double> holdEnd = NextHoldEnd(SlotAt(i)); holdEnd && *holdEnd <= until) {
        consider(*holdEnd, Step::HoldEnd, SlotAt(i));
      }
    }
    std::deque<Input>* inputs = NextInput();
    // Landings and hold ends at exactly `until` are taken, but an input at exactly `until` waits
    // for a later call.
    if (inputs != nullptr && inputs->front().time < until) consider(inputs->front().time, Step::Input, inputs->front().slot);
    if (!at) {
      SettleMisses(until);
      return;
    }
    // Misses that fall due before the chosen event go first. If one of them ends the round, the
    // event is not applied.
    if (!SettleMisses(*at)) return;
    match_.songTime = std::max(match_.songTime, *at);
    switch (step) {
      case Step::Landing: {
        BattleBoard& board = Board(slot);
        board.ResolveQueuedJunk(match_.songTime);
        // Landed junk can bring health to zero, so the win state is checked at once.
        if (board.health <= 0) match_.ResolveWinState();
        break;
      }
      case Step::HoldEnd: match_.UpdateHeldNotes(slot, kAllHeld, kAllHeld, kAllHeld); break;
      case Step::Input: {
        const Input input = inputs->front();
        inputs->pop_front();
        Apply(input);
        break;
      }
    }
  }
}

// Takes the earliest due miss over both boards, one at a time; P1 wins ties. It returns false once
// a miss ends the round.
bool AgreedRound::SettleMisses(double time) {
  for (;;) {
    const std::optional<std::size_t> p1Due = match_.p1.NextDueMiss(time);
    const std::optional<std::size_t> p2Due = match_.p2.NextDueMiss(time);
    if (!p1Due && !p2Due) return true;
    const bool p2First = p2Due && (!p1Due || match_.p2.notes[*p2Due].time < match_.p1.notes[*p1Due].time);
    BattleBoard& board = p2First ? match_.p2 : match_.p1;
    const std::size_t position = p2First ? *p2Due : *p1Due;
    // The miss happens when its hit window closes, so the clock is moved there before the win
    // state is resolved.
    const double missedAt = board.notes[position].time + BattleBoard::kHitWindow;
    board.MissNote(position);
    if (board.health <= 0) {
      match_.songTime = std::max(match_.songTime, missedAt);
      match_.ResolveWinState();
      if (ended()) return false;
    }
  }
}

std::deque<AgreedRound::Input>* AgreedRound::NextInput() {
  std::deque<Input>& p1 = pending_[0];
  std::deque<Input>& p2 = pending_[1];
  if (p1.empty()) return p2.empty() ? nullptr : &p2;
  if (p2.empty()) return &p1;
  // P1 wins a tie in time.
  return p2.front().time < p1.front().time ? &p2 : &p1;
}

void AgreedRound::Apply(const Input& input) {
  if (input.burst) {
    match_.ActivateBurst(input.slot);
    return;
  }
  const BoardEvent event = match_.HitAtTime(input.slot, input.lane, input.kind, input.time);
  // A hit on a hold lets NextHoldEnd look at this board again.
  if (event.label.ends_with(" hold")) holdsMayRun_[SlotIndex(input.slot)] = true;
}

std::optional<double> AgreedRound::NextHoldEnd(PlayerSlot slot) {
  bool& mayRun = holdsMayRun_[SlotIndex(slot)];
  if (!mayRun) return std::nullopt;
  const std::optional<double> end = Board(slot).NextHoldEnd();
  // When the board has no hold end left, later scans skip it until the next hold hit.
  if (!end) mayRun = false;
  return end;
}

}  // namespace clankrow
