// cvtzua/owner_index.h: each owner's records in use in ZMUSER.ZUA, in
// ascending file order: the first and last record of every NameCrc in a
// small open-addressing table, and for every record the next record in use
// of the same owner. A list longer than a user's areas (zero records, a
// file another program grew) also gets marks, every so many of its records,
// so that a record joins or leaves it without a walk from its head.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "dos/memory.h"

namespace cvtzua {

class OwnerIndex {
 public:
  static constexpr uint32_t kNone = UINT32_MAX;

  // Empty index for n records, room for about `owners` owners and for
  // `records` records without moving the links.
  void Reset(size_t n, size_t owners, size_t records = 0);
  // Room for n records; the new ones belong to no list yet. expected: the
  // records the file is expected to reach, for the large pages of the links.
  void Grow(size_t n, size_t expected = 0) {
    if (n <= next_.size()) return;
    linkPages_.Growing(next_.data(), next_.capacity() * sizeof(uint32_t), n * sizeof(uint32_t),
                       expected * sizeof(uint32_t));
    next_.resize(n, kNone);
  }

  // Builds in file order, after Reset: call for the records in use in
  // ascending order, each run [from, to) of one owner's at once.
  void PushBack(uint32_t crc, uint32_t from, uint32_t to);

  uint32_t First(uint32_t crc) const;
  uint32_t Next(uint32_t rec) const { return next_[rec]; }
  // The links themselves, for a walk that must not reload them: good until
  // the index grows.
  const uint32_t* Links() const { return next_.data(); }
  // The owner's records in use are now exactly recs (ascending).
  void Replace(uint32_t crc, const std::vector<uint32_t>& recs);
  // An owner's list: its first record and how many it has. Taken when
  // missing; good until the next owner is added. With SetList, one lookup
  // for a user's update.
  struct List {
    uint32_t head;
    uint32_t count;
  };
  List& ListOf(uint32_t crc) { return Find(crc).list; }
  // list: one that ListOf gave.
  void SetList(List& list, const uint32_t* recs, size_t n);
  // A hint, before a lookup of crc: the slot's memory is fetched meanwhile.
  void Prefetch(uint32_t crc) const {
    if (!slots_.empty()) __builtin_prefetch(&slots_[Bucket(crc, slots_.size() - 1)]);
  }
  void PrefetchLinks(uint32_t from, size_t count) const {
    const uint32_t* p = next_.data() + from;
    const uint32_t* end = next_.data() + std::min(next_.size(), from + count);
    for (; p < end; p += 16) __builtin_prefetch(p, 1);
  }
  // One record joins or leaves the owner's list, in its place in file order,
  // for the records another program changed: behind the last one at once,
  // elsewhere through at most a few hundred links. A record already in the
  // list, or one missing from it, leaves the list as it is.
  void Insert(uint32_t crc, uint32_t rec);
  void Remove(uint32_t crc, uint32_t rec);

  size_t Bytes() const;

  // A list longer than this has marks; a shorter one is walked. No user
  // places more records than it has areas.
  static constexpr uint32_t kWalkedList = 256;
  // Records from one mark to the next: this many as marks are made, at
  // most twice as many, and two neighbouring stretches more than this.
  static constexpr uint32_t kStretch = 64;

 private:
  // The high bits of one multiply (Fibonacci hashing): checksums of names
  // that differ in a few letters differ in few low bits, and the low bits of
  // a product depend on the low bits alone.
  static size_t Bucket(uint32_t crc, size_t mask) {
    const uint64_t mixed = uint64_t{crc} * 0x9E3779B97F4A7C15u;
    return static_cast<size_t>(mixed >> 32) & mask;
  }
  // No owner in the slot: its `last`.
  static constexpr uint32_t kFreeSlot = kNone - 1;
  struct Slot {
    List list;  // head kNone: an owner with no record in use. First: SetList finds the slot from it.
    uint32_t crc;
    uint32_t last;  // the list's last record (kNone: none); kFreeSlot: no owner
    bool Used() const { return last != kFreeSlot; }
  };
  Slot& Find(uint32_t crc);  // the owner's slot, taken when missing
  const Slot* Lookup(uint32_t crc) const;
  Slot* LookupToChange(uint32_t crc) { return const_cast<Slot*>(Lookup(crc)); }
  void Rehash(size_t capacity);

  // A stretch of a long list: its first record and how many records it has
  // up to the next mark. The first mark is the list's head.
  struct Mark {
    uint32_t rec;
    uint32_t count;
  };
  // A long list's marks in ascending order, in blocks, so that one joins or
  // leaves without moving all the others (a list may have millions).
  class Marks {
   public:
    struct At {
      size_t block, i;
    };
    static constexpr size_t kBlock = 256;  // marks a block is cut to
    bool Empty() const { return blocks_.empty(); }
    Mark& operator[](At a) { return blocks_[a.block][a.i]; }
    const Mark& operator[](At a) const { return blocks_[a.block][a.i]; }
    static At First() { return {0, 0}; }
    At Last() const { return {blocks_.size() - 1, blocks_.back().size() - 1}; }
    bool IsFirst(At a) const { return a.block == 0 && a.i == 0; }
    bool HasNext(At a) const { return a.i + 1 < blocks_[a.block].size() || a.block + 1 < blocks_.size(); }
    At Next(At a) const { return a.i + 1 < blocks_[a.block].size() ? At{a.block, a.i + 1} : At{a.block + 1, 0}; }
    At Prev(At a) const { return a.i > 0 ? At{a.block, a.i - 1} : At{a.block - 1, blocks_[a.block - 1].size() - 1}; }
    // The last mark before rec; false when there is none.
    bool Before(uint32_t rec, At* at) const;
    // These two may fail for memory, leaving the marks as they were.
    void PushBack(Mark m);
    At InsertAfter(At a, Mark m);  // the new mark's place
    void Erase(At a);  // takes no memory
    size_t Bytes() const;

   private:
    std::vector<std::vector<Mark>> blocks_;  // none empty
  };
  // Marks every kStretch records of an n-record list walked from head.
  Marks MarkWalk(uint32_t head, uint32_t n) const;
  static Marks MarkSorted(const uint32_t* recs, size_t n);
  static void MarkRun(Marks& marks, uint32_t from, uint32_t to);
  // The link that leads to the first record at or after rec: the list's
  // head or the link of its record before rec, *prev that record.
  uint32_t* LinkTo(List& list, const Marks* marks, uint32_t rec, uint32_t* prev, Marks::At* stretch);

  using Table = std::vector<Slot, dos::LargeBlockAllocator<Slot>>;
  static Table NewTable(size_t capacity);
  Table slots_;  // capacity a power of two, at most half used
  size_t used_ = 0;
  Slot* last_ = nullptr;  // the slot PushBack used last
  std::vector<uint32_t, dos::LargeBlockAllocator<uint32_t>> next_;
  dos::LargePages linkPages_;
  // The marks of every list longer than kWalkedList, by owner.
  std::unordered_map<uint32_t, Marks> marks_;
};

}  // namespace cvtzua
