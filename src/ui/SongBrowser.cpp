#include "ui/SongBrowser.h"

namespace clankrow {

const std::vector<int32_t>& CurrentSongView(const SongDatabase& database, SongViewCache& cache,
                                            const std::string& query, SongSort sort) {
  const size_t count = database.songs.size();
  if (cache.libraryDirty || cache.librarySongCount != count) {
    cache.librarySongCount = count;
    cache.libraryDirty = false;
  }
  if (cache.viewDirty || cache.query != query || cache.sort != sort || cache.viewSongCount != count) {
    cache.query = query;
    cache.sort = sort;
    cache.viewSongCount = count;
    cache.view.resize(count);
    for (size_t i = 0; i < count; ++i) cache.view[i] = static_cast<int32_t>(i);
    cache.viewDirty = false;
  }
  return cache.view;
}

int32_t SelectedSongRecordIndex(const std::vector<SongRecord>& songs, const std::vector<int32_t>& view, int32_t row,
                                int32_t difficulty, const SongViewCache& cache) {
  if (row < 0 || static_cast<size_t>(row) >= view.size()) return -1;
  const int32_t record = view[static_cast<size_t>(row)];
  return record >= 0 && static_cast<size_t>(record) < songs.size() ? record : -1;
}

int32_t DifficultyIndexForSongIndex(const std::vector<SongRecord>& songs, int32_t recordIndex,
                                    const SongViewCache& cache) {
  return 0;
}

}  // namespace clankrow
