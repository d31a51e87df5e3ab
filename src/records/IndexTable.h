// A hash table of numbers (record or set numbers) whose keys live elsewhere, in the records
// themselves: one flat array with open addressing instead of a node and a key copy per entry, so
// that indexing a whole library allocates once and is dropped at once, which keeps the frames of
// a stepped import short. Used by SongDatabase's stepped import and the song browser's cache.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <utility>

namespace clankrow {

class IndexTable {
public:
  explicit IndexTable(size_t expected = 0) { Reserve(expected); }

  // The number stored under the key that `hash` and `same` describe, and false; or, when there is
  // none, `value` stored under it, and true. `same(stored)` tells whether the key of a stored
  // number is the key looked for; it is asked only of numbers whose hash matched.
  template <typename Same>
  std::pair<uint32_t, bool> FindOrInsert(uint64_t hash, uint32_t value, Same&& same) {
    if (2 * (size_ + 1) > capacity_) Reserve(2 * (size_ + 1));
    const auto folded = static_cast<uint32_t>(hash ^ (hash >> 32));
    const size_t mask = capacity_ - 1;
    for (size_t at = folded & mask;; at = (at + 1) & mask) {
      Slot& slot = slots_[at];
      if (slot.used == 0) {
        slot = Slot{value, folded, 1};
        ++size_;
        return {value, true};
      }
      if (slot.hash == folded && same(slot.value)) return {slot.value, false};
    }
  }

  size_t size() const { return size_; }

private:
  // All zero is a free slot, so that the array can come zeroed from calloc: a large one is then
  // mapped without being touched, and its pages are filled as entries arrive, step by step,
  // instead of all in the step that makes the table.
  struct Slot {
    uint32_t value;
    uint32_t hash;
    uint32_t used;
  };
  struct Free {
    void operator()(Slot* slots) const { std::free(slots); }
  };

  // Room for `count` entries at a load of at most one half.
  void Reserve(size_t count) {
    size_t capacity = 16;
    while (capacity < 2 * count) capacity *= 2;
    if (capacity <= capacity_) return;
    std::unique_ptr<Slot[], Free> old(std::exchange(slots_, nullptr).release());
    const size_t oldCapacity = std::exchange(capacity_, capacity);
    slots_.reset(static_cast<Slot*>(std::calloc(capacity, sizeof(Slot))));
    if (!slots_) throw std::bad_alloc();
    const size_t mask = capacity - 1;
    for (size_t i = 0; i < oldCapacity; ++i) {
      const Slot& slot = old[i];
      if (slot.used == 0) continue;
      size_t at = slot.hash & mask;
      while (slots_[at].used != 0) at = (at + 1) & mask;
      slots_[at] = slot;
    }
  }

  std::unique_ptr<Slot[], Free> slots_;
  size_t capacity_ = 0;
  size_t size_ = 0;
};

}  // namespace clankrow
