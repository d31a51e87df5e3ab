// One player's side of a match: notes with their play state, presses, score,
// combo, wife points, health, burst and junk. GameSimulation owns two; the renderer, results and
// stores read the public fields. Main thread only; no input, drawing or file work.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "charts/ChartModel.h"
#include "engine/MatchTypes.h"
#include "engine/NoteTimeIndex.h"
#include "engine/RandomDraws.h"

namespace clankrow {

class BattleBoard {
 public:
  static constexpr int32_t kMaxHealth = 100;
  static constexpr float kMaxBurst = 100.0f;
  static constexpr int32_t kMaxJunkPerLane = 8;
  static constexpr double kHitWindow = 0.18;  // seconds; widest judgement window, also the miss bound
  // Deliveries a queue holds at most; a unit queued beyond is not sent. An attack hit sends one
  // delivery some 2.2 s ahead (two below a 12 combo), so even 30 attack hits a second keep fewer
  // than 150 in flight: only a chart that stacks notes by the hundred reaches the bound, and its
  // board has lost all its health to junk by then. Deliveries are inserted in land-time order and
  // every pressure reading walks the queue, so the bound also keeps judging such a stack linear.
  static constexpr std::size_t kMaxQueuedJunkEntries = 256;

  // ---- Fields ----
  std::string name;  // internal, never shown ("p2" for the second board)
  // Own copy with play state, in the order given. Others may read it, append to it (hold flags
  // included) and mark notes judged; any other change (times, lanes, kinds, a note made unjudged
  // again, a hold put back in progress) goes through SetNotes, which the board's index of notes by
  // time and of holds in progress follows. In a match, finished notes leave it in batches (see
  // PruneOldNotesInBatches), so it may still hold some that are judged and long past.
  std::vector<Note> notes;
  std::vector<IncomingJunk> incomingJunk;  // queued deliveries, landTime ascending, stable
  std::vector<double> keyPressTimes;       // match clock, in time order, at most the last 8 s
  std::array<int32_t, 4> junk{};           // landed junk per Direction, each 0..8
  bool junkEnabled = true;
  int32_t score = 0;  // 0..1000000
  int32_t combo = 0;
  int32_t maxCombo = 0;
  int32_t marvelousCount = 0;
  int32_t perfectCount = 0;
  int32_t greatCount = 0;
  int32_t goodCount = 0;
  int32_t badCount = 0;
  int32_t missCount = 0;
  int32_t emptyCount = 0;     // presses that hit no note
  double wifePoints = 0.0;    // may be negative
  double wifeMaxPoints = 0.0; // 2 per judged note
  int32_t health = kMaxHealth;  // 0..100
  float burst = 0.0f;           // 0..100

  explicit BattleBoard(std::string name);

  // ---- Construction and note lists ----
  // Clears notes, queue, presses, junk and all values; keeps name and junkEnabled.
  void Reset();
  void AddNote(const Note& note);
  // Clears holding/holdDone of every note (judged is left as given).
  void SetNotes(std::vector<Note> notes);

  // ---- Judging ----
  // Whether a press can be judged at all: a finite time, a lane 0..3 and a kind 0..2. Presses come
  // from keys, replays, peers and tests; the event of one carries its lane and kind to renderers
  // that index by them.
  static bool IsValidPress(Direction lane, NoteKind kind, double time);
  // One key press. Battle kinds hit the nearest attack or defense note (which takes the pressed
  // kind); Dance hits only dance notes. Nothing in reach: an Empty event, combo 0, burst -3.
  // A press that is not IsValidPress returns a default event and changes nothing.
  BoardEvent Hit(Direction lane, NoteKind kind, double time);
  // Judges notes[index] as hit at `time`. An override changes a battle note's kind (dance stays).
  // An index outside `notes` returns a default event and changes nothing.
  BoardEvent JudgeNote(std::size_t index, double time, std::optional<NoteKind> kindOverride);
  // Inserts in time order (after equal times), then drops presses older than time - 8 s. A time
  // that is not finite is ignored.
  void RecordKeyPress(double time);
  void RecordRating(HitRating rating);
  void RecordWifeScore(double points);
  void RefreshScore();
  void Damage(int32_t amount);  // negative amounts count as 0
  void Heal(int32_t amount);    // negative amounts count as 0
  void AddBurst(float amount);  // clamped to 0..100
  void SpendBurst();

  // ---- Lookups: positions in `notes` ----
  // The three nearest-note lookups search the board's notes by time: their cost grows with the
  // logarithm of the chart's length, whether its notes are stacked at one time or spread. (A note
  // whose time is not a number, which no chart or peer makes, is not found by them.)
  // Nearest unjudged note of that lane and exactly that kind within 0.18 s; ties: later position.
  std::optional<std::size_t> FindNearestNote(Direction lane, NoteKind kind, double time) const;
  // Same over attack and defense notes; ties: later position.
  std::optional<std::size_t> FindNearestBattleNote(Direction lane, double time) const;
  // Kind of the nearest unjudged battle note within 0.18 s; ties: earlier position.
  std::optional<NoteKind> nearestBattleNoteKind(Direction lane, double time) const;
  // The unjudged note that UpdateMisses(time) would miss first by time: the earliest note time
  // (then position) more than 0.18 s before `time`.
  std::optional<std::size_t> NextDueMiss(double time);
  // The earliest end of a hold in progress; costs the holds in progress.
  std::optional<double> NextHoldEnd() const;
  // First unjudged note in list order with note time <= time, looking from position `from` on.
  // A caller that judges due notes one after another at one time passes the last position found:
  // every note before it is judged or not due. Found by time while the list is in time order (the
  // board's index says when it is), else a walk from `from`.
  std::optional<std::size_t> FindDueNote(double time, std::size_t from = 0) const;
  std::optional<NoteKind> dueNoteKind(double time) const;

  // ---- Read-only values ----
  double accuracy() const;   // 1 before any judgement, else wife ratio clamped to 0..1
  double wifeScore() const;  // 1 before any judgement, else wife ratio (may be negative)
  int32_t totalJudgements() const;
  int32_t ratingCount(HitRating rating) const;  // 0 outside 0..6
  double keysPerSecond(double now) const;       // presses within [now - 1, now]
  bool hasUnjudgedNotes() const;                // some note unjudged or a hold not finished

  // ---- Misses, holds and automatic judging ----
  // Misses every unjudged note more than 0.18 s (strictly) before `time`, in list order. Found by
  // time as well: a call costs the notes it misses, not a walk over the chart.
  std::vector<BoardEvent> UpdateMisses(double time);
  // An index outside `notes` returns a default event and changes nothing.
  BoardEvent MissNote(std::size_t index);
  // Completes or drops the holds in progress, one event each in list order. Each array: is a key
  // of that kind held in that lane now (indexed by Direction). Costs the holds in progress.
  std::vector<BoardEvent> UpdateHeldNotes(double time, const std::array<bool, 4>& danceHeld,
                                          const std::array<bool, 4>& attackHeld,
                                          const std::array<bool, 4>& defenseHeld);
  BoardEvent CompleteHoldNote(std::size_t index);
  BoardEvent DropHoldNote(std::size_t index, double time);
  // Removes finished taps and holds that ended more than 2 s before `now`; a walk over the list.
  void PruneOldNotes(double now);
  // The same, a batch at a time, for a call at every step: nothing is removed until the old notes
  // at the front of the list number at least 256 or a quarter of the list, then PruneOldNotes(now).
  // Until then the old notes stay in `notes`, judged and finished, as they were: no result depends
  // on when they go, and judged notes are not drawn. A note that is never old (a hold held for a
  // long time, a note never judged) holds back the batch behind it until it is.
  void PruneOldNotesInBatches(double now);
  // Judges the due note as a player of `skill` (0.1..1) would: one uniform draw (2 outputs), then
  // for 0.999 > skill a fresh polar normal draw (4 outputs per attempt). No due note: default
  // event, no draws.
  BoardEvent AutoResolveDueNote(double time, double skill, MatchRng& rng,
                                std::optional<NoteKind> kindOverride);
  // The same for the due note at `index`, found by the caller with FindDueNote. An index outside
  // `notes` or of a judged note returns a default event and draws nothing.
  BoardEvent AutoResolveNote(std::size_t index, double time, double skill, MatchRng& rng,
                             std::optional<NoteKind> kindOverride);

  // ---- Junk ----
  // Off also empties the queue and the landed junk.
  void SetJunkEnabled(bool on);
  // Units added (0 while junk is off or count < 1); each unit beyond 8 costs 8 health.
  int32_t AddJunkToLane(Direction lane, int32_t count);
  int32_t ClearJunk(Direction lane, int32_t count);  // units removed
  // Units that overflowed: each unit tries up to 8 random lanes. Unused by the match.
  int32_t AddJunk(int32_t count, MatchRng& rng);
  // Units cleared from landed junk, up to 8 random lane draws per unit.
  int32_t ClearRandomJunk(int32_t count, MatchRng& rng);
  // Units queued (0 while junk is off, count < 1 or the queue holds kMaxQueuedJunkEntries); lands
  // at now + max(0, delay).
  int32_t QueueJunkToLane(Direction lane, int32_t count, double now, double delay, std::string label);
  // Units queued, one per random lane draw, landing 0.08 s apart from now + delay.
  int32_t QueueJunk(int32_t count, double now, double delay, MatchRng& rng, const std::string& label);
  int32_t ClearQueuedJunk(Direction lane, int32_t count);  // units removed from the lane's queue
  // Units cleared: the lane's queue, other queues (most first), the lane's landed, other landed.
  int32_t ClearPressure(Direction lane, int32_t count);
  // Lands every delivery with landTime <= now; one event per delivery, in queue order.
  std::vector<BoardEvent> ResolveQueuedJunk(double now);
  int32_t totalJunk() const;        // landed, all lanes
  int32_t totalQueuedJunk() const;  // queued, all entries
  int32_t QueuedJunkInLane(Direction lane) const;
  int32_t pressure() const;  // totalJunk() + totalQueuedJunk(): landed plus queued junk
  // First lane (Left, Down, Up, Right) with the most queued / landed junk; none when all are 0.
  std::optional<Direction> MostQueuedJunkDirection() const;
  std::optional<Direction> MostLandedJunkDirection() const;

 private:
  // Adds to a lane up to 8 without the junkEnabled check; overflow costs 8 health per unit.
  int32_t LandJunk(Direction lane, int32_t count);
  // The lookups as a walk over the list, for what the index does not cover: a lane outside the
  // enumeration, a time that is not a number, an exact battle kind. `battle`: attack and defense
  // notes, else notes of exactly `kind`; `earlierWins`: ties go to the earlier position.
  std::optional<std::size_t> WalkNearest(Direction lane, double time, bool battle, NoteKind kind,
                                         bool earlierWins) const;

  // `notes` by time, and the holds in progress; lookups keep it in step (appended notes, skip
  // links), hence mutable. Copied with the board.
  mutable NoteTimeIndex index_;
  // PruneOldNotesInBatches: notes [0, oldFront_) were old when last looked at.
  std::size_t oldFront_ = 0;
};

}  // namespace clankrow
