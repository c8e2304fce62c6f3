// cvtzua/owner_index.h: each owner's records in use in ZMUSER.ZUA, in
// ascending file order: the first record of every NameCrc in a small
// open-addressing table, and for every record the next record in use of the
// same owner.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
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
  // One record joins or leaves the owner's list, in its place in file order
  // (a walk of the owner's list: for the few records another program changed).
  void Insert(uint32_t crc, uint32_t rec);
  void Remove(uint32_t crc, uint32_t rec);

  size_t Bytes() const { return next_.capacity() * sizeof(uint32_t) + slots_.capacity() * sizeof(Slot); }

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
    uint32_t crc;
    // The list's last record while PushBack builds it; kFreeSlot: no owner.
    uint32_t last;
    List list;  // head kNone: an owner with no record in use
    bool Used() const { return last != kFreeSlot; }
  };
  Slot& Find(uint32_t crc);  // the owner's slot, taken when missing
  const Slot* Lookup(uint32_t crc) const;
  void Rehash(size_t capacity);

  using Table = std::vector<Slot, dos::LargeBlockAllocator<Slot>>;
  static Table NewTable(size_t capacity);
  Table slots_;  // capacity a power of two, at most half used
  size_t used_ = 0;
  Slot* last_ = nullptr;  // the slot PushBack used last
  std::vector<uint32_t, dos::LargeBlockAllocator<uint32_t>> next_;
  dos::LargePages linkPages_;
};

}  // namespace cvtzua
