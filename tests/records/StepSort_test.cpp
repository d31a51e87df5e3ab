// The tools of the stepped library work: the stable sort in steps against std::stable_sort, and
// the index table with keys that share their hash.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "records/IndexTable.h"
#include "records/StepSort.h"

namespace clankrow {
namespace {

// Sorting positions 0..n-1 by keys[position], one budget at a time: the order std::stable_sort
// gives, equal keys keeping their order, whatever the budget.
TEST(StableSortInSteps, GivesTheStableSort) {
  std::mt19937 random(20260514);
  const auto randomKeys = [&random](size_t n, uint32_t distinct) {
    std::vector<int> keys(n);
    for (int& key : keys) key = static_cast<int>(random() % distinct);
    return keys;
  };
  std::vector<int> ascending(300);
  std::iota(ascending.begin(), ascending.end(), 0);
  std::vector<int> descending(ascending.rbegin(), ascending.rend());
  std::vector<int> twoRuns;  // a sorted library, then sorted additions
  for (int i = 0; i < 100; ++i) twoRuns.push_back(2 * i);
  for (int i = 0; i < 60; ++i) twoRuns.push_back(3 * i);
  struct Row {
    const char* name;
    std::vector<int> keys;
  };
  const std::vector<Row> rows = {
      {"empty", {}},
      {"one", {7}},
      {"all equal", std::vector<int>(50, 3)},
      {"in order", ascending},
      {"reversed", descending},
      {"two sorted runs with ties", twoRuns},
      {"many ties", randomKeys(1000, 5)},
      {"few ties", randomKeys(777, 100000)},
  };
  for (const Row& row : rows) {
    for (const size_t budget : {size_t{1}, size_t{7}, size_t{1} << 30}) {
      SCOPED_TRACE(std::string(row.name) + ", budget " + std::to_string(budget));
      std::vector<uint32_t> positions(row.keys.size());
      std::iota(positions.begin(), positions.end(), 0u);
      const auto less = [&row](uint32_t a, uint32_t b) { return row.keys[a] < row.keys[b]; };
      std::vector<uint32_t> expected = positions;
      std::stable_sort(expected.begin(), expected.end(), less);

      StableSortInSteps<uint32_t> sort(positions);
      int steps = 0;
      while (!sort.Step(less, budget)) ASSERT_LT(++steps, 1000000);
      EXPECT_TRUE(sort.done());
      EXPECT_EQ(sort.items(), expected);
    }
  }
}

// Keys are told apart by `same` alone when their hashes are equal; each key keeps the first
// number stored under it.
TEST(IndexTable, KeysSharingAHashStayApart) {
  const std::vector<std::string> keys = {"a", "b", "c", "a", "d", "b", "e"};
  for (const uint64_t sharedHash : {uint64_t{0}, uint64_t{0xffffffff00000000ULL}}) {
    SCOPED_TRACE(sharedHash);
    IndexTable table;
    std::vector<uint32_t> found;
    std::vector<bool> inserted;
    for (uint32_t i = 0; i < keys.size(); ++i) {
      const auto [value, fresh] =
          table.FindOrInsert(sharedHash, i, [&](uint32_t stored) { return keys[stored] == keys[i]; });
      found.push_back(value);
      inserted.push_back(fresh);
    }
    EXPECT_EQ(found, (std::vector<uint32_t>{0, 1, 2, 0, 4, 1, 6}));
    EXPECT_EQ(inserted, (std::vector<bool>{true, true, true, false, true, false, true}));
    EXPECT_EQ(table.size(), 5u);
  }
  // Growing past its first size keeps every entry findable.
  IndexTable grown(2);
  for (uint32_t i = 0; i < 5000; ++i) {
    ASSERT_TRUE(grown.FindOrInsert(uint64_t{i} * 2654435761u, i, [i](uint32_t stored) { return stored == i; }).second);
  }
  for (uint32_t i = 0; i < 5000; ++i) {
    const auto same = [i](uint32_t stored) { return stored == i; };
    EXPECT_EQ(grown.FindOrInsert(uint64_t{i} * 2654435761u, 99999, same).first, i);
  }
}

}  // namespace
}  // namespace clankrow
