// cvtzua/selection.h: one user's area selection as the builder hands it to
// an update: the user's checksum and stored name, both working sets and the
// highest area examined. The updates only read it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace cvtzua {

// Room for areas 0 to 32767; only the first 32 bytes come from the user record.
inline constexpr size_t kWorkSetSize = 4096;
inline constexpr uint16_t kHighestArea = 255;

using WorkSet = std::array<uint8_t, kWorkSetSize>;

struct UserSelection {
  uint32_t crc = 0;         // NameCrc of the uppercased name
  std::string storedName;   // as stored, for the message when the user is not updated
  WorkSet selected{};       // WorkSelectedAreas
  WorkSet flagged{};        // WorkFlaggedAreas
  uint16_t highestArea = kHighestArea;  // must stay below 32768
};

}  // namespace cvtzua
