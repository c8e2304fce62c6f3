// dos/windows/errors.cpp: GetLastError values to DOS error numbers.
// dos/windows: the Windows backend. Win32 calls only, behind dos/backend.h.
#include "dos/windows/errors.h"

namespace dos::windows {

// Maps by value alone, except that ctx decides the disk-full and write-protect cases. Many codes
// share one result, so a caller that must tell them apart tests the raw value first.
Error WinToDos(DWORD err, ErrorContext ctx) {
  const bool write = ctx == ErrorContext::Write;
  switch (err) {
    case ERROR_SUCCESS: return kOk;
    case ERROR_FILE_NOT_FOUND: return kFileNotFound;
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:          // characters Windows refuses
    case ERROR_BAD_PATHNAME:
    case ERROR_FILENAME_EXCED_RANGE:  // a name too long
    case ERROR_DIRECTORY:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME: return kPathNotFound;
    case ERROR_TOO_MANY_OPEN_FILES: return kTooManyOpenFiles;
    case ERROR_ACCESS_DENIED:
    // Open with CreateNew turns both "exists" codes into kFileExists itself; a rename onto a taken
    // name gets kAccessDenied from here.
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:  // a rename never replaces
    case ERROR_CURRENT_DIRECTORY:
    case ERROR_CANNOT_MAKE:
    case ERROR_DIR_NOT_EMPTY:
    case ERROR_USER_MAPPED_FILE: return kAccessDenied;
    case ERROR_INVALID_HANDLE: return kInvalidHandle;
    case ERROR_INVALID_ACCESS: return kInvalidAccessCode;
    case ERROR_NOT_SAME_DEVICE: return kNotSameDevice;
    case ERROR_SHARING_VIOLATION: return kSharingViolation;
    case ERROR_LOCK_VIOLATION:
    case ERROR_NOT_LOCKED: return kLockViolation;
    // ERROR_DISK_FULL from WriteAt, which passes Write, gives kDiskWrite; under the default
    // context it gives kGeneralFailure.
    case ERROR_HANDLE_DISK_FULL:
    case ERROR_DISK_FULL:
    case ERROR_FILE_TOO_LARGE: return write ? kDiskWrite : kGeneralFailure;
    case ERROR_WRITE_PROTECT: return write ? kWriteProtected : kAccessDenied;
    case ERROR_NOT_READY:
    case ERROR_DEV_NOT_EXIST: return kDriveNotReady;
    case ERROR_SHARING_BUFFER_EXCEEDED: return kSharingBufferOverflow;
    // Codes not listed, such as ERROR_NOT_SUPPORTED, end here, so FlushDirectoriesOf filters out
    // those it tolerates before calling.
    default: return kGeneralFailure;
  }
}

}  // namespace dos::windows
