// common/userrec.cpp: conversion of a 2.27 user record to the 3.00 layout,
// and the few reads of a 3.00 record that the builder needs.
#include "common/userrec.h"

#include <algorithm>
#include <cstring>

#include "common/littleendian.h"

namespace common {
namespace {

// Length byte cut to the new capacity, then that many characters; the
// destination is already zero, so whatever the old field held behind its
// characters cannot come through.
void CopyShortString(const uint8_t* src, uint8_t* dst, size_t capacity) {
  const size_t len = std::min<size_t>(src[0], capacity);
  dst[0] = static_cast<uint8_t>(len);
  std::memcpy(dst + 1, src + 1, len);
}

void CopyBytes(const UserRec227Bytes& old, size_t from, UserRec300Bytes& rec,
               size_t to, size_t count) {
  std::memcpy(rec.data() + to, old.data() + from, count);
}

}  // namespace

bool IsV300Record(const uint8_t* first4) {
  return GetWord(first4) == kV300Signature && GetWord(first4 + 2) == 0;
}

UserRec300Bytes ConvertUserRecord(const UserRec227Bytes& old) {
  UserRec300Bytes rec{};

  PutWord(rec.data() + kSignature300Offset, kV300Signature);
  // Word2 stays 0.

  rec[kByte5_300Offset] = old[kByte0_227Offset];
  rec[kFlags87_300Offset] = old[kFlags1_227Offset];
  rec[kFlags88_300Offset] = old[kFlags2_227Offset];
  rec[kByte119_300Offset] = old[kByte48_227Offset];
  rec[kByte120_300Offset] = old[kByte49_227Offset];
  rec[kByte121_300Offset] = old[kByte642_227Offset];

  CopyShortString(old.data() + kUserName227Offset,
                  rec.data() + kUserName300Offset, kUserNameCapacity);
  CopyShortString(old.data() + kText39_227Offset,
                  rec.data() + kText92_300Offset, kText39Capacity);
  CopyShortString(old.data() + kText643_227Offset,
                  rec.data() + kText520_300Offset, kText643Capacity);

  CopyBytes(old, kLong50_227Offset, rec, kLong122_300Offset, 4);
  CopyBytes(old, kLong629_227Offset, rec, kLong126_300Offset, 4);
  CopyBytes(old, kWord633_227Offset, rec, kWord194_300Offset, 2);
  CopyBytes(old, kWord637_227Offset, rec, kWord196_300Offset, 2);
  CopyBytes(old, kSelectedAreas227Offset, rec, kSelectedAreas300Offset,
            kAreaBitmapSize);
  CopyBytes(old, kFlaggedAreas227Offset, rec, kFlaggedAreas300Offset,
            kAreaBitmapSize);

  const size_t count = std::min<size_t>(old[kEntryCount227Offset], kMaxEntries);
  rec[kEntryCount300Offset] = static_cast<uint8_t>(count);
  for (size_t i = 0; i < count; ++i) {
    CopyShortString(old.data() + kEntries227Offset + kEntry227Size * i,
                    rec.data() + kEntries300Offset + kEntry300Size * i,
                    kEntry300Capacity);
  }

  if (old[kByte639_227Offset] != 0) rec[kFlags88_300Offset] |= kFlags88Byte639Bit;
  rec[kFlags87_300Offset] &= kFlags87Keep;
  return rec;
}

std::string UserName300(const UserRec300Bytes& rec) {
  // As many characters as the length byte gives. A converted record never
  // holds more than 35, but a length byte above that runs on into the bytes
  // behind the field, as the mail program reads it (and checksums it); the
  // record always holds them (6 + 1 + 255 < 616).
  return std::string(UserName300At(rec.data()));
}

const uint8_t* SelectedAreas300(const UserRec300Bytes& rec) {
  return rec.data() + kSelectedAreas300Offset;
}

const uint8_t* FlaggedAreas300(const UserRec300Bytes& rec) {
  return rec.data() + kFlaggedAreas300Offset;
}

}  // namespace common
