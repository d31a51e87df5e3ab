// The StepMania timing model (tempo changes, stops, delays, warps, fake spans, offset) and the note
// reader that places a candidate's rows on the match clock. Only the StepMania importer's own files,
// its tests and the charts benchmark use it.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

#include "charts/ChartModel.h"
#include "charts/StepmaniaTags.h"

namespace clankrow::stepmania {

inline constexpr double kBeatEpsilon = 0.000001;  // beats closer than this count as one
inline constexpr double kFallbackBpm = 60.0;

struct BeatValue {
  double beat = 0.0;   // beats from the chart's beat 0
  double value = 0.0;  // BPM, seconds or a length in beats, by the list that holds it
};

// As BuildTimingModel delivers it: every list ordered by beat (ties keep their tag order), every
// value > 0, bpms never empty, starting at beat 0, no two tempo entries within kBeatEpsilon.
struct TimingModel {
  double offset = 0.0;            // seconds, subtracted from every time
  std::vector<BeatValue> bpms;    // beats per minute, from their beat on
  std::vector<BeatValue> stops;   // seconds, counted after the notes of their beat
  std::vector<BeatValue> delays;  // seconds, counted before the notes of their beat
  std::vector<BeatValue> warps;   // beats skipped from their beat on
  std::vector<BeatValue> fakes;   // beats from their beat on whose rows give no notes
};

// What the note reader needs of a timing model: the offset and the five lists, viewed. The lists
// belong to a TimingModel or a FileTiming that outlives the view; a model is a view of itself.
struct TimingView {
  double offset = 0.0;
  std::span<const BeatValue> bpms;
  std::span<const BeatValue> stops;
  std::span<const BeatValue> delays;
  std::span<const BeatValue> warps;
  std::span<const BeatValue> fakes;

  TimingView() = default;
  TimingView(const TimingModel& model)  // implicit on purpose: every model is a view of itself
      : offset(model.offset),
        bpms(model.bpms),
        stops(model.stops),
        delays(model.delays),
        warps(model.warps),
        fakes(model.fakes) {}
};

// The smallest and largest tempo above 0 of a tempo list; both kFallbackBpm when it has none.
struct TempoRange {
  double minBpm = kFallbackBpm;
  double maxBpm = kFallbackBpm;
};
TempoRange TempoRangeOf(std::span<const BeatValue> bpms);

// "beat=value" pairs between commas, stable-sorted by beat; pieces without '=', with an unreadable
// number, or with a value <= 0 are left out.
std::vector<BeatValue> ParseBeatValues(std::string_view text);

// Into the TimingModel form: the last entry at beat <= 0 (else the first one) becomes the tempo at
// beat 0, zero tempos are dropped, an empty list becomes 60 BPM, near-duplicate beats keep the first.
void NormalizeBpms(std::vector<BeatValue>& bpms);

// A chart's timing: each tag from the candidate's own tags when it has the name (even empty), else
// from the file-level table. An empty STOPS falls back to FREEZES. This is the reference rule;
// FileTiming gives the same lists without parsing the file's tags again for every chart.
TimingModel BuildTimingModel(const TagTable& fileTags, const ChartCandidate& candidate);

// The file-level timing of one file, each list parsed once. A .ssc chart block with timing tags of
// its own parses only those; every other list of its timing is the file's own, viewed, not copied.
// So a file whose header holds long lists and whose many blocks each carry one tag of their own
// (an OFFSET, say) costs one parse of the header, not one per block.
class FileTiming {
public:
  explicit FileTiming(const TagTable& fileTags);

  struct Chart {
    TimingView timing;  // what BuildTimingModel(fileTags, candidate) holds
    TempoRange tempo;   // of timing.bpms
  };
  // The candidate's timing. Lists the candidate has tags for are parsed into `own`, which must
  // outlive the result, as must this object.
  Chart For(const ChartCandidate& candidate, TimingModel& own) const;

private:
  TimingModel file_;                 // the timing of a chart without timing tags of its own
  TempoRange fileTempo_;             // of file_.bpms
  bool fileStopsGiven_ = false;      // the file's STOPS text is not empty (else file_.stops is FREEZES)
  std::vector<BeatValue> freezes_;   // the file's FREEZES, parsed only when fileStopsGiven_
};

// Seconds on the match clock at `beat`, with leadIn seconds before the music's time 0. Walks the
// events from beat 0; events within kBeatEpsilon of each other go in the order warp end, tempo
// change, delay, the beat itself, stop, warp start. So a delay at the beat counts, a stop does not.
double TimeOfBeat(const TimingModel& model, double beat, double leadIn);

// Whether the beat lies in one of the spans (first beat inside, end beat outside).
bool InBeatSpan(const std::vector<BeatValue>& spans, double beat);

// TimeOfBeat for a run of beats that never goes backwards, in amortised constant time per call and
// with the very same result: it keeps the walk's state as far as every later beat walks the same
// way, and walks from there. A beat below the previous one starts again from beat 0. The lists of
// the timing must outlive the clock.
class BeatClock {
public:
  BeatClock(TimingView timing, double leadIn);

  double TimeAt(double beat) {
    // Most beats lie more than an epsilon before every pending event: such a beat is chosen at once,
    // as it displaces the events considered before it and none considered after it displaces it.
    if (beat >= lastBeat_ && beat < keptHorizon_ - kBeatEpsilon) {
      lastBeat_ = beat;
      double time = kept_.time;
      if (!kept_.inWarp) time += (beat - kept_.cursor) * 60.0 / kept_.tempo;
      return time + leadIn_;
    }
    return WalkTo(beat);
  }

private:
  // The walk's position: the time at `cursor`, the tempo in force and the next entry of each list.
  struct Walk {
    double time = 0.0;
    double cursor = 0.0;
    double tempo = kFallbackBpm;
    size_t nextBpm = 1;
    size_t nextStop = 0;
    size_t nextDelay = 0;
    size_t nextWarp = 0;
    bool inWarp = false;
    double warpEnd = 0.0;
  };
  enum class Event { None, WarpEnd, Tempo, Delay, Beat, Stop, WarpStart };

  double WalkTo(double beat);
  Event Choose(const Walk& walk, const double* beat) const;
  bool SameForEveryLaterBeat(const Walk& walk, Event chosen) const;
  void Apply(Walk& walk, Event event) const;
  void Keep(const Walk& walk);

  TimingView model_;
  double leadIn_;
  Walk start_;
  Walk kept_;
  double keptHorizon_ = 0.0;  // the earliest event still ahead of kept_; +infinity when none is
  double lastBeat_;
};

// The notes of one candidate, sorted by time then lane and numbered 1..N. Rows in warp or fake spans
// give nothing, and so do rows whose time is not a finite number. '1', '2' and '4' are notes; '2'
// and '4' open a hold that the lane's next '3' closes. firstNoteTime/lastNoteTime are written only
// when the list is not empty.
std::vector<Note> ParseNotes(const ChartCandidate& candidate, TimingView timing, double leadIn,
                             double* firstNoteTime, double* lastNoteTime);

}  // namespace clankrow::stepmania
