#include "engine/NoteTimeIndex.h"

#include <algorithm>
#include <cmath>

namespace clankrow {

namespace {

constexpr uint8_t kBattleSlots = 4;  // LaneOrders 4..7 hold battle notes

// Notes in (time, position) order; a time that is not a number never gets here.
struct ByTime {
  const std::vector<Note>& notes;
  bool operator()(uint32_t a, uint32_t b) const {
    const double ta = notes[a].time;
    const double tb = notes[b].time;
    return ta < tb || (ta == tb && a < b);
  }
};

bool HasTime(const Note& note) { return !std::isnan(note.time); }

bool InProgress(const Note& note) { return note.holding && !note.holdDone; }

// The LaneOrder a note belongs in, or none for a lane or kind outside the enumerations (such a note
// matches no press).
std::optional<uint8_t> SlotOf(const Note& note) {
  const auto lane = static_cast<int32_t>(note.lane);
  if (lane < 0 || lane > 3) return std::nullopt;
  switch (note.kind) {
    case NoteKind::Dance: return static_cast<uint8_t>(lane);
    case NoteKind::Attack:
    case NoteKind::Defense: return static_cast<uint8_t>(kBattleSlots + lane);
  }
  return std::nullopt;
}

uint8_t SlotOf(NoteTimeIndex::Family family, Direction lane) {
  return static_cast<uint8_t>((family == NoteTimeIndex::Family::Battle ? kBattleSlots : 0) +
                              (static_cast<uint32_t>(lane) & 3u));
}

// The root of node x, with every node on the way linked straight to it.
uint32_t FindRoot(std::vector<uint32_t>& link, uint32_t x) {
  uint32_t root = x;
  while (link[root] != root) root = link[root];
  while (x != root) {
    const uint32_t next = link[x];
    link[x] = root;
    x = next;
  }
  return root;
}

}  // namespace

void NoteTimeIndex::Clear() {
  for (LaneOrder& order : lanes_) order = LaneOrder{};
  byTime_.clear();
  missCursor_ = 0;
  laneOf_.clear();
  entryOf_.clear();
  holds_.clear();
  indexed_ = 0;
  inTimeOrder_ = true;
  built_ = false;
}

void NoteTimeIndex::Rebuild(const std::vector<Note>& notes) {
  Clear();
  built_ = true;
  laneOf_.assign(notes.size(), kNoLane);
  entryOf_.assign(notes.size(), 0);
  for (std::size_t position = 0; position < notes.size(); ++position) {
    const Note& note = notes[position];
    if (InProgress(note)) holds_.push_back(static_cast<uint32_t>(position));
    if (!HasTime(note)) continue;
    byTime_.push_back(static_cast<uint32_t>(position));
    if (const std::optional<uint8_t> slot = SlotOf(note)) lanes_[*slot].entries.push_back(static_cast<uint32_t>(position));
  }
  // Chart notes come in time order already; only a list out of order is sorted.
  const ByTime order{notes};
  inTimeOrder_ = std::is_sorted(byTime_.begin(), byTime_.end(), order);
  if (!inTimeOrder_) std::sort(byTime_.begin(), byTime_.end(), order);
  for (uint8_t slot = 0; slot < lanes_.size(); ++slot) {
    std::vector<uint32_t>& entries = lanes_[slot].entries;
    if (!std::is_sorted(entries.begin(), entries.end(), order)) std::sort(entries.begin(), entries.end(), order);
    RelinkLane(notes, slot);
  }
  indexed_ = notes.size();
}

void NoteTimeIndex::Sync(const std::vector<Note>& notes) {
  if (!built_ || notes.size() < indexed_) {
    Rebuild(notes);
  } else if (notes.size() > indexed_) {
    IndexNew(notes, indexed_);
  }
}

void NoteTimeIndex::IndexNew(const std::vector<Note>& notes, std::size_t from) {
  laneOf_.resize(notes.size(), kNoLane);
  entryOf_.resize(notes.size(), 0);
  const ByTime order{notes};
  for (std::size_t position = from; position < notes.size(); ++position) {
    const Note& note = notes[position];
    if (InProgress(note)) holds_.push_back(static_cast<uint32_t>(position));
    if (!HasTime(note)) continue;
    const auto added = static_cast<uint32_t>(position);
    // The newest position goes after every note of the same time. Notes are appended in time order
    // (the procedural source), so both inserts are at the end but for a list built out of order.
    const auto at = std::upper_bound(byTime_.begin(), byTime_.end(), added, order);
    const auto index = static_cast<std::size_t>(at - byTime_.begin());
    if (at != byTime_.end()) inTimeOrder_ = false;
    byTime_.insert(at, added);
    missCursor_ = std::min(missCursor_, index);
    const std::optional<uint8_t> slot = SlotOf(note);
    if (!slot) continue;
    LaneOrder& lane = lanes_[*slot];
    const auto laneAt = std::upper_bound(lane.entries.begin(), lane.entries.end(), added, order);
    if (laneAt != lane.entries.end()) {
      lane.entries.insert(laneAt, added);
      RelinkLane(notes, *slot);
      continue;
    }
    const auto entry = static_cast<uint32_t>(lane.entries.size());
    lane.entries.push_back(added);
    lane.leftLink.push_back(note.judged ? entry : entry + 1);
    // The old "none" node on the right becomes this entry; a new one follows it.
    lane.rightLink[entry] = note.judged ? entry + 1 : entry;
    lane.rightLink.push_back(entry + 1);
    laneOf_[position] = *slot;
    entryOf_[position] = entry;
  }
  indexed_ = notes.size();
}

void NoteTimeIndex::RelinkLane(const std::vector<Note>& notes, uint8_t slot) {
  LaneOrder& order = lanes_[slot];
  const auto count = static_cast<uint32_t>(order.entries.size());
  order.leftLink.assign(count + 1, 0);
  order.rightLink.assign(count + 1, count);
  for (uint32_t entry = 0; entry < count; ++entry) {
    const uint32_t position = order.entries[entry];
    const bool judged = notes[position].judged;
    order.leftLink[entry + 1] = judged ? entry : entry + 1;
    order.rightLink[entry] = judged ? entry + 1 : entry;
    laneOf_[position] = slot;
    entryOf_[position] = entry;
  }
}

void NoteTimeIndex::MarkJudged(std::size_t position) {
  if (!built_ || position >= indexed_ || laneOf_[position] == kNoLane) return;
  MarkEntryJudged(lanes_[laneOf_[position]], entryOf_[position]);
}

void NoteTimeIndex::MarkEntryJudged(LaneOrder& order, std::size_t entry) {
  order.leftLink[entry + 1] = static_cast<uint32_t>(entry);
  order.rightLink[entry] = static_cast<uint32_t>(entry + 1);
}

int64_t NoteTimeIndex::FindLeft(const std::vector<Note>& notes, LaneOrder& order, int64_t entry) {
  while (entry >= 0) {
    const uint32_t root = FindRoot(order.leftLink, static_cast<uint32_t>(entry + 1));
    if (root == 0) return -1;
    const std::size_t found = root - 1;
    if (!notes[order.entries[found]].judged) return static_cast<int64_t>(found);
    MarkEntryJudged(order, found);
    entry = static_cast<int64_t>(found) - 1;
  }
  return -1;
}

std::size_t NoteTimeIndex::FindRight(const std::vector<Note>& notes, LaneOrder& order, std::size_t entry) {
  const std::size_t count = order.entries.size();
  while (entry < count) {
    const uint32_t root = FindRoot(order.rightLink, static_cast<uint32_t>(entry));
    if (root == count) return count;
    if (!notes[order.entries[root]].judged) return root;
    MarkEntryJudged(order, root);
    entry = root + 1;
  }
  return count;
}

void NoteTimeIndex::Remap(const std::vector<Note>& notes, const std::vector<uint32_t>& newPosition) {
  if (!built_) return;
  std::size_t kept = 0;
  std::size_t keptBeforeCursor = 0;
  for (std::size_t k = 0; k < byTime_.size(); ++k) {
    const uint32_t moved = newPosition[byTime_[k]];
    if (moved == kRemoved) continue;
    if (k < missCursor_) ++keptBeforeCursor;
    byTime_[kept++] = moved;
  }
  byTime_.resize(kept);
  missCursor_ = keptBeforeCursor;
  // Erasing keeps the order of the rest; a list put in order by the erasure counts as in order.
  inTimeOrder_ = std::is_sorted(byTime_.begin(), byTime_.end());
  std::size_t holdsKept = 0;
  for (const uint32_t position : holds_) {
    const uint32_t moved = newPosition[position];
    if (moved != kRemoved) holds_[holdsKept++] = moved;
  }
  holds_.resize(holdsKept);
  laneOf_.assign(notes.size(), kNoLane);
  entryOf_.assign(notes.size(), 0);
  for (uint8_t slot = 0; slot < lanes_.size(); ++slot) {
    std::vector<uint32_t>& entries = lanes_[slot].entries;
    std::size_t laneKept = 0;
    for (const uint32_t position : entries) {
      const uint32_t moved = newPosition[position];
      if (moved != kRemoved) entries[laneKept++] = moved;
    }
    entries.resize(laneKept);
    RelinkLane(notes, slot);
  }
  indexed_ = notes.size();
}

// The nearest notes on either side of `time` are the last unjudged entry not later than it and the
// first later one (distance only grows away from `time`). Equally near notes on one side share one
// time, except where the subtraction rounds two times to one distance: each such run of equal
// times is visited, and within a run (sorted by position) the latest unjudged position is the last
// unjudged entry and the earliest the first.
std::optional<std::size_t> NoteTimeIndex::Nearest(const std::vector<Note>& notes, Family family, Direction lane,
                                                  double time, double window, Tie tie) {
  Sync(notes);
  LaneOrder& order = lanes_[SlotOf(family, lane)];
  const std::vector<uint32_t>& entries = order.entries;
  const std::size_t count = entries.size();
  if (count == 0) return std::nullopt;
  const auto timeOf = [&](std::size_t entry) { return notes[entries[entry]].time; };
  const auto distance = [&](std::size_t entry) { return std::abs(time - timeOf(entry)); };

  const auto split = static_cast<std::size_t>(
      std::partition_point(entries.begin(), entries.end(), [&](uint32_t p) { return !(notes[p].time > time); }) -
      entries.begin());
  const int64_t left = FindLeft(notes, order, static_cast<int64_t>(split) - 1);
  const std::size_t right = FindRight(notes, order, split);
  std::optional<double> leftDistance;
  std::optional<double> rightDistance;
  if (left >= 0 && !(distance(static_cast<std::size_t>(left)) > window)) {
    leftDistance = distance(static_cast<std::size_t>(left));
  }
  if (right < count && !(distance(right) > window)) rightDistance = distance(right);
  if (!leftDistance && !rightDistance) return std::nullopt;
  const double nearest = leftDistance && rightDistance ? std::min(*leftDistance, *rightDistance)
                                                       : leftDistance.value_or(rightDistance.value_or(0.0));

  std::optional<std::size_t> best;
  const auto consider = [&](uint32_t position) {
    if (!best || (tie == Tie::LaterPosition ? position > *best : position < *best)) best = position;
  };
  if (leftDistance && *leftDistance == nearest) {
    auto entry = static_cast<std::size_t>(left);
    for (;;) {
      const double runTime = timeOf(entry);
      const auto runStart = static_cast<std::size_t>(
          std::partition_point(entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(entry),
                               [&](uint32_t p) { return notes[p].time < runTime; }) -
          entries.begin());
      consider(entries[tie == Tie::LaterPosition ? entry : FindRight(notes, order, runStart)]);
      const int64_t next = FindLeft(notes, order, static_cast<int64_t>(runStart) - 1);
      if (next < 0 || distance(static_cast<std::size_t>(next)) != nearest) break;
      entry = static_cast<std::size_t>(next);
    }
  }
  if (rightDistance && *rightDistance == nearest) {
    std::size_t entry = right;
    for (;;) {
      const double runTime = timeOf(entry);
      const auto runEnd = static_cast<std::size_t>(
          std::partition_point(entries.begin() + static_cast<std::ptrdiff_t>(entry), entries.end(),
                               [&](uint32_t p) { return notes[p].time <= runTime; }) -
          entries.begin());
      consider(entries[tie == Tie::EarlierPosition
                           ? entry
                           : static_cast<std::size_t>(FindLeft(notes, order, static_cast<int64_t>(runEnd) - 1))]);
      const std::size_t next = FindRight(notes, order, runEnd);
      if (next >= count || distance(next) != nearest) break;
      entry = next;
    }
  }
  return best;
}

void NoteTimeIndex::DueMisses(const std::vector<Note>& notes, double time, double window,
                              std::vector<std::size_t>& out) {
  SkipJudgedMisses(notes);
  const std::size_t first = out.size();
  for (std::size_t k = missCursor_; k < byTime_.size(); ++k) {
    const Note& note = notes[byTime_[k]];
    if (!(time - note.time > window)) break;  // the same test as a walk over the list: a prefix by time
    if (!note.judged) out.push_back(byTime_[k]);
  }
  std::sort(out.begin() + static_cast<std::ptrdiff_t>(first), out.end());
}

std::optional<std::size_t> NoteTimeIndex::FirstDueMiss(const std::vector<Note>& notes, double time, double window) {
  SkipJudgedMisses(notes);
  if (missCursor_ >= byTime_.size() || !(time - notes[byTime_[missCursor_]].time > window)) return std::nullopt;
  return byTime_[missCursor_];
}

std::optional<std::size_t> NoteTimeIndex::FirstUnjudged(const std::vector<Note>& notes) {
  SkipJudgedMisses(notes);
  if (missCursor_ >= byTime_.size()) return std::nullopt;
  return byTime_[missCursor_];
}

bool NoteTimeIndex::InTimeOrder(const std::vector<Note>& notes) {
  Sync(notes);
  return inTimeOrder_;
}

void NoteTimeIndex::HoldStarted(std::size_t position) {
  if (!built_ || position >= indexed_) return;
  const auto added = static_cast<uint32_t>(position);
  // Holds start in about time order, so the new position is nearly always the last.
  const auto at = std::lower_bound(holds_.begin(), holds_.end(), added);
  if (at == holds_.end() || *at != added) holds_.insert(at, added);
}

const std::vector<uint32_t>& NoteTimeIndex::HoldsInProgress(const std::vector<Note>& notes) {
  Sync(notes);
  std::erase_if(holds_, [&](uint32_t position) { return !InProgress(notes[position]); });
  return holds_;
}

void NoteTimeIndex::SkipJudgedMisses(const std::vector<Note>& notes) {
  Sync(notes);
  while (missCursor_ < byTime_.size() && notes[byTime_[missCursor_]].judged) ++missCursor_;
}

}  // namespace clankrow
