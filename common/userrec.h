// common/userrec.h: the user records of ZMUSER.DAT in the 2.27 and 3.00 layouts.
// User records of ZMUSER.DAT: the 2.27 layout (649 bytes), the 3.00 layout
// (616 bytes), the 3.00 mark and the conversion of one record.
//
// Records stay plain byte arrays; every field is reached through the offsets
// below, which are the one place the two layouts are written down. Fields
// that no program here interprets are named after their kind and their
// offset in their own record.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace common {

inline constexpr size_t kUserRec227Size = 649;
inline constexpr size_t kUserRec300Size = 616;

// Bytes 0-1 of a 3.00 record as a little-endian word; bytes 2-3 are zero.
inline constexpr uint16_t kV300Signature = 0x3F3F;

inline constexpr size_t kAreaBitmapSize = 32;
inline constexpr size_t kMaxEntries = 20;

// --- 2.27 layout ---------------------------------------------------------
inline constexpr size_t kByte0_227Offset = 0;
inline constexpr size_t kFlags1_227Offset = 1;
inline constexpr size_t kFlags2_227Offset = 2;
inline constexpr size_t kUserName227Offset = 3;      // short string [35]
inline constexpr size_t kText39_227Offset = 39;      // short string [8]
inline constexpr size_t kByte48_227Offset = 48;
inline constexpr size_t kByte49_227Offset = 49;
inline constexpr size_t kLong50_227Offset = 50;
inline constexpr size_t kSelectedAreas227Offset = 54;
inline constexpr size_t kFlaggedAreas227Offset = 86;
inline constexpr size_t kEntryCount227Offset = 118;
// Slot i (from 1) starts at 102 + 17*i: slot 1 at 119, slot 20 at 442.
inline constexpr size_t kEntries227Offset = 119;
inline constexpr size_t kEntry227Size = 17;          // short string [16]
inline constexpr size_t kLong629_227Offset = 629;
inline constexpr size_t kWord633_227Offset = 633;
inline constexpr size_t kWord637_227Offset = 637;
inline constexpr size_t kByte639_227Offset = 639;
inline constexpr size_t kByte642_227Offset = 642;
inline constexpr size_t kText643_227Offset = 643;    // short string [4]

// --- 3.00 layout ---------------------------------------------------------
inline constexpr size_t kSignature300Offset = 0;
inline constexpr size_t kWord2_300Offset = 2;
inline constexpr size_t kByte5_300Offset = 5;
inline constexpr size_t kUserName300Offset = 6;      // short string [35]
inline constexpr size_t kFlags87_300Offset = 87;
inline constexpr size_t kFlags88_300Offset = 88;
inline constexpr size_t kText92_300Offset = 92;      // short string [8]
inline constexpr size_t kByte119_300Offset = 119;
inline constexpr size_t kByte120_300Offset = 120;
inline constexpr size_t kByte121_300Offset = 121;
inline constexpr size_t kLong122_300Offset = 122;
inline constexpr size_t kLong126_300Offset = 126;
inline constexpr size_t kSelectedAreas300Offset = 130;
inline constexpr size_t kFlaggedAreas300Offset = 162;
inline constexpr size_t kWord194_300Offset = 194;
inline constexpr size_t kWord196_300Offset = 196;
inline constexpr size_t kEntryCount300Offset = 198;
// Slot i (from 1) starts at 183 + 16*i: slot 1 at 199, slot 20 at 503.
inline constexpr size_t kEntries300Offset = 199;
inline constexpr size_t kEntry300Size = 16;          // short string [15]
inline constexpr size_t kText520_300Offset = 520;    // short string [4]

// Capacities (characters) of the short strings.
inline constexpr size_t kUserNameCapacity = 35;
inline constexpr size_t kText39Capacity = 8;         // also Text92
inline constexpr size_t kText643Capacity = 4;        // also Text520
inline constexpr size_t kEntry227Capacity = kEntry227Size - 1;
inline constexpr size_t kEntry300Capacity = kEntry300Size - 1;

// The bits of Flags1 that 3.00 gives another meaning: 2 (04h) and 7 (80h).
inline constexpr uint8_t kFlags87Keep = 0x7B;
// Flags88 bit 5 carries the old Byte639 "non-zero" flag.
inline constexpr uint8_t kFlags88Byte639Bit = 0x20;

using UserRec227Bytes = std::array<uint8_t, kUserRec227Size>;
using UserRec300Bytes = std::array<uint8_t, kUserRec300Size>;

// True when the first four bytes of a record carry the 3.00 mark
// (3F 3F 00 00); nothing else of the record is looked at.
bool IsV300Record(const uint8_t* first4);

// One 2.27 record in the 3.00 layout. Reads only the old record's fields,
// never bytes behind a short string's characters or unused entry slots.
UserRec300Bytes ConvertUserRecord(const UserRec227Bytes& old);

// The stored user name, as many characters as its length byte gives, also
// past the 35-character field when a damaged length byte says so.
std::string UserName300(const UserRec300Bytes& rec);
// The same name as a view into the bytes of a whole record.
inline std::string_view UserName300At(const uint8_t* rec) {
  const uint8_t* field = rec + kUserName300Offset;
  return std::string_view(reinterpret_cast<const char*>(field + 1), field[0]);
}

// The two 32-byte area sets of a 3.00 record.
const uint8_t* SelectedAreas300(const UserRec300Bytes& rec);
const uint8_t* FlaggedAreas300(const UserRec300Bytes& rec);

}  // namespace common
