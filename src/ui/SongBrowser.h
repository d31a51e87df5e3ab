// The song browser's derived data over the library: one row per song set (the charts of one song in
// one chart folder and one format), each row offering its set's difficulty group. The shell keeps
// one SongViewCache for the program's lifetime; Song Select, the leaderboard refresh, the Discord
// presence and the drawing behind the online overlay read the view through CurrentSongView. Pure
// computation on the main thread; nothing here draws.
//
// Sections of SongBrowser.cpp: Keys and texts, Library cache, View, Difficulty groups, Accents.
#pragma once

#include <raylib.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "records/IndexTable.h"
#include "records/SongDatabase.h"
#include "records/StepSort.h"

namespace clankrow {

struct MenuStyle;

// Row order of the browser. Any value outside Artist..Format orders as Title.
enum class SongSort : int32_t { Title = 0, Artist = 1, Meter = 2, Format = 3 };
inline constexpr int32_t kSongSortCount = 4;
// "Title", "Artist", "Meter" or "Format" (Title for any other value).
const char* SongSortName(SongSort sort);
// The next (+1) or previous (-1) order, wrapping over the four.
SongSort CycleSongSort(SongSort sort, int32_t delta);

// The cached view and the per-record data behind it. Both dirty flags start set; every library
// import sets both. When the library part is clean, setKeys, searchText and groups hold exactly
// librarySongCount entries, index-aligned with SongDatabase::songs.
struct SongViewCache {
  // --- the view: rebuilt when the query, the sort or the library size changes, or when dirty ---
  std::string query;          // search text the view was built for
  SongSort sort = SongSort::Title;
  size_t viewSongCount = 0;   // library size when the view was built
  bool viewDirty = true;
  std::vector<int32_t> view;  // library record index of each visible row, in display order

  // --- per record: rebuilt when the library changes ---
  bool libraryDirty = true;
  size_t librarySongCount = 0;
  std::vector<std::string> setKeys;            // SongSetKey of each record
  std::vector<std::string> searchText;         // lower(title artist difficulty format)
  // Each record's set's ordered difficulty group (record indices), kept once per set and shared by
  // its members: record i's group is groupEntries[groupStart[s] .. groupStart[s + 1]) for
  // s = groupOf[i]. (A set of thousands of charts costs its group once, not once per chart.)
  std::vector<int32_t> groupOf;
  std::vector<int32_t> groupStart;
  std::vector<int32_t> groupEntries;
  std::unordered_map<std::string, int32_t> indexById;  // song id -> record index (the last one wins)
  // Every record index in each SongSort order (stable: equal keys keep library order). A view is
  // then a filtered walk of one list, so a keystroke costs no sort.
  std::array<std::vector<int32_t>, kSongSortCount> sortedBy;
};

// lower(title) + "|" + lower(artist) + "|" + lower(format) + "|" + lower(parent folder of source);
// an empty source or a bare file name has an empty folder part. Lower-casing is ASCII only.
std::string SongSetKey(const SongRecord& record);
// lower(title + " " + artist + " " + difficulty + " " + format).
std::string SongSearchText(const SongRecord& record);
// 32-bit FNV-1a of id + "|" + title + "|" + artist.
uint32_t SongHash(const SongRecord& record);

// Rebuilds the per-record part for `songs`; leaves viewDirty as it is.
void RebuildSongLibraryCache(SongViewCache& cache, const std::vector<SongRecord>& songs);

// The per-record part of a SongViewCache built a bounded piece at a time, over records given in
// library order that need not be in `songs` yet: an import builds it for the library it is about
// to put in place, so that the library and its cache change in the same frame and no frame holds
// for either. RebuildSongLibraryCache runs one to its end. The records must stay where they are,
// unchanged, until the build is done.
class SongLibraryCacheBuild {
public:
  explicit SongLibraryCacheBuild(std::vector<const SongRecord*> records);
  // About `budget` records' worth of work (at least one); true once done.
  bool Step(size_t budget);
  bool done() const { return phase_ == Phase::Done; }
  // Once done: the per-record part moved into `cache`, which is then clean for this many records;
  // the view part is left as it is.
  void Install(SongViewCache& cache);

private:
  enum class Phase { Records, Groups, Orders, Done };

  void StepRecords(size_t budget);
  void GroupRepresentatives();
  void StepGroups(size_t budget);

  std::vector<const SongRecord*> records_;
  Phase phase_ = Phase::Records;
  size_t cursor_ = 0;
  SongViewCache built_;
  IndexTable sets_;                   // set key -> set number
  std::vector<int32_t> setFirst_;     // per set: its first record (whose key the set has)
  IndexTable slots_;                  // (set, difficulty text, meter) -> its first record
  std::vector<std::pair<int32_t, int32_t>> representatives_;  // (set, record), library order
  int32_t order_ = 0;                 // the SongSort order being sorted
  StableSortInSteps<int32_t> sort_;
};

// The visible rows for a query (a substring of the search text, any case) and an order: one row
// per set, through the set's first record in library order that matches. A cache that is not up
// to date for `songs` (a default one, for instance) is not used: keys and texts are then computed
// on the spot.
std::vector<int32_t> BuildSongView(const std::vector<SongRecord>& songs, const std::string& query, SongSort sort,
                                   const SongViewCache& cache);

// The cache's view for this query and order, rebuilding what is out of date first. Per frame this
// is a comparison of counts, flags and the query when nothing changed.
const std::vector<int32_t>& CurrentSongView(const SongDatabase& database, SongViewCache& cache,
                                            const std::string& query, SongSort sort);

// The ordered difficulty group of the record's set (record indices, meter then difficulty text
// ascending), one record per difficulty text and meter. Uses the cache when it is up to date,
// else scans the library.
std::vector<int32_t> SongDifficultyGroup(const std::vector<SongRecord>& songs, const SongRecord& record,
                                         const SongViewCache& cache);
// The position of a record within its group; a record that its group does not list falls back to
// the entry with equal difficulty text and meter, else 0. 0 for an index outside the library.
int32_t DifficultyIndexForSongIndex(const std::vector<SongRecord>& songs, int32_t recordIndex,
                                    const SongViewCache& cache);
// The library record a view row and difficulty position stand for (the position clamped to the
// group), or -1 when the row is outside the view or names no record.
int32_t SelectedSongRecordIndex(const std::vector<SongRecord>& songs, const std::vector<int32_t>& view, int32_t row,
                                int32_t difficulty, const SongViewCache& cache);
// The group's meter label: "?" when empty, "7" when all meters are equal, else "3-12".
std::string MeterRangeText(const std::vector<SongRecord>& songs, const std::vector<int32_t>& group);

// The two per-song accent colours of Song Select: hash colours of SongHash mixed 0.38 towards the
// theme's accent and accentAlt; the theme's own two accents when no record is selected.
struct SongAccents {
  Color accent1;
  Color accent2;
};
SongAccents SongAccentsFor(const MenuStyle& style, const SongRecord* record);

}  // namespace clankrow
