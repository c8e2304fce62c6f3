// cvtzua/area_image.h: the indexed engine's image of ZMUSER.ZUA: the whole
// file as this program last saw or wrote it, kept between holds, with the
// watch that tells whether another program changed it meanwhile, and the
// index over it (the free records' tree and the owners' lists).
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>
#include <vector>

#include "common/arearec.h"
#include "cvtzua/free_slots.h"
#include "cvtzua/owner_index.h"
#include "dos/change_watch.h"
#include "dos/file.h"
#include "dos/memory.h"

namespace cvtzua {

// Memory that is written before it is read (a read of the file, a user's
// plan): not set to zero first (a read that comes short ends the run);
// large blocks start on a large page, for the hints of dos/memory.h.
template <class T>
struct NoZeroAllocator : dos::LargeBlockAllocator<T> {
  template <class U>
  struct rebind {
    using other = NoZeroAllocator<U>;
  };
  NoZeroAllocator() = default;
  template <class U>
  NoZeroAllocator(const NoZeroAllocator<U>&) noexcept {}
  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};
using FileBytes = std::vector<uint8_t, NoZeroAllocator<uint8_t>>;

class AreaImage {
 public:
  // How a hold found the file: as the image left it, compared with the
  // image (records another program changed), or read whole.
  struct TakeUp {
    bool current = false;  // false: no memory within the limit for it
    bool compared = false;
    bool loaded = false;
    unsigned long refreshed = 0;  // records that differed from the image
  };

  // How many users the run has (room kept for their appends), as the user
  // file claims: a bound, never what is reserved (see Reserve).
  void ExpectUsers(uint64_t users) { expectedUsers_ = users; }

  // Makes the image the open file's again (size bytes, whole records): the
  // file unchanged since the mark, the image compared with it, or the file
  // read whole. The reads report as the per-user update's of that length.
  TakeUp TakeUpFile(dos::File& f, uint64_t size, size_t memoryLimit);

  // Before the file is closed: with another hold to come, the watch marks
  // the file as the image has it; else, or when the image is not the file's,
  // nothing is marked.
  void LetGo(dos::File& f, bool anotherHold);
  // Beside a writer, between the users of one hold: after this program's
  // writes, and whether the image still stands (nobody wrote since; the file
  // cannot be renamed while held). When it may not, the next take-up compares.
  void SettleOwn(dos::File& f) {
    if (valid_) watch_.SettleOwn(f);
  }
  bool QuietSinceOwn() { return valid_ && watch_.QuietSinceOwn(); }
  // Changes were planned that never reached the file: read it again.
  void Invalidate() { valid_ = false; }
  // Records appended from record `from` on by a plan that did not reach the
  // file as planned: out of the image and the index (a compare takes back
  // what of them was written).
  void Unappend(size_t from);
  bool Valid() const { return valid_; }
  // No memory for the index: image and index go.
  void Drop();
  // The longest the file was seen in this run (a shorter odd length was cut
  // by another program).
  uint64_t LongestSeen() const { return longest_; }

  // Room for `more` records behind the image, which stays where it is until
  // the next Reserve; expected: the records the run will end with, for the
  // memory hints.
  void Reserve(size_t more, size_t expected);
  // Records [Records(), n) appended in the room reserved: the bytes do not move.
  void GrowTo(size_t n) { bytes_.resize(n * common::kUserAreaRecSize); }

  size_t Records() const { return bytes_.size() / common::kUserAreaRecSize; }
  uint8_t* Rec(size_t i) { return bytes_.data() + i * common::kUserAreaRecSize; }
  uint8_t* Data() { return bytes_.data(); }
  size_t Bytes() const { return bytes_.size(); }
  size_t Capacity() const { return bytes_.capacity(); }
  FreeSlots& Free() { return free_; }
  OwnerIndex& Owners() { return owners_; }

 private:
  bool Load(dos::File& f, uint64_t size, size_t memoryLimit, TakeUp& t);
  bool Compare(dos::File& f, uint64_t size, size_t memoryLimit, TakeUp& t);
  void ReserveBytes(uint64_t bytes);
  void ReadInto(dos::File& f, uint8_t* to, uint64_t fromRec, size_t recs, uint64_t fileBytes);
  bool BuildIndex();
  void StartIndex();
  void IndexRecords(size_t from, size_t to);
  void Unindex(size_t i, const uint8_t* rec);
  void Index(size_t i, const uint8_t* rec);

  FileBytes bytes_;
  dos::LargePages pages_;
  bool valid_ = false;  // the image is the file's as last marked or read
  uint64_t longest_ = 0;
  uint64_t expectedUsers_ = 0;
  dos::ChangeWatch watch_;
  FileBytes chunk_;  // the file read piece by piece to compare
  struct Run {
    uint32_t crc, from, to;
  };
  std::vector<Run> runs_;  // one owner's records side by side, in a piece being indexed
  FreeSlots free_;
  OwnerIndex owners_;
};

}  // namespace cvtzua
