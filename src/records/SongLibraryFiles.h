// Chart files, chart fingerprints and library records: what the song library (SongDatabase.cpp)
// and the received-chart cache (TransferredCharts.cpp) share. Not for other subsystems.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "charts/ChartModel.h"
#include "records/SongDatabase.h"

namespace clankrow {

// The format of every chart stored from a chart snapshot (.kwc).
inline constexpr std::string_view kTransferFormat = "Clankrow Transfer";

// Absolute against the working directory, then lexically normal; empty stays empty; unchanged when
// the working directory cannot be read.
std::filesystem::path AbsolutePath(const std::filesystem::path& path);
// .sm, .ssc, .osu or .kwc, in any letter case.
bool IsSupportedFile(const std::filesystem::path& path);
// Whether `path` lies below `folder`; both absolute and lexically normal.
bool IsInside(const std::filesystem::path& path, const std::filesystem::path& folder);
// Every chart of one file, by the reader its extension names; a snapshot's chart gets the file's
// absolute path as source and the format "Clankrow Transfer". A lead-in outside kAudioLeadInRange
// is held to it; `leadInHeld`, when given, says whether one was.
std::vector<ImportedChart> LoadChartsForFile(const std::filesystem::path& path, std::string* error,
                                             bool* leadInHeld = nullptr);

// FNV-1a over "title|artist|difficulty|meter|" and, per note, "id:lane:kind:beat:time:endBeat:endTime|",
// numbers as "%d" and "%.6g", in lower-case hex: the song id.
std::string ChartFingerprint(const ImportedChart& chart);
// The library record of a chart: its fingerprint, texts, absolute paths and numbers.
SongRecord MakeSongRecord(const ImportedChart& chart);
// Library order: title, then meter, then difficulty, byte by byte; ties keep their order.
bool LibraryOrderLess(const SongRecord& a, const SongRecord& b);
// A stable sort into library order, linear for a list made of a few runs already in order (the
// library and an import's records after it). The records are moved in place: no second copy of
// the list is made, only a list of positions.
void SortLibrary(std::vector<SongRecord>& songs);
// Reorders the list in place so that entry j becomes the entry that was at order[j]; `order` lists
// every position once.
void ApplyOrder(std::vector<SongRecord>& songs, const std::vector<uint32_t>& order);

// maps.tsv: its header line and one record's row (appended to `out`).
inline constexpr std::string_view kMapsHeader =
    "id\ttitle\tartist\tdifficulty\tmeter\tformat\tsource\tmusic\tbanner\tbackground\tpreviewStart\t"
    "previewLength\tchartIndex\tminBpm\tmaxBpm\n";
void WriteSongRow(std::string& out, const SongRecord& song);

// The position of the first record of each id, so that an import of thousands of charts does not
// scan the whole library per chart. Same answers as the linear scan of UpsertChart.
class SongIndex {
public:
  explicit SongIndex(const std::vector<SongRecord>& songs) {
    positions_.reserve(songs.size() * 2);
    for (size_t i = 0; i < songs.size(); ++i) positions_.try_emplace(songs[i].id, i);
  }

  // Replaces the first record of the id in place, or appends; counts the outcome.
  void Upsert(std::vector<SongRecord>& songs, SongRecord record, int32_t& added, int32_t& updated) {
    auto [at, inserted] = positions_.try_emplace(record.id, songs.size());
    if (inserted) {
      songs.push_back(std::move(record));
      ++added;
    } else {
      songs[at->second] = std::move(record);
      ++updated;
    }
  }

  const SongRecord* Find(const std::vector<SongRecord>& songs, const std::string& id) const {
    auto at = positions_.find(id);
    return at == positions_.end() ? nullptr : &songs[at->second];
  }

private:
  std::unordered_map<std::string, size_t> positions_;
};

// An import's status line when the scan left none (a scan's own message, e.g. of a failure, is
// kept): "Imported {added} new, updated {updated}, skipped {skipped}."
void NoteImportCounts(ImportResult& result);
// An import's status line when charts were read with their lead-in held to kAudioLeadInRange:
// appends " {n} chart(s) had a lead-in outside 0..60 s: held to it." (nothing when n is 0).
void NoteLeadInsHeld(std::string& message, int32_t held);
// The result of importing `scan` (its message moved out) that added and updated these charts, with
// no word on saving: the scan's own message or the counts, then for a scan of several paths
// " 1 path was not a chart file or folder." / " {n} paths were not chart files or folders." when
// any was not, then the held lead-ins. One path:
//   "Path was not a chart file or folder."
//   "Imported 1 new, updated 0, skipped 0. 1 chart had a lead-in outside 0..60 s: held to it."
// Three paths, one of them missing:
//   "Imported 1 new, updated 1, skipped 1. 1 path was not a chart file or folder. 1 chart had ..."
ImportResult ScanImportResult(ChartScan& scan, int32_t added, int32_t updated);

// An import's status line when the library could not be saved afterwards: the charts are in the
// library for this session only, and the player must hear it. Appends " The library could not be
// saved: {error}" to `message` (the writer's message, which ends with a full stop).
void NoteLibraryNotSaved(std::string& message, std::string_view error);

}  // namespace clankrow
