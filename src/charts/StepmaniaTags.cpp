// Sections: Text, Tags, Candidates, Rows and the playable test, Asset paths.
#include "charts/StepmaniaTags.h"

#include <array>

namespace clankrow::stepmania {

// ---- Text ----------------------------------------------------------------------------------------

std::string_view TrimView(std::string_view text) {
  // Two indices close in from both ends; an all-blank text ends with begin == end and gives an
  // empty view.
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && IsTextBlank(text[begin])) ++begin;
  while (end > begin && IsTextBlank(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

double GlobalDoubleOr(const TagTable& table, std::string_view name) {
  auto found = table.find(name);
  if (found == table.end()) return 0.0;
  // An unreadable value such as "abc" gives 0 just as a missing tag does, so callers cannot tell
  // the two apart.
  return ParseDouble(found->second).value_or(0.0);
}

std::string PrepareChartText(std::string text) {
  // Same result as cutting every line at its first "//" and joining the lines with '\n', without
  // visiting lines one by one: a "//" never spans a line break, and after a cut the search resumes
  // at the line feed that ends the cut line. Text only ever moves towards the front, so this works
  // in place.
  const size_t size = text.size();
  size_t read = 0;
  size_t write = 0;
  // Example "a//x\nb": the first pass keeps "a" (write 1) and jumps to the line feed at 4; the
  // second moves "\nb" down to 1 (write 3), giving "a\nb" and then a final '\n'.
  while (read < size) {
    size_t comment = text.find("//", read);
    size_t keepEnd = comment == std::string::npos ? size : comment;
    if (write != read) std::char_traits<char>::move(text.data() + write, text.data() + read, keepEnd - read);
    write += keepEnd - read;
    if (comment == std::string::npos) break;
    size_t lineFeed = text.find('\n', comment);
    // A "//" on a last line that has no line feed drops the rest of the text.
    if (lineFeed == std::string::npos) break;
    read = lineFeed;  // the line feed itself is kept
  }
  text.resize(write);
  // An empty file stays empty, while one that is all comment, such as "//x", becomes a lone "\n";
  // the loader reads the file with one spare byte for this push.
  if (size > 0 && (text.empty() || text.back() != '\n')) text.push_back('\n');
  return text;
}

// ---- Tags ----------------------------------------------------------------------------------------

std::vector<RawTag> ParseTags(std::string_view text) {
  std::vector<RawTag> tags;
  size_t pos = 0;
  while (true) {
    size_t hash = text.find('#', pos);
    // A '#' that is the text's last character starts no tag.
    if (hash == std::string_view::npos || hash + 1 >= text.size()) break;
    size_t colon = text.find(':', hash + 1);
    if (colon == std::string_view::npos) break;
    size_t semicolon = text.find(';', colon + 1);
    if (semicolon == std::string_view::npos) break;
    RawTag tag;
    // The name may span '#' or lines: "#A #B:1;" gives the name "A #B".
    tag.name = ToUpper(TrimView(text.substr(hash + 1, colon - hash - 1)));
    tag.value = TrimView(text.substr(colon + 1, semicolon - colon - 1));
    tags.push_back(std::move(tag));
    // The scan resumes after the ';', so a '#' inside a value never starts a tag.
    pos = semicolon + 1;
  }
  return tags;
}

TagTable BuildTagTable(const std::vector<RawTag>& tags) {
  TagTable table;
  for (const RawTag& tag : tags) {
    // NOTES and NOTEDATA appear once per chart, so they stay out of the table and reach the
    // candidates only through the raw list.
    if (tag.name == "NOTES" || tag.name == "NOTEDATA") continue;
    table.try_emplace(tag.name, std::string(tag.value));  // the first occurrence stays
  }
  return table;
}

// ---- Candidates ----------------------------------------------------------------------------------

std::vector<ChartCandidate> ParseSscCandidates(const std::vector<RawTag>& tags) {
  static constexpr std::array<std::string_view, 7> kTimingTags{"OFFSET", "BPMS",  "STOPS", "FREEZES",
                                                               "DELAYS", "WARPS", "FAKES"};
  std::vector<ChartCandidate> candidates;
  ChartCandidate current;
  // This stays false until the first NOTEDATA, so every tag before it counts as header.
  bool inBlock = false;
  bool hasNotes = false;
  // Closes the block being built: a block without NOTES is dropped, and current is reset either
  // way.
  auto finish = [&] {
    if (hasNotes) candidates.push_back(std::move(current));
    current = ChartCandidate{};
    hasNotes = false;
  };
  for (const RawTag& tag : tags) {
    if (tag.name == "NOTEDATA") {
      finish();
      inBlock = true;
      continue;
    }
    if (!inBlock) continue;  // the header's tags count only through the file-level table
    if (tag.name == "STEPSTYPE") {
      current.stepType = std::string(tag.value);
    } else if (tag.name == "DIFFICULTY") {
      current.difficulty = std::string(tag.value);
    } else if (tag.name == "METER") {
      current.meter = ParseIntOrZero(tag.value);
    } else if (tag.name == "NOTES") {
      current.noteData = tag.value;
      hasNotes = true;
    } else {
      // Any other tag inside a block, such as a TITLE of its own, is ignored.
      for (std::string_view timing : kTimingTags) {
        if (tag.name == timing) {
          current.tags.insert_or_assign(tag.name, std::string(tag.value));  // a later one in the block wins
          break;
        }
      }
    }
  }
  // The last block has no NOTEDATA after it, so it is closed here.
  finish();
  return candidates;
}

std::vector<ChartCandidate> ParseSmCandidates(const std::vector<RawTag>& tags) {
  std::vector<ChartCandidate> candidates;
  for (const RawTag& tag : tags) {
    if (tag.name != "NOTES") continue;
    std::string_view value = tag.value;
    // type:description:difficulty:meter:groove:data — the data is everything after the fifth ':'.
    std::array<size_t, 5> colons{};
    size_t from = 0;
    bool complete = true;
    // Finds the five separating colons in order; a value with fewer than five is skipped entirely.
    for (size_t& colon : colons) {
      colon = value.find(':', from);
      if (colon == std::string_view::npos) {
        complete = false;
        break;
      }
      from = colon + 1;
    }
    if (!complete) continue;
    auto field = [&](size_t index) {
      // Field i runs from just after colon i-1, or from the start, up to colon i. The description
      // (1) and the groove (4) are never read.
      size_t begin = index == 0 ? 0 : colons[index - 1] + 1;
      return TrimView(value.substr(begin, colons[index] - begin));
    };
    ChartCandidate candidate;
    candidate.stepType = std::string(field(0));
    candidate.difficulty = std::string(field(2));
    candidate.meter = ParseIntOrZero(field(3));
    // Cutting only after the fifth colon leaves any later ':' inside the note data.
    candidate.noteData = value.substr(colons[4] + 1);
    candidates.push_back(std::move(candidate));
  }
  return candidates;
}

std::vector<ChartCandidate> PickCandidates(const std::vector<RawTag>& tags,
                                           const std::filesystem::path& chartFile) {
  if (ToLower(chartFile.extension().string()) == ".ssc") {
    std::vector<ChartCandidate> blocks = ParseSscCandidates(tags);
    // An .ssc whose blocks give no candidates falls back to reading its NOTES tags in the
    // six-field .sm layout.
    if (!blocks.empty()) return blocks;
  }
  return ParseSmCandidates(tags);
}

// ---- Rows and the playable test ------------------------------------------------------------------

std::vector<std::string_view> MeasureRows(std::string_view measure) {
  std::vector<std::string_view> rows;
  ForEachMeasureRow(measure, [&](std::string_view row) { rows.push_back(row); });
  return rows;
}

bool IsPlayableCandidate(const ChartCandidate& candidate) {
  // The first row of the first measure that has rows decides.
  std::vector<std::string_view> rows;
  ForEachMeasure(candidate.noteData, [&](std::string_view measure) {
    rows = MeasureRows(measure);
    // Returning false stops ForEachMeasure, so the walk ends at the first measure that has a row.
    return rows.empty();
  });
  // A first row "10000" has five characters, so the chart is not four-lane.
  if (rows.empty() || rows.front().size() != 4) return false;
  // "dance-double" fails this test, while a missing step type passes.
  return candidate.stepType.empty() || ToLower(candidate.stepType).find("single") != std::string::npos;
}

// ---- Asset paths ---------------------------------------------------------------------------------

std::filesystem::path ResolveTaggedAssetPath(const std::filesystem::path& chartFile, const TagTable& table,
                                             std::string_view name) {
  auto found = table.find(name);
  if (found == table.end()) return {};
  std::filesystem::path value(Trim(found->second));
  if (value.empty()) return {};
  // "/music/a.ogg" is returned as written, and "a.ogg" beside "/songs/x/x.sm" becomes
  // "/songs/x/a.ogg".
  if (value.has_root_directory()) return value;
  return chartFile.parent_path() / value;
}

}  // namespace clankrow::stepmania
