// tests/unit/owner_index_test.cpp: the owner lists as another program's
// changes reach them, one record joining or leaving at the head, in the
// middle or behind the last one, on lists short and long (past the length
// that gets marks, past the marks of one block), against a std::map of
// sorted vectors as the oracle.
#include "cvtzua/owner_index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace {

using cvtzua::OwnerIndex;
using Model = std::map<uint32_t, std::vector<uint32_t>>;

constexpr uint32_t kLong = 0;  // the owner of a zero record
constexpr uint32_t kOther = 0x80000001u;
constexpr uint32_t kThird = 7;

// Every list of the model, walked through Next and through the links, with
// its count.
void ExpectLists(OwnerIndex& index, const Model& model) {
  const uint32_t* links = index.Links();
  for (const auto& [crc, recs] : model) {
    std::vector<uint32_t> got, linked;
    for (uint32_t r = index.First(crc); r != OwnerIndex::kNone && got.size() <= recs.size(); r = index.Next(r))
      got.push_back(r);
    for (uint32_t r = index.First(crc); r != OwnerIndex::kNone && linked.size() <= recs.size(); r = links[r])
      linked.push_back(r);
    ASSERT_EQ(got, recs) << "owner " << crc;
    ASSERT_EQ(linked, recs) << "owner " << crc;
    ASSERT_EQ(index.ListOf(crc).count, recs.size()) << "owner " << crc;
  }
}

void ModelInsert(Model& model, uint32_t crc, uint32_t rec) {
  auto& v = model[crc];
  v.insert(std::lower_bound(v.begin(), v.end(), rec), rec);
}

void ModelRemove(Model& model, uint32_t crc, uint32_t rec) {
  auto& v = model[crc];
  v.erase(std::lower_bound(v.begin(), v.end(), rec));
}

// The index built as the engine builds it: in file order, a run of one
// owner's records at a time.
void Build(OwnerIndex& index, const std::vector<uint32_t>& owner, const std::vector<bool>& used) {
  const auto n = static_cast<uint32_t>(owner.size());
  index.Reset(n, 4);
  for (uint32_t i = 0; i < n;) {
    if (!used[i]) {
      ++i;
      continue;
    }
    uint32_t end = i + 1;
    while (end < n && used[end] && owner[end] == owner[i]) ++end;
    index.PushBack(owner[i], i, end);
    i = end;
  }
}

enum class Where { Head, Middle, Tail, Anywhere };

struct Case {
  uint32_t length;  // the long owner's records at the start
  Where where;
};

std::string Name(const testing::TestParamInfo<Case>& info) {
  static const char* const kWhere[] = {"Head", "Middle", "Tail", "Anywhere"};
  return std::to_string(info.param.length) + kWhere[static_cast<int>(info.param.where)];
}

class OwnerListChanges : public testing::TestWithParam<Case> {};

// Records of the long owner leave and join at one place of its list, each
// join a record that was free or another owner's and each leave a record
// that becomes free or another owner's, as another program's writes are
// taken up. The changes outnumber the list, so that it shrinks to a few
// records and grows past its start length through the marked length.
TEST_P(OwnerListChanges, AgreeWithTheModel) {
  const Case c = GetParam();
  // The long owner's records are the even ones of the middle half, so that
  // there is room before its head and behind its last one; the odd ones
  // are another owner's or free.
  const uint32_t n = 4 * c.length + 8;
  std::vector<uint32_t> owner(n, kOther);
  std::vector<bool> used(n);
  Model model;
  for (uint32_t i = 0; i < n; ++i) {
    if (i >= n / 4 && i < n / 4 + 2 * c.length && i % 2 == 0) owner[i] = kLong;
    used[i] = owner[i] == kLong || i % 6 == 1;
    if (used[i]) model[owner[i]].push_back(i);
  }
  model[kThird];
  OwnerIndex index;
  Build(index, owner, used);
  ExpectLists(index, model);

  std::mt19937 rng(c.length * 4 + static_cast<uint32_t>(c.where));
  std::set<uint32_t> outside;  // records not in the long list
  for (uint32_t i = 0; i < n; ++i)
    if (owner[i] != kLong || !used[i]) outside.insert(i);
  const int ops = static_cast<int>(std::max<uint32_t>(4 * c.length, 600));
  const int every = std::max(1, static_cast<int>(c.length / 50));
  for (int op = 0; op < ops; ++op) {
    const std::vector<uint32_t>& list = model[kLong];
    // Leaves more often in the first half, joins in the second.
    const bool leave = !list.empty() && rng() % 10 < (op < ops / 2 ? 7u : 3u);
    uint32_t rec = 0;
    if (leave) {
      size_t k = 0;
      switch (c.where) {
        case Where::Head: k = 0; break;
        case Where::Tail: k = list.size() - 1; break;
        case Where::Middle: k = list.size() / 4 + rng() % (list.size() / 2 + 1); break;
        case Where::Anywhere: k = rng() % list.size(); break;
      }
      rec = list[std::min(k, list.size() - 1)];
    } else {
      // A record outside the list: the nearest below the head, the nearest
      // behind the last one, or one between.
      auto it = outside.end();
      const uint32_t head = list.empty() ? n / 2 : list.front();
      const uint32_t last = list.empty() ? n / 2 : list.back();
      switch (c.where) {
        case Where::Head:
          it = outside.lower_bound(head);
          if (it != outside.begin()) --it;
          break;
        case Where::Tail: it = outside.upper_bound(last); break;
        case Where::Middle: it = outside.lower_bound(head + (last - head) / 4 + rng() % ((last - head) / 2 + 1)); break;
        case Where::Anywhere: it = outside.lower_bound(rng() % n); break;
      }
      if (it == outside.end()) it = outside.begin();
      rec = *it;
    }
    if (leave) {
      index.Remove(kLong, rec);
      ModelRemove(model, kLong, rec);
      outside.insert(rec);
      if (rng() % 2 == 0) {
        index.Insert(kThird, rec);
        ModelInsert(model, kThird, rec);
        used[rec] = true;
        owner[rec] = kThird;
      } else {
        used[rec] = false;
      }
    } else {
      if (used[rec]) {
        index.Remove(owner[rec], rec);
        ModelRemove(model, owner[rec], rec);
      }
      index.Insert(kLong, rec);
      ModelInsert(model, kLong, rec);
      outside.erase(rec);
      used[rec] = true;
      owner[rec] = kLong;
    }
    ASSERT_EQ(index.First(kLong), model[kLong].empty() ? OwnerIndex::kNone : model[kLong].front()) << "op " << op;
    ASSERT_EQ(index.ListOf(kLong).count, model[kLong].size()) << "op " << op;
    if (op % every == 0) {
      ASSERT_NO_FATAL_FAILURE(ExpectLists(index, model)) << "op " << op;
    }
  }
  ExpectLists(index, model);
}

// Lengths about the one from which a list gets marks (256), a few thousand,
// and more than one block of marks (256 marks of 64 records, cut in two
// past twice that).
INSTANTIATE_TEST_SUITE_P(
    OwnerIndex, OwnerListChanges,
    testing::Values(Case{10, Where::Head}, Case{10, Where::Middle}, Case{10, Where::Tail},
                    Case{255, Where::Anywhere}, Case{256, Where::Head}, Case{257, Where::Tail},
                    Case{257, Where::Middle}, Case{5000, Where::Head}, Case{5000, Where::Middle},
                    Case{5000, Where::Tail}, Case{5000, Where::Anywhere}, Case{40000, Where::Head},
                    Case{40000, Where::Middle}, Case{40000, Where::Tail}),
    Name);

// Every gap of a long list filled in, then most of it emptied again, in
// ranges: ascending, descending and at random, so that the marks of one
// part of the list outgrow their block many times over and blocks empty.
TEST(OwnerIndex, ListFilledInAndEmptiedAgainInRanges) {
  const uint32_t n = 160000;
  std::vector<bool> in(n);
  std::vector<uint32_t> owner(n, kLong);
  for (uint32_t i = 0; i < n; i += 32) in[i] = true;
  OwnerIndex index;
  Build(index, owner, in);
  const auto check = [&] {
    Model model;
    for (uint32_t i = 0; i < n; ++i)
      if (in[i]) model[kLong].push_back(i);
    ExpectLists(index, model);
  };
  const auto set = [&](uint32_t rec, bool join) {
    if (join) index.Insert(kLong, rec);
    else index.Remove(kLong, rec);
    in[rec] = join;
  };
  std::mt19937 rng(160);
  const auto shuffled = [&](uint32_t from, uint32_t to) {
    std::vector<uint32_t> v;
    for (uint32_t r = from; r < to; ++r) v.push_back(r);
    std::shuffle(v.begin(), v.end(), rng);
    return v;
  };
  for (uint32_t r = 0; r < n / 4; ++r) set(r, true);
  check();
  for (uint32_t r = n / 2; r-- > n / 4;) set(r, true);
  check();
  for (const uint32_t r : shuffled(n / 2, n)) set(r, true);
  check();
  for (const uint32_t r : shuffled(n / 8, 3 * n / 8)) set(r, false);
  check();
  for (uint32_t r = 0; r < n / 8; ++r) set(r, false);
  for (uint32_t r = 7 * n / 8; r < n; ++r) set(r, false);
  check();
  for (const uint32_t r : shuffled(0, n)) set(r, rng() % 3 == 0);
  check();
}

// A record already in its list joins it again, or one that is not in it
// leaves it: the list stays as it is, at every length.
TEST(OwnerIndex, JoiningTwiceOrLeavingUnlistedChangesNothing) {
  for (const uint32_t length : {3u, 256u, 257u, 3000u}) {
    SCOPED_TRACE(length);
    const uint32_t n = 2 * length + 10;
    std::vector<uint32_t> owner(n, kLong);
    std::vector<bool> used(n);
    Model model;
    for (uint32_t i = 5; i < 5 + 2 * length; i += 2) {
      used[i] = true;
      model[kLong].push_back(i);
    }
    OwnerIndex index;
    Build(index, owner, used);
    const std::vector<uint32_t>& recs = model[kLong];
    for (const uint32_t rec : {recs.front(), recs[recs.size() / 2], recs.back()}) index.Insert(kLong, rec);
    for (const uint32_t rec : {0u, 4u, recs[1] - 1, recs.back() - 1, recs.back() + 1, n - 1}) index.Remove(kLong, rec);
    index.Remove(kOther, recs.front());  // an owner the index does not know
    index.Remove(kThird, recs.back());
    ExpectLists(index, model);
    // The lists still take changes at both ends after that.
    index.Insert(kLong, 0);
    index.Insert(kLong, n - 1);
    index.Remove(kLong, recs[recs.size() / 2]);
    ModelRemove(model, kLong, recs[recs.size() / 2]);
    ModelInsert(model, kLong, 0);
    ModelInsert(model, kLong, n - 1);
    model[kOther];
    model[kThird];
    ExpectLists(index, model);
  }
}

// A list built from interleaved runs passes the marked length part way;
// one replaced whole (as the engine's plan sets a user's list) comes out
// long, short or empty; the owner table grows meanwhile. Changes one record
// at a time then still land in their places.
TEST(OwnerIndex, ChangesAfterReplacedListsAndInterleavedRuns) {
  const uint32_t n = 60000;
  std::vector<uint32_t> owner(n);
  std::vector<bool> used(n, true);
  Model model;
  // Runs of 100 of the long owner between single records of another.
  for (uint32_t i = 0; i < n; ++i) owner[i] = i % 101 == 100 ? kOther : kLong;
  for (uint32_t i = 0; i < n; ++i) model[owner[i]].push_back(i);
  OwnerIndex index;
  Build(index, owner, used);
  index.Grow(n + 1000);
  ExpectLists(index, model);

  std::mt19937 rng(29);
  const auto changeSome = [&](uint32_t crc, int times) {
    for (int k = 0; k < times; ++k) {
      const std::vector<uint32_t>& v = model[crc];
      if (!v.empty() && rng() % 2 == 0) {
        const uint32_t rec = v[rng() % v.size()];
        index.Remove(crc, rec);
        ModelRemove(model, crc, rec);
      } else {
        const uint32_t rec = n + static_cast<uint32_t>(rng() % 1000);
        bool taken = false;
        for (const auto& [c, recs] : model) taken |= std::binary_search(recs.begin(), recs.end(), rec);
        if (taken) continue;
        index.Insert(crc, rec);
        ModelInsert(model, crc, rec);
      }
    }
  };
  changeSome(kLong, 300);
  ExpectLists(index, model);

  // The long list replaced by one of 300 records spread over the file, the
  // other owner's by one of 3, then many new owners.
  std::vector<uint32_t> spread;
  for (uint32_t i = 0; i < 300; ++i) spread.push_back(i * 197);
  for (uint32_t r : model[kOther])
    if (std::binary_search(spread.begin(), spread.end(), r)) spread.erase(std::lower_bound(spread.begin(), spread.end(), r));
  model[kLong] = spread;
  index.SetList(index.ListOf(kLong), spread.data(), spread.size());
  model[kOther] = {100, 201, 302};
  index.Replace(kOther, model[kOther]);
  for (uint32_t crc = 1000; crc < 1400; ++crc) index.ListOf(crc);
  changeSome(kLong, 200);
  ExpectLists(index, model);

  // Short, then empty, then long again one record at a time.
  model[kLong] = {spread[0], spread[1]};
  index.Replace(kLong, model[kLong]);
  changeSome(kLong, 20);
  ExpectLists(index, model);
  model[kLong].clear();
  index.SetList(index.ListOf(kLong), nullptr, 0);
  ExpectLists(index, model);
  for (uint32_t r = n; r < n + 600; ++r) {
    index.Insert(kLong, r);
    ModelInsert(model, kLong, r);
  }
  changeSome(kLong, 400);
  ExpectLists(index, model);
}

}  // namespace
