// In-memory update of one user's records in ZMUSER.ZUA: the whole file in one
// buffer, searched there and written back in one piece, held against other
// writers meanwhile. Empty files, files of 64 KiB or more and files larger
// than the memory to be had go record by record instead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace areabuild {

// Gets the buffer for the image of the file, or nullptr when there is not
// that much memory; the buffer is released with delete[]. Replaceable so that
// a shortage can be made at will.
using ImageAllocator = uint8_t* (*)(size_t bytes);
ImageAllocator& AreaImageAllocator();

// Brings the records of the user crc into line with WorkSelectedAreas and
// WorkFlaggedAreas. storedName is the user's name as stored, for the message
// when the file cannot be opened. Answers false when the open gave up and the
// user's records were left as they were.
bool UpdateUserAreas(std::string_view name, uint32_t crc, bool share, std::string_view storedName);

}  // namespace areabuild
