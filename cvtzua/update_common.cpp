// Helpers of the ZMUSER.ZUA updates.
#include "cvtzua/update_common.h"

#include <bit>
#include <new>

#include "common/arearec.h"
#include "common/littleendian.h"

namespace cvtzua {

namespace {

// The nothrow form turns a shortage into nullptr instead of an exception; the bytes come
// uninitialized.
uint8_t* NewImage(size_t bytes) { return new (std::nothrow) uint8_t[bytes]; }

}  // namespace

uint16_t AppendedWord8(UpdatePath path, bool scanRead, uint16_t lastReadWord8) {
  if (path == UpdatePath::InMemory || !scanRead) return 0;
  return lastReadWord8;
}

std::string AreaFileName(std::string_view name) {
  // Forcing the extension can lengthen the name past the limit, hence the second cut.
  return common::CutTo(common::ForceExtension(common::CutTo(name, common::kFileNameMax), "ZUA"),
                       common::kFileNameMax);
}

void FillAreaRecord(uint8_t* rec, uint16_t area, const UserSelection& user) {
  // Every field but Word8, written in place: this runs for every record placed.
  common::UserAreaRec r{};
  r.status = common::kStatusInUse;
  r.nameCrc = user.crc;
  r.areaNumber = area;
  // Taken from rec before the encode overwrites it, so the caller must have set Word8 in a new
  // record beforehand.
  r.word8 = Word8Of(rec);
  r.areaFlags = common::AreaInSet(user.flagged.data(), area) ? common::kAreaFlagFlagged : 0;
  r.long12 = 0;
  common::EncodeAreaRec(r, rec);
}

void SelectedAreaList(const UserSelection& user, std::vector<uint16_t>& areas) {
  areas.clear();
  // The default 255 gives byte 31, so 32 bytes are scanned; 32768 would give byte 4096, past the
  // set's end.
  const size_t lastByte = user.highestArea / 8;
  for (size_t b = 0; b <= lastByte; ++b) {
    // Each pass drops the lowest set bit, which keeps the order ascending: 0x05 in byte 2 gives
    // areas 16, then 18.
    for (unsigned bits = user.selected[b]; bits != 0; bits &= bits - 1) {
      const auto area = static_cast<uint16_t>(b * 8 + static_cast<unsigned>(std::countr_zero(bits)));
      // The last byte can hold bits above the limit: with highestArea 10, bit 3 of byte 1 is area
      // 11 and ends the list.
      if (area > user.highestArea) return;
      areas.push_back(area);
    }
  }
}

bool FreeOrOwn(const uint8_t* rec, uint32_t crc) {
  return common::AreaStatusOf(rec) == common::kStatusFree || common::AreaNameCrcOf(rec) == crc;
}

bool InUseOwn(const uint8_t* rec, uint32_t crc) {
  return common::AreaStatusOf(rec) != common::kStatusFree && common::AreaNameCrcOf(rec) == crc;
}

bool IsFree(const uint8_t* rec) { return common::AreaStatusOf(rec) == common::kStatusFree; }

uint16_t Word8Of(const uint8_t* rec) { return common::GetWord(rec + common::kAreaWord8Offset); }

void SetWord8(uint8_t* rec, uint16_t word8) { common::PutWord(rec + common::kAreaWord8Offset, word8); }

// One policy for the whole process, handed out by reference: the defaults add up to about 30
// seconds of pauses.
LockRetryPolicy& RecordLockPolicy() {
  static LockRetryPolicy policy;
  return policy;
}

ImageAllocator& AreaImageAllocator() {
  static ImageAllocator allocator = NewImage;
  return allocator;
}

}  // namespace cvtzua
