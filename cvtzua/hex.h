// Uppercase hexadecimal with leading zeros, as the builder prints checksums
// and area sets.
#pragma once

#include <cstdint>
#include <string>

namespace cvtzua {

std::string ByteToHex(uint8_t b);    // 2 digits
std::string WordToHex(uint16_t w);   // 4 digits, high byte first
std::string LongToHex(uint32_t l);   // 8 digits, high word first

// 32 bytes in byte order, each as ByteToHex, no separators: 64 digits. Byte 0
// (areas 0-7) comes first, so area 0 alone reads "01" and area 7 alone "80".
std::string SetDump(const uint8_t* set32);

}  // namespace cvtzua
