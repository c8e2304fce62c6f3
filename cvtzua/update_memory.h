// cvtzua/update_memory.h: the in-memory path of the per-user engine: the
// whole file in one buffer, searched there and written back in one piece,
// held against other writers meanwhile (the open per_user made).
#pragma once

#include <cstddef>
#include <cstdint>

#include "cvtzua/selection.h"
#include "dos/file.h"

namespace cvtzua {

// Brings the records of the user in the open file f, of `size` bytes (whole
// records), into line with the user's sets through image (size bytes), and
// closes f. Tells whether a record's bytes changed.
bool UpdateInMemory(dos::File& f, uint8_t* image, size_t size, const UserSelection& user);

}  // namespace cvtzua
