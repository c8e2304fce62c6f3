// In-memory update of one user's records in ZMUSER.ZUA: the whole file in one
// buffer, searched there and written back in one piece, held against other
// writers meanwhile. Empty files, files of 64 KiB or more and files larger
// than the memory to be had go record by record instead.
#pragma once

#include <string_view>

#include "cvtzua/selection.h"
#include "common/areafile.h"

namespace cvtzua {

// The open every user's update starts with: deny-write when sharing is on,
// the program's open mode otherwise, bytes as records, a missing file
// created and kept open. The indexed engine opens the same way, so it waits,
// reports and gives up exactly where this update would.
common::RetryingOpen UserUpdateOpen(bool share);

// The line for a user whose update could not open the file.
void ReportNotUpdated(const UserSelection& user);

// Brings the records of the user into line with the user's sets. Answers
// false when the open gave up and the user's records were left as they were
// (the message naming user.storedName is then written).
bool UpdateUserAreas(std::string_view name, const UserSelection& user, bool share);

}  // namespace cvtzua
