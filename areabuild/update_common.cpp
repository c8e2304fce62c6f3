// Helpers of the ZMUSER.ZUA updates.
#include "areabuild/update_common.h"

#include <bit>
#include <new>

#include "common/arearec.h"

namespace areabuild {

namespace {

constexpr size_t kNameMax = 79;

// The nothrow form answers a shortage with nullptr, which callers can test, instead of an
// exception.
uint8_t* NewImage(size_t bytes) { return new (std::nothrow) uint8_t[bytes]; }

uint16_t StatusOf(const uint8_t* rec) {
  return static_cast<uint16_t>(rec[common::kAreaStatusOffset] |
                               (rec[common::kAreaStatusOffset + 1] << 8));
}

}  // namespace

// Only a record-by-record update whose scan read a record carries that record's Word8 over; the
// other cases append 0.
uint16_t AppendedWord8(UpdatePath path, bool scanRead, uint16_t lastReadWord8) {
  if (path == UpdatePath::InMemory || !scanRead) return 0;
  return lastReadWord8;
}

// The second cut matters for long names: 79 characters without an extension grow to 83 with ".ZUA"
// and lose those four again.
std::string AreaFileName(std::string_view name) {
  return common::CutTo(common::ForceExtension(common::CutTo(name, kNameMax), "ZUA"), kNameMax);
}

void FillAreaRecord(uint8_t* rec, uint16_t area, const UserSelection& user) {
  // Every field but Word8, written in place: this runs for every record placed.
  common::UserAreaRec r{};
  r.status = common::kStatusInUse;
  r.nameCrc = user.crc;
  r.areaNumber = area;
  // EncodeAreaRec writes all 16 bytes, so Word8 is first fetched from rec; rec must therefore hold
  // the wanted Word8 before the call.
  r.word8 = Word8Of(rec);
  r.areaFlags = common::AreaInSet(user.flagged.data(), area) ? common::kAreaFlagFlagged : 0;
  r.long12 = 0;
  common::EncodeAreaRec(r, rec);
}

void SelectedAreaList(const UserSelection& user, std::vector<uint16_t>& areas) {
  areas.clear();
  const size_t lastByte = user.highestArea / 8;
  for (size_t b = 0; b <= lastByte; ++b) {
    // Each round clears the lowest set bit, so areas come out in ascending order: 05h in byte 1
    // gives areas 8 and 10.
    for (unsigned bits = user.selected[b]; bits != 0; bits &= bits - 1) {
      const auto area = static_cast<uint16_t>(b * 8 + static_cast<unsigned>(std::countr_zero(bits)));
      // The last byte may reach past highestArea: with 250, byte 31 covers 248 to 255, and 251
      // ends the list.
      if (area > user.highestArea) return;
      areas.push_back(area);
    }
  }
}

bool FreeOrOwn(const uint8_t* rec, uint32_t crc) {
  return StatusOf(rec) == common::kStatusFree || NameCrcOf(rec) == crc;
}

// The status test is needed because SetFree leaves the checksum in place, so a freed record can
// still match crc.
bool InUseOwn(const uint8_t* rec, uint32_t crc) {
  return StatusOf(rec) != common::kStatusFree && NameCrcOf(rec) == crc;
}

uint32_t NameCrcOf(const uint8_t* rec) {
  const uint8_t* p = rec + common::kAreaNameCrcOffset;
  // Widened before shifting, since a top byte of 80h or more would not fit a signed int after the
  // shift by 24.
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

bool IsFree(const uint8_t* rec) { return StatusOf(rec) == common::kStatusFree; }

void SetFree(uint8_t* rec) {
  rec[common::kAreaStatusOffset] = 0xFF;
  rec[common::kAreaStatusOffset + 1] = 0xFF;
}

uint16_t Word8Of(const uint8_t* rec) {
  return static_cast<uint16_t>(rec[common::kAreaWord8Offset] | (rec[common::kAreaWord8Offset + 1] << 8));
}

void SetWord8(uint8_t* rec, uint16_t word8) {
  rec[common::kAreaWord8Offset] = static_cast<uint8_t>(word8);
  rec[common::kAreaWord8Offset + 1] = static_cast<uint8_t>(word8 >> 8);
}

LockRetryPolicy& RecordLockPolicy() {
  static LockRetryPolicy policy;
  return policy;
}

ImageAllocator& AreaImageAllocator() {
  static ImageAllocator allocator = NewImage;
  return allocator;
}

}  // namespace areabuild
