#include "ui/SongBrowser.h"

#include <fmt/format.h>

#include <algorithm>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "charts/TextParse.h"
#include "records/RecordTable.h"
#include "ui/MenuWidgets.h"

//   Keys and texts
//   Library cache
//   View
//   Difficulty groups
//   Accents

namespace clankrow {

namespace {

SongSort NormalSort(SongSort sort) {
  switch (sort) {
    case SongSort::Artist:
    case SongSort::Meter:
    case SongSort::Format:
      return sort;
    default:
      return SongSort::Title;
  }
}

// Byte-wise, case kept: std::string compares as unsigned bytes, a prefix first.
bool SortsBefore(const SongRecord& a, const SongRecord& b, SongSort sort) {
  switch (NormalSort(sort)) {
    case SongSort::Artist:
      if (a.artist != b.artist) return a.artist < b.artist;
      return a.title < b.title;
    case SongSort::Meter:
      if (a.meter != b.meter) return a.meter < b.meter;
      return a.title < b.title;
    case SongSort::Format:
      if (a.format != b.format) return a.format < b.format;
      return a.title < b.title;
    case SongSort::Title:
    default:
      if (a.title != b.title) return a.title < b.title;
      return a.meter < b.meter;
  }
}

std::string DifficultyKey(const SongRecord& record) {
  return fmt::format("{}|{}", record.difficulty, record.meter);
}

bool SameDifficulty(const SongRecord& a, const SongRecord& b) {
  return a.difficulty == b.difficulty && a.meter == b.meter;
}

// Meter ascending, then difficulty text byte-wise; equal entries keep their order.
void SortGroup(const std::vector<SongRecord>& songs, std::vector<int32_t>& group) {
  std::stable_sort(group.begin(), group.end(), [&songs](int32_t a, int32_t b) {
    const SongRecord& ra = songs[static_cast<size_t>(a)];
    const SongRecord& rb = songs[static_cast<size_t>(b)];
    if (ra.meter != rb.meter) return ra.meter < rb.meter;
    return ra.difficulty < rb.difficulty;
  });
}

bool CacheUsable(const SongViewCache& cache, size_t n) {
  if (cache.libraryDirty) return false;
  if (cache.librarySongCount != n || cache.setKeys.size() != n || cache.searchText.size() != n ||
      cache.groups.size() != n) {
    return false;
  }
  return std::all_of(cache.sortedBy.begin(), cache.sortedBy.end(),
                     [n](const std::vector<int32_t>& order) { return order.size() == n; });
}

bool InRange(int32_t index, size_t size) { return index >= 0 && static_cast<size_t>(index) < size; }

}  // namespace

// ---------------------------------------------------------------------------------------------
// Keys and texts

const char* SongSortName(SongSort sort) {
  switch (NormalSort(sort)) {
    case SongSort::Artist:
      return "Artist";
    case SongSort::Meter:
      return "Meter";
    case SongSort::Format:
      return "Format";
    default:
      return "Title";
  }
}

SongSort CycleSongSort(SongSort sort, int32_t delta) {
  const int32_t current = static_cast<int32_t>(NormalSort(sort));
  const int32_t step = delta < 0 ? kSongSortCount - 1 : 1;
  return static_cast<SongSort>((current + step) % kSongSortCount);
}

std::string SongSetKey(const SongRecord& record) {
  std::string key = ToLower(record.title);
  key += '|';
  key += ToLower(record.artist);
  key += '|';
  key += ToLower(record.format);
  key += '|';
  key += ToLower(record.source.parent_path().string());
  return key;
}

std::string SongSearchText(const SongRecord& record) {
  std::string text;
  text.reserve(record.title.size() + record.artist.size() + record.difficulty.size() + record.format.size() + 3);
  text += record.title;
  text += ' ';
  text += record.artist;
  text += ' ';
  text += record.difficulty;
  text += ' ';
  text += record.format;
  return ToLower(text);
}

uint32_t SongHash(const SongRecord& record) {
  uint32_t hash = Fnv1a32(record.id);
  hash = Fnv1a32Update(hash, "|");
  hash = Fnv1a32Update(hash, record.title);
  hash = Fnv1a32Update(hash, "|");
  return Fnv1a32Update(hash, record.artist);
}

// ---------------------------------------------------------------------------------------------
// Library cache

void RebuildSongLibraryCache(SongViewCache& cache, const std::vector<SongRecord>& songs) {
  const size_t n = songs.size();
  cache.librarySongCount = n;
  cache.setKeys.assign(n, std::string());
  cache.searchText.assign(n, std::string());
  cache.groups.assign(n, std::vector<int32_t>());
  cache.indexById.clear();
  cache.indexById.reserve(n);

  struct SetEntry {
    std::vector<int32_t> members;                          // library order
    std::unordered_map<std::string, int32_t> byDifficulty;  // first record of each difficulty key
    std::vector<int32_t> representatives;                  // those records, first-seen order
  };
  std::unordered_map<std::string, SetEntry> sets;
  sets.reserve(n);
  std::vector<SetEntry*> setsInOrder;

  for (size_t i = 0; i < n; ++i) {
    const SongRecord& record = songs[i];
    const auto index = static_cast<int32_t>(i);
    cache.setKeys[i] = SongSetKey(record);
    cache.searchText[i] = SongSearchText(record);
    cache.indexById[record.id] = index;
    auto [it, inserted] = sets.try_emplace(cache.setKeys[i]);
    SetEntry& entry = it->second;
    if (inserted) setsInOrder.push_back(&entry);
    entry.members.push_back(index);
    if (entry.byDifficulty.try_emplace(DifficultyKey(record), index).second) {
      entry.representatives.push_back(index);
    }
  }

  for (SetEntry* entry : setsInOrder) {
    std::vector<int32_t> group = std::move(entry->representatives);
    SortGroup(songs, group);
    for (int32_t member : entry->members) cache.groups[static_cast<size_t>(member)] = group;
  }

  for (int32_t s = 0; s < kSongSortCount; ++s) {
    std::vector<int32_t>& order = cache.sortedBy[static_cast<size_t>(s)];
    order.resize(n);
    for (size_t i = 0; i < n; ++i) order[i] = static_cast<int32_t>(i);
    const auto sort = static_cast<SongSort>(s);
    std::stable_sort(order.begin(), order.end(), [&songs, sort](int32_t a, int32_t b) {
      return SortsBefore(songs[static_cast<size_t>(a)], songs[static_cast<size_t>(b)], sort);
    });
  }
  cache.libraryDirty = false;
}

// ---------------------------------------------------------------------------------------------
// View

std::vector<int32_t> BuildSongView(const std::vector<SongRecord>& songs, const std::string& query, SongSort sort,
                                   const SongViewCache& cache) {
  const size_t n = songs.size();
  const std::string q = ToLower(query);
  std::vector<int32_t> result;
  result.reserve(n);

  if (CacheUsable(cache, n)) {
    // All members of a set share one group, and sets never share a record, so the group's first
    // entry names the set: a flag per record stands in for the set of seen keys.
    std::vector<uint8_t> setSeen(n, 0);
    std::vector<uint8_t> shown(n, 0);
    for (size_t i = 0; i < n; ++i) {
      if (!q.empty() && cache.searchText[i].find(q) == std::string::npos) continue;
      const std::vector<int32_t>& group = cache.groups[i];
      const size_t setId = group.empty() ? i : static_cast<size_t>(group.front());
      if (setSeen[setId] != 0) continue;
      setSeen[setId] = 1;
      shown[i] = 1;
    }
    // The library in this order, filtered: the same rows a stable sort of the result would give.
    for (int32_t index : cache.sortedBy[static_cast<size_t>(NormalSort(sort))]) {
      if (shown[static_cast<size_t>(index)] != 0) result.push_back(index);
    }
    return result;
  }

  std::unordered_set<std::string> seen;
  for (size_t i = 0; i < n; ++i) {
    if (!q.empty() && SongSearchText(songs[i]).find(q) == std::string::npos) continue;
    if (seen.insert(SongSetKey(songs[i])).second) result.push_back(static_cast<int32_t>(i));
  }
  std::stable_sort(result.begin(), result.end(), [&songs, sort](int32_t a, int32_t b) {
    return SortsBefore(songs[static_cast<size_t>(a)], songs[static_cast<size_t>(b)], sort);
  });
  return result;
}

const std::vector<int32_t>& CurrentSongView(const SongDatabase& database, SongViewCache& cache,
                                            const std::string& query, SongSort sort) {
  const std::vector<SongRecord>& songs = database.songs;
  const size_t n = songs.size();
  if (cache.libraryDirty || cache.librarySongCount != n) RebuildSongLibraryCache(cache, songs);
  if (!cache.viewDirty && cache.query == query && cache.sort == sort && cache.viewSongCount == n) {
    return cache.view;
  }
  cache.query = query;
  cache.viewSongCount = n;
  cache.sort = sort;
  cache.view = BuildSongView(songs, query, sort, cache);
  cache.viewDirty = false;
  return cache.view;
}

// ---------------------------------------------------------------------------------------------
// Difficulty groups

std::vector<int32_t> SongDifficultyGroup(const std::vector<SongRecord>& songs, const SongRecord& record,
                                         const SongViewCache& cache) {
  if (CacheUsable(cache, songs.size())) {
    const auto found = cache.indexById.find(record.id);
    if (found != cache.indexById.end() && InRange(found->second, cache.groups.size())) {
      return cache.groups[static_cast<size_t>(found->second)];
    }
  }

  // The same set as the cache's key: title, artist and format in any case, and one folder. (The
  // format counts here too, or an osu!mania row scanned without the cache would offer the
  // StepMania charts of its folder.)
  const std::string title = ToLower(record.title);
  const std::string artist = ToLower(record.artist);
  const std::string format = ToLower(record.format);
  const std::filesystem::path folder = record.source.parent_path();
  std::vector<std::pair<std::string, int32_t>> byDifficulty;  // first-seen order
  for (size_t i = 0; i < songs.size(); ++i) {
    const SongRecord& candidate = songs[i];
    if (ToLower(candidate.title) != title || ToLower(candidate.artist) != artist) continue;
    if (ToLower(candidate.format) != format) continue;
    if (!(candidate.source == record.source || candidate.source.parent_path() == folder)) continue;
    const std::string key = DifficultyKey(candidate);
    const auto index = static_cast<int32_t>(i);
    auto existing = std::find_if(byDifficulty.begin(), byDifficulty.end(),
                                 [&key](const auto& entry) { return entry.first == key; });
    if (existing == byDifficulty.end()) {
      byDifficulty.emplace_back(key, index);
    } else if (candidate.id == record.id) {
      existing->second = index;  // the record itself always represents its difficulty
    }
  }
  std::vector<int32_t> group;
  group.reserve(byDifficulty.size());
  for (const auto& entry : byDifficulty) group.push_back(entry.second);
  SortGroup(songs, group);
  return group;
}

int32_t DifficultyIndexForSongIndex(const std::vector<SongRecord>& songs, int32_t recordIndex,
                                    const SongViewCache& cache) {
  if (!InRange(recordIndex, songs.size())) return 0;
  const SongRecord& record = songs[static_cast<size_t>(recordIndex)];
  const std::vector<int32_t> group = SongDifficultyGroup(songs, record, cache);
  for (size_t i = 0; i < group.size(); ++i) {
    if (group[i] == recordIndex) return static_cast<int32_t>(i);
  }
  for (size_t i = 0; i < group.size(); ++i) {
    if (SameDifficulty(songs[static_cast<size_t>(group[i])], record)) return static_cast<int32_t>(i);
  }
  return 0;
}

int32_t SelectedSongRecordIndex(const std::vector<SongRecord>& songs, const std::vector<int32_t>& view, int32_t row,
                                int32_t difficulty, const SongViewCache& cache) {
  if (view.empty() || !InRange(row, view.size())) return -1;
  const int32_t recordIndex = view[static_cast<size_t>(row)];
  if (!InRange(recordIndex, songs.size())) return -1;
  const std::vector<int32_t> group = SongDifficultyGroup(songs, songs[static_cast<size_t>(recordIndex)], cache);
  if (group.empty()) return recordIndex;
  const int32_t last = static_cast<int32_t>(group.size()) - 1;
  return group[static_cast<size_t>(std::clamp(difficulty, 0, last))];
}

std::string MeterRangeText(const std::vector<SongRecord>& songs, const std::vector<int32_t>& group) {
  bool any = false;
  int32_t low = 0;
  int32_t high = 0;
  for (int32_t index : group) {
    if (!InRange(index, songs.size())) continue;
    const int32_t meter = songs[static_cast<size_t>(index)].meter;
    low = any ? std::min(low, meter) : meter;
    high = any ? std::max(high, meter) : meter;
    any = true;
  }
  if (!any) return "?";
  if (low == high) return std::to_string(low);
  return fmt::format("{}-{}", low, high);
}

// ---------------------------------------------------------------------------------------------
// Accents

SongAccents SongAccentsFor(const MenuStyle& style, const SongRecord* record) {
  if (record == nullptr) return {style.accent, style.accentAlt};
  const uint32_t h = SongHash(*record);
  const auto hashColour = [](uint32_t r, uint32_t g, uint32_t b) {
    return Color{static_cast<unsigned char>(82 + (r & 0x5F)), static_cast<unsigned char>(74 + (g & 0x67)),
                 static_cast<unsigned char>(110 + (b & 0x6F)), 255};
  };
  const Color first = hashColour(h, h >> 8, h >> 16);
  const Color second = hashColour(h >> 5, h >> 13, h >> 21);
  return {MixColor(first, style.accent, 0.38f), MixColor(second, style.accentAlt, 0.38f)};
}

}  // namespace clankrow
