// Sections: Tag values, File timing, The time of a beat, BeatClock, Notes.
#include "charts/StepmaniaTiming.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <utility>

namespace clankrow::stepmania {

namespace {

bool ByBeat(const BeatValue& a, const BeatValue& b) { return a.beat < b.beat; }

// The chart's own value for the tag when it has one (even empty), else the file's, else empty.
std::string_view LookUpTag(const TagTable& fileTags, const ChartCandidate& candidate, std::string_view name) {
  if (auto own = candidate.tags.find(name); own != candidate.tags.end()) return own->second;
  if (auto global = fileTags.find(name); global != fileTags.end()) return global->second;
  return {};
}

// The tempo in force at beat 0 of any tempo list (BuildTimingModel's lists start with it).
double StartTempo(std::span<const BeatValue> bpms) {
  if (bpms.empty()) return kFallbackBpm;
  double tempo = bpms.front().value;
  for (const BeatValue& entry : bpms) {
    if (entry.beat > kBeatEpsilon) break;
    tempo = entry.value;
  }
  return std::fabs(tempo) < kBeatEpsilon ? kFallbackBpm : tempo;
}

}  // namespace

// ---- Tag values ----------------------------------------------------------------------------------

std::vector<BeatValue> ParseBeatValues(std::string_view text) {
  std::vector<BeatValue> values;
  for (const std::string& piece : Split(text)) {
    size_t equals = piece.find('=');
    if (equals == std::string::npos) continue;
    std::optional<double> beat = ParseDouble(std::string_view(piece).substr(0, equals));
    std::optional<double> value = ParseDouble(std::string_view(piece).substr(equals + 1));
    // Negative tempos and stops are dropped, never turned into warps.
    if (!beat || !value || *value <= 0.0) continue;
    values.push_back({*beat, *value});
  }
  std::stable_sort(values.begin(), values.end(), ByBeat);
  return values;
}

void NormalizeBpms(std::vector<BeatValue>& bpms) {
  std::stable_sort(bpms.begin(), bpms.end(), ByBeat);
  double startTempo = 0.0;
  std::vector<BeatValue> later;
  for (const BeatValue& entry : bpms) {
    if (entry.value == 0.0) continue;
    if (entry.beat <= 0.0) {
      startTempo = entry.value;  // the last one at or before beat 0 wins
    } else {
      later.push_back(entry);
    }
  }
  std::vector<BeatValue> result;
  result.reserve(later.size() + 1);
  if (startTempo != 0.0) {
    result.push_back({0.0, startTempo});
  } else if (!later.empty()) {
    result.push_back({0.0, later.front().value});
  } else {
    result.push_back({0.0, kFallbackBpm});
  }
  for (const BeatValue& entry : later) {
    if (std::fabs(entry.beat - result.back().beat) < kBeatEpsilon) continue;
    result.push_back(entry);
  }
  bpms = std::move(result);
}

TimingModel BuildTimingModel(const TagTable& fileTags, const ChartCandidate& candidate) {
  TimingModel model;
  model.offset = ParseDouble(LookUpTag(fileTags, candidate, "OFFSET")).value_or(0.0);
  model.bpms = ParseBeatValues(LookUpTag(fileTags, candidate, "BPMS"));
  NormalizeBpms(model.bpms);
  std::string_view stops = LookUpTag(fileTags, candidate, "STOPS");
  model.stops = ParseBeatValues(stops.empty() ? LookUpTag(fileTags, candidate, "FREEZES") : stops);
  model.delays = ParseBeatValues(LookUpTag(fileTags, candidate, "DELAYS"));
  model.warps = ParseBeatValues(LookUpTag(fileTags, candidate, "WARPS"));
  model.fakes = ParseBeatValues(LookUpTag(fileTags, candidate, "FAKES"));
  return model;
}

TempoRange TempoRangeOf(std::span<const BeatValue> bpms) {
  TempoRange range{0.0, 0.0};
  for (const BeatValue& tempo : bpms) {
    if (!(tempo.value > 0.0)) continue;
    range.minBpm = range.minBpm > 0.0 ? std::min(range.minBpm, tempo.value) : tempo.value;
    range.maxBpm = std::max(range.maxBpm, tempo.value);
  }
  if (range.minBpm <= 0.0) range = TempoRange{};
  return range;
}

// ---- File timing ---------------------------------------------------------------------------------
//
// Where each list of a chart's timing comes from, by the tags the chart block has of its own
// ("own X": the block has the tag, even empty; "file X": the header's):
//
//   OFFSET, BPMS, DELAYS, WARPS, FAKES   own tag ? own : file
//   STOPS   own STOPS not empty              -> own STOPS
//           own STOPS empty                  -> own FREEZES if it has one, else file FREEZES
//           no own STOPS, file STOPS given   -> file STOPS
//           no own STOPS, file STOPS empty   -> own FREEZES if it has one, else file FREEZES

FileTiming::FileTiming(const TagTable& fileTags) {
  const ChartCandidate noOwnTags;
  file_ = BuildTimingModel(fileTags, noOwnTags);
  fileTempo_ = TempoRangeOf(file_.bpms);
  fileStopsGiven_ = !LookUpTag(fileTags, noOwnTags, "STOPS").empty();
  if (fileStopsGiven_) freezes_ = ParseBeatValues(LookUpTag(fileTags, noOwnTags, "FREEZES"));
}

FileTiming::Chart FileTiming::For(const ChartCandidate& candidate, TimingModel& own) const {
  Chart chart;
  chart.timing = TimingView(file_);
  chart.tempo = fileTempo_;
  if (candidate.tags.empty()) return chart;
  auto ownText = [&](std::string_view name) -> std::optional<std::string_view> {
    auto found = candidate.tags.find(name);
    if (found == candidate.tags.end()) return std::nullopt;
    return std::string_view(found->second);
  };

  if (auto offset = ownText("OFFSET")) chart.timing.offset = ParseDouble(*offset).value_or(0.0);
  if (auto bpms = ownText("BPMS")) {
    own.bpms = ParseBeatValues(*bpms);
    NormalizeBpms(own.bpms);
    chart.timing.bpms = own.bpms;
    chart.tempo = TempoRangeOf(own.bpms);
  }
  const std::optional<std::string_view> ownStops = ownText("STOPS");
  if (ownStops && !ownStops->empty()) {
    own.stops = ParseBeatValues(*ownStops);
    chart.timing.stops = own.stops;
  } else if (ownStops || !fileStopsGiven_) {
    // The FREEZES lookup: the block's own, else the file's.
    if (auto freezes = ownText("FREEZES")) {
      own.stops = ParseBeatValues(*freezes);
      chart.timing.stops = own.stops;
    } else if (fileStopsGiven_) {
      chart.timing.stops = freezes_;  // else the file's stops are its FREEZES already
    }
  }
  if (auto delays = ownText("DELAYS")) {
    own.delays = ParseBeatValues(*delays);
    chart.timing.delays = own.delays;
  }
  if (auto warps = ownText("WARPS")) {
    own.warps = ParseBeatValues(*warps);
    chart.timing.warps = own.warps;
  }
  if (auto fakes = ownText("FAKES")) {
    own.fakes = ParseBeatValues(*fakes);
    chart.timing.fakes = own.fakes;
  }
  return chart;
}

// ---- The time of a beat --------------------------------------------------------------------------
//
// A walk from beat 0 that meets the events in beat order. At beat 4 with a delay D and a stop S, and
// 120 BPM:
//
//   beat      0 ........ 4 ................................ 4.25
//   time     -offset     2.0 + D   (notes of beat 4)  + S   ... + 0.125
//
// Events closer than kBeatEpsilon go in the order warp end, tempo change, delay, the beat asked for,
// stop, warp start. This is the reference rule; BeatClock gives the same bits faster.

double TimeOfBeat(const TimingModel& model, double beat, double leadIn) {
  double time = -model.offset;
  double cursor = 0.0;
  double tempo = StartTempo(model.bpms);
  size_t nextBpm = 1;
  size_t nextStop = 0;
  size_t nextDelay = 0;
  size_t nextWarp = 0;
  bool inWarp = false;
  double warpEnd = 0.0;
  enum Event { WarpEnd, Tempo, Delay, Beat, Stop, WarpStart };
  while (true) {
    Event taken = Beat;
    double takenBeat = 0.0;
    bool any = false;
    auto consider = [&](Event event, double at) {
      if (!any || at < takenBeat - kBeatEpsilon) {
        taken = event;
        takenBeat = at;
        any = true;
      }
    };
    if (inWarp && std::isfinite(warpEnd)) consider(WarpEnd, warpEnd);
    if (nextBpm < model.bpms.size()) consider(Tempo, model.bpms[nextBpm].beat);
    if (nextDelay < model.delays.size()) consider(Delay, model.delays[nextDelay].beat);
    consider(Beat, beat);
    if (nextStop < model.stops.size()) consider(Stop, model.stops[nextStop].beat);
    if (nextWarp < model.warps.size()) consider(WarpStart, model.warps[nextWarp].beat);

    if (!inWarp) time += (takenBeat - cursor) * 60.0 / tempo;
    cursor = takenBeat;
    switch (taken) {
      case WarpEnd: inWarp = false; break;
      case Tempo: tempo = model.bpms[nextBpm++].value; break;
      case Delay: time += model.delays[nextDelay++].value; break;
      case Beat: return time + leadIn;
      case Stop: time += model.stops[nextStop++].value; break;
      case WarpStart: {
        const BeatValue& warp = model.warps[nextWarp++];
        inWarp = true;
        warpEnd = std::max(warpEnd, warp.beat + warp.value);
        break;
      }
    }
  }
}

bool InBeatSpan(const std::vector<BeatValue>& spans, double beat) {
  for (const BeatValue& span : spans) {
    if (span.beat - beat <= kBeatEpsilon && beat < span.beat + span.value - kBeatEpsilon) return true;
  }
  return false;
}

// ---- BeatClock -----------------------------------------------------------------------------------
//
// TimeOfBeat walks from beat 0 for every beat. BeatClock keeps the walk's state after the events that
// every later beat meets in the same way, so each event is walked about once per chart.
//
// When is an event X, chosen ahead of the asked beat b, chosen the same way for every b' >= b? The
// choice runs over T (warp end, tempo, delay), then the beat, then the stop E, then the warp start F,
// a later candidate replacing the held one only when it lies more than kBeatEpsilon earlier. If b
// does not displace T, no larger beat does, and the choice is the one made without any beat. If b
// does, E or F won by lying more than kBeatEpsilon before b, which stays true for larger beats; a
// larger beat can only let E win where it did not before, and that changes the result only when F
// does not lie clearly before E — which the choice without a beat would have shown, since there E
// meets F first. So X is kept exactly when the choice without the beat is X as well; the tests compare
// the two walks bit for bit on events crowded within epsilons of each other.

BeatClock::BeatClock(TimingView timing, double leadIn)
    : model_(timing), leadIn_(leadIn), lastBeat_(-std::numeric_limits<double>::infinity()) {
  start_.time = -timing.offset;
  start_.tempo = StartTempo(timing.bpms);
  Keep(start_);
}

void BeatClock::Keep(const Walk& walk) {
  kept_ = walk;
  double horizon = std::numeric_limits<double>::infinity();
  if (walk.inWarp && std::isfinite(walk.warpEnd)) horizon = walk.warpEnd;
  if (walk.nextBpm < model_.bpms.size()) horizon = std::min(horizon, model_.bpms[walk.nextBpm].beat);
  if (walk.nextDelay < model_.delays.size()) horizon = std::min(horizon, model_.delays[walk.nextDelay].beat);
  if (walk.nextStop < model_.stops.size()) horizon = std::min(horizon, model_.stops[walk.nextStop].beat);
  if (walk.nextWarp < model_.warps.size()) horizon = std::min(horizon, model_.warps[walk.nextWarp].beat);
  keptHorizon_ = horizon;
}

BeatClock::Event BeatClock::Choose(const Walk& walk, const double* beat) const {
  Event taken = Event::None;
  double takenBeat = 0.0;
  auto consider = [&](Event event, double at) {
    if (taken == Event::None || at < takenBeat - kBeatEpsilon) {
      taken = event;
      takenBeat = at;
    }
  };
  if (walk.inWarp && std::isfinite(walk.warpEnd)) consider(Event::WarpEnd, walk.warpEnd);
  if (walk.nextBpm < model_.bpms.size()) consider(Event::Tempo, model_.bpms[walk.nextBpm].beat);
  if (walk.nextDelay < model_.delays.size()) consider(Event::Delay, model_.delays[walk.nextDelay].beat);
  if (beat != nullptr) consider(Event::Beat, *beat);
  if (walk.nextStop < model_.stops.size()) consider(Event::Stop, model_.stops[walk.nextStop].beat);
  if (walk.nextWarp < model_.warps.size()) consider(Event::WarpStart, model_.warps[walk.nextWarp].beat);
  return taken;
}

bool BeatClock::SameForEveryLaterBeat(const Walk& walk, Event chosen) const {
  return Choose(walk, nullptr) == chosen;
}

void BeatClock::Apply(Walk& walk, Event event) const {
  double at = 0.0;
  switch (event) {
    case Event::WarpEnd: at = walk.warpEnd; break;
    case Event::Tempo: at = model_.bpms[walk.nextBpm].beat; break;
    case Event::Delay: at = model_.delays[walk.nextDelay].beat; break;
    case Event::Stop: at = model_.stops[walk.nextStop].beat; break;
    case Event::WarpStart: at = model_.warps[walk.nextWarp].beat; break;
    case Event::Beat:
    case Event::None: return;
  }
  if (!walk.inWarp) walk.time += (at - walk.cursor) * 60.0 / walk.tempo;
  walk.cursor = at;
  switch (event) {
    case Event::WarpEnd: walk.inWarp = false; break;
    case Event::Tempo: walk.tempo = model_.bpms[walk.nextBpm++].value; break;
    case Event::Delay: walk.time += model_.delays[walk.nextDelay++].value; break;
    case Event::Stop: walk.time += model_.stops[walk.nextStop++].value; break;
    case Event::WarpStart: {
      const BeatValue& warp = model_.warps[walk.nextWarp++];
      walk.inWarp = true;
      walk.warpEnd = std::max(walk.warpEnd, warp.beat + warp.value);
      break;
    }
    case Event::Beat:
    case Event::None: break;
  }
}

double BeatClock::WalkTo(double beat) {
  if (!(beat >= lastBeat_)) Keep(start_);
  lastBeat_ = beat;
  Walk walk = kept_;
  bool keeping = true;
  while (true) {
    Event event = Choose(walk, &beat);
    if (event == Event::Beat) {
      double time = walk.time;
      if (!walk.inWarp) time += (beat - walk.cursor) * 60.0 / walk.tempo;
      return time + leadIn_;
    }
    keeping = keeping && SameForEveryLaterBeat(walk, event);
    Apply(walk, event);
    if (keeping) Keep(walk);
  }
}

// ---- Notes ---------------------------------------------------------------------------------------

namespace {

constexpr uint32_t kEmptyRow = 0x30303030u;  // "0000" read as four bytes, in any byte order

// An upper bound of the notes in the data: every '1', '2' and '4'. Counted in blocks of 255 bytes
// into a byte, which the compiler turns into wide vector adds.
size_t CountNoteCharacters(std::string_view data) {
  size_t total = 0;
  size_t i = 0;
  while (i < data.size()) {
    const size_t blockEnd = std::min(data.size(), i + 255);
    unsigned char block = 0;
    for (; i < blockEnd; ++i) {
      const char c = data[i];
      block = static_cast<unsigned char>(block + ((c == '1') | (c == '2') | (c == '4')));
    }
    total += block;
  }
  return total;
}

// The first four characters of a row as one number, the first in the lowest byte.
uint32_t LaneBytes(const char* row) {
  return static_cast<uint32_t>(static_cast<unsigned char>(row[0])) |
         static_cast<uint32_t>(static_cast<unsigned char>(row[1])) << 8 |
         static_cast<uint32_t>(static_cast<unsigned char>(row[2])) << 16 |
         static_cast<uint32_t>(static_cast<unsigned char>(row[3])) << 24;
}

// Bit 7 of every byte of `bytes` that equals `value`, and no other bit. Exact: no carry crosses a
// byte, since (t & 0x7F) + 0x7F is at most 0xFE.
uint32_t BytesEqual(uint32_t bytes, uint8_t value) {
  const uint32_t t = bytes ^ (value * 0x01010101u);
  return ~(((t & 0x7F7F7F7Fu) + 0x7F7F7F7Fu) | t | 0x7F7F7F7Fu);
}

// Bits 7, 15, 23, 31 (lanes 0..3) moved to bits 0..3. The multiplier's shifts 21, 14, 7 and 0 put
// them at bits 21..24 and every other product bit elsewhere, so nothing carries.
unsigned LaneBits(uint32_t byteMarks) { return ((byteMarks >> 7) * 0x00204081u) >> 21 & 0xFu; }

// InBeatSpan for the rising beats of one chart's rows over one list, which is ordered by beat as
// every timing list is: the spans that start at or before the beat (within kBeatEpsilon) are a
// prefix of the list, and one of them holds the beat when the greatest end test among them lies
// after it. The prefix only grows while the beats rise, so each span is looked at once per chart
// and the list is neither copied nor sorted: a header's long list may serve many charts.
class SpanCursor {
public:
  explicit SpanCursor(std::span<const BeatValue> spans) : spans_(spans) {}

  bool Contains(double beat) {
    if (!(beat >= lastBeat_)) {  // a beat below the last one starts over
      started_ = 0;
      greatestEnd_ = -std::numeric_limits<double>::infinity();
    }
    lastBeat_ = beat;
    while (started_ < spans_.size() && spans_[started_].beat - beat <= kBeatEpsilon) {
      greatestEnd_ = std::max(greatestEnd_, spans_[started_].beat + spans_[started_].value - kBeatEpsilon);
      ++started_;
    }
    return started_ > 0 && beat < greatestEnd_;
  }

private:
  std::span<const BeatValue> spans_;
  size_t started_ = 0;
  double greatestEnd_ = -std::numeric_limits<double>::infinity();
  double lastBeat_ = -std::numeric_limits<double>::infinity();
};

}  // namespace

std::vector<Note> ParseNotes(const ChartCandidate& candidate, TimingView model, double leadIn,
                             double* firstNoteTime, double* lastNoteTime) {
  std::array<size_t, 4> holdHead{};  // per lane, the position in `notes` of the open hold's head
  unsigned openHolds = 0;             // lane bits of the lanes with an open hold
  std::vector<Note> notes;
  std::string_view data = candidate.noteData;
  notes.reserve(CountNoteCharacters(data));
  BeatClock clock(model, leadIn);
  const bool anySpans = !model.warps.empty() || !model.fakes.empty();
  SpanCursor warps(model.warps);
  SpanCursor fakes(model.fakes);
  // Per measure: the rows that may do something (at least four characters, not "0000"), with their
  // number in the measure. Written unconditionally and kept by advancing the count, so that the
  // many empty rows cost no branch.
  struct ActiveRow {
    const char* chars;
    size_t number;
  };
  std::vector<ActiveRow> active;
  // Rows come in beat order and lanes in lane order, so the list is nearly always final as it is
  // written: then the ids given below are already 1..N and the sort and its passes are skipped.
  // Checked pair by pair with the very test SortNotes starts with.
  bool inFinalOrder = true;
  double lastEnd = 0.0;  // greatest note end so far (a hold's end once its tail is read)

  // Every piece between commas is a measure and counts for the beats, empty ones too.
  size_t measure = 0;
  ForEachMeasure(data, [&](std::string_view measureText) {
    // Slots are written up to one past the kept rows, and a kept row takes at least five bytes (four
    // characters and a line feed) but the last.
    const size_t slots = (measureText.size() + 1) / 5 + 1;
    if (active.size() < slots) active.resize(slots);
    size_t activeCount = 0;
    size_t rowCount = 0;
    ForEachMeasureRow(measureText, [&](std::string_view row) {
      active[activeCount] = {row.data(), rowCount++};
      if (row.size() >= 4) {
        uint32_t four;
        std::memcpy(&four, row.data(), 4);
        activeCount += four != kEmptyRow;
      }
    });

    for (size_t i = 0; i < activeCount; ++i) {
      const char* row = active[i].chars;
      // One lane bit per kind of character, the four lanes at once.
      const uint32_t lanes = LaneBytes(row);
      const unsigned heads = LaneBits(BytesEqual(lanes, '1') | BytesEqual(lanes, '2') | BytesEqual(lanes, '4'));
      const unsigned tails = LaneBits(BytesEqual(lanes, '3')) & openHolds;
      // Only rows that add a note or close an open hold need a time.
      if ((heads | tails) == 0) continue;
      const size_t r = active[i].number;
      const double beat =
          4.0 * static_cast<double>(measure) + 4.0 * static_cast<double>(r) / static_cast<double>(rowCount);
      if (anySpans && (warps.Contains(beat) || fakes.Contains(beat))) continue;
      const double time = clock.TimeAt(beat);
      // Absurd tempos or stops can overflow; such a note could never be played, so it is left out.
      if (!std::isfinite(time)) continue;
      if (heads != 0) {
        // The row's lanes ascend, so only its first note can break the order.
        if (notes.empty()) {
          lastEnd = time;
        } else {
          const Note& before = notes.back();
          const unsigned firstLane = static_cast<unsigned>(std::countr_zero(heads));
          inFinalOrder = inFinalOrder && !(time < before.time) &&
                         !(time - before.time < kSimultaneousNotes && firstLane < static_cast<unsigned>(before.lane));
          lastEnd = std::max(lastEnd, time);
        }
      }
      for (unsigned pending = heads | tails; pending != 0; pending &= pending - 1) {
        const unsigned lane = static_cast<unsigned>(std::countr_zero(pending));
        const unsigned bit = 1u << lane;
        if ((heads & bit) != 0) {
          Note& note = notes.emplace_back();
          note.id = static_cast<int32_t>(notes.size());
          note.lane = static_cast<Direction>(lane);
          note.kind = NoteKind::Dance;
          note.beat = beat;
          note.time = time;
          if (row[lane] == '1') continue;  // a tap leaves the lane's hold open
          holdHead[lane] = notes.size() - 1;  // an earlier open head stays a tap
          openHolds |= bit;
        } else {
          Note& head = notes[holdHead[lane]];
          if (time > head.time + kSimultaneousNotes) {
            head.endBeat = beat;
            head.endTime = time;
            if (time > head.time + kHoldMinLength) lastEnd = std::max(lastEnd, time);  // a hold
          }
          openHolds &= ~bit;
        }
      }
    }
    ++measure;
    return true;
  });

  if (notes.empty()) return notes;
  if (inFinalOrder) {
    if (firstNoteTime != nullptr) *firstNoteTime = notes.front().time;
    if (lastNoteTime != nullptr) *lastNoteTime = lastEnd;
    return notes;
  }
  ImportedChart finished;
  finished.notes = std::move(notes);
  FinishChartNotes(finished);
  if (firstNoteTime != nullptr) *firstNoteTime = finished.firstNoteTime;
  if (lastNoteTime != nullptr) *lastNoteTime = finished.lastNoteTime;
  return std::move(finished.notes);
}

}  // namespace clankrow::stepmania
