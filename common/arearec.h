// common/arearec.h: the 16-byte record of ZMUSER.ZUA, area sets, the extension rule of its name.
// The mail program shares the file, so the layout is fixed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/littleendian.h"

namespace common {

inline constexpr size_t kUserAreaRecSize = 16;
inline constexpr size_t kAreaStatusOffset = 0;       // word
inline constexpr size_t kAreaNameCrcOffset = 2;      // long
inline constexpr size_t kAreaNumberOffset = 6;       // word
inline constexpr size_t kAreaWord8Offset = 8;        // word
inline constexpr size_t kAreaFlagsOffset = 10;       // word
inline constexpr size_t kAreaLong12Offset = 12;      // long

// Only ever compared with FFFFh: every other status counts as in use.
inline constexpr uint16_t kStatusFree = 0xFFFF;
inline constexpr uint16_t kStatusInUse = 0;
// AreaFlags bit 0: the area is also in the owner's FlaggedAreas.
inline constexpr uint16_t kAreaFlagFlagged = 0x0001;

// Longest short string a name may hold.
inline constexpr size_t kShortStringMax = 255;
// File names are short strings of 79 characters: longer names are cut.
inline constexpr size_t kFileNameMax = 79;

struct UserAreaRec {
  uint16_t status;
  uint32_t nameCrc;
  uint16_t areaNumber;
  uint16_t word8;
  uint16_t areaFlags;
  uint32_t long12;
};

// p points at 16 bytes.
UserAreaRec DecodeAreaRec(const uint8_t* p);
void EncodeAreaRec(const UserAreaRec& rec, uint8_t* p);

// The two fields the scans test, straight from a record's bytes.
inline uint16_t AreaStatusOf(const uint8_t* rec) { return GetWord(rec + kAreaStatusOffset); }
inline uint32_t AreaNameCrcOf(const uint8_t* rec) { return GetLong(rec + kAreaNameCrcOffset); }
inline void SetAreaStatus(uint8_t* rec, uint16_t status) { PutWord(rec + kAreaStatusOffset, status); }

// Area n is bit (n mod 8), least significant first, of byte (n div 8). The
// caller guarantees that byte lies inside the set (32 or 4096 bytes).
bool AreaInSet(const uint8_t* set, uint16_t n);

// True when the name's last full stop starts an extension: no backslash in
// the (at most 64) characters behind it. dotPos gets that full stop's
// position from 1, or 0 when there is none. Names over 255 characters are
// taken as their first 255.
bool HasExtension(std::string_view name, uint16_t& dotPos);

// The name with its extension replaced by ext, or with "." and ext appended;
// cut to 255 characters. Callers cut it further to their own capacity.
std::string ForceExtension(std::string_view name, std::string_view ext);

// The first n characters of s (all of it when shorter), as a short string
// assignment cuts.
std::string CutTo(std::string_view s, size_t n);

}  // namespace common
