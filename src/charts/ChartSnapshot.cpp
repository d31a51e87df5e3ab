// The chart snapshot text (.kwc) and the value rules (escaping, hexadecimal, tab fields) that the
// chart package, the song library's transferred charts and the LAN chart messages call.
//
// Sections: value rules, writing, reading.
//
// Sample (TAB shown as "\t"):
//   CLANKROW_CHART\t1
//   META\ttitle\tSong%09Name
//   META\taudioLeadIn\t2.000000
//   NOTE\t1\t0\t0\t4\t3.5\t0\t0
#include "charts/ChartSnapshot.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <limits>
#include <utility>

#include "charts/LineFields.h"
#include "charts/TextParse.h"

namespace clankrow {

namespace {

// The header line's first field. The reader only needs this field on some line, anywhere in the
// text; the "1" written after it is never checked.
constexpr std::string_view kHeader = "CLANKROW_CHART";
// Tag, id, lane, kind, beat, time, endBeat and endTime. A NOTE line with fewer fields is skipped.
constexpr size_t kNoteFields = 8;

// Accepts either case and gives 0..15. The -1 lets Unescape and DecodeHex reject a character with
// one test.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Numbers of the snapshot; an unreadable, non-finite or out-of-range text gives the fallback.
template <typename T>
T ParseOr(std::string_view text, T fallback);
template <>
int32_t ParseOr<int32_t>(std::string_view text, int32_t fallback) {
  // Both specializations have the reader signature that ApplyChartMeta takes, so
  // DeserializeChartSnapshot can pass &ParseOr<int32_t> and &ParseOr<double> directly.
  return IntOr(text, fallback);
}
template <>
double ParseOr<double>(std::string_view text, double fallback) {
  return DoubleOr(text, fallback);
}


using TextField = std::string ImportedChart::*;
using PathField = std::filesystem::path ImportedChart::*;
using IntField = int32_t ImportedChart::*;
using DoubleField = double ImportedChart::*;

// META keys by value kind; the writer emits them in the order texts, paths, meter, doubles,
// chartIndex.
constexpr std::array<std::pair<std::string_view, TextField>, 5> kTextKeys{{
    {"title", &ImportedChart::title},
    {"artist", &ImportedChart::artist},
    {"stepType", &ImportedChart::stepType},
    {"difficulty", &ImportedChart::difficulty},
    {"format", &ImportedChart::format},
}};
constexpr std::array<std::pair<std::string_view, PathField>, 4> kPathKeys{{
    {"sourcePath", &ImportedChart::sourcePath},
    {"musicPath", &ImportedChart::musicPath},
    {"bannerPath", &ImportedChart::bannerPath},
    {"backgroundPath", &ImportedChart::backgroundPath},
}};
constexpr std::array<std::pair<std::string_view, DoubleField>, 7> kDoubleKeys{{
    {"audioLeadIn", &ImportedChart::audioLeadIn},
    {"minBpm", &ImportedChart::minBpm},
    {"maxBpm", &ImportedChart::maxBpm},
    {"firstNoteTime", &ImportedChart::firstNoteTime},
    {"lastNoteTime", &ImportedChart::lastNoteTime},
    {"previewStart", &ImportedChart::previewStart},
    {"previewLength", &ImportedChart::previewLength},
}};
constexpr std::array<std::pair<std::string_view, IntField>, 2> kIntKeys{{
    {"meter", &ImportedChart::meter},
    {"chartIndex", &ImportedChart::chartIndex},
}};

}  // namespace

// ---------------------------------------------------------------------------------------------
// Value rules
// ---------------------------------------------------------------------------------------------

std::string Escape(std::string_view text) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // Only the four characters that could break a line, break a field or look like an escape are
    // encoded, so Unescape inverts this exactly. A tab (byte 0x09) becomes "%09", giving
    // "Song\tName" -> "Song%09Name".
    if (c == '\t' || c == '\n' || c == '\r' || c == '%') {
      const auto byte = static_cast<unsigned char>(c);
      out += '%';
      out += kDigits[byte >> 4];
      out += kDigits[byte & 0x0F];
    } else {
      out += c;
    }
  }
  return out;
}

std::string Unescape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // A '%' without two hex digits after it is kept literally, so "100%" reads back as "100%". Any
    // byte can be decoded, including bytes Escape never encodes: "%41" gives "A".
    if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
        HexValue(text[i + 2]) >= 0) {
      out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string EncodeHex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  // The output is exactly twice the input length, with lowercase digits. The string "A" (0x41)
  // encodes as "41".
  out.resize(bytes.size() * 2);
  for (size_t i = 0; i < bytes.size(); ++i) {
    const auto byte = static_cast<unsigned char>(bytes[i]);
    out[2 * i] = kDigits[byte >> 4];
    out[2 * i + 1] = kDigits[byte & 0x0F];
  }
  return out;
}

std::optional<std::string> DecodeHex(std::string_view text) {
  // Any fault rejects the whole text rather than returning a partial result: an odd length, or a
  // non-hex character at any position.
  if (text.size() % 2 != 0) return std::nullopt;
  std::string out;
  out.resize(text.size() / 2);
  for (size_t i = 0; i < out.size(); ++i) {
    const int high = HexValue(text[2 * i]);
    const int low = HexValue(text[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    out[i] = static_cast<char>(high * 16 + low);
  }
  return out;
}

std::vector<std::string> SplitTab(std::string_view line) { return SplitOn(line, '\t'); }

std::string FixedSix(double value) { return fmt::format("{:.6f}", value); }

void AppendShortest(std::string& out, double value) {
  char buffer[64];
  // The shortest form that std::to_chars gives reads back as the very same double, which keeps
  // note times exact. 64 chars is more than any double needs.
  auto result = std::to_chars(buffer, buffer + sizeof(buffer), value);
  out.append(buffer, result.ptr);
}

void ApplyChartMeta(ImportedChart& chart, std::string_view key, std::string value, MetaIntReader readInt,
                    MetaDoubleReader readDouble) {
  // The key tables are searched in order, and the first name that matches takes the value. An
  // unknown key changes nothing.
  for (const auto& [name, field] : kTextKeys) {
    if (key == name) {
      chart.*field = std::move(value);
      return;
    }
  }
  for (const auto& [name, field] : kPathKeys) {
    if (key == name) {
      chart.*field = std::filesystem::path(std::move(value));
      return;
    }
  }
  for (const auto& [name, field] : kDoubleKeys) {
    if (key == name) {
      // The field's current value is the fallback, so an unreadable number keeps the default. For
      // example, audioLeadIn stays 2.0.
      chart.*field = readDouble(value, chart.*field);
      return;
    }
  }
  for (const auto& [name, field] : kIntKeys) {
    if (key == name) {
      chart.*field = readInt(value, chart.*field);
      return;
    }
  }
}

void AppendMetaLine(std::string& out, std::string_view key, std::string_view value) {
  out += "META\t";
  out += key;
  out += '\t';
  out += Escape(value);
  out += '\n';
}

// The field order matches what DeserializeChartSnapshot reads from fields[1..7]. judged, holding
// and holdDone are not written, so a note that is read back has them false.
void AppendNoteLine(std::string& out, const Note& note) {
  out += "NOTE\t";
  out += std::to_string(note.id);
  out += '\t';
  out += std::to_string(static_cast<int32_t>(note.lane));
  out += '\t';
  out += std::to_string(static_cast<int32_t>(note.kind));
  for (double value : {note.beat, note.time, note.endBeat, note.endTime}) {
    out += '\t';
    AppendShortest(out, value);
  }
  out += '\n';
}

// ---------------------------------------------------------------------------------------------
// Writing
// ---------------------------------------------------------------------------------------------

std::string SerializeChartSnapshot(const ImportedChart& chart) {
  std::string out;
  // Only a size estimate (header and META lines, about 48 bytes per note); the string still grows
  // if it is exceeded.
  out.reserve(1024 + chart.notes.size() * 48);
  out += kHeader;
  out += "\t1\n";
  for (const auto& [name, field] : kTextKeys) AppendMetaLine(out, name, chart.*field);
  for (const auto& [name, field] : kPathKeys) AppendMetaLine(out, name, (chart.*field).native());
  // Since the reader looks keys up by name, the line order matters only to the written text, not
  // to reading.
  AppendMetaLine(out, "meter", std::to_string(chart.meter));
  for (const auto& [name, field] : kDoubleKeys) AppendMetaLine(out, name, FixedSix(chart.*field));
  AppendMetaLine(out, "chartIndex", std::to_string(chart.chartIndex));

  // Notes go out in the chart's current order, and the reader keeps that order without sorting.
  for (const Note& note : chart.notes) AppendNoteLine(out, note);
  return out;
}

// ---------------------------------------------------------------------------------------------
// Reading
// ---------------------------------------------------------------------------------------------

std::optional<ImportedChart> DeserializeChartSnapshot(std::string_view text, std::string* error) {
  ImportedChart chart;
  bool header = false;
  // A line with an unknown tag or too few fields is skipped. When a META key appears more than
  // once, the last one wins.
  ForEachLine(text, [&](std::string_view line) {
    std::array<std::string_view, kNoteFields> fields;
    const size_t count = SplitFields(line, '\t', fields);
    if (count == 0) return true;
    if (fields[0] == kHeader) {
      header = true;
    } else if (fields[0] == "META" && count >= 3) {
      ApplyChartMeta(chart, fields[1], Unescape(fields[2]), &ParseOr<int32_t>, &ParseOr<double>);
    } else if (fields[0] == "NOTE" && count >= kNoteFields) {
      Note note;
      // The fallback id is the note's 1-based position, capped so that size_t cannot wrap int32_t.
      // For example, a third NOTE line with an unreadable id gets 3.
      const size_t next = chart.notes.size() + 1;
      const auto nextId = static_cast<int32_t>(
          std::min<size_t>(next, static_cast<size_t>(std::numeric_limits<int32_t>::max())));
      note.id = ParseOr<int32_t>(fields[1], nextId);
      // An out-of-range lane is clamped, so "7" gives Right and "-1" gives Left. For the kind, 0
      // is Dance, 2 is Defense and anything else is Attack.
      note.lane = ClampDirection(ParseOr<int32_t>(fields[2], 0));
      note.kind = NoteKindFromNumber(ParseOr<int32_t>(fields[3], 0));
      note.beat = ParseOr<double>(fields[4], 0.0);
      note.time = ParseOr<double>(fields[5], 0.0);
      note.endBeat = ParseOr<double>(fields[6], 0.0);
      note.endTime = ParseOr<double>(fields[7], 0.0);
      chart.notes.push_back(note);
    }
    return true;
  });

  if (!header) {
    if (error) *error = "Chart snapshot header missing.";
    return std::nullopt;
  }
  if (chart.notes.empty()) {
    if (error) *error = "Chart snapshot had no notes.";
    return std::nullopt;
  }
  // firstNoteTime and lastNoteTime are recomputed from the notes, so the values read from META are
  // replaced. The notes stay in file order, with their ids as read.
  SetNoteTimeRange(chart);
  return chart;
}

}  // namespace clankrow
