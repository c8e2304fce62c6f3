// cvtzua/update_record.h: the record-by-record path of the per-user engine,
// for files that do not fit the in-memory image, with a lock on each record
// while it is written when file sharing is installed.
#pragma once

#include <string_view>

#include "cvtzua/selection.h"
#include "cvtzua/settings.h"

namespace cvtzua {

// Places one record for each area 0..user.highestArea of user.selected,
// reusing free records and the user's own in file order, appending behind
// them, and frees the user's records behind the last one placed. name is cut
// and its extension forced as every update does (AreaFileName). Tells
// whether a record's bytes changed.
bool UpdateUserAreasByRecord(std::string_view name, const UserSelection& user, const UpdateSettings& settings);

}  // namespace cvtzua
