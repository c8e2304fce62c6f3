// dos/posix/share.cpp: sharing markers and record locks as OFD locks.
// The Linux backend (folder dos/posix/): Linux calls (OFD locks, inotify, /proc, renameat2), behind dos/backend.h.
#include "dos/posix/share.h"

#include <cerrno>
#include <unistd.h>

#include "dos/faults.h"
#include "dos/file.h"
#include "dos/posix/errors.h"
#include "dos/posix/syscalls.h"

namespace dos::posix {

namespace {

// One OFD lock request on [start, start + len). GETLK answers in fl. Where
// the host has no OFD locks it fails with EINVAL, as such a kernel would.
int OfdLock(int fd, int cmd, short type, uint64_t start, uint64_t len, struct flock& fl) {
#ifdef F_OFD_SETLK
  fl = {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>(start);
  fl.l_len = static_cast<off_t>(len);
  return sys::Fcntl(fd, cmd, &fl);
#else
  (void)fd, (void)cmd, (void)type, (void)start, (void)len, (void)fl;
  errno = EINVAL;
  return -1;
#endif
}

#ifndef F_OFD_SETLK
constexpr int F_OFD_GETLK = 0, F_OFD_SETLK = 0;
#endif

bool TakeMarker(int fd, int n) {
  struct flock fl;
  return OfdLock(fd, F_OFD_SETLK, F_RDLCK, kShareBase + n, 1, fl) == 0;
}

// True when some other open holds a lock on markers n .. n + count - 1.
bool MarkerHeld(int fd, int n, int count = 1) {
  struct flock fl;
  // A lock that cannot be asked about counts as held: refuse rather than guess.
  if (OfdLock(fd, F_OFD_GETLK, F_WRLCK, kShareBase + n, count, fl) != 0) return true;
  return fl.l_type != F_UNLCK;
}

}  // namespace

bool OfdLocksWork() {
  // Ask about a lock on a scratch descriptor.
  int fd = sys::Open(".", O_RDONLY | O_DIRECTORY);
  if (fd < 0) return true;  // cannot tell here; the first real open will
  struct flock fl;
  // EINVAL: the kernel has no OFD locks; the others: this file system has no locks.
  bool ok = OfdLock(fd, F_OFD_GETLK, F_RDLCK, 0, 1, fl) == 0 ||
            (errno != EINVAL && errno != ENOLCK && errno != EOPNOTSUPP && errno != ENOSYS);
  sys::Close(fd);
  return ok;
}

ModeParts PartsOf(uint8_t mode) {
  const uint8_t access = mode & 0x07, sharing = mode & 0x70;
  ModeParts p;
  p.compat = sharing == kShareCompat;
  p.reads = access == kAccessRead || access == kAccessReadWrite;
  p.writes = access == kAccessWrite || access == kAccessReadWrite;
  p.deniesRead = sharing == kShareDenyAll || sharing == kShareDenyRead;
  p.deniesWrite = sharing == kShareDenyAll || sharing == kShareDenyWrite;
  return p;
}

uint8_t MarkersOf(uint8_t mode) {
  const ModeParts m = PartsOf(mode);
  uint8_t marks = 0;
  if (m.compat) {
    marks |= 1u << kMarkCompat;
    if (m.writes) marks |= 1u << kMarkCompatWrite;
    return marks;
  }
  if (m.reads) marks |= 1u << kMarkReadAccess;
  if (m.writes) marks |= 1u << kMarkWriteAccess;
  if (m.deniesRead) marks |= 1u << kMarkDenyRead;
  if (m.deniesWrite) marks |= 1u << kMarkDenyWrite;
  return marks;
}

uint8_t MarkersAgainst(uint8_t mode, bool readOnlyFile) {
  const ModeParts m = PartsOf(mode);
  if (m.compat) {
    if (m.writes || !readOnlyFile) return (1u << kMarkReadAccess) | (1u << kMarkWriteAccess);
    return (1u << kMarkWriteAccess) | (1u << kMarkDenyRead);
  }
  uint8_t against = 0;
  // Deny-write and deny-none readers of a read-only file meet compatibility readers.
  if (!m.writes && !m.deniesRead && readOnlyFile)
    against |= 1u << kMarkCompatWrite;
  else
    against |= 1u << kMarkCompat;
  if (m.reads) against |= 1u << kMarkDenyRead;
  if (m.writes) against |= 1u << kMarkDenyWrite;
  if (m.deniesRead) against |= 1u << kMarkReadAccess;
  if (m.deniesWrite) against |= 1u << kMarkWriteAccess;
  return against;
}

Error AcquireShare(int fd, uint8_t mode, bool readOnlyFile, uint16_t& held) {
  held = 0;
  const uint8_t marks = MarkersOf(mode);
  // Take first, then test: two conflicting opens can both fail, never both succeed.
  for (int n = 0; n < 6; ++n) {
    if ((marks & (1u << n)) == 0) continue;
    if (!TakeMarker(fd, n)) {
      const int err = errno;
      held = marks & ((1u << n) - 1);
      ReleaseShare(fd, held);
      if (err == EAGAIN || err == EACCES) {
        faults::Note(faults::Event::ShareRefused);
        return kSharingViolation;  // an open that holds the file whole
      }
      return ErrnoToDos(err);
    }
  }
  held = marks;

  const uint8_t against = MarkersAgainst(mode, readOnlyFile);
  for (int n = 0; n < 6; ++n) {
    if ((against & (1u << n)) != 0 && MarkerHeld(fd, n)) {
      ReleaseShare(fd, held);
      faults::Note(faults::Event::ShareRefused);
      return kSharingViolation;
    }
  }
  return kOk;
}

void ReleaseShare(int fd, uint16_t& hold) {
  struct flock fl;
  if ((hold & kHoldMarks) != 0) OfdLock(fd, F_OFD_SETLK, F_UNLCK, kShareBase, 6, fl);
  hold = 0;
}

bool ShareHeldElsewhere(int fd) { return MarkerHeld(fd, 0, 6); }

Error SealShare(int fd, uint16_t& hold) {
  struct flock fl;
  // Our own shared markers turn into the exclusive lock; anybody else's refuse it.
  if (OfdLock(fd, F_OFD_SETLK, F_WRLCK, kShareBase, 6, fl) != 0) {
    const int err = errno;
    if (err != EAGAIN && err != EACCES) return ErrnoToDos(err);
    faults::Note(faults::Event::ShareRefused);
    return kSharingViolation;
  }
  hold = static_cast<uint16_t>(((hold & kHoldMarks) << 8) | kHoldSealed | kHoldMarks);
  return kOk;
}

void UnsealShare(int fd, uint16_t& hold) {
  if ((hold & kHoldSealed) == 0) return;
  const uint16_t before = (hold >> 8) & kHoldMarks;
  struct flock fl;
  OfdLock(fd, F_OFD_SETLK, F_RDLCK, kShareBase, 6, fl);
  for (int n = 0; n < 6; ++n)
    if ((before & (1u << n)) == 0) OfdLock(fd, F_OFD_SETLK, F_UNLCK, kShareBase + n, 1, fl);
  hold = before;
}

Error LockBytes(int fd, uint64_t offset, uint64_t length) {
  struct flock fl;
  if (OfdLock(fd, F_OFD_SETLK, F_WRLCK, offset, length, fl) == 0) return kOk;
  const int err = errno;
  if (err == EAGAIN || err == EACCES) {
    faults::Note(faults::Event::LockRefused);
    return kLockViolation;
  }
  return ErrnoToDos(err);
}

Error UnlockBytes(int fd, uint64_t offset, uint64_t length) {
  struct flock fl;
  if (OfdLock(fd, F_OFD_SETLK, F_UNLCK, offset, length, fl) == 0) return kOk;
  return ErrnoToDos(errno);
}

}  // namespace dos::posix
