#include "dos/share.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "dos/file.h"
#include "dos/syscalls.h"

namespace dos {

namespace {

int g_installed = -1;  // -1: not asked yet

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

bool ProbeOfdLocks() {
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

bool ShareInstalled() {
  if (g_installed < 0) {
    const char* env = std::getenv("ZEMTRA_SHARE");
    if (env != nullptr && std::strcmp(env, "0") == 0) {
      g_installed = 0;
    } else {
      g_installed = ProbeOfdLocks() ? 1 : 0;
      static constexpr char kNote[] =
          "note: this host has no open-file-description locks; running without file sharing\n";
      // A note only: nothing to do when it cannot be written.
      if (g_installed == 0) (void)sys::Write(2, kNote, sizeof kNote - 1);
    }
  }
  return g_installed == 1;
}

void ResetShareInstalled() { g_installed = -1; }

Error AcquireShare(int fd, uint8_t mode, bool readOnlyFile, ShareHold& hold) {
  hold.marks = 0;
  if (!ShareInstalled()) return kOk;
  const uint8_t access = mode & 0x07;
  const uint8_t sharing = mode & 0x70;
  const bool wantRead = access == kAccessRead || access == kAccessReadWrite;
  const bool wantWrite = access == kAccessWrite || access == kAccessReadWrite;
  const bool compat = sharing == kShareCompat;
  const bool deniesRead = sharing == kShareDenyAll || sharing == kShareDenyRead;
  const bool deniesWrite = sharing == kShareDenyAll || sharing == kShareDenyWrite;

  uint8_t marks = 0;
  if (compat) {
    marks |= 1u << kMarkCompat;
    if (wantWrite) marks |= 1u << kMarkCompatWrite;
  } else {
    if (wantRead) marks |= 1u << kMarkReadAccess;
    if (wantWrite) marks |= 1u << kMarkWriteAccess;
    if (deniesRead) marks |= 1u << kMarkDenyRead;
    if (deniesWrite) marks |= 1u << kMarkDenyWrite;
  }
  // Take first, then test: two conflicting opens can both fail, never both succeed.
  for (int n = 0; n < 6; ++n) {
    if ((marks & (1u << n)) == 0) continue;
    if (!TakeMarker(fd, n)) {
      const int err = errno;
      hold.marks = marks & ((1u << n) - 1);
      ReleaseShare(fd, hold);
      if (err == EAGAIN || err == EACCES) {
        sys::Note(sys::Event::ShareRefused);
        return kSharingViolation;  // an open that holds the file whole
      }
      return ErrnoToDos(err);
    }
  }
  hold.marks = marks;

  uint8_t against = 0;
  if (compat) {
    if (wantWrite || !readOnlyFile)
      against = (1u << kMarkReadAccess) | (1u << kMarkWriteAccess);
    else
      against = (1u << kMarkWriteAccess) | (1u << kMarkDenyRead);
  } else {
    if ((sharing == kShareDenyWrite || sharing == kShareDenyNone) && !wantWrite && readOnlyFile)
      against |= 1u << kMarkCompatWrite;
    else
      against |= 1u << kMarkCompat;
    if (wantRead) against |= 1u << kMarkDenyRead;
    if (wantWrite) against |= 1u << kMarkDenyWrite;
    if (deniesRead) against |= 1u << kMarkReadAccess;
    if (deniesWrite) against |= 1u << kMarkWriteAccess;
  }
  for (int n = 0; n < 6; ++n) {
    if ((against & (1u << n)) != 0 && MarkerHeld(fd, n)) {
      ReleaseShare(fd, hold);
      sys::Note(sys::Event::ShareRefused);
      return kSharingViolation;
    }
  }
  return kOk;
}

void ReleaseShare(int fd, ShareHold& hold) {
  struct flock fl;
  if (hold.marks != 0) OfdLock(fd, F_OFD_SETLK, F_UNLCK, kShareBase, 6, fl);
  hold.marks = 0;
  hold.sealed = false;
}

bool ShareHeldElsewhere(int fd) { return ShareInstalled() && MarkerHeld(fd, 0, 6); }

Error SealShare(int fd, ShareHold& hold) {
  if (!ShareInstalled()) return kOk;
  struct flock fl;
  // Our own shared markers turn into the exclusive lock; anybody else's refuse it.
  if (OfdLock(fd, F_OFD_SETLK, F_WRLCK, kShareBase, 6, fl) != 0) {
    const int err = errno;
    if (err != EAGAIN && err != EACCES) return ErrnoToDos(err);
    sys::Note(sys::Event::ShareRefused);
    return kSharingViolation;
  }
  hold.sealedFrom = hold.marks;
  hold.marks = 0x3F;
  hold.sealed = true;
  return kOk;
}

void UnsealShare(int fd, ShareHold& hold) {
  if (!hold.sealed) return;
  struct flock fl;
  OfdLock(fd, F_OFD_SETLK, F_RDLCK, kShareBase, 6, fl);
  for (int n = 0; n < 6; ++n)
    if ((hold.sealedFrom & (1u << n)) == 0) OfdLock(fd, F_OFD_SETLK, F_UNLCK, kShareBase + n, 1, fl);
  hold.marks = hold.sealedFrom;
  hold.sealed = false;
}

bool LockBytes(int fd, uint64_t offset, uint64_t length) {
  struct flock fl;
  if (OfdLock(fd, F_OFD_SETLK, F_WRLCK, offset, length, fl) == 0) return true;
  sys::Note(sys::Event::LockRefused);
  return false;
}

bool UnlockBytes(int fd, uint64_t offset, uint64_t length) {
  struct flock fl;
  return OfdLock(fd, F_OFD_SETLK, F_UNLCK, offset, length, fl) == 0;
}

}  // namespace dos
