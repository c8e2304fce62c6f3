// What the updates of ZMUSER.ZUA share, whichever engine runs them: the file
// name rule, how a placed record is filled, which records a user may take,
// the Word8 of an appended record, the limit of the in-memory path, the retry
// policy of record locks and the memory source of the in-memory image. (The
// call sites of the I/O report are in sites.h; the indexed engine reports
// with the sites of the per-user steps it stands in for.)
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cvtzua/selection.h"
#include "common/arearec.h"

namespace cvtzua {

// The in-memory update serves files of 1 to 65535 bytes: its buffer length
// is a 16-bit count. Empty and longer files go record by record.
inline constexpr uint64_t kImageMax = 65535;

// Which of the two per-user updates a user's update takes.
enum class UpdatePath { InMemory, ByRecord };

// The Word8 of a record appended for a user.
//
// An appended record is built in the buffer that the update last used, so its
// Word8 is whatever that buffer holds when no free or own record is left:
// - in memory the buffer is cleared for every append: always 0;
// - record by record the buffer holds the last record that the scan for this
//   area read: the Word8 of the file's last record when the scan started
//   before the end of the file, and 0 when it started at the end (an empty
//   file, a user whose previous area was appended or placed in the last
//   record, or a scan that a refused lock made start again at the end).
// scanRead says whether that scan read any record; lastReadWord8 is the
// Word8 of the last one it read.
uint16_t AppendedWord8(UpdatePath path, bool scanRead, uint16_t lastReadWord8);

// The file name as every update opens it: cut to 79 characters, extension
// forced to ZUA, cut to 79 again.
std::string AreaFileName(std::string_view name);

// Fills rec (16 bytes) as the record of area for the user: in use, the user's
// checksum, the flag bit from the user's flagged set, Long12 0. Word8 stays
// what rec holds.
void FillAreaRecord(uint8_t* rec, uint16_t area, const UserSelection& user);

// The members of user.selected from 0 to user.highestArea, ascending, into
// areas (emptied first): the areas an update places, in its order.
void SelectedAreaList(const UserSelection& user, std::vector<uint16_t>& areas);

// A record the user may take: free (any owner) or the user's (any status).
bool FreeOrOwn(const uint8_t* rec, uint32_t crc);
// One of the user's records in use: freed when behind the last one placed.
bool InUseOwn(const uint8_t* rec, uint32_t crc);
bool IsFree(const uint8_t* rec);
uint16_t Word8Of(const uint8_t* rec);
void SetWord8(uint8_t* rec, uint16_t word8);

// How long a refused record lock is waited for before the program ends with
// error 33. The program uses the defaults; tests shorten them.
struct LockRetryPolicy {
  unsigned tries = 3000;
  unsigned delayMs = 10;
};
LockRetryPolicy& RecordLockPolicy();

// Gets the buffer for the in-memory image of the file, or nullptr when there
// is not that much memory; the buffer is released with delete[]. Replaceable
// so that a shortage can be made at will.
using ImageAllocator = uint8_t* (*)(size_t bytes);
ImageAllocator& AreaImageAllocator();


}  // namespace cvtzua
