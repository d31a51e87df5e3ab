// The LAN line protocol: writing the chart, input and burst lines, and reading received bytes.
//
// Sections: number reading, writing helpers, reading helpers, writing, reading.
#include "net/LanProtocol.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "charts/ChartSnapshot.h"
#include "charts/LineFields.h"
#include "charts/TextParse.h"

namespace clankrow {

namespace {

// ---------------------------------------------------------------------------------------------
// Number reading
// ---------------------------------------------------------------------------------------------

// Peers read numbers the way a classic-locale input stream extracts them (leading white space and
// a '+' accepted, trailing text ignored), which is looser than the snapshot reader.

bool IsStreamSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

size_t SkipSpace(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && IsStreamSpace(text[i])) ++i;
  return i;
}

std::optional<int32_t> StreamInt(std::string_view text) {
  size_t i = SkipSpace(text);
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  if (i >= text.size() || !IsDigit(text[i])) return std::nullopt;
  const int64_t limit = negative ? -static_cast<int64_t>(std::numeric_limits<int32_t>::min())
                                 : static_cast<int64_t>(std::numeric_limits<int32_t>::max());
  int64_t value = 0;
  for (; i < text.size() && IsDigit(text[i]); ++i) {
    value = value * 10 + (text[i] - '0');
    if (value > limit) return std::nullopt;
  }
  return static_cast<int32_t>(negative ? -value : value);
}

// Digits with an optional point and an optional exponent; no words (inf, nan) and no hexadecimal.
// An exponent mark without digits after it spoils the whole number ("1e", "1e+x"), as it does for
// a stream. Too large for a double is unreadable; too small reads as the nearest tiny value or 0.
std::optional<double> StreamDouble(std::string_view text) {
  const size_t start = SkipSpace(text);
  size_t i = start;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  size_t digits = 0;
  for (; i < text.size() && IsDigit(text[i]); ++i) ++digits;
  if (i < text.size() && text[i] == '.') {
    for (++i; i < text.size() && IsDigit(text[i]); ++i) ++digits;
  }
  if (digits == 0) return std::nullopt;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    size_t j = i + 1;
    if (j < text.size() && (text[j] == '+' || text[j] == '-')) ++j;
    if (j >= text.size() || !IsDigit(text[j])) return std::nullopt;
    while (j < text.size() && IsDigit(text[j])) ++j;
    i = j;
  }
  // strtod needs a terminated copy; the scanned run holds only digits, signs, a point and an 'e',
  // which the (never changed) C locale reads the same everywhere.
  const std::string number(text.substr(start, i - start));
  const double value = std::strtod(number.c_str(), nullptr);
  if (!std::isfinite(value)) return std::nullopt;
  return value;
}

template <typename T>
T ParseOr(std::string_view text, T fallback);
template <>
int32_t ParseOr<int32_t>(std::string_view text, int32_t fallback) {
  return StreamInt(text).value_or(fallback);
}
template <>
double ParseOr<double>(std::string_view text, double fallback) {
  return StreamDouble(text).value_or(fallback);
}

// ---------------------------------------------------------------------------------------------
// Writing helpers
// ---------------------------------------------------------------------------------------------

char PlayerChar(PlayerSlot slot) { return slot == PlayerSlot::P1 ? '1' : '2'; }
PlayerSlot PlayerFromField(std::string_view field) {
  return field == "2" ? PlayerSlot::P2 : PlayerSlot::P1;
}

// ---------------------------------------------------------------------------------------------
// Reading helpers
// ---------------------------------------------------------------------------------------------

// The twelve META keys a LAN chart carries; the receiver ignores every other key, also the
// snapshot's other six.
constexpr std::array<std::string_view, 12> kLanMetaKeys{
    "title", "artist", "stepType", "difficulty", "format", "sourcePath",
    "musicPath", "meter", "audioLeadIn", "minBpm", "maxBpm", "chartIndex",
};

bool IsLanMetaKey(std::string_view key) {
  return std::find(kLanMetaKeys.begin(), kLanMetaKeys.end(), key) != kLanMetaKeys.end();
}

NetworkEvent MakeEvent(NetworkEventType type, const char* message) {
  NetworkEvent event;
  event.type = type;
  event.message = message;
  return event;
}

// The words after "OPTIONS": the chart's fingerprint, the lead-in and the options; unknown words are
// skipped (a later sender may add some), and no more than kMaxLanOptionWords are read. A lead-in or
// an option outside what a game of today sends refuses the line (PeerOptionsRefused).
NetworkEvent ReadOptionsLine(std::string_view line) {
  constexpr size_t kMaxLanOptionWords = 32;
  NetworkEvent event = MakeEvent(NetworkEventType::PeerOptions, "Remote options.");
  std::vector<std::string_view> words;
  std::string refusal;
  size_t start = line.find('\t');
  while (start != std::string_view::npos && words.size() < kMaxLanOptionWords) {
    const size_t end = line.find('\t', start + 1);
    const std::string_view word = line.substr(start + 1, end == std::string_view::npos ? end : end - start - 1);
    if (word.starts_with("chart=")) {
      event.chartId = std::string(word.substr(6, kMaxLanChartIdBytes));
    } else if (word.starts_with("leadIn=")) {
      const std::optional<double> leadIn = StreamDouble(word.substr(7));
      if (leadIn && LeadInInRange(*leadIn)) {
        event.leadIn = *leadIn;
      } else if (refusal.empty()) {
        refusal = fmt::format("{} is outside {:g}..{:g}", word.substr(0, 32), kAudioLeadInRange.low,
                              kAudioLeadInRange.high);
      }
    } else {
      words.push_back(word);
    }
    start = end;
  }
  std::optional<PlayOptions> options;
  if (refusal.empty()) options = ParsePlayOptionWordsInRange(words, &refusal);
  if (!options) {
    event.type = NetworkEventType::PeerOptionsRefused;
    event.message = fmt::format("The other player's options were refused ({}): its board is judged with this side's options.",
                                refusal);
    return event;
  }
  event.options = *options;
  return event;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Writing
// ---------------------------------------------------------------------------------------------

std::string LanChartRefusal(const ImportedChart& chart) {
  if (chart.notes.size() > kMaxLanChartNotes) {
    return fmt::format("it has {} notes, more than the {} a LAN chart may hold", chart.notes.size(), kMaxLanChartNotes);
  }
  // The longest NOTE and number lines are far below the bound; only the texts can reach it.
  const auto escapedSize = [](std::string_view text) {
    return text.size() + 2 * static_cast<size_t>(std::count_if(text.begin(), text.end(), [](char c) {
             return c == '\t' || c == '\n' || c == '\r' || c == '%';
           }));
  };
  const std::array<std::pair<std::string_view, std::string_view>, 7> texts{{
      {"title", chart.title},
      {"artist", chart.artist},
      {"stepType", chart.stepType},
      {"difficulty", chart.difficulty},
      {"format", chart.format},
      {"sourcePath", chart.sourcePath.native()},
      {"musicPath", chart.musicPath.native()},
  }};
  for (const auto& [key, value] : texts) {
    // "META", TAB, the key, TAB, the value.
    if (6 + key.size() + escapedSize(value) > kMaxLanLineBytes) {
      return fmt::format("its {} is longer than a LAN line may be", key);
    }
  }
  return {};
}

std::string FormatLanChart(const ImportedChart& chart) {
  std::string out;
  out.reserve(512 + chart.notes.size() * 40);
  out += "CHART_BEGIN\n";
  AppendMetaLine(out, "title", chart.title);
  AppendMetaLine(out, "artist", chart.artist);
  AppendMetaLine(out, "stepType", chart.stepType);
  AppendMetaLine(out, "difficulty", chart.difficulty);
  AppendMetaLine(out, "format", chart.format);
  AppendMetaLine(out, "sourcePath", chart.sourcePath.native());
  AppendMetaLine(out, "musicPath", chart.musicPath.native());
  AppendMetaLine(out, "meter", std::to_string(chart.meter));
  AppendMetaLine(out, "audioLeadIn", FixedSix(chart.audioLeadIn));
  AppendMetaLine(out, "minBpm", FixedSix(chart.minBpm));
  AppendMetaLine(out, "maxBpm", FixedSix(chart.maxBpm));
  AppendMetaLine(out, "chartIndex", std::to_string(chart.chartIndex));
  AppendMetaLine(out, "noteCount", std::to_string(chart.notes.size()));
  for (const Note& note : chart.notes) AppendNoteLine(out, note);
  out += "CHART_END\n";
  return out;
}

std::string FormatLanInput(PlayerSlot slot, Direction direction, NoteKind kind, double songTime) {
  std::string out = "INPUT\t";
  out += PlayerChar(slot);
  out += '\t';
  out += std::to_string(static_cast<int32_t>(direction));
  out += '\t';
  out += std::to_string(static_cast<int32_t>(kind));
  out += '\t';
  AppendShortest(out, songTime);
  return out;
}

std::string FormatLanBurst(PlayerSlot slot) {
  std::string out = "BURST\t";
  out += PlayerChar(slot);
  return out;
}

std::string FormatLanOptions(const PlayOptions& options, std::string_view chartId, double leadIn) {
  std::string out = "OPTIONS\tchart=";
  out += chartId.substr(0, kMaxLanChartIdBytes);
  out += "\tleadIn=";
  AppendShortest(out, leadIn);
  for (const std::string& word : PlayOptionWords(options)) {
    out += '\t';
    out += word;
  }
  return out;
}

std::string FormatLanClock(double songTime) {
  std::string out = "CLOCK\t";
  AppendShortest(out, songTime);
  return out;
}

std::string FormatLanChartRefused(std::string_view chartId, std::string_view reason) {
  std::string out = "CHART_REFUSED\t";
  out += chartId.substr(0, kMaxLanChartIdBytes);
  out += '\t';
  out += Escape(CutToCharacterBoundary(reason, kMaxLanRefusalBytes));
  return out;
}

// ---------------------------------------------------------------------------------------------
// Reading
// ---------------------------------------------------------------------------------------------

std::optional<LanChartProgress> LanLineReader::pendingProgress() const {
  if (!pending_) return std::nullopt;
  return LanChartProgress{CutToCharacterBoundary(pending_->title, 64), pending_->notes.size(), pendingExpectedNotes_};
}

bool LanLineReader::Feed(std::string_view bytes, std::vector<NetworkEvent>& out) {
  // Only the new bytes can hold an LF: the kept text had none.
  size_t searchFrom = kept_.size();
  kept_.append(bytes);
  size_t lineStart = 0;
  bool ok = true;
  for (;;) {
    const size_t lf = kept_.find('\n', searchFrom);
    if (lf == std::string::npos) break;
    std::string_view line(kept_.data() + lineStart, lf - lineStart);
    if (line.size() > kMaxLanLineBytes) {
      brokenLimit_ = kLanLongLineText;
      ok = false;
      break;
    }
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lineStart = searchFrom = lf + 1;
    if (!HandleLine(line, out)) {
      brokenLimit_ = kLanLargeChartText;
      ok = false;
      break;
    }
  }
  kept_.erase(0, lineStart);
  if (ok && kept_.size() > kMaxLanLineBytes) {
    brokenLimit_ = kLanLongLineText;
    ok = false;
  }
  return ok;
}

bool LanLineReader::HandleLine(std::string_view line, std::vector<NetworkEvent>& out) {
  const bool afterChart = std::exchange(chartJustEnded_, false);
  if (line == "CHART_BEGIN") {
    ++chartLines_;
    pending_.emplace();
    pending_->format = "LAN";
    pendingExpectedNotes_ = 0;
    return true;
  }
  if (line == kLanChartDroppedLine) {
    if (!pending_) return true;
    ++chartLines_;
    pending_.reset();
    return true;
  }
  if (line == "CHART_END") {
    if (!pending_) return true;
    ++chartLines_;
    NetworkEvent event = MakeEvent(NetworkEventType::ChartReceived, "Chart received.");
    event.chart = std::move(*pending_);
    pending_.reset();
    // Kept in the order received: the sender's order is the chart's.
    SetNoteTimeRange(event.chart);
    out.push_back(std::move(event));
    chartJustEnded_ = true;
    return true;
  }

  if (line == kLanAliveLine) {
    heardAlive_ = true;
    return true;
  }
  if (line.starts_with("OPTIONS\t")) {
    out.push_back(ReadOptionsLine(line));
    out.back().ofItsOwnPick = afterChart;
    return true;
  }
  std::array<std::string_view, 8> fields;
  const size_t count = SplitFields(line, '\t', fields);
  if (count == 0) return true;
  const std::string_view name = fields[0];
  if (pending_ && (name == "META" || name == "NOTE")) ++chartLines_;
  if (name == "META" && pending_ && count >= 3) {
    // A later line for the same key wins; a later number that does not read keeps the earlier one.
    if (IsLanMetaKey(fields[1])) {
      ApplyChartMeta(*pending_, fields[1], Unescape(fields[2]), &ParseOr<int32_t>, &ParseOr<double>);
    } else if (fields[1] == "noteCount") {
      const int32_t told = ParseOr<int32_t>(fields[2], 0);
      pendingExpectedNotes_ = static_cast<size_t>(std::clamp<int64_t>(told, 0, kMaxLanChartNotes));
    }
  } else if (name == "NOTE" && pending_ && count >= 6) {
    std::vector<Note>& notes = pending_->notes;
    if (notes.size() >= kMaxLanChartNotes) return false;
    Note note;
    note.id = ParseOr<int32_t>(fields[1], static_cast<int32_t>(notes.size() + 1));
    note.lane = ClampDirection(ParseOr<int32_t>(fields[2], 0));
    note.kind = NoteKindFromNumber(ParseOr<int32_t>(fields[3], 0));
    note.beat = ParseOr<double>(fields[4], 0.0);
    note.time = ParseOr<double>(fields[5], 0.0);
    if (count >= 8) {
      note.endBeat = ParseOr<double>(fields[6], 0.0);
      note.endTime = ParseOr<double>(fields[7], 0.0);
    }
    notes.push_back(note);
  } else if (name == "INPUT" && count >= 5) {
    NetworkEvent event = MakeEvent(NetworkEventType::RemoteInput, "Remote input.");
    event.slot = PlayerFromField(fields[1]);
    event.direction = ClampDirection(ParseOr<int32_t>(fields[2], 0));
    event.kind = NoteKindFromNumber(ParseOr<int32_t>(fields[3], 1));
    event.songTime = ParseOr<double>(fields[4], 0.0);
    out.push_back(std::move(event));
  } else if (name == "BURST" && count >= 2) {
    NetworkEvent event = MakeEvent(NetworkEventType::RemoteBurst, "Remote burst.");
    event.burstSlot = PlayerFromField(fields[1]);
    out.push_back(std::move(event));
  } else if (name == "CHART_REFUSED" && count >= 2) {
    NetworkEvent event = MakeEvent(NetworkEventType::PeerRefusedChart, "");
    event.chartId = std::string(fields[1].substr(0, kMaxLanChartIdBytes));
    if (count >= 3) event.message = CutToCharacterBoundary(Unescape(fields[2]), kMaxLanRefusalBytes);
    out.push_back(std::move(event));
  } else if (name == "CLOCK" && count >= 2) {
    const double clock = ParseOr<double>(fields[1], std::numeric_limits<double>::quiet_NaN());
    if (!std::isfinite(clock)) return true;
    NetworkEvent event = MakeEvent(NetworkEventType::PeerClock, "Remote clock.");
    event.songTime = clock;
    out.push_back(std::move(event));
  }
  return true;
}

}  // namespace clankrow
