// The name checksum that keys a user's records in ZMUSER.ZUA. The mail
// program computes the same value, so it is fixed bit for bit: CRC-32
// (IEEE 802.3, reflected) from FFFFFFFFh without the final complement, over
// the name uppercased in ASCII only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace cvtzua {

// 'a'..'z' become 'A'..'Z'; every other byte, 80h-FFh included, stays.
std::string UpperString(std::string_view s);

// Register from FFFFFFFFh, one table step per byte, no final complement.
uint32_t StringCrc32(std::string_view s);

// StringCrc32(UpperString(name)).
uint32_t NameCrc(std::string_view name);

}  // namespace cvtzua
