// The DOS file-sharing extension on a POSIX host: sharing modes kept as
// shared open-file-description locks on marker bytes far behind any real data,
// so that every program that follows the same table, in any language, sees
// the opens of the others. Byte-range locks are OFD write locks.
#pragma once

#include <cstdint>

#include "dos/errors.h"

namespace dos {

// First marker byte; the six markers follow it.
inline constexpr uint64_t kShareBase = 0x7FFFFFFF00000000ULL;
inline constexpr int kMarkReadAccess = 0;      // sharing-mode open with read access
inline constexpr int kMarkWriteAccess = 1;     // sharing-mode open with write access
inline constexpr int kMarkDenyRead = 2;        // deny-read, deny-all
inline constexpr int kMarkDenyWrite = 3;       // deny-write, deny-all
inline constexpr int kMarkCompat = 4;          // compatibility open, any access
inline constexpr int kMarkCompatWrite = 5;     // compatibility open with write access

// Installation check (multiplex 2Fh, AX=1000h): OFD locks work on this host
// and ZEMTRA_SHARE is not "0". Answered once per process.
bool ShareInstalled();
// Forget the cached answer (tests switch ZEMTRA_SHARE between cases).
void ResetShareInstalled();

struct ShareHold {
  uint8_t marks = 0;  // bit n set: marker n held
  bool sealed = false;     // all six held exclusively (SealShare)
  uint8_t sealedFrom = 0;  // the marks held before the seal
};

// Takes the markers for an open with the given DOS mode on fd, then tests
// the bytes it must not meet. On a conflict the markers are released and the
// answer is 32 (the caller answers 5 and keeps 32 as the extended error).
// Without the extension it takes nothing and answers 0.
Error AcquireShare(int fd, uint8_t mode, bool readOnlyFile, ShareHold& hold);
void ReleaseShare(int fd, ShareHold& hold);
// True when some open holds any marker of the file on fd (delete, rename).
bool ShareHeldElsewhere(int fd);

// Holds all six markers exclusively through fd: granted only while no other
// open holds the file, and from then on every other open is refused (32)
// until the seal is undone or the file closed. For replacing a file in place.
Error SealShare(int fd, ShareHold& hold);
void UnsealShare(int fd, ShareHold& hold);

bool LockBytes(int fd, uint64_t offset, uint64_t length);
bool UnlockBytes(int fd, uint64_t offset, uint64_t length);

}  // namespace dos
