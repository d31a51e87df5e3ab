// BattleBoard: one player's side of a match. Judging and scoring, holds, misses and automatic
// judging, and junk.
//
// Sections:
//   Tables and tolerances
//   Construction and note lists
//   Judging
//   Lookups and read-only values
//   Misses, holds and automatic judging
//   Junk
#include "engine/BattleBoard.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include <fmt/format.h>

namespace clankrow {
namespace {

// ------------------------------------------------------------------ Tables and tolerances

// Judgement windows: |press time - note time| in seconds, each bound inclusive.
constexpr double kMarvelousWindow = 0.0225;
constexpr double kPerfectWindow = 0.045;
constexpr double kGreatWindow = 0.09;
constexpr double kGoodWindow = 0.135;
// Bad is everything up to BattleBoard::kHitWindow (0.18 s), the search window of Hit.

constexpr int32_t kStrongHitPower = 2;  // Marvelous, Perfect
constexpr int32_t kWeakHitPower = 1;    // Great, Good, Bad

// Wife curve, in milliseconds of |offset|.
constexpr double kWifeMaxPoints = 2.0;       // per judged note, also the points of a dead-on hit
constexpr double kWifeFlatMs = 5.0;          // up to here a hit earns the full 2
constexpr double kWifeErfEndMs = 65.0;       // erf part ends here
constexpr double kWifeErfScaleMs = 22.7;     // x = (65 - e) / 22.7
constexpr double kWifeLinearEndMs = 180.0;   // linear part ends here
constexpr double kWifeLinearSpanMs = 115.0;  // 180 - 65
constexpr double kWifeMissPoints = -5.5;     // beyond 180 ms, and every miss

// Abramowitz-Stegun 7.1.26.
constexpr double kErfP = 0.3275911;
constexpr double kErfA1 = 0.254829592;
constexpr double kErfA2 = -0.284496736;
constexpr double kErfA3 = 1.421413741;
constexpr double kErfA4 = -1.453152027;
constexpr double kErfA5 = 1.061405429;

constexpr int32_t kMaxScore = 1000000;
constexpr double kScoreEpsilon = 2.220446049250313e-16;  // added to the ratio before flooring

constexpr float kEmptyPressBurstCost = 3.0f;
constexpr float kMissBurstCost = 8.0f;
constexpr int32_t kMissHealthCost = 5;         // dance and attack notes
constexpr int32_t kDefenseMissHealthCost = 7;  // defense notes
constexpr int32_t kOverflowHealthCost = 8;     // per junk unit that finds its lane full
constexpr int32_t kHoldCompleteHeal = 1;       // dance and defense holds

constexpr double kKeyPressMemory = 8.0;   // seconds of presses kept
constexpr double kKeysPerSecondSpan = 1.0;  // seconds, both ends included
constexpr double kHoldGrace = 0.085;      // seconds after the head in which a release is forgiven
constexpr double kPruneAge = 2.0;         // finished notes leave this long after they end
// PruneOldNotesInBatches erases once the old notes at the front of the list number this many, or a
// quarter of the list if that is more: an erasure walks the list and the index once, so it costs at
// most four notes' work per note it removes. The judged notes waiting are never drawn.
constexpr std::size_t kPruneBatchMin = 256;
constexpr std::size_t kPruneBatchShare = 4;

constexpr double kPerfectSkill = 0.999;   // from here the bot hits dead on
constexpr double kSkillSigmaScale = 0.07; // sigma = (1 - skill) * 0.07 + 0.04, seconds
constexpr double kSkillSigmaBase = 0.04;

constexpr double kQueuedJunkSpacing = 0.08;  // seconds between the units of one QueueJunk
constexpr int kRandomLaneTries = 8;          // random lane draws per unit (AddJunk, ClearRandomJunk)

size_t LaneIndex(Direction lane) { return static_cast<size_t>(lane) & 3u; }

bool IsBattleKind(NoteKind kind) { return kind == NoteKind::Attack || kind == NoteKind::Defense; }

// Lookups the board's index answers: a lane of the enumeration and a time that is a number.
bool Indexable(Direction lane, double time) {
  const auto value = static_cast<int32_t>(lane);
  return value >= 0 && value <= 3 && !std::isnan(time);
}

float BurstGain(HitRating rating, NoteKind kind) {
  switch (kind) {
    case NoteKind::Dance:
      switch (rating) {
        case HitRating::Marvelous: return 5.0f;
        case HitRating::Perfect: return 4.0f;
        case HitRating::Great: return 3.0f;
        case HitRating::Good: return 1.0f;
        default: return 0.0f;
      }
    case NoteKind::Attack:
      switch (rating) {
        case HitRating::Marvelous: return 10.0f;
        case HitRating::Perfect: return 9.0f;
        case HitRating::Great: return 6.0f;
        case HitRating::Good: return 3.0f;
        default: return 1.0f;
      }
    case NoteKind::Defense:
      switch (rating) {
        case HitRating::Marvelous: return 8.0f;
        case HitRating::Perfect: return 7.0f;
        case HitRating::Great: return 5.0f;
        case HitRating::Good: return 2.0f;
        default: return 1.0f;
      }
  }
  return 0.0f;
}

// Rating by |offset| in seconds. Beyond the Bad window (only reachable through JudgeNote callers
// that pass a far press, or rounding in AutoResolveDueNote) no window applies; it stays Bad.
HitRating RateOffset(double d) {
  if (d <= kMarvelousWindow) return HitRating::Marvelous;
  if (d <= kPerfectWindow) return HitRating::Perfect;
  if (d <= kGreatWindow) return HitRating::Great;
  if (d <= kGoodWindow) return HitRating::Good;
  return HitRating::Bad;
}

double WifePoints(double e) {
  if (e <= kWifeFlatMs) return kWifeMaxPoints;
  if (e <= kWifeErfEndMs) {
    const double x = (kWifeErfEndMs - e) / kWifeErfScaleMs;
    const double t = 1.0 / (kErfP * x + 1.0);
    const double poly = ((((kErfA5 * t + kErfA4) * t + kErfA3) * t + kErfA2) * t + kErfA1) * t;
    return 2.0 * (1.0 - poly * std::exp(-x * x));
  }
  if (e <= kWifeLinearEndMs) return (e - kWifeErfEndMs) * kWifeMissPoints / kWifeLinearSpanMs;
  return kWifeMissPoints;
}

// A judged note whose result can no longer change: a tap 2 s after its time, a finished hold 2 s
// after its end.
bool IsOld(const Note& note, double now) {
  if (!note.judged) return false;
  if (!IsHold(note)) return now - note.time > kPruneAge;
  return note.holdDone && now - note.endTime > kPruneAge;
}

// Health arithmetic in 64 bits so that no amount can overflow; the result is always 0..100.
int32_t ClampHealth(int64_t value) {
  return static_cast<int32_t>(std::clamp<int64_t>(value, 0, BattleBoard::kMaxHealth));
}

}  // namespace

// ------------------------------------------------------------------ Construction and note lists

BattleBoard::BattleBoard(std::string name) : name(std::move(name)) {}

void BattleBoard::Reset() {
  notes.clear();
  index_.Clear();
  oldFront_ = 0;
  incomingJunk.clear();
  keyPressTimes.clear();
  junk.fill(0);
  score = 0;
  combo = 0;
  maxCombo = 0;
  marvelousCount = perfectCount = greatCount = goodCount = badCount = missCount = emptyCount = 0;
  wifePoints = 0.0;
  wifeMaxPoints = 0.0;
  health = kMaxHealth;
  burst = 0.0f;
}

void BattleBoard::AddNote(const Note& note) { notes.push_back(note); }

void BattleBoard::SetNotes(std::vector<Note> newNotes) {
  for (Note& note : newNotes) {
    note.holding = false;
    note.holdDone = false;
  }
  notes = std::move(newNotes);
  index_.Rebuild(notes);
  oldFront_ = 0;
}

// ------------------------------------------------------------------ Judging

bool BattleBoard::IsValidPress(Direction lane, NoteKind kind, double time) {
  const auto laneValue = static_cast<int32_t>(lane);
  const auto kindValue = static_cast<int32_t>(kind);
  return std::isfinite(time) && laneValue >= 0 && laneValue <= 3 && kindValue >= 0 && kindValue <= 2;
}

BoardEvent BattleBoard::Hit(Direction lane, NoteKind kind, double time) {
  // A time that is not a number would match the lane's first note (every comparison with the window
  // is false) and stay in the press history for good.
  if (!IsValidPress(lane, kind, time)) return BoardEvent{};
  RecordKeyPress(time);
  if (IsBattleKind(kind)) {
    if (const auto index = FindNearestBattleNote(lane, time)) return JudgeNote(*index, time, kind);
  } else if (const auto index = FindNearestNote(lane, kind, time)) {
    return JudgeNote(*index, time, std::nullopt);
  }
  combo = 0;
  AddBurst(-kEmptyPressBurstCost);
  RecordRating(HitRating::Empty);
  BoardEvent event;
  event.rating = HitRating::Empty;
  event.kind = kind;
  event.lane = lane;
  event.label = "Empty";
  return event;
}

BoardEvent BattleBoard::JudgeNote(std::size_t index, double time, std::optional<NoteKind> kindOverride) {
  // Callers pass only valid unjudged positions; a bad index is refused instead of reading past
  // the list.
  if (index >= notes.size()) return BoardEvent{};
  Note& note = notes[index];
  if (kindOverride && note.kind != NoteKind::Dance) note.kind = *kindOverride;
  note.judged = true;
  index_.MarkJudged(index);
  const bool hold = IsHold(note);
  if (hold) {
    note.holding = true;
    note.holdDone = false;
    index_.HoldStarted(index);
  }

  const int32_t oldScore = score;
  const double offset = time - note.time;
  const double d = std::abs(offset);
  const double e = std::abs(1000.0 * offset);
  const HitRating rating = RateOffset(d);
  RecordRating(rating);
  const int32_t hitPower =
      (rating == HitRating::Marvelous || rating == HitRating::Perfect) ? kStrongHitPower : kWeakHitPower;
  RecordWifeScore(WifePoints(e));

  if (rating == HitRating::Great || rating == HitRating::Perfect || rating == HitRating::Marvelous) {
    ++combo;
  } else {
    combo = 0;
  }
  maxCombo = std::max(maxCombo, combo);
  RefreshScore();

  BoardEvent event;
  event.rating = rating;
  event.kind = note.kind;
  event.lane = note.lane;
  event.offset = offset;
  const bool strong = hitPower == kStrongHitPower;
  switch (note.kind) {
    case NoteKind::Attack:
      event.power = hitPower;
      break;
    case NoteKind::Defense:
      event.cleared = ClearPressure(note.lane, hitPower);
      Heal(strong ? 2 : 1);
      break;
    case NoteKind::Dance:
      if (strong) Heal(1);
      break;
  }
  AddBurst(BurstGain(rating, note.kind));
  event.scoreDelta = score - oldScore;
  event.label = hold ? fmt::format("{} hold", HitRatingName(rating)) : std::string(HitRatingName(rating));
  return event;
}

void BattleBoard::RecordKeyPress(double time) {
  if (!std::isfinite(time)) return;  // it would never age out
  // Kept in time order, so the presses that age out are a prefix: a press costs a search and,
  // now and then, one cut, not a pass over every press of the last 8 s. A chart that stacks
  // thousands of notes at one time gives the bot or autoplay thousands of presses in one frame.
  const auto at = std::upper_bound(keyPressTimes.begin(), keyPressTimes.end(), time);
  keyPressTimes.insert(at, time);
  const double oldest = time - kKeyPressMemory;
  if (keyPressTimes.front() < oldest) {
    keyPressTimes.erase(keyPressTimes.begin(),
                        std::lower_bound(keyPressTimes.begin(), keyPressTimes.end(), oldest));
  }
}

void BattleBoard::RecordRating(HitRating rating) {
  switch (rating) {
    case HitRating::Empty: ++emptyCount; break;
    case HitRating::Miss: ++missCount; break;
    case HitRating::Bad: ++badCount; break;
    case HitRating::Good: ++goodCount; break;
    case HitRating::Great: ++greatCount; break;
    case HitRating::Perfect: ++perfectCount; break;
    case HitRating::Marvelous: ++marvelousCount; break;
  }
}

void BattleBoard::RecordWifeScore(double points) {
  wifePoints += points;
  wifeMaxPoints += kWifeMaxPoints;
}

void BattleBoard::RefreshScore() {
  if (wifeMaxPoints <= 0.0) {
    score = kMaxScore;
    return;
  }
  const double r = wifePoints / wifeMaxPoints;
  if (!std::isfinite(r) || r < 0.0) {
    score = 0;
  } else if (r >= 1.0) {
    score = kMaxScore;
  } else {
    score = static_cast<int32_t>(std::floor((r + kScoreEpsilon) * kMaxScore));
  }
}

void BattleBoard::Damage(int32_t amount) {
  health = ClampHealth(static_cast<int64_t>(health) - std::max<int64_t>(0, amount));
}

void BattleBoard::Heal(int32_t amount) {
  health = ClampHealth(static_cast<int64_t>(health) + std::max<int64_t>(0, amount));
}

void BattleBoard::AddBurst(float amount) { burst = std::clamp(burst + amount, 0.0f, kMaxBurst); }

void BattleBoard::SpendBurst() { burst = 0.0f; }

// ------------------------------------------------------------------ Lookups and read-only values

std::optional<std::size_t> BattleBoard::FindNearestNote(Direction lane, NoteKind kind, double time) const {
  if (kind != NoteKind::Dance || !Indexable(lane, time)) return WalkNearest(lane, time, false, kind, false);
  return index_.Nearest(notes, NoteTimeIndex::Family::Dance, lane, time, kHitWindow,
                        NoteTimeIndex::Tie::LaterPosition);
}

std::optional<std::size_t> BattleBoard::FindNearestBattleNote(Direction lane, double time) const {
  if (!Indexable(lane, time)) return WalkNearest(lane, time, true, NoteKind::Attack, false);
  return index_.Nearest(notes, NoteTimeIndex::Family::Battle, lane, time, kHitWindow,
                        NoteTimeIndex::Tie::LaterPosition);
}

std::optional<NoteKind> BattleBoard::nearestBattleNoteKind(Direction lane, double time) const {
  const std::optional<std::size_t> nearest =
      Indexable(lane, time) ? index_.Nearest(notes, NoteTimeIndex::Family::Battle, lane, time, kHitWindow,
                                             NoteTimeIndex::Tie::EarlierPosition)
                            : WalkNearest(lane, time, true, NoteKind::Attack, true);
  if (!nearest) return std::nullopt;
  return notes[*nearest].kind;
}

std::optional<std::size_t> BattleBoard::WalkNearest(Direction lane, double time, bool battle, NoteKind kind,
                                                    bool earlierWins) const {
  std::optional<std::size_t> best;
  double bestDistance = 0.0;
  for (std::size_t i = 0; i < notes.size(); ++i) {
    const Note& note = notes[i];
    if (note.judged || note.lane != lane || (battle ? !IsBattleKind(note.kind) : note.kind != kind)) continue;
    const double distance = std::abs(time - note.time);
    if (distance > kHitWindow) continue;
    // <=: the later position wins a tie; <: the earlier keeps it.
    if (!best || (earlierWins ? distance < bestDistance : distance <= bestDistance)) {
      best = i;
      bestDistance = distance;
    }
  }
  return best;
}

std::optional<std::size_t> BattleBoard::NextDueMiss(double time) {
  return index_.FirstDueMiss(notes, time, kHitWindow);
}

std::optional<double> BattleBoard::NextHoldEnd() const {
  std::optional<double> earliest;
  for (const uint32_t position : index_.HoldsInProgress(notes)) {
    const Note& note = notes[position];
    if (std::isnan(note.endTime)) continue;
    if (!earliest || note.endTime < *earliest) earliest = note.endTime;
  }
  return earliest;
}

std::optional<std::size_t> BattleBoard::FindDueNote(double time, std::size_t from) const {
  // In a list in time order the first unjudged note by time is also the first in list order, and
  // when it is not due no note is. A note whose time is not a number is never due, as in the walk.
  if (index_.InTimeOrder(notes)) {
    const std::optional<std::size_t> first = index_.FirstUnjudged(notes);
    if (!first || !(notes[*first].time <= time)) return std::nullopt;
    if (*first >= from) return first;
    // A caller that passed a position beyond a due note: the walk from there answers.
  }
  for (std::size_t i = from; i < notes.size(); ++i) {
    if (!notes[i].judged && notes[i].time <= time) return i;
  }
  return std::nullopt;
}

std::optional<NoteKind> BattleBoard::dueNoteKind(double time) const {
  if (const auto index = FindDueNote(time)) return notes[*index].kind;
  return std::nullopt;
}

double BattleBoard::accuracy() const {
  if (wifeMaxPoints <= 0.0) return 1.0;
  return std::clamp(wifePoints / wifeMaxPoints, 0.0, 1.0);
}

double BattleBoard::wifeScore() const {
  if (wifeMaxPoints <= 0.0) return 1.0;
  return wifePoints / wifeMaxPoints;
}

int32_t BattleBoard::totalJudgements() const {
  return marvelousCount + perfectCount + greatCount + goodCount + badCount + missCount + emptyCount;
}

int32_t BattleBoard::ratingCount(HitRating rating) const {
  switch (rating) {
    case HitRating::Empty: return emptyCount;
    case HitRating::Miss: return missCount;
    case HitRating::Bad: return badCount;
    case HitRating::Good: return goodCount;
    case HitRating::Great: return greatCount;
    case HitRating::Perfect: return perfectCount;
    case HitRating::Marvelous: return marvelousCount;
  }
  return 0;
}

double BattleBoard::keysPerSecond(double now) const {
  const double from = now - kKeysPerSecondSpan;
  return static_cast<double>(
      std::count_if(keyPressTimes.begin(), keyPressTimes.end(),
                    [&](double t) { return t >= from && t <= now; }));
}

bool BattleBoard::hasUnjudgedNotes() const {
  return std::any_of(notes.begin(), notes.end(),
                     [](const Note& note) { return !note.judged || (IsHold(note) && !note.holdDone); });
}

// ------------------------------------------------------------------ Misses, holds and automatic judging

std::vector<BoardEvent> BattleBoard::UpdateMisses(double time) {
  std::vector<BoardEvent> events;
  // Same difference as Hit's search, so a note is always either still hittable or missed.
  std::vector<std::size_t> due;
  index_.DueMisses(notes, time, kHitWindow, due);
  events.reserve(due.size());
  for (const std::size_t position : due) events.push_back(MissNote(position));
  return events;
}

BoardEvent BattleBoard::MissNote(std::size_t index) {
  if (index >= notes.size()) return BoardEvent{};
  Note& note = notes[index];
  note.judged = true;
  note.holding = false;
  note.holdDone = true;
  index_.MarkJudged(index);

  combo = 0;
  RecordRating(HitRating::Miss);
  const int32_t oldScore = score;
  wifePoints += kWifeMissPoints;
  wifeMaxPoints += kWifeMaxPoints;
  RefreshScore();

  const int32_t healthCost = note.kind == NoteKind::Defense ? kDefenseMissHealthCost : kMissHealthCost;
  Damage(healthCost);
  AddBurst(-kMissBurstCost);
  int32_t landed = 0;
  if (IsBattleKind(note.kind)) landed = AddJunkToLane(note.lane, 1);

  BoardEvent event;
  event.rating = HitRating::Miss;
  event.kind = note.kind;
  event.lane = note.lane;
  event.offset = kHitWindow;
  event.scoreDelta = score - oldScore;
  event.healthDelta = -healthCost;
  event.label = landed > 0 ? "Miss + junk" : "Miss";
  return event;
}

std::vector<BoardEvent> BattleBoard::UpdateHeldNotes(double time, const std::array<bool, 4>& danceHeld,
                                                     const std::array<bool, 4>& attackHeld,
                                                     const std::array<bool, 4>& defenseHeld) {
  std::vector<BoardEvent> events;
  // Completing or dropping a hold changes only its note's flags, never the index, so the list of
  // holds stays valid through the loop; it is in list order, the order of the events.
  for (const uint32_t i : index_.HoldsInProgress(notes)) {
    const Note& note = notes[i];
    if (time >= note.endTime) {
      events.push_back(CompleteHoldNote(i));
    } else if (time > note.time + kHoldGrace) {
      const std::array<bool, 4>& held = note.kind == NoteKind::Attack    ? attackHeld
                                        : note.kind == NoteKind::Defense ? defenseHeld
                                                                         : danceHeld;
      if (!held[LaneIndex(note.lane)]) events.push_back(DropHoldNote(i, time));
    }
  }
  return events;
}

BoardEvent BattleBoard::CompleteHoldNote(std::size_t index) {
  if (index >= notes.size()) return BoardEvent{};
  Note& note = notes[index];
  note.holding = false;
  note.holdDone = true;
  BoardEvent event;
  event.rating = HitRating::Empty;
  event.kind = note.kind;
  event.lane = note.lane;
  event.label = "Hold OK";
  switch (note.kind) {
    case NoteKind::Attack:
      event.power = 1;
      break;
    case NoteKind::Defense:
      event.cleared = ClearPressure(note.lane, 1);
      Heal(kHoldCompleteHeal);
      break;
    case NoteKind::Dance:
      Heal(kHoldCompleteHeal);
      break;
  }
  return event;
}

BoardEvent BattleBoard::DropHoldNote(std::size_t index, double time) {
  if (index >= notes.size()) return BoardEvent{};
  Note& note = notes[index];
  note.holding = false;
  note.holdDone = true;
  const double length = std::max(0.0, note.endTime - note.time);
  BoardEvent event;
  event.rating = HitRating::Empty;
  event.kind = note.kind;
  event.lane = note.lane;
  event.offset = std::clamp(time - note.time, 0.0, length);
  event.label = "Hold released";
  return event;
}

void BattleBoard::PruneOldNotes(double now) {
  oldFront_ = 0;
  const auto old = [now](const Note& note) { return IsOld(note, now); };
  if (std::none_of(notes.begin(), notes.end(), old)) return;
  // The index follows the notes that stay to their new positions.
  index_.Sync(notes);
  std::vector<uint32_t> moved(notes.size(), NoteTimeIndex::kRemoved);
  std::size_t kept = 0;
  for (std::size_t i = 0; i < notes.size(); ++i) {
    if (old(notes[i])) continue;
    moved[i] = static_cast<uint32_t>(kept);
    if (kept != i) notes[kept] = std::move(notes[i]);
    ++kept;
  }
  notes.resize(kept);
  index_.Remap(notes, moved);
}

void BattleBoard::PruneOldNotesInBatches(double now) {
  // The old notes at the front are counted once, from where the count left off: a note once old
  // stays old while the clock goes on, short of SetNotes or Reset (which start the count over) or a
  // finished hold judged again. The count only decides when to erase: PruneOldNotes looks at every
  // note again, so a count that is off never erases a note it should keep. A list cut short behind
  // the board's back is counted again.
  if (oldFront_ > notes.size()) oldFront_ = 0;
  while (oldFront_ < notes.size() && IsOld(notes[oldFront_], now)) ++oldFront_;
  if (oldFront_ < std::max(kPruneBatchMin, notes.size() / kPruneBatchShare)) return;
  PruneOldNotes(now);
}

// The draws, in order (each uniform = two outputs a, b):
//   u                      -> u > skill: miss, done
//   skill >= 0.999         -> dead-on hit, no further draws
//   polar normal z         -> x, y (4 outputs), repeated until 0 < x^2 + y^2 <= 1
BoardEvent BattleBoard::AutoResolveDueNote(double time, double skill, MatchRng& rng,
                                           std::optional<NoteKind> kindOverride) {
  const auto index = FindDueNote(time);
  if (!index) return BoardEvent{};
  return AutoResolveNote(*index, time, skill, rng, kindOverride);
}

BoardEvent BattleBoard::AutoResolveNote(std::size_t index, double time, double skill, MatchRng& rng,
                                        std::optional<NoteKind> kindOverride) {
  if (index >= notes.size() || notes[index].judged) return BoardEvent{};
  const Note& note = notes[index];
  if (note.kind == NoteKind::Dance) kindOverride.reset();
  const double noteTime = note.time;

  const double u = DrawUniform(rng);
  if (u > skill) return MissNote(index);
  if (skill >= kPerfectSkill) {
    RecordKeyPress(noteTime);
    return JudgeNote(index, noteTime, kindOverride);
  }
  RecordKeyPress(time);
  const double sigma = (1.0 - skill) * kSkillSigmaScale + kSkillSigmaBase;
  const double offset = DrawStandardNormal(rng) * sigma;
  if (std::abs(offset) > kHitWindow) return MissNote(index);
  return JudgeNote(index, noteTime + offset, kindOverride);
}

// ------------------------------------------------------------------ Junk

void BattleBoard::SetJunkEnabled(bool on) {
  junkEnabled = on;
  if (!on) {
    incomingJunk.clear();
    junk.fill(0);
  }
}

int32_t BattleBoard::LandJunk(Direction lane, int32_t count) {
  if (count <= 0) return 0;
  int32_t& slot = junk[LaneIndex(lane)];
  const int64_t wanted = static_cast<int64_t>(slot) + count;
  const int32_t after = static_cast<int32_t>(std::min<int64_t>(wanted, kMaxJunkPerLane));
  const int32_t added = std::max(0, after - slot);
  slot = std::max(slot, after);
  const int64_t overflow = static_cast<int64_t>(count) - added;
  health = ClampHealth(static_cast<int64_t>(health) - overflow * kOverflowHealthCost);
  return added;
}

int32_t BattleBoard::AddJunkToLane(Direction lane, int32_t count) {
  if (!junkEnabled || count < 1) return 0;
  return LandJunk(lane, count);
}

int32_t BattleBoard::ClearJunk(Direction lane, int32_t count) {
  int32_t& slot = junk[LaneIndex(lane)];
  const int32_t removed = std::min(std::max(0, count), std::max(0, slot));
  slot -= removed;
  return removed;
}

int32_t BattleBoard::AddJunk(int32_t count, MatchRng& rng) {
  if (!junkEnabled || count <= 0) return 0;
  int32_t overflowed = 0;
  for (int32_t unit = 0; unit < count; ++unit) {
    bool placed = false;
    for (int attempt = 0; attempt < kRandomLaneTries && !placed; ++attempt) {
      int32_t& slot = junk[LaneIndex(DrawLane(rng))];
      if (slot < kMaxJunkPerLane) {
        ++slot;
        placed = true;
      }
    }
    if (!placed) ++overflowed;
  }
  health = ClampHealth(static_cast<int64_t>(health) - static_cast<int64_t>(overflowed) * kOverflowHealthCost);
  return overflowed;
}

int32_t BattleBoard::ClearRandomJunk(int32_t count, MatchRng& rng) {
  if (count <= 0) return 0;
  int32_t cleared = 0;
  for (int32_t unit = 0; unit < count; ++unit) {
    if (totalJunk() <= 0) break;
    for (int attempt = 0; attempt < kRandomLaneTries; ++attempt) {
      int32_t& slot = junk[LaneIndex(DrawLane(rng))];
      if (slot > 0) {
        --slot;
        ++cleared;
        break;
      }
    }
  }
  return cleared;
}

int32_t BattleBoard::QueueJunkToLane(Direction lane, int32_t count, double now, double delay,
                                     std::string label) {
  if (!junkEnabled || count < 1) return 0;
  if (incomingJunk.size() >= kMaxQueuedJunkEntries) return 0;
  // The queue is always in land-time order (nothing else inserts), so the new entry goes after every
  // entry that lands no later: the order a stable sort would give, without sorting the whole queue
  // for every unit a long frame queues.
  const double landTime = now + std::max(0.0, delay);
  const auto landsLater = [](double time, const IncomingJunk& entry) { return time < entry.landTime; };
  const auto after = std::upper_bound(incomingJunk.begin(), incomingJunk.end(), landTime, landsLater);
  incomingJunk.insert(after, IncomingJunk{lane, count, landTime, std::move(label)});
  return count;
}

int32_t BattleBoard::QueueJunk(int32_t count, double now, double delay, MatchRng& rng,
                               const std::string& label) {
  if (!junkEnabled || count <= 0) return 0;
  int32_t queued = 0;
  for (int32_t i = 0; i < count; ++i) {
    const Direction lane = DrawLane(rng);
    queued += QueueJunkToLane(lane, 1, now, delay + kQueuedJunkSpacing * i, label);
  }
  return queued;
}

int32_t BattleBoard::ClearQueuedJunk(Direction lane, int32_t count) {
  if (incomingJunk.empty()) return 0;
  int32_t remaining = std::max(0, count);
  int32_t taken = 0;
  for (IncomingJunk& entry : incomingJunk) {
    if (remaining <= 0) break;
    if (entry.lane != lane || entry.count <= 0) continue;
    const int32_t take = std::min(remaining, entry.count);
    entry.count -= take;
    remaining -= take;
    taken += take;
  }
  std::erase_if(incomingJunk, [](const IncomingJunk& entry) { return entry.count <= 0; });
  return taken;
}

int32_t BattleBoard::ClearPressure(Direction lane, int32_t count) {
  if (count <= 0) return 0;
  int32_t remaining = count;
  int32_t cleared = ClearQueuedJunk(lane, remaining);
  remaining -= cleared;
  while (remaining > 0 && totalQueuedJunk() > 0) {
    const auto most = MostQueuedJunkDirection();
    if (!most) break;
    const int32_t taken = ClearQueuedJunk(*most, remaining);
    if (taken <= 0) break;  // cannot happen with positive counts; guards against an endless loop
    remaining -= taken;
    cleared += taken;
  }
  if (remaining > 0) {
    const int32_t taken = ClearJunk(lane, remaining);
    remaining -= taken;
    cleared += taken;
  }
  while (remaining > 0 && totalJunk() > 0) {
    const auto most = MostLandedJunkDirection();
    if (!most) break;
    const int32_t taken = ClearJunk(*most, remaining);
    if (taken <= 0) break;
    remaining -= taken;
    cleared += taken;
  }
  return cleared;
}

std::vector<BoardEvent> BattleBoard::ResolveQueuedJunk(double now) {
  std::vector<BoardEvent> events;
  if (incomingJunk.empty()) return events;
  std::vector<IncomingJunk> waiting;
  for (IncomingJunk& entry : incomingJunk) {
    if (entry.landTime > now) {
      waiting.push_back(std::move(entry));
      continue;
    }
    // Lands even if junkEnabled was cleared by hand: the entry was queued while it was on.
    const int32_t landed = LandJunk(entry.lane, entry.count);
    BoardEvent event;
    event.rating = HitRating::Empty;
    event.kind = NoteKind::Attack;
    event.lane = entry.lane;
    event.power = landed;
    event.label = landed >= 1 ? fmt::format("{} landed +{}", entry.label, landed)
                              : fmt::format("{} overflow", entry.label);
    events.push_back(std::move(event));
  }
  incomingJunk = std::move(waiting);
  return events;
}

int32_t BattleBoard::totalJunk() const {
  int32_t total = 0;
  for (const int32_t units : junk) total += units;
  return total;
}

int32_t BattleBoard::totalQueuedJunk() const {
  int32_t total = 0;
  for (const IncomingJunk& entry : incomingJunk) total += entry.count;
  return total;
}

int32_t BattleBoard::QueuedJunkInLane(Direction lane) const {
  int32_t total = 0;
  for (const IncomingJunk& entry : incomingJunk) {
    if (entry.lane == lane) total += entry.count;
  }
  return total;
}

int32_t BattleBoard::pressure() const { return totalJunk() + totalQueuedJunk(); }

std::optional<Direction> BattleBoard::MostQueuedJunkDirection() const {
  std::optional<Direction> best;
  int32_t bestUnits = 0;
  for (const Direction lane : kDirections) {
    const int32_t units = QueuedJunkInLane(lane);
    if (units > bestUnits) {
      best = lane;
      bestUnits = units;
    }
  }
  return best;
}

std::optional<Direction> BattleBoard::MostLandedJunkDirection() const {
  std::optional<Direction> best;
  int32_t bestUnits = 0;
  for (const Direction lane : kDirections) {
    const int32_t units = junk[LaneIndex(lane)];
    if (units > bestUnits) {
      best = lane;
      bestUnits = units;
    }
  }
  return best;
}

}  // namespace clankrow
