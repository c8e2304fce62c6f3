// dos/posix/share.h: the DOS file-sharing table as OFD locks on marker bytes.
// The Linux backend (folder dos/posix/): Linux calls (OFD locks, inotify, /proc, renameat2), behind dos/backend.h.
// The DOS file-sharing table kept as shared open-file-description
// locks on marker bytes far behind any real data, so that every program that
// follows the same table (docs/design.md section 2), in any language, sees the
// opens of the others. Record locks are OFD write locks on their bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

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

// DOSBox-X's share byte: each of its opens with a sharing mode holds a
// one-byte classic POSIX lock here, a read lock for deny-write (and deny-all
// read-only), a write lock for deny-read (and deny-all with write access),
// and tests it before it opens (docs/design.md section 2).
inline constexpr uint64_t kDosboxShareByte = 0x100000000ULL;

// What one open holds of the table, as NativeFile::shareHold keeps it:
// bits 0-5 the markers held (bit n: marker n), bit 6 set while sealed, bit 7
// a read lock on DOSBox-X's byte, bits 8-13 the markers held before the
// seal, bit 14 a write lock on DOSBox-X's byte (bit 15: the one before the
// seal).
inline constexpr uint16_t kHoldMarks = 0x003F;
inline constexpr uint16_t kHoldSealed = 0x0040;
inline constexpr uint16_t kHoldDosboxRead = 0x0080;
inline constexpr uint16_t kHoldDosboxWrite = 0x4000;
inline constexpr uint16_t kHoldDosboxWriteBefore = 0x8000;

// A DOS open mode, read as what it asks and what it denies.
struct ModeParts {
  bool compat, reads, writes, deniesRead, deniesWrite;
};
ModeParts PartsOf(uint8_t mode);

// The markers an open with the given DOS mode holds, and those another
// open must not hold for it to be granted (bit n: marker n).
uint8_t MarkersOf(uint8_t mode);
uint8_t MarkersAgainst(uint8_t mode, bool readOnlyFile);

// The lock an open with this mode holds on DOSBox-X's byte (F_RDLCK,
// F_WRLCK, or F_UNLCK for none): the one that makes DOSBox-X refuse what
// DOS refuses beside the open, as far as its one byte can say it.
short DosboxLockOf(uint8_t mode, bool readOnlyFile);
// Whether an open with this mode is refused beside another program's lock of
// type found (F_RDLCK, F_WRLCK) on DOSBox-X's byte: by DOSBox-X's own rules
// or by the DOS table read for the modes that lock stands for.
bool RefusedBesideDosbox(uint8_t mode, bool readOnlyFile, short found);

// Takes the markers for an open with the given DOS mode on fd, then tests
// the bytes it must not meet; then the same on DOSBox-X's byte. On a
// conflict everything taken is released and the answer is 32 (the shared
// half answers 5 and keeps 32 as the extended error).
Error AcquireShare(int fd, uint8_t mode, bool readOnlyFile, uint16_t& hold, const std::string& path);
// Unlocks the markers and DOSBox-X's byte; a lock on B+kClosingMark, which
// conflicts with nothing, marks the descriptor until it is closed.
inline constexpr uint64_t kClosingMark = 7;
void ReleaseShare(int fd, uint16_t& hold);
// True when some other open holds any marker of the file on fd, or another
// program DOSBox-X's byte (delete, rename).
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
// Whether another open (of any process, OFD or classic POSIX) holds a lock
// over any byte of [offset, offset + length): 0 and locked set, or the error.
Error BytesLockedElsewhere(int fd, uint64_t offset, uint64_t length, bool& locked);

// Whether a process that has the file open, found through /proc, takes part
// in the sharing table: one of its descriptors of the file holds a lock on
// a marker or on DOSBox-X's byte (lockStarts: the first bytes of its locks).
bool TakesPartInSharing(const std::vector<uint64_t>& lockStarts);
// Whether an open with this mode is one that DOS refuses beside any other
// open with write access (compatibility, deny-write, deny-all): such an open
// counts a writer that takes part in no sharing as a conflict.
bool RefusedBesideAnyWriter(uint8_t mode);

}  // namespace dos::posix
