// The in-memory chart: notes, charts and chart packages, shared by the importers, the match engine,
// the stores and the network code. Every producer of notes finishes its list with FinishChartNotes.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace clankrow {

enum class Direction : int32_t { Left = 0, Down = 1, Up = 2, Right = 3 };
inline constexpr std::array<Direction, 4> kDirections{Direction::Left, Direction::Down, Direction::Up,
                                                      Direction::Right};
const char* DirectionName(Direction direction);
// Any number read from a file or a peer becomes a lane this way.
Direction ClampDirection(int64_t value);

enum class NoteKind : int32_t { Dance = 0, Attack = 1, Defense = 2 };
const char* NoteKindName(NoteKind kind);
// Any number read from a file or a peer becomes a kind this way: 0 Dance, 2 Defense, else Attack.
NoteKind NoteKindFromNumber(int64_t value);

// A note is a hold only when it ends more than this after it starts.
inline constexpr double kHoldMinLength = 0.0001;  // seconds
// Notes closer in time than this are simultaneous and ordered by lane.
inline constexpr double kSimultaneousNotes = 0.000001;  // seconds

struct Note {
  int32_t id = 0;  // 1-based within the chart
  Direction lane = Direction::Left;
  NoteKind kind = NoteKind::Dance;
  double beat = 0.0;
  double time = 0.0;  // seconds on the match clock, lead-in included
  bool judged = false;
  double endBeat = 0.0;  // 0 for a tap
  double endTime = 0.0;  // 0 for a tap
  bool holding = false;
  bool holdDone = false;

  bool operator==(const Note&) const = default;
};

bool IsHold(const Note& note);
// endTime for a hold, time otherwise.
double NoteEnd(const Note& note);

struct ImportedChart {
  std::string title;
  std::string artist;
  std::string stepType;
  std::string difficulty;
  int32_t meter = 0;
  double audioLeadIn = 2.0;  // seconds of match clock before the music's time 0
  double minBpm = 0.0;
  double maxBpm = 0.0;
  double firstNoteTime = 0.0;
  double lastNoteTime = 0.0;
  std::filesystem::path sourcePath;
  std::filesystem::path musicPath;
  std::filesystem::path bannerPath;
  std::filesystem::path backgroundPath;
  double previewStart = 0.0;   // seconds of the music file
  double previewLength = 0.0;  // seconds
  int32_t chartIndex = 0;
  std::string format = "StepMania";
  std::vector<Note> notes;

  bool operator==(const ImportedChart&) const = default;
};

struct ChartPackageAsset {
  std::string kind;                   // "music", "banner" or "background"
  std::filesystem::path sourcePath;   // absolute, lexically normal path on the sender's machine
  std::filesystem::path fileName;     // last component of sourcePath
  std::string bytes;                  // the file's raw bytes

  bool operator==(const ChartPackageAsset&) const = default;
};

struct ChartPackage {
  std::vector<ImportedChart> charts;
  std::vector<ChartPackageAsset> assets;

  bool operator==(const ChartPackage&) const = default;
};

// The lead-ins a chart may have, in seconds. A chart's lead-in is the silence before its music:
// StepMania charts have 2 s, osu!mania charts 2 s and their AudioLeadIn, which real maps keep to a
// few seconds. It enters the rate reshape of every note (time' = lead + (time - lead) / rate), so one
// far outside would move a board's notes out of the round: all missed at its first frame, or never
// reached before the time limit. Held everywhere a lead-in enters: a chart file is read with its
// lead-in held to the range (LeadInHeldToRange), a received chart and a peer's options outside it
// are refused.
struct LeadInRange {
  double low;
  double high;
};
inline constexpr LeadInRange kAudioLeadInRange{0.0, 60.0};
// Finite and within kAudioLeadInRange.
bool LeadInInRange(double leadIn);
// The nearest lead-in within the range; one that is not a number is the default 2 s.
double LeadInHeldToRange(double leadIn);
// Empty when the chart's lead-in is within the range; else what is wrong, for a status line:
// "a lead-in of -1e+308 s, outside 0..60 s".
std::string LeadInRefusal(const ImportedChart& chart);

// Sorts by time, then lane, notes less than kSimultaneousNotes apart counting as simultaneous.
// The tolerant comparison is no strict weak ordering, so this sorts by exact (time, lane) and then
// orders by lane each run of notes less than kSimultaneousNotes after the run's first note.
void SortNotes(std::vector<Note>& notes);

// What every importer does last: sort, number 1..N, and set firstNoteTime/lastNoteTime when there
// are notes (the greatest note end; of equal ends the first counts).
void FinishChartNotes(ImportedChart& chart);

// firstNoteTime = first note's time, lastNoteTime = greatest end, for a list kept in its own order.
void SetNoteTimeRange(ImportedChart& chart);

}  // namespace clankrow
