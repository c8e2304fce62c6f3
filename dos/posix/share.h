// dos/posix/share.h: the DOS file-sharing table as OFD locks on marker bytes.
// The Linux backend (folder dos/posix/): Linux calls (OFD locks, inotify, /proc, renameat2), behind dos/backend.h.
// The DOS file-sharing table kept as shared open-file-description
// locks on marker bytes far behind any real data, so that every program that
// follows the same table (docs/design.md section 2), in any language, sees the
// opens of the others. Record locks are OFD write locks on their bytes.
#pragma once

#include <cstdint>

#include "dos/errors.h"
#include "dos/share.h"

namespace dos::posix {

// First marker byte; the six markers follow it.
using dos::kShareBase;
inline constexpr int kMarkReadAccess = 0;      // sharing-mode open with read access
inline constexpr int kMarkWriteAccess = 1;     // sharing-mode open with write access
inline constexpr int kMarkDenyRead = 2;        // deny-read, deny-all
inline constexpr int kMarkDenyWrite = 3;       // deny-write, deny-all
inline constexpr int kMarkCompat = 4;          // compatibility open, any access
inline constexpr int kMarkCompatWrite = 5;     // compatibility open with write access

// Whether OFD locks work here at all.
bool OfdLocksWork();

// What one open holds of the table, as NativeFile::shareHold keeps it:
// bits 0-5 the markers held (bit n: marker n), bit 6 set while sealed, bits
// 8-13 the markers held before the seal.
inline constexpr uint16_t kHoldMarks = 0x003F;
inline constexpr uint16_t kHoldSealed = 0x0040;

// A DOS open mode, read as what it asks and what it denies.
struct ModeParts {
  bool compat, reads, writes, deniesRead, deniesWrite;
};
ModeParts PartsOf(uint8_t mode);

// The markers an open with the given DOS mode holds, and those another
// open must not hold for it to be granted (bit n: marker n).
uint8_t MarkersOf(uint8_t mode);
uint8_t MarkersAgainst(uint8_t mode, bool readOnlyFile);

// Takes the markers for an open with the given DOS mode on fd, then tests
// the bytes it must not meet. On a conflict the markers are released and the
// answer is 32 (the shared half answers 5 and keeps 32 as the extended error).
Error AcquireShare(int fd, uint8_t mode, bool readOnlyFile, uint16_t& hold);
void ReleaseShare(int fd, uint16_t& hold);
// True when some other open holds any marker of the file on fd (delete, rename).
bool ShareHeldElsewhere(int fd);

// Holds all six markers exclusively through fd: granted only while no other
// open holds the file, and from then on every other open is refused (32)
// until the seal is undone or the file closed. For replacing a file in place.
Error SealShare(int fd, uint16_t& hold);
void UnsealShare(int fd, uint16_t& hold);

// An exclusive lock on [offset, offset + length): 0, or 33 when another
// open's lock is in the way.
Error LockBytes(int fd, uint64_t offset, uint64_t length);
Error UnlockBytes(int fd, uint64_t offset, uint64_t length);

}  // namespace dos::posix
