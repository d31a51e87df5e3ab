// A board's notes ordered by time, kept beside its note list so that judging a press, and settling
// the misses due before it, costs a search instead of a walk over the whole chart; and its holds in
// progress, so that the per-step hold checks cost the holds being held, not the notes left.
// BattleBoard owns one and keeps it in step with `notes`; nothing else uses it. Main thread only.
//
// What it holds, as positions in the note list:
//   every note            sorted by (time, position), with a cursor before which all are judged
//   per lane, dance notes  sorted by (time, position), with skip links over judged entries both ways
//   per lane, battle notes the same
//   holds in progress     ascending positions of notes with holding && !holdDone; may also name
//                         holds that have finished since (they are dropped when next read)
// A note whose time is not a number is in none of the time orders: it is never found and never
// missed.
//
// The board tells it when a note is judged (MarkJudged), when a hold starts (HoldStarted), when
// notes were appended (Sync picks them up, hold flags included), when the list was replaced
// (Rebuild) and when old notes were erased (Remap). Judging only moves forward; a note that becomes
// unjudged again, or a hold that starts again other than through HoldStarted, needs a Rebuild. A
// copy of the board copies the index with it, so a board put back to an earlier copy finds its
// notes as that copy did.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "charts/ChartModel.h"

namespace clankrow {

class NoteTimeIndex {
 public:
  enum class Family : uint8_t { Dance, Battle };  // Dance notes; Attack and Defense notes
  // Which of several equally near notes a lookup returns: the one later, or earlier, in the list.
  enum class Tie : uint8_t { LaterPosition, EarlierPosition };
  static constexpr uint32_t kRemoved = UINT32_MAX;  // Remap: the old position was erased

  void Clear();
  // Indexes `notes` anew.
  void Rebuild(const std::vector<Note>& notes);
  // Brings the index up to `notes`: the notes appended since it last looked, or a Rebuild when it
  // was cleared or the list got shorter.
  void Sync(const std::vector<Note>& notes);
  // notes[position] has just been judged (a position not indexed yet is read when it is).
  void MarkJudged(std::size_t position);
  // After notes were erased from the list (the index had been in step with the old list):
  // `newPosition[old]` is each old position's new one, or kRemoved.
  void Remap(const std::vector<Note>& notes, const std::vector<uint32_t>& newPosition);

  // The nearest unjudged note of the family in that lane with |time - note time| <= window, the
  // distance computed as std::abs(time - note.time); among equally near ones the later or earlier
  // position. `time` must be a number and `lane` one of the four lanes.
  std::optional<std::size_t> Nearest(const std::vector<Note>& notes, Family family, Direction lane, double time,
                                     double window, Tie tie);
  // Appends, in ascending position order, every unjudged note with time - note.time > window.
  void DueMisses(const std::vector<Note>& notes, double time, double window, std::vector<std::size_t>& out);
  // The first of those by (note time, position).
  std::optional<std::size_t> FirstDueMiss(const std::vector<Note>& notes, double time, double window);
  // The first unjudged note by (note time, position); none when every note with a time is judged.
  std::optional<std::size_t> FirstUnjudged(const std::vector<Note>& notes);
  // Whether the notes with a time stand in the list in time order (equal times in any order), so
  // that list order and (time, position) order agree. Charts and the procedural source keep it;
  // a list out of order makes it false until a Rebuild, or the erasure of the notes out of order,
  // finds it in order again.
  bool InTimeOrder(const std::vector<Note>& notes);

  // notes[position] has just started a hold (holding set, holdDone clear). A position not indexed
  // yet is read when it is.
  void HoldStarted(std::size_t position);
  // The positions of every hold in progress, ascending, and no other. The reference stays valid
  // until the next call on the index.
  const std::vector<uint32_t>& HoldsInProgress(const std::vector<Note>& notes);

 private:
  static constexpr uint8_t kNoLane = UINT8_MAX;

  // One lane's notes of one family. Skip links: a link that points to itself marks an unjudged
  // entry; a judged entry's link points towards the next unjudged one on that side. leftLink has a
  // node k + 1 per entry k and node 0 for "none"; rightLink a node k per entry and node size() for
  // "none".
  struct LaneOrder {
    std::vector<uint32_t> entries;
    std::vector<uint32_t> leftLink;
    std::vector<uint32_t> rightLink;
  };

  void IndexNew(const std::vector<Note>& notes, std::size_t from);
  // Syncs and moves the miss cursor past the judged notes in front of it.
  void SkipJudgedMisses(const std::vector<Note>& notes);
  // Links and back-references of one LaneOrder anew from its entries and the judged flags.
  void RelinkLane(const std::vector<Note>& notes, uint8_t slot);
  void MarkEntryJudged(LaneOrder& order, std::size_t entry);
  // The last unjudged entry at or before `entry` (none: -1), the first at or after it (none:
  // entries.size()). An entry whose note was judged behind the index's back is linked over then.
  int64_t FindLeft(const std::vector<Note>& notes, LaneOrder& order, int64_t entry);
  std::size_t FindRight(const std::vector<Note>& notes, LaneOrder& order, std::size_t entry);

  std::array<LaneOrder, 8> lanes_;  // Family * 4 + lane
  std::vector<uint32_t> byTime_;    // every position with a time, sorted by (time, position)
  std::size_t missCursor_ = 0;      // every entry of byTime_ before it is judged
  std::vector<uint8_t> laneOf_;     // per position: its LaneOrder, or kNoLane
  std::vector<uint32_t> entryOf_;   // per position: its entry in that LaneOrder
  std::vector<uint32_t> holds_;     // see "holds in progress" above
  std::size_t indexed_ = 0;         // notes [0, indexed_) are indexed
  bool inTimeOrder_ = true;         // see InTimeOrder
  bool built_ = false;
};

}  // namespace clankrow
