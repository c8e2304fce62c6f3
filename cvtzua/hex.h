// cvtzua/hex.h: uppercase hexadecimal with leading zeros, as the builder
// prints checksums and area sets.
#pragma once

#include <cstdint>
#include <string>

namespace cvtzua {

// 8 digits, high byte first.
std::string LongToHex(uint32_t l);

// 32 bytes in byte order, two digits each, no separators: 64 digits. Byte 0
// (areas 0-7) comes first, so area 0 alone reads "01" and area 7 alone "80".
std::string SetDump(const uint8_t* set32);

}  // namespace cvtzua
