// dos/windows/share.h: the DOS file-sharing table on Windows: share modes, markers, record locks.
// dos/windows: the Windows backend. Win32 calls only, behind dos/backend.h.
// The DOS file-sharing table. Between sharing-mode opens the
// native share modes keep it, with every Windows program. Compatibility mode
// has no native form: its exclusion from sharing-mode opens is kept with two
// marker bytes far behind any real data (docs/design.md section 6), which every
// program following the same rule sees.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdint>

#include "dos/errors.h"
#include "dos/share.h"

namespace dos::windows {

inline constexpr uint64_t kMarkSharing = kShareBase + 0;  // a sharing-mode open
inline constexpr uint64_t kMarkCompat = kShareBase + 4;   // a compatibility-mode open

// What one open holds of the sharing, as NativeFile::shareHold keeps it.
inline constexpr uint16_t kHoldSharingMark = 0x01;
inline constexpr uint16_t kHoldCompatMark = 0x02;
inline constexpr uint16_t kHoldDeleteAccess = 0x04;  // may be renamed through its handle

// What the handle leads to, as NativeFile::handleKind keeps it.
inline constexpr uint8_t kHandleFile = 0;     // a file, a pipe: ReadFile and WriteFile
inline constexpr uint8_t kHandleConsole = 1;  // a console: text through its Unicode API
inline constexpr uint8_t kHandleNowhere = 2;  // a standard handle the process was started without

// Whether a compatibility open counts as a deny-write read (read access only
// of a file with the read-only attribute, as the DOS table has it).
bool CountsAsSharingMode(uint8_t mode, bool readOnlyFile);
// The native share mode for a DOS open mode.
DWORD NativeShareMode(uint8_t mode, bool readOnlyFile);

// Takes the open's marker, then tests the other one; on a conflict the marker
// is released and the answer is 32.
Error AcquireShare(HANDLE h, uint8_t mode, bool readOnlyFile, uint16_t& hold);
void ReleaseShare(HANDLE h, uint16_t& hold);

// An exclusive lock on [offset, offset + length): 0, or 33 when another
// open's lock is in the way.
Error LockBytes(HANDLE h, uint64_t offset, uint64_t length);
Error UnlockBytes(HANDLE h, uint64_t offset, uint64_t length);
// Whether another handle holds a lock over any byte of the range.
Error BytesLockedElsewhere(HANDLE h, uint64_t offset, uint64_t length, bool& locked);

}  // namespace dos::windows
