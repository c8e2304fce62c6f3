// dos/windows/share.cpp: native share modes, the compatibility markers, record locks.
// dos/windows: the Windows backend. Win32 calls only, behind dos/backend.h.
// Native share modes, the compatibility markers and record
// locks through LockFileEx.
#include "dos/windows/share.h"

#include "dos/faults.h"
#include "dos/file.h"
#include "dos/windows/errors.h"
#include "dos/windows/syscalls.h"

namespace dos::windows {

bool CountsAsSharingMode(uint8_t mode, bool readOnlyFile) {
  // Bits 0 to 2 are the access and bits 4 to 6 the sharing; bits 3 and 7 are dropped, so 0xA0
  // gives sharing 0x20 and access 0.
  const uint8_t access = mode & 0x07, sharing = mode & 0x70;
  if (sharing != kShareCompat) return true;
  return readOnlyFile && access == kAccessRead;
}

DWORD NativeShareMode(uint8_t mode, bool readOnlyFile) {
  switch (mode & 0x70) {
    case kShareDenyAll: return 0;
    case kShareDenyWrite: return FILE_SHARE_READ;
    case kShareDenyRead: return FILE_SHARE_WRITE;
    case kShareDenyNone: return FILE_SHARE_READ | FILE_SHARE_WRITE;
    default:  // compatibility
      // An ordinary compatibility open shares both ways, leaving its exclusion to the markers. A
      // sharing value that no case names also lands here and gets FILE_SHARE_READ alone.
      return CountsAsSharingMode(mode, readOnlyFile) ? FILE_SHARE_READ
                                                     : FILE_SHARE_READ | FILE_SHARE_WRITE;
  }
}

Error AcquireShare(HANDLE h, uint8_t mode, bool readOnlyFile, uint16_t& hold) {
  // Clears every bit, kHoldDeleteAccess included, so that one has to be set after this call.
  hold = 0;
  const bool sharingMode = CountsAsSharingMode(mode, readOnlyFile);
  // The own marker is locked shared, so opens of the same kind hold it together; the other is
  // tried exclusively, so a single holder is enough to refuse it.
  const uint64_t own = sharingMode ? kMarkSharing : kMarkCompat;
  const uint64_t other = sharingMode ? kMarkCompat : kMarkSharing;
  // Take first, then test: two conflicting opens can both fail, never both succeed.
  if (!sys::Lock(h, LOCKFILE_FAIL_IMMEDIATELY, own, 1)) {
    const DWORD err = ::GetLastError();
    if (err == ERROR_LOCK_VIOLATION) {
      faults::Note(faults::Event::ShareRefused);
      return kSharingViolation;
    }
    return WinToDos(err);
  }
  // Recorded before the test, so that ReleaseShare knows which marker to give back on a refusal.
  hold = sharingMode ? kHoldSharingMark : kHoldCompatMark;
  if (!sys::Lock(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, other, 1)) {
    // Read before ReleaseShare, whose unlock may change the last error.
    const DWORD err = ::GetLastError();
    ReleaseShare(h, hold);
    if (err == ERROR_LOCK_VIOLATION) {
      faults::Note(faults::Event::ShareRefused);
      return kSharingViolation;
    }
    return WinToDos(err);
  }
  // The exclusive lock was only a test; left in place, it would refuse later opens of either kind.
  sys::Unlock(h, other, 1);
  return kOk;
}

void ReleaseShare(HANDLE h, uint16_t& hold) {
  if ((hold & kHoldSharingMark) != 0) sys::Unlock(h, kMarkSharing, 1);
  if ((hold & kHoldCompatMark) != 0) sys::Unlock(h, kMarkCompat, 1);
  // With the bits cleared, a second call unlocks nothing; kHoldDeleteAccess stays.
  hold &= static_cast<uint16_t>(~(kHoldSharingMark | kHoldCompatMark));
}

Error LockBytes(HANDLE h, uint64_t offset, uint64_t length) {
  if (sys::Lock(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, offset, length))
    return kOk;
  const Error e = LastError();
  if (e == kLockViolation) faults::Note(faults::Event::LockRefused);
  return e;
}

Error BytesLockedElsewhere(HANDLE h, uint64_t offset, uint64_t length, bool& locked) {
  locked = false;
  // A shared lock is refused exactly where another handle holds one exclusively.
  if (sys::Lock(h, LOCKFILE_FAIL_IMMEDIATELY, offset, length)) {
    // The probe must not outlive the question, or it would refuse other handles' exclusive locks.
    sys::Unlock(h, offset, length);
    return kOk;
  }
  const Error e = LastError();
  if (e != kLockViolation) return e;
  locked = true;
  return kOk;
}

Error UnlockBytes(HANDLE h, uint64_t offset, uint64_t length) {
  // The range must match the one locked: Windows does not unlock part of a region, nor two
  // adjacent regions in one call.
  if (sys::Unlock(h, offset, length)) return kOk;
  return LastError();
}

}  // namespace dos::windows
