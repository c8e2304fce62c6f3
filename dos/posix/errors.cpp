// dos/posix/errors.cpp: errno to DOS error numbers.
// The Linux backend (folder dos/posix/): Linux calls (OFD locks, inotify, /proc, renameat2), behind dos/backend.h.
#include "dos/posix/errors.h"

#include <cerrno>

namespace dos::posix {

Error ErrnoToDos(int err, ErrnoContext ctx) {
  switch (err) {
    case 0: return kOk;
    case ENOENT: return ctx == ErrnoContext::NameLookup ? kFileNotFound : kPathNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP: return kPathNotFound;
    case EMFILE:
    case ENFILE: return kTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EBUSY:
    case ETXTBSY:
    case EEXIST: return kAccessDenied;
    case EXDEV: return kNotSameDevice;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return kDiskWrite;
    case EROFS: return ctx == ErrnoContext::Write ? kWriteProtected : kAccessDenied;
    case ENXIO:
    case ENODEV:
    case ENOMEDIUM: return kDriveNotReady;
    case ENOLCK: return kSharingBufferOverflow;
    // A handle that cannot do this: on a write, one opened for reading only.
    case EBADF: return ctx == ErrnoContext::Write ? kAccessDenied : kFileNotOpen;
    default: return kGeneralFailure;
  }
}

}  // namespace dos::posix
