// cvtzua/namecrc.h: the name checksum that keys a user's records in
// ZMUSER.ZUA. The mail program computes the same value, so it is fixed bit
// for bit: CRC-32 (IEEE 802.3, reflected) from FFFFFFFFh without the final
// complement, over the name uppercased in ASCII only ('a'..'z' become
// 'A'..'Z'; every other byte, 80h-FFh included, stays).
#pragma once

#include <cstdint>
#include <string_view>

namespace cvtzua {

uint32_t NameCrc(std::string_view name);

}  // namespace cvtzua
