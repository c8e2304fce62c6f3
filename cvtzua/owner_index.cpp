// cvtzua/owner_index.cpp: the owner lists of the indexed engine.
#include "cvtzua/owner_index.h"

#include <bit>
#include <cstddef>
#include <type_traits>
#include <utility>

namespace cvtzua {

void OwnerIndex::Reset(size_t n, size_t owners, size_t records) {
  next_.clear();
  next_.reserve(std::max(n, records));
  linkPages_.Filled(next_.data(), next_.capacity() * sizeof(uint32_t), n * sizeof(uint32_t));
  next_.assign(n, kNone);
  used_ = 0;
  last_ = nullptr;
  marks_.clear();
  // At most half used: twice the owners, rounded up to a power of two.
  slots_ = NewTable(std::bit_ceil(std::max<size_t>(owners * 2, 16)));
}

// Every slot empty; the table is written whole at once.
OwnerIndex::Table OwnerIndex::NewTable(size_t capacity) {
  Table t;
  t.reserve(capacity);
  dos::AdviseWholeUse(t.data(), capacity * sizeof(Slot));
  t.assign(capacity, Slot{{kNone, 0}, 0, kFreeSlot});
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
  if ((used_ + 1) * 2 > slots_.size()) Rehash(std::max<size_t>(slots_.size() * 2, 16));
  const size_t mask = slots_.size() - 1;
  for (size_t b = Bucket(crc, mask);; b = (b + 1) & mask) {
    Slot& s = slots_[b];
    if (s.Used() && s.crc == crc) return s;
    if (!s.Used()) {
      s = Slot{{kNone, 0}, crc, kNone};
      ++used_;
      return s;
    }
  }
}

const OwnerIndex::Slot* OwnerIndex::Lookup(uint32_t crc) const {
  if (slots_.empty()) return nullptr;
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
  if (s.list.count + (to - from) > kWalkedList) {
    auto it = marks_.find(crc);
    if (it == marks_.end()) it = marks_.emplace(crc, MarkWalk(s.list.head, s.list.count)).first;
    MarkRun(it->second, from, to);
  }
  if (s.last == kNone) s.list.head = from;
  else next_[s.last] = from;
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

// Four slots a cache line.
static_assert(sizeof(OwnerIndex::List) == 8);

void OwnerIndex::SetList(List& list, const uint32_t* recs, size_t n) {
  static_assert(std::is_standard_layout_v<Slot> && offsetof(Slot, list) == 0 && sizeof(Slot) == 16);
  Slot& s = *reinterpret_cast<Slot*>(&list);
  // The marks first: nothing after them can fail.
  if (n > kWalkedList) marks_[s.crc] = MarkSorted(recs, n);
  else if (list.count > kWalkedList) marks_.erase(s.crc);
  list.count = static_cast<uint32_t>(n);
  list.head = n == 0 ? kNone : recs[0];
  for (size_t i = 0; i + 1 < n; ++i) next_[recs[i]] = recs[i + 1];
  if (n != 0) next_[recs[n - 1]] = kNone;
  s.last = n == 0 ? kNone : recs[n - 1];
}

bool OwnerIndex::Marks::Before(uint32_t rec, At* at) const {
  const auto block = std::partition_point(blocks_.begin(), blocks_.end(),
                                          [rec](const std::vector<Mark>& b) { return b.front().rec < rec; });
  if (block == blocks_.begin()) return false;
  const std::vector<Mark>& b = *(block - 1);
  const auto m = std::partition_point(b.begin(), b.end(), [rec](const Mark& x) { return x.rec < rec; });
  *at = At{static_cast<size_t>(block - blocks_.begin()) - 1, static_cast<size_t>(m - b.begin()) - 1};
  return true;
}

void OwnerIndex::Marks::PushBack(Mark m) {
  if (!blocks_.empty() && blocks_.back().size() < kBlock) {
    blocks_.back().push_back(m);
    return;
  }
  std::vector<Mark> block{m};
  blocks_.push_back(std::move(block));
}

OwnerIndex::Marks::At OwnerIndex::Marks::InsertAfter(At a, Mark m) {
  if (blocks_[a.block].size() < 2 * kBlock) {
    std::vector<Mark>& b = blocks_[a.block];
    b.insert(b.begin() + static_cast<ptrdiff_t>(a.i) + 1, m);
    return At{a.block, a.i + 1};
  }
  // A full block is cut in two, the memory for it taken before anything moves.
  if (blocks_.size() == blocks_.capacity()) blocks_.reserve(blocks_.size() * 2);
  std::vector<Mark>& b = blocks_[a.block];
  std::vector<Mark> back;
  back.reserve(b.size() - kBlock + 1);
  back.assign(b.begin() + kBlock, b.end());
  At at{a.block, a.i + 1};
  if (at.i > kBlock) {
    at = At{a.block + 1, at.i - kBlock};
    back.insert(back.begin() + static_cast<ptrdiff_t>(at.i), m);
  }
  b.resize(kBlock);
  if (at.block == a.block) b.insert(b.begin() + static_cast<ptrdiff_t>(at.i), m);  // within its capacity
  blocks_.insert(blocks_.begin() + static_cast<ptrdiff_t>(a.block) + 1, std::move(back));
  return at;
}

void OwnerIndex::Marks::Erase(At a) {
  std::vector<Mark>& b = blocks_[a.block];
  b.erase(b.begin() + static_cast<ptrdiff_t>(a.i));
  if (b.empty()) blocks_.erase(blocks_.begin() + static_cast<ptrdiff_t>(a.block));
}

size_t OwnerIndex::Marks::Bytes() const {
  size_t bytes = blocks_.capacity() * sizeof(std::vector<Mark>);
  for (const std::vector<Mark>& b : blocks_) bytes += b.capacity() * sizeof(Mark);
  return bytes;
}

OwnerIndex::Marks OwnerIndex::MarkWalk(uint32_t head, uint32_t n) const {
  Marks marks;
  uint32_t r = head;
  for (uint32_t i = 0; i < n; i += kStretch) {
    marks.PushBack({r, std::min(kStretch, n - i)});
    for (uint32_t k = 0; k < kStretch && k + i < n; ++k) r = next_[r];
  }
  return marks;
}

OwnerIndex::Marks OwnerIndex::MarkSorted(const uint32_t* recs, size_t n) {
  Marks marks;
  for (size_t i = 0; i < n; i += kStretch)
    marks.PushBack({recs[i], static_cast<uint32_t>(std::min<size_t>(kStretch, n - i))});
  return marks;
}

// The records [from, to) behind the list's last one.
void OwnerIndex::MarkRun(Marks& marks, uint32_t from, uint32_t to) {
  while (from < to) {
    if (marks.Empty() || marks[marks.Last()].count >= kStretch) marks.PushBack({from, 0});
    Mark& last = marks[marks.Last()];
    const uint32_t take = std::min(to - from, kStretch - last.count);
    last.count += take;
    from += take;
  }
}

uint32_t* OwnerIndex::LinkTo(List& list, const Marks* marks, uint32_t rec, uint32_t* prev, Marks::At* stretch) {
  uint32_t* link = &list.head;
  *prev = kNone;
  *stretch = Marks::First();
  // The walk starts at the last mark before rec and stays in its stretch.
  if (marks != nullptr && marks->Before(rec, stretch)) {
    *prev = (*marks)[*stretch].rec;
    link = &next_[*prev];
  }
  // kNone, the end of the list, is above every record.
  while (*link < rec) {
    *prev = *link;
    link = &next_[*link];
  }
  return link;
}

void OwnerIndex::Insert(uint32_t crc, uint32_t rec) {
  Slot& s = Find(crc);
  List& list = s.list;
  Marks* marks = nullptr;
  bool marked = false;  // the marks made here, for a list at the length that takes them
  if (list.count >= kWalkedList) {
    auto it = marks_.find(crc);
    if (it == marks_.end()) {
      it = marks_.emplace(crc, MarkWalk(list.head, list.count)).first;
      marked = true;
    }
    marks = &it->second;
  }
  uint32_t prev = kNone;
  Marks::At at = Marks::First();
  uint32_t* link;
  if (s.last != kNone && rec > s.last) {
    prev = s.last;
    link = &next_[prev];
    if (marks != nullptr) at = marks->Last();
  } else {
    link = LinkTo(list, marks, rec, &prev, &at);
  }
  if (*link == rec) {
    if (marked) marks_.erase(crc);
    return;
  }
  if (marks != nullptr && (*marks)[at].count >= 2 * kStretch) {
    // The stretch rec joins is cut behind its first kStretch records first:
    // the only step that may fail, before the links change.
    uint32_t r = (*marks)[at].rec;
    for (uint32_t i = 0; i < kStretch; ++i) r = next_[r];
    const Marks::At added = marks->InsertAfter(at, Mark{r, kStretch});
    at = marks->Prev(added);
    (*marks)[at].count = kStretch;
    if (rec > r) at = added;
  }
  next_[rec] = *link;
  *link = rec;
  if (next_[rec] == kNone) s.last = rec;
  ++list.count;
  if (marks == nullptr) return;
  if (prev == kNone) (*marks)[at].rec = rec;  // the new head starts the first stretch
  ++(*marks)[at].count;
}

void OwnerIndex::Remove(uint32_t crc, uint32_t rec) {
  Slot* s = LookupToChange(crc);
  if (s == nullptr || s->last == kNone || rec > s->last) return;
  List& list = s->list;
  Marks* marks = list.count > kWalkedList ? &marks_.find(crc)->second : nullptr;
  uint32_t prev = kNone;
  Marks::At k = Marks::First();
  uint32_t* link = LinkTo(list, marks, rec, &prev, &k);
  if (*link != rec) return;
  *link = next_[rec];
  next_[rec] = kNone;
  if (s->last == rec) s->last = prev;
  --list.count;
  if (marks == nullptr) return;
  if (list.count <= kWalkedList) {
    marks_.erase(crc);
    return;
  }
  // rec's stretch: the one of the mark before it, or its own when it was a mark.
  Marks::At j = k;
  bool wasMark = prev == kNone;
  if (!wasMark && marks->HasNext(k) && (*marks)[marks->Next(k)].rec == rec) {
    j = marks->Next(k);
    wasMark = true;
  }
  Mark& m = (*marks)[j];
  if (wasMark) {
    // A stretch of rec alone goes; its neighbours together stay long enough.
    if (m.count == 1) {
      marks->Erase(j);
      return;
    }
    m.rec = *link;
  }
  --m.count;
  // Any two neighbouring stretches stay longer than kStretch, so that the
  // marks stay few against the records.
  if (marks->HasNext(j) && m.count + (*marks)[marks->Next(j)].count <= kStretch) {
    m.count += (*marks)[marks->Next(j)].count;
    marks->Erase(marks->Next(j));
  } else if (!marks->IsFirst(j) && (*marks)[marks->Prev(j)].count + m.count <= kStretch) {
    (*marks)[marks->Prev(j)].count += m.count;
    marks->Erase(j);
  }
}

size_t OwnerIndex::Bytes() const {
  size_t bytes = next_.capacity() * sizeof(uint32_t) + slots_.capacity() * sizeof(Slot) +
                 marks_.bucket_count() * sizeof(void*);
  for (const auto& [crc, marks] : marks_)
    bytes += sizeof(std::pair<const uint32_t, Marks>) + 2 * sizeof(void*) + marks.Bytes();
  return bytes;
}

}  // namespace cvtzua
