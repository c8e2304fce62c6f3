// cvtzua/update_memory.h: the in-memory path of the per-user engine: the
// whole file in one buffer, searched there and written back in one piece,
// held against other writers meanwhile. Files that the rules send record by
// record (InMemoryImage) go on to update_record.
#pragma once

#include <string_view>

#include "cvtzua/selection.h"

namespace cvtzua {

// Brings the records of the user into line with the user's sets. Answers
// false when the open gave up and the user's records were left as they were
// (the message naming user.storedName is then written).
bool UpdateUserAreas(std::string_view name, const UserSelection& user, bool share);

}  // namespace cvtzua
