/*
 * Derives per-record data for the song browser and the views built on it. Keys, search texts and
 * hashes are made per record. SongLibraryCacheBuild fills a SongViewCache in three phases: records
 * (set numbers and difficulty representatives), groups (a counting sort, then a per-set sort) and
 * orders (one stable sort per SongSort). Step must be called until done() before Install.
 * CurrentSongView rebuilds the library part when it is dirty or its size differs, then rebuilds
 * the view only when the query, sort, size or dirty flag changed. The group and view functions use
 * the cache only when CacheUsable passes, and otherwise recompute from the records.
 */
#include "ui/SongBrowser.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <numeric>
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

// Maps every value outside Artist, Meter and Format to Title, so an out-of-range value such as
// static_cast<SongSort>(7) still names "Title" and indexes sortedBy within 0..3.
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
  // Each order breaks ties on a second key (Title breaks ties on meter). Records equal on both
  // keys are not less either way, so a stable sort keeps them in library order.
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

// Joins difficulty text and meter, so difficulty "Hard" at meter 9 gives "Hard|9". Only the
// uncached group scan uses it to spot a repeated difficulty.
std::string DifficultyKey(const SongRecord& record) {
  return fmt::format("{}|{}", record.difficulty, record.meter);
}

// Compares the two fields directly. It is used for the fallback position lookup when a record's
// own index is not in its group.
bool SameDifficulty(const SongRecord& a, const SongRecord& b) {
  return a.difficulty == b.difficulty && a.meter == b.meter;
}

// The order of a difficulty group: meter ascending, then difficulty text byte-wise.
bool GroupOrderLess(const SongRecord& a, const SongRecord& b) {
  if (a.meter != b.meter) return a.meter < b.meter;
  return a.difficulty < b.difficulty;
}

// Equal entries keep their order.
void SortGroup(const std::vector<SongRecord>& songs, std::vector<int32_t>& group) {
  // The sort moves record indices, not records. Entries with equal meter and difficulty keep the
  // order the caller built, which is first-seen order in the scan.
  std::stable_sort(group.begin(), group.end(), [&songs](int32_t a, int32_t b) {
    return GroupOrderLess(songs[static_cast<size_t>(a)], songs[static_cast<size_t>(b)]);
  });
}

// Rejects a dirty cache and any cache whose per-record vectors or any of the four sorted orders
// lack exactly n entries. Callers then take the uncached path instead of indexing past the end.
bool CacheUsable(const SongViewCache& cache, size_t n) {
  if (cache.libraryDirty) return false;
  if (cache.librarySongCount != n || cache.setKeys.size() != n || cache.searchText.size() != n ||
      cache.groupOf.size() != n) {
    return false;
  }
  return std::all_of(cache.sortedBy.begin(), cache.sortedBy.end(),
                     [n](const std::vector<int32_t>& order) { return order.size() == n; });
}

// The negative test runs before the cast to size_t, so -1 is rejected rather than wrapping to a
// huge index.
bool InRange(int32_t index, size_t size) { return index >= 0 && static_cast<size_t>(index) < size; }

// The group of record `index` in a usable cache.
std::vector<int32_t> CachedGroup(const SongViewCache& cache, int32_t index) {
  // Slices the set's entries out of the shared array. With groupStart {0, 2, 5} and set 1, the
  // group is groupEntries[2..5), three indices returned as a copy.
  const auto set = static_cast<size_t>(cache.groupOf[static_cast<size_t>(index)]);
  return std::vector<int32_t>(cache.groupEntries.begin() + cache.groupStart[set],
                              cache.groupEntries.begin() + cache.groupStart[set + 1]);
}

// The parent folder's text, as std::filesystem::path::parent_path gives it. Library paths are
// absolute and normal, where that is the text before the last '/' (or "/" itself); other texts
// take the library's own parse.
std::string ParentFolderText(const std::filesystem::path& path) {
  // The fast path takes the text before the last '/'. Empty text, a trailing slash or a doubled
  // slash go to parent_path, whose parse differs there from a plain search.
  const std::string& text = path.native();
  if (text.empty() || text.back() == '/' || text.find("//") != std::string::npos) {
    return path.parent_path().native();
  }
  const size_t slash = text.rfind('/');
  // "chart.sm" has no slash and so an empty folder; "/x" has its slash at 0 and keeps "/".
  if (slash == std::string::npos) return {};
  return text.substr(0, slash == 0 ? 1 : slash);
}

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

// A negative delta adds count - 1, which is minus one modulo the count without a negative
// remainder: Title (0) with -1 gives (0 + 3) % 4 = 3, Format. Any other delta, 0 included, steps
// forward by one.
SongSort CycleSongSort(SongSort sort, int32_t delta) {
  const int32_t current = static_cast<int32_t>(NormalSort(sort));
  const int32_t step = delta < 0 ? kSongSortCount - 1 : 1;
  return static_cast<SongSort>((current + step) % kSongSortCount);
}

// Records in one folder whose title, artist and format match apart from case get equal keys and so
// form one set.
std::string SongSetKey(const SongRecord& record) {
  std::string key = ToLower(record.title);
  key += '|';
  key += ToLower(record.artist);
  key += '|';
  key += ToLower(record.format);
  key += '|';
  key += ToLower(ParentFolderText(record.source));
  return key;
}

std::string SongSearchText(const SongRecord& record) {
  std::string text;
  // The 3 extra bytes reserve room for the three separating spaces.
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
  // The hash chains FNV-1a over the fields with "|" between them. SongAccentsFor takes its colour
  // bits from the result.
  uint32_t hash = Fnv1a32(record.id);
  hash = Fnv1a32Update(hash, "|");
  hash = Fnv1a32Update(hash, record.title);
  hash = Fnv1a32Update(hash, "|");
  return Fnv1a32Update(hash, record.artist);
}

// ---------------------------------------------------------------------------------------------
// Library cache

void RebuildSongLibraryCache(SongViewCache& cache, const std::vector<SongRecord>& songs) {
  // The build holds pointers into `songs`, which stays unchanged for the whole loop.
  std::vector<const SongRecord*> records;
  records.reserve(songs.size());
  for (const SongRecord& record : songs) records.push_back(&record);
  SongLibraryCacheBuild build(std::move(records));
  // Each Step call advances within one phase only (and finishes at most one sort order), so even
  // with an unbounded budget it takes several calls to reach done.
  while (!build.Step(SIZE_MAX)) {
  }
  build.Install(cache);
}

// The build, step by step:
//   Records  per record: set key, search text, id index; its set (by set key) and, when it is the
//            first of its set with its difficulty text and meter, the set's representative of it
//   Groups   the representatives gathered per set in library order, then each set's group sorted
//            by meter, then difficulty text
//   Orders   the four SongSort orders, one stable sort after another

SongLibraryCacheBuild::SongLibraryCacheBuild(std::vector<const SongRecord*> records)
    : records_(std::move(records)), sets_(records_.size()), slots_(records_.size()) {
  // Reserved, not filled: each step touches only the memory of its own records.
  const size_t n = records_.size();
  built_.setKeys.reserve(n);
  built_.searchText.reserve(n);
  built_.groupOf.reserve(n);
  built_.indexById.reserve(n);
}

bool SongLibraryCacheBuild::Step(size_t budget) {
  // A budget of 0 is raised to 1 so that every call makes progress.
  budget = std::max<size_t>(budget, 1);
  switch (phase_) {
    case Phase::Records:
      StepRecords(budget);
      break;
    case Phase::Groups:
      StepGroups(budget);
      break;
    case Phase::Orders: {
      // order_ counts 0..3 and is read as the SongSort of the same number.
      const auto sort = static_cast<SongSort>(order_);
      const auto before = [this, sort](int32_t a, int32_t b) {
        return SortsBefore(*records_[static_cast<size_t>(a)], *records_[static_cast<size_t>(b)], sort);
      };
      // Until this order's stepped sort finishes, the build stays in Orders. The finished
      // permutation is then moved into its sortedBy slot.
      if (!sort_.Step(before, budget)) break;
      built_.sortedBy[static_cast<size_t>(order_)] = sort_.Take();
      if (++order_ == kSongSortCount) {
        phase_ = Phase::Done;
        break;
      }
      // Each order sorts a fresh identity permutation, so ties fall back to library order and not
      // to the previous order's result.
      std::vector<int32_t> identity(records_.size());
      std::iota(identity.begin(), identity.end(), 0);
      sort_ = StableSortInSteps<int32_t>(std::move(identity));
      break;
    }
    case Phase::Done:
      break;
  }
  return done();
}

void SongLibraryCacheBuild::StepRecords(size_t budget) {
  // This hash only narrows the search: the FindOrInsert lambdas compare the actual texts, so
  // colliding hashes do not merge sets or slots.
  const std::hash<std::string_view> hashText;
  const size_t end = StepEnd(cursor_, budget, records_.size());
  for (; cursor_ < end; ++cursor_) {
    const SongRecord& record = *records_[cursor_];
    const auto index = static_cast<int32_t>(cursor_);
    built_.setKeys.push_back(SongSetKey(record));
    built_.searchText.push_back(SongSearchText(record));
    // A later record with the same id overwrites the entry, so the last record with an id wins.
    built_.indexById[record.id] = index;
    const std::string& setKey = built_.setKeys.back();
    // The number the set gets if its key is new: the count of sets found so far. The table stores
    // set numbers only, so equality reads the key of the set's first record.
    const auto newSet = static_cast<uint32_t>(setFirst_.size());
    const auto [set, firstOfSet] = sets_.FindOrInsert(hashText(setKey), newSet, [&](uint32_t stored) {
      return built_.setKeys[static_cast<size_t>(setFirst_[stored])] == setKey;
    });
    // Only a newly inserted set records its first record, which keeps setFirst_ indexed by set
    // number.
    if (firstOfSet) setFirst_.push_back(index);
    built_.groupOf.push_back(static_cast<int32_t>(set));
    // The first record of its set with this difficulty text and meter represents them in the group.
    const uint64_t slotHash = hashText(record.difficulty) ^
                              (((uint64_t{set} << 32) | static_cast<uint32_t>(record.meter)) * 0x9e3779b97f4a7c15ULL);
    // The slot hash mixes the difficulty text hash with the set and meter. The lambda confirms
    // set, meter and text on an earlier record, whose groupOf is already pushed. .second is true
    // only for the first record of its kind, so every set's first record is a representative.
    const bool representative = slots_.FindOrInsert(slotHash, static_cast<uint32_t>(index), [&](uint32_t stored) {
      const SongRecord& other = *records_[stored];
      return built_.groupOf[stored] == static_cast<int32_t>(set) && other.meter == record.meter &&
             other.difficulty == record.difficulty;
    }).second;
    if (representative) representatives_.emplace_back(static_cast<int32_t>(set), index);
  }
  // Records remain, so this call stops here. After the last record, the groups are built and the
  // cursor restarts for the Groups phase.
  if (cursor_ < records_.size()) return;
  GroupRepresentatives();
  phase_ = Phase::Groups;
  cursor_ = 0;
}

void SongLibraryCacheBuild::GroupRepresentatives() {
  // The set count is read before setFirst_ is released. The hash tables are not needed after the
  // Records phase.
  const size_t sets = setFirst_.size();
  sets_ = IndexTable();
  slots_ = IndexTable();
  setFirst_ = std::vector<int32_t>();
  // A counting sort by set keeps each set's representatives in library order.
  std::vector<int32_t>& start = built_.groupStart;
  // Example: representatives (0,r0), (1,r1), (0,r2) give counts {0,2,1}, then prefix sums {0,2,3}.
  // fill starts at {0,2}, and the entries come out [r0,r2,r1].
  start.assign(sets + 1, 0);
  for (const auto& [set, record] : representatives_) ++start[static_cast<size_t>(set) + 1];
  for (size_t set = 0; set < sets; ++set) start[set + 1] += start[set];
  std::vector<int32_t> fill(start.begin(), start.end() - 1);
  built_.groupEntries.resize(representatives_.size());
  for (const auto& [set, record] : representatives_) {
    built_.groupEntries[static_cast<size_t>(fill[static_cast<size_t>(set)]++)] = record;
  }
  // Swapping with an empty vector releases its memory, not just its size.
  std::vector<std::pair<int32_t, int32_t>>().swap(representatives_);
}

void SongLibraryCacheBuild::StepGroups(size_t budget) {
  // groupStart has sets + 1 entries after GroupRepresentatives, so the subtraction cannot
  // underflow.
  const size_t sets = built_.groupStart.size() - 1;
  size_t used = 0;
  // The budget is counted in group entries sorted. Because used starts at 0 and budget is at least
  // 1, each call sorts at least one set however large.
  for (; cursor_ < sets && used < budget; ++cursor_) {
    const auto first = built_.groupEntries.begin() + built_.groupStart[cursor_];
    const auto last = built_.groupEntries.begin() + built_.groupStart[cursor_ + 1];
    std::stable_sort(first, last, [this](int32_t a, int32_t b) {
      return GroupOrderLess(*records_[static_cast<size_t>(a)], *records_[static_cast<size_t>(b)]);
    });
    used += static_cast<size_t>(last - first);
  }
  // With every set sorted, Orders starts on Title (order_ 0), sorting the identity permutation.
  if (cursor_ == sets) {
    phase_ = Phase::Orders;
    order_ = 0;
    std::vector<int32_t> identity(records_.size());
    std::iota(identity.begin(), identity.end(), 0);
    sort_ = StableSortInSteps<int32_t>(std::move(identity));
  }
}

// Install should only follow done(), since the orders would otherwise be incomplete. The view
// fields and viewDirty are not touched, and built_ is reset to an empty cache.
void SongLibraryCacheBuild::Install(SongViewCache& cache) {
  cache.librarySongCount = records_.size();
  cache.setKeys = std::move(built_.setKeys);
  cache.searchText = std::move(built_.searchText);
  cache.groupOf = std::move(built_.groupOf);
  cache.groupStart = std::move(built_.groupStart);
  cache.groupEntries = std::move(built_.groupEntries);
  cache.indexById = std::move(built_.indexById);
  cache.sortedBy = std::move(built_.sortedBy);
  cache.libraryDirty = false;
  built_ = SongViewCache{};
}

// ---------------------------------------------------------------------------------------------
// View

std::vector<int32_t> BuildSongView(const std::vector<SongRecord>& songs, const std::string& query, SongSort sort,
                                   const SongViewCache& cache) {
  const size_t n = songs.size();
  // The stored search texts are lower case, so lowering the query makes the substring match ignore
  // ASCII case. An empty query matches every record.
  const std::string q = ToLower(query);
  std::vector<int32_t> result;
  result.reserve(n);

  if (CacheUsable(cache, n)) {
    // groupOf numbers the sets: a flag per set stands in for the set of seen keys.
    std::vector<uint8_t> setSeen(cache.groupStart.empty() ? 0 : cache.groupStart.size() - 1, 0);
    std::vector<uint8_t> shown(n, 0);
    for (size_t i = 0; i < n; ++i) {
      if (!q.empty() && cache.searchText[i].find(q) == std::string::npos) continue;
      const auto setId = static_cast<size_t>(cache.groupOf[i]);
      // The first matching record of a set in library order takes the set's row. If a set holds
      // records 4 and 9 and only 9 matches, the row goes through 9.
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

  // Without a usable cache, the same first-match-per-set rule runs on keys computed here. The
  // result starts in library order, so the stable sort gives the same rows as the cached walk.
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
  // The library part is also rebuilt when the size changed with the flag clear. The rebuild leaves
  // viewDirty alone, but viewSongCount then differs, which forces the view too.
  if (cache.libraryDirty || cache.librarySongCount != n) RebuildSongLibraryCache(cache, songs);
  if (!cache.viewDirty && cache.query == query && cache.sort == sort && cache.viewSongCount == n) {
    return cache.view;
  }
  cache.query = query;
  cache.viewSongCount = n;
  cache.sort = sort;
  // The returned reference points into the cache and is replaced by the next view rebuild.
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
    // Since indexById keeps the last record with an id, a repeated id yields that last record's
    // group. InRange guards against a stale index.
    if (found != cache.indexById.end() && InRange(found->second, cache.groupOf.size())) {
      return CachedGroup(cache, found->second);
    }
  }

  // The same set as the cache's key: title, artist and format in any case, and one folder. (The
  // format counts here too, or an osu!mania row scanned without the cache would offer the
  // StepMania charts of its folder.)
  const std::string title = ToLower(record.title);
  const std::string artist = ToLower(record.artist);
  const std::string format = ToLower(record.format);
  // The scan compares folders through parent_path, while the cached key uses ParentFolderText,
  // which gives the same text.
  const std::filesystem::path folder = record.source.parent_path();
  std::vector<std::pair<std::string, int32_t>> byDifficulty;  // first-seen order
  for (size_t i = 0; i < songs.size(); ++i) {
    const SongRecord& candidate = songs[i];
    if (ToLower(candidate.title) != title || ToLower(candidate.artist) != artist) continue;
    if (ToLower(candidate.format) != format) continue;
    // A candidate joins when it has the same source file or the same parent folder.
    if (!(candidate.source == record.source || candidate.source.parent_path() == folder)) continue;
    const std::string key = DifficultyKey(candidate);
    const auto index = static_cast<int32_t>(i);
    auto existing = std::find_if(byDifficulty.begin(), byDifficulty.end(),
                                 [&key](const auto& entry) { return entry.first == key; });
    // The first record of each difficulty key represents it. The record itself replaces that entry
    // when found later: with two "Hard|9" charts at 3 and 7 and the record at 7, the entry holds
    // 7.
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
  // An index outside the library maps to position 0.
  if (!InRange(recordIndex, songs.size())) return 0;
  const SongRecord& record = songs[static_cast<size_t>(recordIndex)];
  const std::vector<int32_t> group = SongDifficultyGroup(songs, record, cache);
  for (size_t i = 0; i < group.size(); ++i) {
    if (group[i] == recordIndex) return static_cast<int32_t>(i);
  }
  // In the cached group another record may represent this record's difficulty, so the fields are
  // matched instead.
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
  // An empty group falls back to the row's own record.
  if (group.empty()) return recordIndex;
  const int32_t last = static_cast<int32_t>(group.size()) - 1;
  // The group is non-empty here, so last is at least 0 and the clamp is valid. With four entries,
  // -3 gives 0 and 99 gives 3.
  return group[static_cast<size_t>(std::clamp(difficulty, 0, last))];
}

std::string MeterRangeText(const std::vector<SongRecord>& songs, const std::vector<int32_t>& group) {
  bool any = false;
  int32_t low = 0;
  int32_t high = 0;
  for (int32_t index : group) {
    // Indices outside the library are skipped. Example: meters 3, 12 and 7 give "3-12".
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
  // Without a selected record, the theme's own two accents are returned unmixed.
  if (record == nullptr) return {style.accent, style.accentAlt};
  const uint32_t h = SongHash(*record);
  // The masks keep each channel within a range: red 82..177, green 74..177, blue 110..221, all
  // fully opaque.
  const auto hashColour = [](uint32_t r, uint32_t g, uint32_t b) {
    return Color{static_cast<unsigned char>(82 + (r & 0x5F)), static_cast<unsigned char>(74 + (g & 0x67)),
                 static_cast<unsigned char>(110 + (b & 0x6F)), 255};
  };
  // The two colours take their channels from different bit offsets of the same hash, so they
  // usually differ.
  const Color first = hashColour(h, h >> 8, h >> 16);
  const Color second = hashColour(h >> 5, h >> 13, h >> 21);
  return {MixColor(first, style.accent, 0.38f), MixColor(second, style.accentAlt, 0.38f)};
}

}  // namespace clankrow
