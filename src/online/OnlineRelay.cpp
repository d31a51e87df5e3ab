#include "online/OnlineRelay.h"

#include <algorithm>

#include "net/OnlineProtocol.h"

namespace clankrow {

namespace {

// How many of `times` (in order) lie before `time`.
int32_t CountBefore(const std::vector<double>& times, double time) {
  return static_cast<int32_t>(std::lower_bound(times.begin(), times.end(), time) - times.begin());
}

}  // namespace

RelayRequest OnlineRelay::Next(RelayRequest::Kind kind) {
  RelayRequest request;
  request.id = nextId_++;
  request.kind = kind;
  return request;
}

RelayRequest OnlineRelay::ClockReport(double clock) {
  RelayRequest report = Next(RelayRequest::Kind::ClockReport);
  report.songTime = RelaySongTime(clock);
  // A press at the reported time itself may still follow in this frame: only those before count.
  report.presses = CountBefore(pressTimes_, report.songTime);
  report.bursts = CountBefore(burstTimes_, report.songTime);
  lastClock_ = report.songTime;
  return report;
}

void OnlineRelay::Press(Direction lane, NoteKind kind, double songTime) {
  if (close_) return;
  RelayRequest press = Next(RelayRequest::Kind::Press);
  press.lane = lane;
  press.noteKind = kind;
  press.songTime = songTime;
  pressTimes_.push_back(songTime);
  pending_.push_back({press, false, 0.0});
}

void OnlineRelay::Burst(double songTime) {
  if (close_) return;
  RelayRequest burst = Next(RelayRequest::Kind::BurstReport);
  burst.songTime = songTime;
  burstTimes_.push_back(songTime);
  pending_.push_back({burst, false, 0.0});
}

void OnlineRelay::Close(double clock, bool won, double now) {
  if (close_) return;
  close_ = Closing{clock, won, now, false};
}

std::vector<RelayRequest> OnlineRelay::Due(double clock, double now) {
  std::vector<RelayRequest> due;
  if (finishSent_) return due;
  if (!close_) {
    // The first report at once: it also tells the other side that this one reports.
    if (!lastClock_ || RelaySongTime(clock) - *lastClock_ >= kClockStep) due.push_back(ClockReport(clock));
  } else if (!close_->reportQueued) {
    // The last report must arrive: the other side's round may wait for it to end.
    close_->reportQueued = true;
    pending_.push_back({ClockReport(close_->clock), false, 0.0});
  }
  for (Pending& pending : pending_) {
    if (pending.inFlight || now < pending.sendAt) continue;
    pending.inFlight = true;
    due.push_back(pending.request);
  }
  for (RelayRequest& request : once_) due.push_back(request);
  once_.clear();
  if (close_ && (pending_.empty() || now - close_->at >= kCloseLimitSeconds)) {
    RelayRequest finish = Next(RelayRequest::Kind::Finish);
    finish.won = close_->won;
    finishId_ = finish.id;
    finishSent_ = true;
    pending_.clear();
    due.push_back(finish);
  }
  return due;
}

void OnlineRelay::Answered(uint64_t id, bool ok, double now) {
  if (finishSent_ && id == finishId_) {
    finishAnswered_ = true;
    return;
  }
  const auto at = std::find_if(pending_.begin(), pending_.end(),
                               [&](const Pending& pending) { return pending.request.id == id; });
  if (at == pending_.end()) return;  // a clock report on the way, or a burst event: nothing waits on it
  if (!ok) {
    at->inFlight = false;
    at->sendAt = now + kRetrySeconds;
    return;
  }
  if (at->request.kind == RelayRequest::Kind::BurstReport) {
    // The burst event after its report: a game that reads reports then knows it has the report
    // in any answer that brings the event.
    RelayRequest event = Next(RelayRequest::Kind::BurstEvent);
    event.songTime = at->request.songTime;
    once_.push_back(event);
  }
  pending_.erase(at);
}

}  // namespace clankrow
