// cvtzua/update_memory.cpp: the in-memory update of one user's records.
#include "cvtzua/update_memory.h"

#include <algorithm>

#include "common/arearec.h"
#include "common/ioreport.h"
#include "cvtzua/rules.h"
#include "cvtzua/sites.h"

namespace cvtzua {

using common::FatalIoError;
using common::IoCheck;
using common::IoOp;
using common::kUserAreaRecSize;

namespace {

// Append behind everything, also behind records appended for earlier areas.
void AppendRecord(dos::File& f, const uint8_t* rec) {
  // The size is asked for anew on each call, so with a file of 160 bytes the first append goes to
  // offset 160 and the next to 176.
  uint64_t end = 0;
  IoCheck(dos::SizeInBytes(f, end), IoOp::Size, site::kMemoryAppendSize);
  IoCheck(dos::Seek(f, end), IoOp::Seek, site::kMemoryAppendSeek);
  size_t put = 0;
  IoCheck(dos::WriteBlock(f, rec, kUserAreaRecSize, put), IoOp::Write, site::kMemoryAppend);
  if (put < kUserAreaRecSize) FatalIoError(dos::kDiskWrite, IoOp::Write, site::kMemoryAppend);
}

}  // namespace

bool UpdateInMemory(dos::File& f, uint8_t* image, size_t size, const UserSelection& user) {
  const uint32_t crc = user.crc;
  size_t got = 0;
  IoCheck(dos::ReadBlock(f, image, size, got), IoOp::Read, site::kMemoryRead);
  // Shorter than its length said a moment ago: writing back a short image
  // would put garbage over other users' records.
  if (got < size) FileShortened(site::kMemoryRead);

  const size_t count = size / kUserAreaRecSize;
  uint8_t buf[kUserAreaRecSize];
  size_t i = 0;      // next slot to examine
  size_t after = 0;  // the slot behind the last one taken over
  bool changed = false;
  for (const uint16_t area : SelectedAreas(user)) {
    while (i < count && !FreeOrOwn(image + i * kUserAreaRecSize, crc)) ++i;
    if (i >= count) {
      std::fill(buf, buf + kUserAreaRecSize, uint8_t{0});
      common::SetAreaWord8(buf, AppendedWord8(UpdatePath::InMemory, 0));
      FillAreaRecord(buf, area, user);
      AppendRecord(f, buf);
      changed = true;
      continue;
    }
    uint8_t* slot = image + i * kUserAreaRecSize;
    std::copy(slot, slot + kUserAreaRecSize, buf);
    if (PlaceAreaRecord(buf, area, user)) changed = true;  // Word8 stays the slot's
    std::copy(buf, buf + kUserAreaRecSize, slot);
    after = ++i;
  }
  for (size_t k = after; k < count; ++k) {
    uint8_t* slot = image + k * kUserAreaRecSize;
    if (!InUseOwn(slot, crc)) continue;
    FreeRecord(slot);
    changed = true;
  }

  IoCheck(dos::Seek(f, 0), IoOp::Seek, site::kMemorySeek);
  size_t put = 0;
  IoCheck(dos::WriteBlock(f, image, size, put), IoOp::Write, site::kMemoryWriteBack);
  if (put < size) FatalIoError(dos::kDiskWrite, IoOp::Write, site::kMemoryWriteBack);
  IoCheck(dos::Close(f), IoOp::Close, site::kMemoryClose);
  return changed;
}

}  // namespace cvtzua
