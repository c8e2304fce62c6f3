// cvtzua/owner_index.cpp: the owner lists of the indexed engine.
#include "cvtzua/owner_index.h"

#include <bit>

namespace cvtzua {

namespace {
// Checksums are already well mixed; one multiply spreads runs of close values.
size_t Bucket(uint32_t crc, size_t mask) { return (crc * 0x9E3779B1u) & mask; }
}  // namespace

void OwnerIndex::Reset(size_t n, size_t owners) {
  next_.assign(n, kNone);
  used_ = 0;
  last_ = nullptr;
  slots_.assign(std::bit_ceil(owners * 2 + 16), Slot{0, kNone, false});
}

void OwnerIndex::Rehash(size_t capacity) {
  last_ = nullptr;
  std::vector<Slot> old;
  old.swap(slots_);
  slots_.assign(capacity, Slot{0, kNone, false});
  used_ = 0;
  for (const Slot& s : old)
    if (s.used) Find(s.crc).head = s.head;
}

OwnerIndex::Slot& OwnerIndex::Find(uint32_t crc) {
  if ((used_ + 1) * 2 > slots_.size()) Rehash(slots_.size() * 2);
  const size_t mask = slots_.size() - 1;
  for (size_t b = Bucket(crc, mask);; b = (b + 1) & mask) {
    Slot& s = slots_[b];
    if (s.used && s.crc == crc) return s;
    if (!s.used) {
      s = Slot{crc, kNone, true};
      ++used_;
      return s;
    }
  }
}

const OwnerIndex::Slot* OwnerIndex::Lookup(uint32_t crc) const {
  const size_t mask = slots_.size() - 1;
  for (size_t b = Bucket(crc, mask);; b = (b + 1) & mask) {
    const Slot& s = slots_[b];
    if (!s.used) return nullptr;
    if (s.crc == crc) return &s;
  }
}

void OwnerIndex::PushFront(uint32_t crc, uint32_t rec) {
  // A user's records mostly lie together: the owner of the record behind is
  // often this one's.
  Slot& s = last_ != nullptr && last_->crc == crc ? *last_ : Find(crc);
  last_ = &s;
  next_[rec] = s.head;
  s.head = rec;
}

uint32_t OwnerIndex::First(uint32_t crc) const {
  const Slot* s = Lookup(crc);
  return s == nullptr ? kNone : s->head;
}

void OwnerIndex::Replace(uint32_t crc, const std::vector<uint32_t>& recs) {
  Slot& s = Find(crc);
  s.head = recs.empty() ? kNone : recs.front();
  for (size_t i = 0; i + 1 < recs.size(); ++i) next_[recs[i]] = recs[i + 1];
  if (!recs.empty()) next_[recs.back()] = kNone;
}

}  // namespace cvtzua
