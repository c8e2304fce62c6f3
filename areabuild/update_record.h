// Record-by-record update of one user's records in ZMUSER.ZUA: the path for
// files that do not fit the in-memory image, with a lock on each record while
// it is written when file sharing is installed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace areabuild {

// How long a refused record lock is waited for before the program ends with
// error 33. The program uses the defaults; tests shorten them.
struct LockRetryPolicy {
  unsigned tries = 3000;
  unsigned delayMs = 10;
};
LockRetryPolicy& RecordLockPolicy();

// The file name as both updates open it: cut to 79 characters, extension
// forced to ZUA, cut to 79 again.
std::string AreaFileName(std::string_view name);

// Fills the record buffer rec (16 bytes) for area of the user crc: in use,
// flag bit from WorkFlaggedAreas, Long12 0. Word8 stays what rec holds.
void FillAreaRecord(uint8_t* rec, uint16_t area, uint32_t crc);

// Places one record for each area 0..HighestArea of WorkSelectedAreas,
// reusing free records and the user's own in file order, appending behind
// them, and frees the user's records behind the last one placed.
void UpdateUserAreasByRecord(std::string_view name, uint32_t crc, bool share);

}  // namespace areabuild
