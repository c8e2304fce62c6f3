// cvtzua/owner_index.h: each owner's records in use in ZMUSER.ZUA, in
// ascending file order: the first record of every NameCrc in a small
// open-addressing table, and for every record the next record in use of the
// same owner.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace cvtzua {

class OwnerIndex {
 public:
  static constexpr uint32_t kNone = UINT32_MAX;

  // Empty index for n records, room for about `owners` owners.
  void Reset(size_t n, size_t owners);
  // Room for n records; the new ones belong to no list yet.
  void Grow(size_t n) { if (n > next_.size()) next_.resize(n, kNone); }

  // Builds from the back: call for the records in use in descending order.
  void PushFront(uint32_t crc, uint32_t rec);

  uint32_t First(uint32_t crc) const;
  uint32_t Next(uint32_t rec) const { return next_[rec]; }
  // The owner's records in use are now exactly recs (ascending).
  void Replace(uint32_t crc, const std::vector<uint32_t>& recs);

  size_t Bytes() const { return next_.capacity() * sizeof(uint32_t) + slots_.capacity() * sizeof(Slot); }

 private:
  struct Slot {
    uint32_t crc;
    uint32_t head;  // kNone: an owner with no record in use
    bool used;
  };
  Slot& Find(uint32_t crc);  // the owner's slot, taken when missing
  const Slot* Lookup(uint32_t crc) const;
  void Rehash(size_t capacity);

  std::vector<Slot> slots_;  // capacity a power of two, at most half used
  size_t used_ = 0;
  Slot* last_ = nullptr;  // the slot PushFront used last
  std::vector<uint32_t> next_;
};

}  // namespace cvtzua
