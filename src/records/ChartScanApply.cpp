#include <algorithm>
#include <functional>
#include <numeric>
#include <string_view>
#include <utility>

#include "records/RecordTable.h"
#include "records/SafeFile.h"
#include "records/SongDatabase.h"
#include "records/SongLibraryFiles.h"

// ApplyChartScan in steps (SongDatabase.h). The steps and what each leaves:
//
//   Room       only when the scan's storage has no room for the library's records after its own:
//              the scan's records moved into storage that has
//   Index      every library id -> its first position (as SongIndex finds it), in an IndexTable
//   Classify   every scan record: replaces a library record, replaces an earlier added one, or is
//              added (as SongIndex::Upsert counts it)
//   Sort       the library followed by the added records, stably sorted into library order
//   Save       maps.tsv rows in that order, handed to a BackgroundFileWriter; meanwhile room is
//              made after the scan's records for the library's (the "pool")
//   Commit     the library's records moved into that room, every record moved to its place in one
//              pass, the records nothing took dropped, and the pool swapped into `songs`
//   Land       (the game closing) the rest of the order at once, then Commit's placing, no write
//
// Memory: besides the records themselves (moved, never copied) the steps keep a few integers per
// record; maps.tsv passes through in pieces of a bounded size.

namespace clankrow {

namespace {

// The most maps.tsv text handed to the writer and not yet written; beyond it StepSave waits.
constexpr size_t kMaxQueuedBytes = size_t{8} << 20;
// A guess at one row's length, so that a piece of text is allocated once.
constexpr size_t kRowBytesGuess = 320;

}  // namespace

ChartScanApply::ChartScanApply(const SongDatabase& database, ChartScan scan)
    : scan_(std::move(scan)), scanSize_(scan_.records.size()) {
  Restart(database);
}

ChartScanApply::~ChartScanApply() {
  if (writer_) writer_->Cancel();
}

void ChartScanApply::Restart(const SongDatabase& database) {
  if (writer_) writer_->Cancel();
  writer_.reset();
  if (phase_ == Phase::Room) {
    // Started over while moving: the rest moves at once (a change of the library in these first
    // steps is rare), so that every record is in one storage again.
    while (!StepRoom(SIZE_MAX)) {
    }
  }
  generation_ = database.libraryGeneration();
  before_ = database.songs.size();
  // The pool: the scan's records, then room for the library's, so that Commit never reallocates.
  scan_.records.erase(scan_.records.begin() + static_cast<std::ptrdiff_t>(scanSize_), scan_.records.end());
  phase_ = scan_.records.capacity() < scanSize_ + before_ ? Phase::Room : Phase::Index;
  if (phase_ == Phase::Room) room_.reserve(scanSize_ + before_);
  cursor_ = 0;
  ids_ = IndexTable(before_ + scanSize_);
  replacement_.assign(before_, kKept);
  addedSource_.clear();
  added_ = 0;
  updated_ = 0;
  sort_ = StableSortInSteps<uint32_t>();
  order_.clear();
  rowsHanded_ = 0;
  finished_ = false;
  saveFailed_ = false;
  saveError_.clear();
}

bool ChartScanApply::Follow(const SongDatabase& database) {
  if (database.libraryGeneration() == generation_) return false;
  Restart(database);
  return true;
}

const SongRecord& ChartScanApply::Pooled(const SongDatabase& database, uint32_t source) const {
  return source < scanSize_ ? scan_.records[source] : database.songs[source - scanSize_];
}

uint32_t ChartScanApply::Source(uint32_t entry) const {
  if (entry >= before_) return addedSource_[entry - before_];
  if (replacement_[entry] != kKept) return replacement_[entry];
  return static_cast<uint32_t>(scanSize_ + entry);
}

std::pair<uint32_t, bool> ChartScanApply::FindOrAddId(const SongDatabase& database, const std::string& id,
                                                       uint32_t entry) {
  return ids_.FindOrInsert(std::hash<std::string_view>()(id), entry, [&](uint32_t stored) {
    const std::string& storedId = stored < before_ ? database.songs[stored].id
                                                   : scan_.records[addedSource_[stored - before_]].id;
    return storedId == id;
  });
}

const SongRecord& ChartScanApply::RecordAt(const SongDatabase& database, size_t index) const {
  return Pooled(database, order_[index]);
}

bool ChartScanApply::StepRoom(size_t budget) {
  const size_t end = StepEnd(cursor_, budget, scanSize_);
  for (; cursor_ < end; ++cursor_) room_.push_back(std::move(scan_.records[cursor_]));
  if (cursor_ < scanSize_) return false;
  scan_.records.swap(room_);
  room_ = std::vector<SongRecord>();  // the old storage, holding only moved-from records
  phase_ = Phase::Index;
  cursor_ = 0;
  return true;
}

bool ChartScanApply::StepOrder(const SongDatabase& database, size_t budget) {
  budget = std::max<size_t>(budget, 1);
  switch (phase_) {
    case Phase::Room:
      StepRoom(budget);
      return false;
    case Phase::Index: {
      const size_t end = StepEnd(cursor_, budget, before_);
      for (; cursor_ < end; ++cursor_) {
        FindOrAddId(database, database.songs[cursor_].id, static_cast<uint32_t>(cursor_));
      }
      if (cursor_ == before_) {
        phase_ = Phase::Classify;
        cursor_ = 0;
      }
      return false;
    }
    case Phase::Classify: {
      const size_t end = StepEnd(cursor_, budget, scanSize_);
      for (; cursor_ < end; ++cursor_) {
        const auto fresh = static_cast<uint32_t>(before_ + addedSource_.size());
        const auto [entry, inserted] = FindOrAddId(database, scan_.records[cursor_].id, fresh);
        const auto record = static_cast<uint32_t>(cursor_);
        if (inserted) {
          addedSource_.push_back(record);
          ++added_;
        } else {
          // Replaced in place, keeping the place of the first record of that id.
          (entry < before_ ? replacement_[entry] : addedSource_[entry - before_]) = record;
          ++updated_;
        }
      }
      if (cursor_ == scanSize_) {
        ids_ = IndexTable();
        std::vector<uint32_t> entries(before_ + addedSource_.size());
        std::iota(entries.begin(), entries.end(), 0u);
        sort_ = StableSortInSteps<uint32_t>(std::move(entries));
        phase_ = Phase::Sort;
      }
      return false;
    }
    case Phase::Sort: {
      const auto less = [&](uint32_t a, uint32_t b) {
        return LibraryOrderLess(Pooled(database, Source(a)), Pooled(database, Source(b)));
      };
      if (!sort_.Step(less, budget)) return false;
      order_ = sort_.Take();
      for (uint32_t& entry : order_) entry = Source(entry);
      phase_ = Phase::Save;
      return true;
    }
    case Phase::Save:
    case Phase::Saved: return true;
  }
  return true;
}

bool ChartScanApply::StepSave(SongDatabase& database, size_t budget) {
  budget = std::max<size_t>(budget, 1);
  if (phase_ != Phase::Save && phase_ != Phase::Saved) return false;
  // Room for the library's records, default records the Commit moves them into: the memory is
  // touched here, a piece per step, rather than all in the Commit's frame.
  for (size_t room = 0; room < budget && scan_.records.size() < scanSize_ + before_; ++room) {
    scan_.records.emplace_back();
  }
  if (phase_ == Phase::Saved) return true;
  if (!writer_) {
    writer_ = database.StartMapsWrite(&saveError_);
    savesAtWrite_ = database.mapsSaves_;
    if (!writer_) {
      saveFailed_ = true;
      phase_ = Phase::Saved;
      return true;
    }
    writer_->Append(std::string(kMapsHeader));
    rowsHanded_ = 0;
    finished_ = false;
  }
  if (!finished_) {
    if (writer_->queuedBytes() >= kMaxQueuedBytes) return false;
    const size_t end = StepEnd(rowsHanded_, budget, size());
    std::string piece;
    piece.reserve((end - rowsHanded_) * kRowBytesGuess);
    for (; rowsHanded_ < end; ++rowsHanded_) WriteSongRow(piece, RecordAt(database, rowsHanded_));
    writer_->Append(std::move(piece));
    if (rowsHanded_ == size()) {
      writer_->Finish();
      finished_ = true;
    }
    return false;
  }
  const BackgroundFileWriter::Outcome outcome = writer_->outcome(&saveError_);
  if (outcome == BackgroundFileWriter::Outcome::Running) return false;
  if (outcome == BackgroundFileWriter::Outcome::Cancelled || database.mapsSaves_ != savesAtWrite_) {
    // A save of the library came in between: it wrote the library as it is, without this import,
    // maybe after this write. This import's library is written again.
    writer_.reset();
    return false;
  }
  saveFailed_ = outcome == BackgroundFileWriter::Outcome::Failed;
  phase_ = Phase::Saved;
  return true;
}

ImportResult ChartScanApply::Commit(SongDatabase& database) {
  if (phase_ != Phase::Saved || database.libraryGeneration() != generation_) {
    if (writer_) writer_->Cancel();
    writer_.reset();
    scan_.records.erase(scan_.records.begin() + static_cast<std::ptrdiff_t>(scanSize_), scan_.records.end());
    return database.ApplyChartScan(std::move(scan_));
  }
  // A save since the write began put the library without this import over it.
  const bool writeAgain = database.mapsSaves_ != savesAtWrite_;
  PlaceRecords(database);
  writer_.reset();
  ImportResult result = CountedResult();
  // As SongDatabase::Save: scores.tsv only after maps.tsv was written, and the first failure told.
  std::string error;
  if (saveFailed_) {
    NoteLibraryNotSaved(result.message, saveError_);
  } else if (writeAgain ? !database.Save(&error) : !database.SaveScores(&error)) {
    NoteLibraryNotSaved(result.message, error);
  }
  return result;
}

ImportResult ChartScanApply::Land(SongDatabase& database) {
  if (writer_) writer_->Cancel();
  writer_.reset();
  Follow(database);
  while (!StepOrder(database, SIZE_MAX)) {
  }
  PlaceRecords(database);
  return CountedResult();
}

void ChartScanApply::PlaceRecords(SongDatabase& database) {
  std::vector<SongRecord>& pool = scan_.records;
  pool.resize(scanSize_ + before_);
  for (size_t song = 0; song < before_; ++song) pool[scanSize_ + song] = std::move(database.songs[song]);
  // Every record to its place; what no place took (replaced records, earlier copies of a chart in
  // the scan) after them, to be dropped.
  const size_t kept = order_.size();
  std::vector<uint32_t> placement = std::move(order_);
  std::vector<uint8_t> placed(pool.size(), 0);
  for (uint32_t source : placement) placed[source] = 1;
  for (size_t source = 0; source < pool.size(); ++source) {
    if (placed[source] == 0) placement.push_back(static_cast<uint32_t>(source));
  }
  placed = std::vector<uint8_t>();
  ApplyOrder(pool, placement);
  placement = std::vector<uint32_t>();
  pool.erase(pool.begin() + static_cast<std::ptrdiff_t>(kept), pool.end());
  database.songs.swap(pool);
  database.MarkLibraryChanged();
  pool = std::vector<SongRecord>();  // the old storage, holding only moved-from records
}

ImportResult ChartScanApply::CountedResult() { return ScanImportResult(scan_, added_, updated_); }

}  // namespace clankrow
