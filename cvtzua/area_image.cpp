// cvtzua/area_image.cpp: the image of ZMUSER.ZUA and its index (rules in
// docs/cvtzua-rules.md).
#include "cvtzua/area_image.h"

#include <algorithm>
#include <cstring>

#include "common/ioreport.h"
#include "cvtzua/rules.h"
#include "cvtzua/sites.h"

namespace cvtzua {

using common::IoCheck;
using common::IoOp;
using common::kUserAreaRecSize;

namespace {

// Room kept behind the image for appended records: at least this, or a
// quarter of the file, or about a kilobyte for each user of the run.
constexpr uint64_t kImageSpare = 16 * 1024 * 1024;
constexpr uint64_t kSpareEachUser = 1024;
// A DOS file holds less than 4 GB: no more room is ever taken than that,
// whatever number of users a sparse user file claims.
constexpr uint64_t kFileMax = uint64_t{1} << 32;

// The file is read, indexed and compared with the image this many records
// at a time.
constexpr size_t kChunkRecords = 65536;

// The image, a bit and a link per record, and the owner table.
bool Fits(uint64_t size, size_t memoryLimit) { return size + size / kUserAreaRecSize * 5 <= memoryLimit; }

}  // namespace

AreaImage::TakeUp AreaImage::TakeUpFile(dos::File& f, uint64_t size, size_t memoryLimit) {
  TakeUp t;
  if (valid_ && watch_.Unchanged(f)) {
    t.current = true;  // nobody touched it: the image and the index stand
  } else if (valid_) {
    t.compared = true;
    t.current = Compare(f, size, memoryLimit, t);
  } else {
    t.current = Load(f, size, memoryLimit, t);  // Load counts itself
  }
  if (!t.current) Drop();
  valid_ = t.current;
  longest_ = std::max(longest_, size);
  return t;
}

void AreaImage::LetGo(dos::File& f, bool anotherHold) {
  if (valid_ && anotherHold) watch_.Settle(f);
  else watch_.Forget();
}

void AreaImage::Drop() {
  bytes_ = FileBytes();
  valid_ = false;
  watch_.Forget();
  free_ = FreeSlots();
  owners_ = OwnerIndex();
}

void AreaImage::Unappend(size_t from) {
  for (size_t i = from; i < Records(); ++i) Unindex(i, Rec(i));
  if (from < Records()) bytes_.resize(from * kUserAreaRecSize);
}

// Capacity for bytes, with room for the run's appends (address space only:
// pages are taken as the file grows).
void AreaImage::ReserveBytes(uint64_t bytes) {
  if (bytes_.capacity() >= bytes && bytes_.capacity() != 0) return;
  uint64_t want = bytes + std::max<uint64_t>(bytes / 4, kImageSpare);
  if (bytes_.capacity() == 0) want = std::max(want, bytes + expectedUsers_ * kSpareEachUser);
  want = std::max(bytes, std::min(want, kFileMax));
  if (want > SIZE_MAX) want = bytes;
  try {
    bytes_.reserve(static_cast<size_t>(want));
  } catch (const std::bad_alloc&) {
    bytes_.reserve(static_cast<size_t>(bytes));
  }
}

void AreaImage::Reserve(size_t more, size_t expected) {
  const size_t records = Records();
  const uint64_t bytes = uint64_t{records + more} * kUserAreaRecSize;
  if (bytes_.capacity() < bytes) {
    // Grown by a quarter at a time, so that the copies add up to a few
    // times the file.
    const uint64_t cap = bytes_.capacity();
    bytes_.reserve(static_cast<size_t>(std::max<uint64_t>(bytes, cap + std::max<uint64_t>(cap / 4, kImageSpare))));
  }
  pages_.Growing(bytes_.data(), bytes_.capacity(), static_cast<size_t>(bytes), expected * kUserAreaRecSize);
  free_.Grow(records + more);
  owners_.Grow(records + more, expected);
}

// The read of the per-user update that stands for this one, by the file's
// length. The length was whole records a moment ago: a read that comes
// short means another program cut the file meanwhile.
void AreaImage::ReadInto(dos::File& f, uint8_t* to, uint64_t fromRec, size_t recs, uint64_t fileBytes) {
  const common::Site site = fileBytes <= kImageMax ? site::kMemoryRead : site::kRecordRead;
  IoCheck(dos::Seek(f, fromRec * kUserAreaRecSize), IoOp::Seek, site);
  const size_t bytes = recs * kUserAreaRecSize;
  size_t read = 0;
  IoCheck(dos::ReadBlock(f, to, bytes, read), IoOp::Read, site);
  if (read < bytes) FileShortened(site);
}

bool AreaImage::Load(dos::File& f, uint64_t size, size_t memoryLimit, TakeUp& t) {
  t.loaded = true;
  if (!Fits(size, memoryLimit)) return false;
  const uint64_t records = size / kUserAreaRecSize;
  bytes_.clear();
  try {
    ReserveBytes(size);
    bytes_.resize(static_cast<size_t>(size));
    pages_.Filled(bytes_.data(), bytes_.capacity(), bytes_.size());
    StartIndex();
    // A piece is indexed while the read has just left it in the cache.
    for (size_t at = 0; at < records; at += kChunkRecords) {
      const size_t n = std::min<size_t>(kChunkRecords, static_cast<size_t>(records) - at);
      ReadInto(f, Rec(at), at, n, size);
      IndexRecords(at, at + n);
    }
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

// The file as another program left it, set against the image: only the
// records that differ are indexed again, unless so many differ (a pack, say)
// that building the index anew costs less. A file grown is read on from the
// image's end; one shrunk is read whole.
bool AreaImage::Compare(dos::File& f, uint64_t size, size_t memoryLimit, TakeUp& t) {
  const size_t have = Records();
  const auto now = static_cast<size_t>(size / kUserAreaRecSize);
  if (now < have) return Load(f, size, memoryLimit, t);
  if (!Fits(size, memoryLimit)) return false;
  unsigned long differ = 0;
  bool rebuild = false;
  try {
    chunk_.resize(kChunkRecords * kUserAreaRecSize);
    for (size_t at = 0; at < have; at += kChunkRecords) {
      const size_t n = std::min(kChunkRecords, have - at);
      ReadInto(f, chunk_.data(), at, n, size);
      if (std::memcmp(chunk_.data(), Rec(at), n * kUserAreaRecSize) == 0) continue;
      for (size_t i = 0; i < n; ++i) {
        const uint8_t* fresh = chunk_.data() + i * kUserAreaRecSize;
        if (std::memcmp(fresh, Rec(at + i), kUserAreaRecSize) == 0) continue;
        ++differ;
        if (!rebuild) {
          Unindex(at + i, Rec(at + i));
          Index(at + i, fresh);
        }
        std::memcpy(Rec(at + i), fresh, kUserAreaRecSize);
      }
      if (differ > have / 16) rebuild = true;
    }
    if (now > have) {
      ReserveBytes(size);
      bytes_.resize(static_cast<size_t>(size));
      pages_.Filled(bytes_.data(), bytes_.capacity(), bytes_.size());
      ReadInto(f, Rec(have), have, now - have, size);
      differ += static_cast<unsigned long>(now - have);
      if (now - have > have / 16) rebuild = true;
      if (!rebuild) {
        free_.Grow(now);
        owners_.Grow(now);
        for (size_t i = have; i < now; ++i) Index(i, Rec(i));
      }
    }
  } catch (const std::bad_alloc&) {
    return false;
  }
  t.refreshed = differ;
  return rebuild ? BuildIndex() : true;
}

bool AreaImage::BuildIndex() {
  try {
    StartIndex();
    IndexRecords(0, Records());
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

void AreaImage::StartIndex() {
  const size_t n = Records();
  free_.Reset(n);
  // Room for every owner the run may add, as the user file tells.
  const uint64_t owners = std::min<uint64_t>(expectedUsers_, uint64_t{1} << 24);
  owners_.Reset(n, std::max<size_t>(n / 32, static_cast<size_t>(owners)), bytes_.capacity() / kUserAreaRecSize);
}

// In file order, so that each owner's list comes out ascending, a run of
// one owner's records at a time (a user's records mostly lie together). The
// runs are found first, so that the owner slot of a run a few runs on can be
// fetched while this one is linked: a slot missed costs about 150 ns.
void AreaImage::IndexRecords(size_t from, size_t to) {
  constexpr size_t kAhead = 8;
  while (from < to) {
    const size_t stop = std::min(to, from + kChunkRecords);
    runs_.clear();
    for (size_t i = from; i < stop;) {
      if (common::AreaIsFree(Rec(i))) {
        free_.Set(i++);
        continue;
      }
      const uint32_t crc = common::AreaNameCrcOf(Rec(i));
      size_t end = i + 1;
      while (end < stop && !common::AreaIsFree(Rec(end)) && common::AreaNameCrcOf(Rec(end)) == crc) ++end;
      runs_.push_back({crc, static_cast<uint32_t>(i), static_cast<uint32_t>(end)});
      i = end;
    }
    for (size_t k = 0; k < runs_.size(); ++k) {
      if (k + kAhead < runs_.size()) owners_.Prefetch(runs_[k + kAhead].crc);
      owners_.PushBack(runs_[k].crc, runs_[k].from, runs_[k].to);
    }
    from = stop;
  }
}

void AreaImage::Unindex(size_t i, const uint8_t* rec) {
  if (common::AreaIsFree(rec)) free_.Clear(i);
  else owners_.Remove(common::AreaNameCrcOf(rec), static_cast<uint32_t>(i));
}

void AreaImage::Index(size_t i, const uint8_t* rec) {
  if (common::AreaIsFree(rec)) free_.Set(i);
  else owners_.Insert(common::AreaNameCrcOf(rec), static_cast<uint32_t>(i));
}

}  // namespace cvtzua
