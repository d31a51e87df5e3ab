// The song browser's derived data over the library: the visible rows of Song Select and the way
// back from a row and difficulty to a library record. The shell keeps one SongViewCache; every
// library import marks it dirty.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "records/SongDatabase.h"

namespace clankrow {

// Song browser order; any value outside 1..3 sorts by title.
enum class SongSort : int32_t { Title = 0, Artist = 1, Meter = 2, Format = 3 };

struct SongViewCache {
  std::string query;              // the search text the view was built for
  SongSort sort = SongSort::Title;
  size_t viewSongCount = 0;       // library size when the view was built
  bool viewDirty = true;          // the view must be rebuilt
  std::vector<int32_t> view;      // one library record index per visible row, in display order
  bool libraryDirty = true;       // the per-record data must be rebuilt
  size_t librarySongCount = 0;    // library size the per-record data was built for
  std::vector<std::string> setKeys;
  std::vector<std::string> searchText;
  std::vector<std::vector<int32_t>> groups;  // per record: its set's difficulty group (record indices)
  std::unordered_map<std::string, int32_t> indexById;
};

// The visible rows for the query and sort, bringing the cache up to date first. Filtering, sets
// and sorting come with the Song Select screen; until then every record is a row, in library order.
const std::vector<int32_t>& CurrentSongView(const SongDatabase& database, SongViewCache& cache,
                                            const std::string& query, SongSort sort);

// The library record a row and difficulty position stand for, or -1 (no such row).
int32_t SelectedSongRecordIndex(const std::vector<SongRecord>& songs, const std::vector<int32_t>& view, int32_t row,
                                int32_t difficulty, const SongViewCache& cache);

// The position of a record within its difficulty group (0 while records are not grouped).
int32_t DifficultyIndexForSongIndex(const std::vector<SongRecord>& songs, int32_t recordIndex,
                                    const SongViewCache& cache);

}  // namespace clankrow
