// State the builder hands to the two update routines: the current user's
// working area sets, the highest area examined, and the one record buffer the
// updates build each record in.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "common/arearec.h"

namespace areabuild {

// Room for areas 0 to 32767; only the first 32 bytes come from the user record.
inline constexpr size_t kWorkSetSize = 4096;
inline constexpr uint16_t kHighestArea = 255;

using WorkSet = std::array<uint8_t, kWorkSetSize>;

// Set by the builder for each user; the updates only read them.
inline WorkSet WorkSelectedAreas{};
inline WorkSet WorkFlaggedAreas{};
// Set by the builder before the first user; must stay below 32768.
inline uint16_t HighestArea = kHighestArea;

// The record being built, shared by both updates. What it holds between the
// scan and the write decides the Word8 of an appended record.
inline std::array<uint8_t, common::kUserAreaRecSize> AreaRecBuffer{};

}  // namespace areabuild
