// What one side of an online round sends of it, beside its presses: what the other side needs to
// count the round as this side does (src/engine/AgreedRound.h) over a backend that takes each
// request on its own, so that one request may overtake another and a failed one is lost. Pure
// bookkeeping; the shell launches the requests Due returns (src/app/OnlinePlayHooks.*) and reports
// each answer with Answered.
//
//   press   an "input" request, made again after a failure until the backend has it: the other
//           side waits for every press a clock report counts
//   burst   a burst report with its song time (a burst event has none), again until the backend
//           has it; then the burst event, for a game of an earlier version, once
//   clock   a clock report when the round starts and every kClockStep of the match clock after:
//           the clock, and how many presses and bursts this side made before it
//   end     Close: a last clock report at the clock the round ended at, again until the backend
//           has it; once it has that and every press and burst, the match's finish. A backend
//           that takes nothing for kCloseLimitSeconds gets the finish anyway.
//
// Song times are the relay's (RelaySongTime): the local match takes its own presses and bursts at
// the same times.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "charts/ChartModel.h"

namespace clankrow {

struct RelayRequest {
  enum class Kind { Press, BurstReport, BurstEvent, ClockReport, Finish };
  uint64_t id = 0;  // Answered takes it back
  Kind kind = Kind::Press;
  Direction lane = Direction::Left;  // a press
  NoteKind noteKind = NoteKind::Attack;
  double songTime = 0.0;  // a press, a burst report, a clock report
  int32_t presses = 0;    // a clock report: made before songTime
  int32_t bursts = 0;
  bool won = false;       // the finish
};

class OnlineRelay {
public:
  static constexpr double kClockStep = 0.5;          // match seconds between clock reports
  static constexpr double kRetrySeconds = 0.5;       // a failed request is made again after this
  static constexpr double kCloseLimitSeconds = 30.0; // the finish waits at most this long

  // A press or burst of this side at a relay song time, in the order made.
  void Press(Direction lane, NoteKind kind, double songTime);
  void Burst(double songTime);
  // The round has ended here with the live clock at `clock` (the round's end or later); `won`:
  // this side's result, which the finish sends. No press or burst comes after it.
  void Close(double clock, bool won, double now);
  // What to send now: new presses and bursts, a clock report when one is due, what failed and
  // waited long enough, the finish. `clock` is the live match clock while the round runs (unused
  // once closed); `now` is any clock of seconds that only goes forward (the shell sums its frames).
  std::vector<RelayRequest> Due(double clock, double now);
  // The answer to a request: `ok` when the backend took it.
  void Answered(uint64_t id, bool ok, double now);
  // Since the first call of Due: the first clock report is out.
  bool started() const { return lastClock_.has_value(); }
  bool closed() const { return close_.has_value(); }
  bool finishSent() const { return finishSent_; }
  bool finished() const { return finishAnswered_; }
  // Presses and bursts (and the last report) the backend has not taken yet.
  size_t unanswered() const { return pending_.size(); }

private:
  struct Pending {
    RelayRequest request;
    bool inFlight = false;
    double sendAt = 0.0;  // not in flight: made again from then on
  };
  struct Closing {
    double clock = 0.0;
    bool won = false;
    double at = 0.0;  // `now` of the call
    bool reportQueued = false;
  };

  RelayRequest Next(RelayRequest::Kind kind);
  RelayRequest ClockReport(double clock);

  std::vector<Pending> pending_;        // must reach the backend: presses, burst reports, the last report
  std::vector<RelayRequest> once_;      // sent once, whatever comes of them: burst events
  std::vector<double> pressTimes_;      // every press made, in order (song times never go back)
  std::vector<double> burstTimes_;
  uint64_t nextId_ = 1;
  std::optional<double> lastClock_;     // the song time of the last clock report
  std::optional<Closing> close_;
  bool finishSent_ = false;
  bool finishAnswered_ = false;
  uint64_t finishId_ = 0;
};

// A relay with where it sends, as the shell keeps it: its requests carry copies of the target, so
// a round that ended goes on sending its last report and finish after the match record is reset.
struct OnlineRelayTarget {
  std::string host;
  uint16_t port = 0;
  std::string token;
  std::string matchId;
  int32_t player = 1;  // this side's player number, which its reports name
};
struct OnlineRelayLink {
  uint64_t serial = 0;  // the answers of its requests find it by this
  OnlineRelayTarget target;
  OnlineRelay relay;
};

}  // namespace clankrow
