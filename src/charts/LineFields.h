// Line and field splitting without copies, for the chart texts that arrive in bulk or from peers
// (snapshots, packages, osu!mania hit objects): only as many fields as a line kind needs are looked
// at, so a line of a million separators costs nothing beyond its own bytes.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace clankrow {

// The first N fields of `line` between `delimiter`s, as views; returns how many it found (at most N).
// Like a tab-delimited field reader: a field may be empty, a trailing delimiter adds no last field,
// and the empty line has none.
template <size_t N>
size_t SplitFields(std::string_view line, char delimiter, std::array<std::string_view, N>& fields) {
  size_t count = 0;
  size_t start = 0;
  while (start < line.size() && count < N) {
    const size_t at = line.find(delimiter, start);
    if (at == std::string_view::npos) {
      fields[count++] = line.substr(start);
      break;
    }
    fields[count++] = line.substr(start, at - start);
    start = at + 1;
  }
  return count;
}

// Calls visit(line) for each non-empty line, split at LF with one trailing CR removed; stops early
// when visit returns false.
template <typename Visit>
void ForEachLine(std::string_view text, Visit&& visit) {
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty() && !visit(line)) return;
    start = end + 1;
  }
}

}  // namespace clankrow
