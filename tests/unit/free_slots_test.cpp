// tests/unit/free_slots_test.cpp: the free-record tree and the owner lists of
// the indexed engine, against plain containers as the oracle, on random
// operations over sizes that cross the levels of the tree.
#include "cvtzua/free_slots.h"
#include "cvtzua/owner_index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <vector>

namespace {

using cvtzua::FreeSlots;
using cvtzua::OwnerIndex;

size_t OracleNext(const std::set<size_t>& free, size_t k) {
  auto it = free.lower_bound(k);
  return it == free.end() ? FreeSlots::kNone : *it;
}

TEST(FreeSlots, NextFreeAtOrAfterAgreesWithASetThroughGrowth) {
  std::mt19937 rng(64);
  for (size_t start : {size_t{0}, size_t{1}, size_t{63}, size_t{64}, size_t{65}, size_t{4095}, size_t{4097},
                       size_t{262143}, size_t{262145}}) {
    SCOPED_TRACE(start);
    FreeSlots t;
    t.Reset(start);
    std::set<size_t> oracle;
    size_t n = start;
    for (int op = 0; op < 3000; ++op) {
      const unsigned what = rng() % 10;
      if (what == 0) {
        n += rng() % 3 == 0 ? rng() % 5000 : rng() % 70;  // now and then a new level
        t.Grow(n);
      } else if (n != 0 && what < 5) {
        const size_t i = rng() % n;
        t.Set(i);
        oracle.insert(i);
      } else if (n != 0 && what < 8) {
        // Clear one that is free, so that words and levels empty again.
        const size_t i = oracle.empty() ? rng() % n : OracleNext(oracle, rng() % n);
        if (i == FreeSlots::kNone) continue;
        t.Clear(i);
        oracle.erase(i);
      }
      const size_t k = rng() % (n + 2);
      ASSERT_EQ(t.NextAtOrAfter(k), OracleNext(oracle, k)) << "k " << k << " size " << n;
      ASSERT_EQ(t.size(), n);
    }
    // Every free slot found from the start in order, and nothing else.
    size_t k = 0;
    for (size_t i : oracle) {
      ASSERT_EQ(t.NextAtOrAfter(k), i);
      k = i + 1;
    }
    EXPECT_EQ(t.NextAtOrAfter(k), FreeSlots::kNone);
  }
}

TEST(OwnerIndex, ListsInFileOrderThroughReplacementChangesAndRehashing) {
  std::mt19937 rng(7);
  const size_t n = 5000;
  std::vector<uint32_t> owner(n);
  // Checksums 0 and close runs of values included; more owners than the
  // first guess, so that the table grows while the lists are built.
  for (uint32_t& c : owner) c = rng() % 3 == 0 ? rng() % 5 : static_cast<uint32_t>(rng() % 2000 + (rng() % 2) * 0x80000000u);
  OwnerIndex index;
  index.Reset(n, 4);
  // In runs of one owner, as the engine hands them over.
  for (size_t i = 0; i < n;) {
    size_t end = i + 1;
    while (end < n && owner[end] == owner[i]) ++end;
    index.PushBack(owner[i], static_cast<uint32_t>(i), static_cast<uint32_t>(end));
    i = end;
  }
  std::map<uint32_t, std::vector<uint32_t>> want;
  for (size_t i = 0; i < n; ++i) want[owner[i]].push_back(static_cast<uint32_t>(i));
  // One owner's list replaced by records of another place, and one emptied.
  index.Grow(n + 3);
  want[3] = {want[3][0], static_cast<uint32_t>(n), static_cast<uint32_t>(n + 2)};
  index.Replace(3, want[3]);
  want[4].clear();
  index.Replace(4, {});
  // Records another program gave to other owners, one at a time, each put
  // in its place in file order; a record that is not in a list leaves it as
  // it is.
  for (int k = 0; k < 300; ++k) {
    const uint32_t rec = static_cast<uint32_t>(rng() % n);
    uint32_t from = 0;
    for (auto& [crc, recs] : want)
      if (std::find(recs.begin(), recs.end(), rec) != recs.end()) from = crc;
    const uint32_t to = rng() % 7;
    if (std::find(want[from].begin(), want[from].end(), rec) == want[from].end()) continue;
    index.Remove(from, rec);
    want[from].erase(std::find(want[from].begin(), want[from].end(), rec));
    index.Insert(to, rec);
    want[to].insert(std::lower_bound(want[to].begin(), want[to].end(), rec), rec);
  }
  index.Remove(5, static_cast<uint32_t>(n + 1));
  for (const auto& [crc, recs] : want) {
    std::vector<uint32_t> got;
    for (uint32_t r = index.First(crc); r != OwnerIndex::kNone; r = index.Next(r)) got.push_back(r);
    ASSERT_EQ(got, recs) << "owner " << crc;
    EXPECT_EQ(index.ListOf(crc).count, recs.size()) << "owner " << crc;
  }
  EXPECT_EQ(index.First(0x7FFFFFFF), OwnerIndex::kNone);
}

}  // namespace
