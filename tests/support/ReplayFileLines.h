// A replay file's lines as tests change them by hand: a line replaced or put in, and the playback
// checksum worked out anew over the lines as they then stand, by the file format's own rule and not
// by the reader under test (what a later version of the game, which knows more lines and option
// words, would write):
//
//   FNV-1a 64 over each non-empty line from "options" up to "playbackChecksum", in file order:
//     options <words>                      the words as they stand, then LF
//     network <n>                          n                                  \
//     burst <time> <slot>                  time in whole microseconds, slot    > 8 little-endian
//     held <time> <slot> <lane> <kind> <d> the same, lane, kind, d            /  bytes each
//     any other line                       the line as it stands, then LF
//
//   std::string text = test::ReplaceLine(file, "network 0", "network 0\nlaterLine 1");
//   text = test::WithOwnPlaybackChecksum(text);
#pragma once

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

inline std::string OwnPlaybackChecksum(std::string_view text) {
  uint64_t hash = 0xcbf29ce484222325ULL;
  const auto bytes = [&](std::string_view data) {
    for (const char c : data) {
      hash ^= static_cast<unsigned char>(c);
      hash *= 0x100000001b3ULL;
    }
  };
  const auto number = [&](int64_t value) {
    std::string le;
    for (int i = 0; i < 8; ++i) le.push_back(static_cast<char>((static_cast<uint64_t>(value) >> (8 * i)) & 0xff));
    bytes(le);
  };
  bool within = false;
  for (const std::string& line : SplitLines(text)) {
    const std::string key = line.substr(0, line.find_first_of(" \t"));
    if (key == "options") within = true;
    if (!within || line.empty()) continue;
    if (key == "playbackChecksum") break;
    std::istringstream fields(line.substr(key.size()));
    if (key == "options") {
      bytes(line.size() > key.size() ? std::string_view(line).substr(key.size() + 1) : std::string_view());
      bytes("\n");
    } else if (key == "network" || key == "burst" || key == "held") {
      if (key != "network") {
        double time = 0.0;
        fields >> time;
        number(std::llround(time * 1e6));
      }
      for (int64_t value = 0; fields >> value;) number(value);
    } else {
      bytes(line);
      bytes("\n");
    }
  }
  return fmt::format("{:016x}", hash);
}

// The text with its playbackChecksum line holding OwnPlaybackChecksum of its lines.
inline std::string WithOwnPlaybackChecksum(std::string_view text) {
  return ReplaceLine(text, LineStartingWith(text, "playbackChecksum "),
                     "playbackChecksum \"" + OwnPlaybackChecksum(text) + "\"");
}

}  // namespace clankrow::test
