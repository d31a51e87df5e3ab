// A stable sort of a list of indices that runs a bounded piece at a time, for orders over a whole
// library that must not hold a frame (the library order of an import, the song browser's sort
// orders). Used by SongDatabase's stepped import and by the song browser's cache.
//
// A natural merge sort: the list is cut into runs that are already in order (each entry not less
// than the one before), then neighbouring runs are merged, pass after pass, until one is left. The
// merge takes the left entry unless the right one is less, so entries that compare equal keep
// their order: the result is what std::stable_sort gives with the same comparison. A list already
// in order costs one comparison per neighbour pair; two sorted halves cost one merge.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

namespace clankrow {

// Where a step of `budget` entries from `cursor` ends in a list of `size` (a budget may be SIZE_MAX).
inline size_t StepEnd(size_t cursor, size_t budget, size_t size) {
  return size - cursor <= budget ? size : cursor + budget;
}

template <typename Index>
class StableSortInSteps {
public:
  StableSortInSteps() = default;
  explicit StableSortInSteps(std::vector<Index> items) : items_(std::move(items)) {}

  // Does about `budget` entries' worth of work (a comparison while finding runs, an entry moved
  // while merging; at least one); true once the list is sorted. `less(a, b)` compares two entries
  // and must be the same strict weak order at every call.
  template <typename Less>
  bool Step(Less&& less, size_t budget) {
    if (budget == 0) budget = 1;
    while (budget > 0 && phase_ != Phase::Done) {
      if (phase_ == Phase::FindRuns) {
        budget -= FindRuns(less, budget);
      } else {
        budget -= Merge(less, budget);
      }
    }
    return phase_ == Phase::Done;
  }

  bool done() const { return phase_ == Phase::Done; }
  // The list: sorted once done.
  const std::vector<Index>& items() const { return items_; }
  std::vector<Index> Take() { return std::move(items_); }

private:
  enum class Phase { FindRuns, Merge, Done };

  template <typename Less>
  size_t FindRuns(Less& less, size_t budget) {
    const size_t n = items_.size();
    if (pos_ == 0) {
      runs_.assign(1, 0);
      pos_ = 1;
    }
    size_t used = 0;
    for (; pos_ < n && used < budget; ++pos_, ++used) {
      if (less(items_[pos_], items_[pos_ - 1])) runs_.push_back(pos_);
    }
    if (pos_ >= n) {
      runs_.push_back(n);
      StartPass();
    }
    return used == 0 ? 1 : used;
  }

  // runs_ holds the start of every run and then the list's size.
  void StartPass() {
    if (runs_.size() <= 2) {
      phase_ = Phase::Done;
      buffer_ = std::vector<Index>();
      return;
    }
    phase_ = Phase::Merge;
    buffer_.resize(items_.size());
    nextRuns_.clear();
    pair_ = 0;
    StartPair();
  }

  void StartPair() {
    left_ = runs_[pair_];
    middle_ = pair_ + 1 < runs_.size() ? runs_[pair_ + 1] : left_;
    // A lone last run has no partner: it is copied as it is.
    right_ = pair_ + 2 < runs_.size() ? runs_[pair_ + 2] : middle_;
    out_ = left_;
    leftEnd_ = middle_;
  }

  template <typename Less>
  size_t Merge(Less& less, size_t budget) {
    size_t used = 0;
    while (used < budget) {
      const bool leftLeft = left_ < leftEnd_;
      const bool rightLeft = middle_ < right_;
      if (!leftLeft && !rightLeft) {
        nextRuns_.push_back(runs_[pair_]);
        pair_ += 2;
        if (pair_ + 1 >= runs_.size()) {
          nextRuns_.push_back(items_.size());
          std::swap(items_, buffer_);
          std::swap(runs_, nextRuns_);
          StartPass();
          return used == 0 ? 1 : used;
        }
        StartPair();
        continue;
      }
      if (!rightLeft || (leftLeft && !less(items_[middle_], items_[left_]))) {
        buffer_[out_++] = items_[left_++];
      } else {
        buffer_[out_++] = items_[middle_++];
      }
      ++used;
    }
    return used;
  }

  std::vector<Index> items_;
  std::vector<Index> buffer_;
  std::vector<size_t> runs_;
  std::vector<size_t> nextRuns_;
  Phase phase_ = Phase::FindRuns;
  size_t pos_ = 0;     // FindRuns: the next entry to compare with the one before
  size_t pair_ = 0;    // Merge: index in runs_ of the left run of the pair being merged
  size_t left_ = 0;    // Merge: cursors into the left run, the right run and the output
  size_t leftEnd_ = 0;
  size_t middle_ = 0;
  size_t right_ = 0;
  size_t out_ = 0;
};

}  // namespace clankrow
