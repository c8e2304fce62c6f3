// cvtzua/owner_index.cpp: the owner lists of the indexed engine.
#include "cvtzua/owner_index.h"

#include <bit>

namespace cvtzua {

// Keeps one linked list of record numbers per checksum: a hash table with linear probing holds the
// heads, and next_ holds the links of all lists, which works because a record belongs to one list
// at a time. Reset must come first; PushBack then builds the lists, and the other methods edit
// them. Find adds a missing owner and may move the table, while Lookup changes nothing.
void OwnerIndex::Reset(size_t n, size_t owners, size_t records) {
  next_.clear();
  next_.reserve(std::max(n, records));
  linkPages_.Filled(next_.data(), next_.capacity() * sizeof(uint32_t), n * sizeof(uint32_t));
  next_.assign(n, kNone);
  used_ = 0;
  last_ = nullptr;
  // At most half used: twice the owners, rounded up to a power of two.
  slots_ = NewTable(std::bit_ceil(std::max<size_t>(owners * 2, 16)));
}

// Every slot empty; the table is written whole at once.
OwnerIndex::Table OwnerIndex::NewTable(size_t capacity) {
  Table t;
  t.reserve(capacity);
  dos::AdviseWholeUse(t.data(), capacity * sizeof(Slot));
  t.assign(capacity, Slot{0, kFreeSlot, {kNone, 0}});
  return t;
}

void OwnerIndex::Rehash(size_t capacity) {
  // The cached slot points into the table about to be replaced and would dangle.
  last_ = nullptr;
  Table old = NewTable(capacity);
  old.swap(slots_);  // old: the table as it was
  used_ = 0;
  for (const Slot& s : old)
    if (s.Used()) {
      Slot& moved = Find(s.crc);
      moved.last = s.last;
      moved.list = s.list;
    }
}

OwnerIndex::Slot& OwnerIndex::Find(uint32_t crc) {
  // Growing before the probe keeps an empty slot to stop at: with 16 slots, the ninth owner gives
  // 18 > 16 and doubles the table to 32.
  if ((used_ + 1) * 2 > slots_.size()) Rehash(slots_.size() * 2);
  const size_t mask = slots_.size() - 1;
  for (size_t b = Bucket(crc, mask);; b = (b + 1) & mask) {
    Slot& s = slots_[b];
    if (s.Used() && s.crc == crc) return s;
    if (!s.Used()) {
      s = Slot{crc, kNone, {kNone, 0}};
      ++used_;
      return s;
    }
  }
}

const OwnerIndex::Slot* OwnerIndex::Lookup(uint32_t crc) const {
  const size_t mask = slots_.size() - 1;
  for (size_t b = Bucket(crc, mask);; b = (b + 1) & mask) {
    const Slot& s = slots_[b];
    if (!s.Used()) return nullptr;
    if (s.crc == crc) return &s;
  }
}

void OwnerIndex::PushBack(uint32_t crc, uint32_t from, uint32_t to) {
  Slot& s = last_ != nullptr && last_->crc == crc ? *last_ : Find(crc);
  last_ = &s;
  if (s.last == kNone) s.list.head = from;
  else next_[s.last] = from;
  // A run of 5 to 8 links 5 to 6 and 6 to 7, ends at 7 and adds 3 to the count.
  for (uint32_t r = from; r + 1 < to; ++r) next_[r] = r + 1;
  next_[to - 1] = kNone;
  s.last = to - 1;
  s.list.count += to - from;
}

uint32_t OwnerIndex::First(uint32_t crc) const {
  const Slot* s = Lookup(crc);
  return s == nullptr ? kNone : s->list.head;
}

void OwnerIndex::Replace(uint32_t crc, const std::vector<uint32_t>& recs) {
  SetList(Find(crc).list, recs.data(), recs.size());
}

void OwnerIndex::SetList(List& list, const uint32_t* recs, size_t n) {
  // The slot's `last` is not updated, so PushBack must not extend this list afterwards.
  list.count = static_cast<uint32_t>(n);
  list.head = n == 0 ? kNone : recs[0];
  for (size_t i = 0; i + 1 < n; ++i) next_[recs[i]] = recs[i + 1];
  if (n != 0) next_[recs[n - 1]] = kNone;
}

void OwnerIndex::Insert(uint32_t crc, uint32_t rec) {
  List& list = Find(crc).list;
  // Pointing at the link itself lets the head and a middle record be handled alike.
  uint32_t* link = &list.head;
  while (*link != kNone && *link < rec) link = &next_[*link];
  next_[rec] = *link;
  *link = rec;
  ++list.count;
}

void OwnerIndex::Remove(uint32_t crc, uint32_t rec) {
  List& list = Find(crc).list;
  uint32_t* link = &list.head;
  while (*link != kNone && *link != rec) link = &next_[*link];
  // A record not in the list leaves everything unchanged, the count included.
  if (*link != rec) return;
  *link = next_[rec];
  next_[rec] = kNone;
  --list.count;
}

}  // namespace cvtzua
