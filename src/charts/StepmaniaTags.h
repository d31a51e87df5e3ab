// The first stage of the StepMania importer: .sm/.ssc text to tags, the file-level tag table and the
// chart candidates. Only the StepMania importer's own files, its tests and the charts benchmark use it.
//
// A file is a run of tags, each "#NAME:value;":
//
//   #TITLE:My Song;
//   #BPMS:0=120,64=180;
//   #NOTES:
//        dance-single:
//        :
//        Hard:
//        9:
//        0,0,0,0,0:
//   1000
//   0100
//   ...
//   ,
//   ...;
//
// Nothing here reports an error: malformed text gives fewer tags or fewer candidates, and the loader
// says so when nothing playable is left.
#pragma once

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "charts/TextParse.h"

namespace clankrow::stepmania {

// ---- Text helpers shared by the StepMania files --------------------------------------------------

// Pieces between commas, untrimmed ("a,,b" gives a, "", b; a trailing comma adds no empty piece).
inline std::vector<std::string> Split(std::string_view text) { return SplitOn(text, ','); }

// The trimmed text's leading "-digits" ("3.9" gives 3, "12abc" 12); 0 when there is none, for a '+'
// and outside the 32-bit range.
inline int32_t ParseIntOrZero(std::string_view text) { return IntOr(Trim(text), 0); }

// The leading floating-point number of the trimmed text (trailing characters ignored, hexadecimal
// read). "nan", "inf" and values that over- or underflow a double are unreadable: a time built from
// them could never be reached.
inline std::optional<double> ParseDouble(std::string_view text) { return ReadLeadingDouble(text); }

// Trim's white space: blank, tab, line feed, vertical tab, form feed, carriage return (9..13).
inline bool IsTextBlank(char c) { return c == ' ' || static_cast<unsigned char>(c - '\t') < 5; }

// Trim without a copy: a view into `text`.
std::string_view TrimView(std::string_view text);

// ---- Tags ----------------------------------------------------------------------------------------

// Tag values and note data are views into the prepared file text, which outlives them: a song's
// note data is most of its bytes and is never copied.
struct RawTag {
  std::string name;        // trimmed, a-z upper-cased
  std::string_view value;  // trimmed, case kept, never holds ';'; points into ParseTags' text
};

// First occurrence of every tag name but NOTES and NOTEDATA, wherever it stands in the file.
using TagTable = std::map<std::string, std::string, std::less<>>;

// ParseDouble of the table's value for the name; 0 when absent or unreadable.
double GlobalDoubleOr(const TagTable& table, std::string_view name);

// Cuts the file's bytes into lines at '\n', drops everything from the first "//" of each line and
// joins the lines again, each followed by '\n'. A "//" before a tag's ';' on its line removes that
// ';' too. Works in place on the moved-in bytes.
std::string PrepareChartText(std::string fileBytes);

// The tags of a prepared text, in file order; their values point into `text`. A name runs from '#'
// to the first ':' after it (even across lines, '#' and ';'); the value runs to the first ';' after
// that. A '#' without a later ':' or ':' without a later ';' ends the scan; tags found before stay.
std::vector<RawTag> ParseTags(std::string_view text);

TagTable BuildTagTable(const std::vector<RawTag>& tags);

// ---- Chart candidates ----------------------------------------------------------------------------

struct ChartCandidate {
  std::string stepType;    // as written, e.g. "dance-single"
  std::string difficulty;  // as written, e.g. "Hard"
  int32_t meter = 0;
  std::string_view noteData;  // measures separated by commas, rows by line feeds; into the file text
  // A .ssc block's own OFFSET, BPMS, STOPS, FREEZES, DELAYS, WARPS and FAKES; empty for .sm charts.
  TagTable tags;
};

// One candidate per .ssc NOTEDATA block that holds a NOTES tag, in file order.
std::vector<ChartCandidate> ParseSscCandidates(const std::vector<RawTag>& tags);
// One candidate per .sm-layout NOTES tag ("type:description:difficulty:meter:groove:data").
std::vector<ChartCandidate> ParseSmCandidates(const std::vector<RawTag>& tags);
// The .ssc blocks when the file's extension is .ssc (any case) and they give candidates, else the
// .sm-layout NOTES tags. A candidate's position in this list is its chart's chartIndex.
std::vector<ChartCandidate> PickCandidates(const std::vector<RawTag>& tags,
                                           const std::filesystem::path& chartFile);

// Calls onMeasure(std::string_view) for each measure of the note data, in order: Split's pieces, as
// views. Stops early when onMeasure returns false.
template <class OnMeasure>
void ForEachMeasure(std::string_view noteData, OnMeasure&& onMeasure) {
  size_t start = 0;
  while (start < noteData.size()) {
    size_t comma = noteData.find(',', start);
    size_t end = comma == std::string_view::npos ? noteData.size() : comma;
    if (!onMeasure(noteData.substr(start, end - start))) return;
    start = end + 1;
  }
}

// The trimmed, non-empty lines of one measure, in order: its rows. The views point into `measure`.
std::vector<std::string_view> MeasureRows(std::string_view measure);

// Calls onRow(std::string_view) for each row of the measure, in order: what MeasureRows lists.
// Every chart's note data passes through here, so lines are found with short loops rather than a
// library search per line; a row is mostly four characters and a line feed.
template <class OnRow>
void ForEachMeasureRow(std::string_view measure, OnRow&& onRow) {
  const char* p = measure.data();
  const char* const end = p + measure.size();
  // p stands at the start of a line, or inside its leading blanks.
  while (p < end) {
    if (end - p >= 5 && p[4] == '\n') {
      // No byte of the four below 0x21, so no blank among them: (x - 0x21..) & ~x & 0x80.. is zero
      // exactly then. Rows with other control bytes take the general path below.
      uint32_t four;
      std::memcpy(&four, p, 4);
      if (((four - 0x21212121u) & ~four & 0x80808080u) == 0) {
        onRow(std::string_view(p, 4));
        p += 5;
        continue;
      }
    }
    if (IsTextBlank(*p)) {  // a leading blank, or the line feed of a blank line
      ++p;
      continue;
    }
    const char* lineEnd = p;
    while (lineEnd < end && *lineEnd != '\n') ++lineEnd;
    const char* last = lineEnd;
    while (IsTextBlank(last[-1])) --last;  // stops at *p, which is not blank
    onRow(std::string_view(p, static_cast<size_t>(last - p)));
    p = lineEnd == end ? end : lineEnd + 1;
  }
}

// A four-lane single chart: the first row of the first measure that has rows is exactly 4
// characters, and the step type is empty or contains "single" (any case).
bool IsPlayableCandidate(const ChartCandidate& candidate);

// The path a tag such as MUSIC names: empty when the tag is missing or blank, unchanged when it has
// a root directory, else joined to the chart file's folder. Never normalised, never looked up.
std::filesystem::path ResolveTaggedAssetPath(const std::filesystem::path& chartFile, const TagTable& table,
                                             std::string_view name);

}  // namespace clankrow::stepmania
