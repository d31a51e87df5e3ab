// A replay file's lines as tests change them by hand: a line replaced or put in, and the checksums
// worked out anew over the lines as they then stand, by the rules the README gives for the file
// ("The replay file") and not by the reader under test (what a later version of the game, which
// knows more lines and option words, would write, or a program of someone else's):
//
//   FNV-1a 64 over each non-empty line from "options" up to "playbackChecksum", in file order; a
//   line's key is its text up to the first blank (space or TAB):
//     options <words>                      the bytes after "options ", then LF
//     network <n>                          n                                  (numbers: 8
//     burst <time> <slot>                  time in whole microseconds, slot   little-endian
//     held <time> <slot> <lane> <kind> <d> the same, lane, kind, d            bytes each)
//     any other line                       the line as it stands, then LF
//   FNV-1a 64 over the presses (the lines after "inputs"): their count, then per press in time
//   order (equal times in file order) its time in whole microseconds, its slot (2, or 1 for any
//   other number), its lane (held to 0..3) and kind (held to 0..2), 8 little-endian bytes each.
//
//   std::string text = test::ReplaceLine(file, "network 0", "network 0\nlaterLine 1");
//   text = test::WithOwnPlaybackChecksum(text);
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

namespace clankrow::test {

inline std::vector<std::string> SplitLines(std::string_view text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    lines.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// The first line equal to `from` replaced by `to` (which may hold more lines); the text unchanged
// when there is none.
inline std::string ReplaceLine(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  bool done = false;
  for (const std::string& line : SplitLines(text)) {
    out += !done && line == from ? std::string(to) : line;
    done = done || line == from;
    out += '\n';
  }
  return out;
}

// The first line that starts with `prefix`, or an empty text.
inline std::string LineStartingWith(std::string_view text, std::string_view prefix) {
  for (const std::string& line : SplitLines(text)) {
    if (line.rfind(prefix, 0) == 0) return line;
  }
  return {};
}

// FNV-1a 64 in the README's words: the offset basis, then per byte an exclusive or and a multiply by
// the prime; numbers as their 8 little-endian bytes (two's complement).
class ReadmeFnv {
public:
  void Bytes(std::string_view data) {
    for (const char c : data) {
      hash_ ^= static_cast<unsigned char>(c);
      hash_ *= 0x100000001b3ULL;
    }
  }
  void Number(int64_t value) {
    std::string le;
    for (int i = 0; i < 8; ++i) le.push_back(static_cast<char>((static_cast<uint64_t>(value) >> (8 * i)) & 0xff));
    Bytes(le);
  }
  std::string Hex() const { return fmt::format("{:016x}", hash_); }

private:
  uint64_t hash_ = 0xcbf29ce484222325ULL;
};

// A time field in whole microseconds, halves away from zero.
inline int64_t ReadmeMicroseconds(std::istringstream& fields) {
  double time = 0.0;
  fields >> time;
  return std::llround(time * 1e6);
}

inline std::string OwnPlaybackChecksum(std::string_view text) {
  ReadmeFnv hash;
  // The numbers after the key of each line hashed as numbers: its time fields, then its others.
  const auto numbers = [&](std::istringstream& fields, int times, int others) {
    for (int i = 0; i < times; ++i) hash.Number(ReadmeMicroseconds(fields));
    for (int i = 0; i < others; ++i) {
      int64_t value = 0;
      fields >> value;
      hash.Number(value);
    }
  };
  bool within = false;
  for (const std::string& line : SplitLines(text)) {
    const std::string key = line.substr(0, line.find_first_of(" \t"));
    if (key == "options") within = true;
    if (!within || line.empty()) continue;
    if (key == "playbackChecksum") break;
    std::istringstream fields(line.substr(key.size()));
    if (key == "options") {
      hash.Bytes(line.size() > key.size() ? std::string_view(line).substr(key.size() + 1) : std::string_view());
      hash.Bytes("\n");
    } else if (key == "network") {
      numbers(fields, 0, 1);
    } else if (key == "burst") {
      numbers(fields, 1, 1);
    } else if (key == "held") {
      numbers(fields, 1, 4);
    } else {
      hash.Bytes(line);
      hash.Bytes("\n");
    }
  }
  return hash.Hex();
}

inline std::string OwnInputChecksum(std::string_view text) {
  struct Press {
    int64_t micros, slot, lane, kind;
  };
  std::vector<Press> presses;
  bool inputs = false;
  for (const std::string& line : SplitLines(text)) {
    if (!inputs || line.empty() || line == "inputs") {
      inputs = inputs || line == "inputs";
      continue;
    }
    std::istringstream fields(line);
    Press press{ReadmeMicroseconds(fields), 1, 0, 0};
    fields >> press.slot >> press.lane >> press.kind;
    press.slot = press.slot == 2 ? 2 : 1;
    press.lane = std::clamp<int64_t>(press.lane, 0, 3);
    press.kind = std::clamp<int64_t>(press.kind, 0, 2);
    presses.push_back(press);
  }
  std::stable_sort(presses.begin(), presses.end(), [](const Press& a, const Press& b) { return a.micros < b.micros; });
  ReadmeFnv hash;
  hash.Number(static_cast<int64_t>(presses.size()));
  for (const Press& press : presses) {
    hash.Number(press.micros);
    hash.Number(press.slot);
    hash.Number(press.lane);
    hash.Number(press.kind);
  }
  return hash.Hex();
}

// The text with its playbackChecksum line holding OwnPlaybackChecksum of its lines.
inline std::string WithOwnPlaybackChecksum(std::string_view text) {
  return ReplaceLine(text, LineStartingWith(text, "playbackChecksum "),
                     "playbackChecksum \"" + OwnPlaybackChecksum(text) + "\"");
}

}  // namespace clankrow::test
