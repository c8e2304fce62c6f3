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

#ifdef F_OFD_SETLK
bool ProbeOfdLocks() {
  // Ask the kernel about a lock on a scratch descriptor: EINVAL means no OFD locks.
  int fd = sys::Open(".", O_RDONLY | O_DIRECTORY);
  if (fd < 0) return true;  // cannot tell here; the first real open will
  struct flock fl {};
  fl.l_type = F_RDLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = 1;
  // EINVAL: the kernel has no OFD locks; the others: this file system has no locks.
  bool ok = sys::Fcntl(fd, F_OFD_GETLK, &fl) == 0 ||
            (errno != EINVAL && errno != ENOLCK && errno != EOPNOTSUPP && errno != ENOSYS);
  sys::Close(fd);
  return ok;
}
#endif

bool TakeMarker(int fd, int n) {
#ifdef F_OFD_SETLK
  struct flock fl {};
  fl.l_type = F_RDLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>(kShareBase + n);
  fl.l_len = 1;
  return sys::Fcntl(fd, F_OFD_SETLK, &fl) == 0;
#else
  (void)fd;
  (void)n;
  return true;
#endif
}

// True when some other open holds a lock on marker n.
bool MarkerHeld(int fd, int n, int count = 1) {
#ifdef F_OFD_SETLK
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>(kShareBase + n);
  fl.l_len = count;
  if (sys::Fcntl(fd, F_OFD_GETLK, &fl) != 0) return true;  // cannot tell: refuse
  return fl.l_type != F_UNLCK;
#else
  (void)fd;
  (void)n;
  (void)count;
  return false;
#endif
}

}  // namespace

bool ShareInstalled() {
  if (g_installed < 0) {
    const char* env = std::getenv("ZEMTRA_SHARE");
    if (env != nullptr && std::strcmp(env, "0") == 0) {
      g_installed = 0;
    } else {
#ifdef F_OFD_SETLK
      g_installed = ProbeOfdLocks() ? 1 : 0;
#else
      g_installed = 0;
#endif
      if (g_installed == 0)
        std::fputs("note: this host has no open-file-description locks; "
                   "running without file sharing\n", stderr);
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
      return err == ENOLCK ? kSharingBufferOverflow : kAccessDenied;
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
      return kAccessDenied;
    }
  }
  return kOk;
}

void ReleaseShare(int fd, ShareHold& hold) {
#ifdef F_OFD_SETLK
  if (hold.marks != 0) {
    struct flock fl {};
    fl.l_type = F_UNLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = static_cast<off_t>(kShareBase);
    fl.l_len = 6;
    sys::Fcntl(fd, F_OFD_SETLK, &fl);
  }
#else
  (void)fd;
#endif
  hold.marks = 0;
}

bool ShareHeldElsewhere(int fd) { return ShareInstalled() && MarkerHeld(fd, 0, 6); }

bool LockBytes(int fd, uint64_t offset, uint64_t length) {
#ifdef F_OFD_SETLK
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>(offset);
  fl.l_len = static_cast<off_t>(length);
  if (sys::Fcntl(fd, F_OFD_SETLK, &fl) == 0) return true;
  sys::Note(sys::Event::LockRefused);
  return false;
#else
  (void)fd;
  (void)offset;
  (void)length;
  return false;
#endif
}

bool UnlockBytes(int fd, uint64_t offset, uint64_t length) {
#ifdef F_OFD_SETLK
  struct flock fl {};
  fl.l_type = F_UNLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>(offset);
  fl.l_len = static_cast<off_t>(length);
  return sys::Fcntl(fd, F_OFD_SETLK, &fl) == 0;
#else
  (void)fd;
  (void)offset;
  (void)length;
  return false;
#endif
}

}  // namespace dos
