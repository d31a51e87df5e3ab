#include "charts/ChartModel.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace clankrow {

const char* DirectionName(Direction direction) {
  switch (direction) {
    case Direction::Left: return "Left";
    case Direction::Down: return "Down";
    case Direction::Up: return "Up";
    case Direction::Right: return "Right";
  }
  return "Left";
}

Direction ClampDirection(int64_t value) {
  return static_cast<Direction>(std::clamp<int64_t>(value, 0, 3));
}

const char* NoteKindName(NoteKind kind) {
  switch (kind) {
    case NoteKind::Dance: return "Dance";
    case NoteKind::Attack: return "Attack";
    case NoteKind::Defense: return "Defense";
  }
  return "Dance";
}

NoteKind NoteKindFromNumber(int64_t value) {
  if (value == 2) return NoteKind::Defense;
  if (value == 0) return NoteKind::Dance;
  return NoteKind::Attack;
}

bool IsHold(const Note& note) { return note.endTime > note.time + kHoldMinLength; }

double NoteEnd(const Note& note) { return IsHold(note) ? note.endTime : note.time; }

void SortNotes(std::vector<Note>& notes) {
  auto exact = [](const Note& a, const Note& b) {
    if (a.time != b.time) return a.time < b.time;
    return static_cast<int32_t>(a.lane) < static_cast<int32_t>(b.lane);
  };
  // Importers mostly deliver their notes in their final order; one linear check skips the rest.
  bool final = true;
  for (size_t i = 1; i < notes.size() && final; ++i) {
    const Note& a = notes[i - 1];
    const Note& b = notes[i];
    final = !exact(b, a) && !(b.time - a.time < kSimultaneousNotes && b.lane < a.lane);
  }
  if (final) return;
  // Stable: two notes on one lane at one time (a reshaped chart can make them) keep their order,
  // so every machine gets the same list.
  if (!std::is_sorted(notes.begin(), notes.end(), exact)) std::stable_sort(notes.begin(), notes.end(), exact);
  auto byLane = [](const Note& a, const Note& b) {
    return static_cast<int32_t>(a.lane) < static_cast<int32_t>(b.lane);
  };
  // A run is measured from its first note, not neighbour to neighbour: a chain of notes just under
  // the tolerance apart would otherwise make one run of any length, and its lane order would carry
  // notes far out of time order. So no note moves more than kSimultaneousNotes.
  size_t start = 0;
  while (start < notes.size()) {
    size_t end = start + 1;
    while (end < notes.size() && notes[end].time - notes[start].time < kSimultaneousNotes) ++end;
    if (end - start > 1) std::stable_sort(notes.begin() + start, notes.begin() + end, byLane);
    start = end;
  }
}

void SetNoteTimeRange(ImportedChart& chart) {
  if (chart.notes.empty()) return;
  chart.firstNoteTime = chart.notes.front().time;
  double last = NoteEnd(chart.notes.front());
  for (const Note& note : chart.notes) last = std::max(last, NoteEnd(note));
  chart.lastNoteTime = last;
}

void FinishChartNotes(ImportedChart& chart) {
  SortNotes(chart.notes);
  int32_t id = 1;
  for (Note& note : chart.notes) note.id = id++;
  SetNoteTimeRange(chart);
}

bool LeadInInRange(double leadIn) {
  return std::isfinite(leadIn) && leadIn >= kAudioLeadInRange.low && leadIn <= kAudioLeadInRange.high;
}

double LeadInHeldToRange(double leadIn) {
  if (std::isnan(leadIn)) return ImportedChart{}.audioLeadIn;
  return std::clamp(leadIn, kAudioLeadInRange.low, kAudioLeadInRange.high);
}

std::string LeadInRefusal(const ImportedChart& chart) {
  if (LeadInInRange(chart.audioLeadIn)) return {};
  return fmt::format("a lead-in of {} s, outside {}..{} s", chart.audioLeadIn, kAudioLeadInRange.low,
                     kAudioLeadInRange.high);
}

}  // namespace clankrow
