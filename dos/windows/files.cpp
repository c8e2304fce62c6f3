// dos/windows/files.cpp: files on Windows: opens, transfers, sizes, locks, flushes, names.
// dos/windows: the Windows backend. Win32 calls only, behind dos/backend.h.
// Opens take native share modes and the compatibility markers; the
// name-level calls (delete, rename, replace) meet other opens as DOS would.
#include <algorithm>
#include <string>
#include <vector>

#include "dos/backend.h"
#include "dos/retry.h"
#include "dos/share.h"
#include "dos/windows/errors.h"
#include "dos/windows/paths.h"
#include "dos/windows/share.h"
#include "dos/windows/syscalls.h"

namespace dos::backend {

using windows::ErrorContext;
using windows::LastError;
using windows::Utf8;
using windows::Wide;
namespace sys = windows::sys;

namespace {

HANDLE Handle(NativeHandle h) { return reinterpret_cast<HANDLE>(h); }
NativeHandle Native(HANDLE h) { return reinterpret_cast<NativeHandle>(h); }

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

Error IdentityOfHandle(HANDLE h, FileIdentity& id) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!sys::Information(h, info)) return LastError();
  id.volume = info.dwVolumeSerialNumber;
  id.file = (uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
  return kOk;
}

bool IsReadOnly(DWORD attr) { return (attr & FILE_ATTRIBUTE_READONLY) != 0; }

}  // namespace

Error Open(const std::string& path, uint8_t mode, OpenHow how, NativeFile& f, OpenedKind& kind) {
  const bool share = ShareInstalled();
  const std::wstring w = Wide(path);
  const uint8_t access = mode & 0x07;
  const bool wantWrite = access != kAccessRead;
  const bool toEmpty = how == OpenHow::ExistingToEmpty;
  bool readOnly = false;
  if (how != OpenHow::CreateNew) {
    // The attributes of the name itself: a link's own, not its target's.
    const DWORD attr = sys::Attributes(w.c_str());
    if (attr == INVALID_FILE_ATTRIBUTES) return LastError();
    // A directory is never a file, and the read-only attribute holds for
    // every user (Wine lets an administrator write such a file otherwise).
    if ((attr & FILE_ATTRIBUTE_DIRECTORY) != 0 || (wantWrite && IsReadOnly(attr)))
      return kAccessDenied;
    // A create never empties what a symbolic link or junction leads to.
    if (toEmpty && (attr & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return kAccessDenied;
    readOnly = IsReadOnly(attr);
  }
  DWORD desired = 0;
  if (access == kAccessRead || access == kAccessReadWrite) desired |= GENERIC_READ;
  if (wantWrite) desired |= GENERIC_WRITE;
  uint16_t hold = 0;
  // A deny-all open shares with nobody, so the right to rename it through its
  // own handle changes nothing for others; it is how a file held deny-all
  // takes its final name while still held.
  if (share && (mode & 0x70) == kShareDenyAll) {
    desired |= DELETE;
    hold |= windows::kHoldDeleteAccess;
  }
  // Without the sharing extension an open file can be deleted or renamed, as
  // under DOS without SHARE.
  const DWORD shareMode = share ? windows::NativeShareMode(mode, readOnly) : kShareAll;
  HANDLE h = sys::Open(w.c_str(), desired, shareMode,
                             how == OpenHow::CreateNew ? CREATE_NEW : OPEN_EXISTING);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD err = ::GetLastError();
    if (how == OpenHow::CreateNew && (err == ERROR_FILE_EXISTS || err == ERROR_ALREADY_EXISTS))
      return kFileExists;
    return windows::WinToDos(err);
  }
  // Only files on a disk are user files: never a device, pipe or console.
  if (sys::FileType(h) != FILE_TYPE_DISK) {
    sys::Close(h);
    return kAccessDenied;
  }
  // Nor is a file that another name leads to one a create may empty.
  if (toEmpty) {
    BY_HANDLE_FILE_INFORMATION info;
    Error e = kOk;
    if (!sys::Information(h, info)) e = LastError();
    else if (info.nNumberOfLinks != 1) e = kAccessDenied;
    if (e != kOk) {
      sys::Close(h);
      return e;
    }
  }
  if (share) {
    uint16_t marks = 0;
    if (Error e = windows::AcquireShare(h, mode, readOnly, marks)) {
      sys::Close(h);
      return e;
    }
    hold |= marks;
  }
  f = NativeFile{};
  f.handle = Native(h);
  f.access = access;
  f.shareHold = hold;
  f.openMode = mode;
  kind = OpenedKind{};
  return kOk;
}

Error Close(NativeFile& f) {
  Error e = kOk;
  if (f.handle != kNoHandle && f.owned) {
    HANDLE h = Handle(f.handle);
    // Closing drops the locks too, but only once the system gets to it.
    windows::ReleaseShare(h, f.shareHold);
    if (!sys::Close(h)) e = LastError(ErrorContext::Write);
  }
  f = NativeFile{};
  return e;
}

Error ReadAt(NativeFile& f, uint64_t at, void* buf, size_t n, size_t& got) {
  got = 0;
  if (f.handle == kNoHandle) return f.handleKind == windows::kHandleNowhere ? kOk : kInvalidHandle;
  const DWORD ask = n > 0x40000000 ? 0x40000000 : static_cast<DWORD>(n);
  DWORD r = 0;
  if (!sys::ReadAt(Handle(f.handle), at, buf, ask, r)) {
    const DWORD err = ::GetLastError();
    // The end of a file or of a pipe's input.
    if (err == ERROR_HANDLE_EOF || err == ERROR_BROKEN_PIPE) return kOk;
    return windows::WinToDos(err);
  }
  got = r;
  return kOk;
}

Error WriteAt(NativeFile& f, uint64_t at, const void* buf, size_t n, size_t& put) {
  put = 0;
  if (f.handle == kNoHandle) {
    if (f.handleKind != windows::kHandleNowhere) return kInvalidHandle;
    put = n;
    return kOk;
  }
  HANDLE h = Handle(f.handle);
  if (f.handleKind == windows::kHandleConsole) {
    // The shared half hands a console its text in UTF-8; the console takes UTF-16.
    const std::wstring text = Wide(std::string_view(static_cast<const char*>(buf), n));
    size_t done = 0;
    while (done < text.size()) {
      DWORD wrote = 0;
      const DWORD ask = static_cast<DWORD>(std::min<size_t>(text.size() - done, 16384));
      if (!sys::ConsoleWrite(h, text.data() + done, ask, wrote) || wrote == 0)
        return LastError(ErrorContext::Write);
      done += wrote;
    }
    put = n;
    return kOk;
  }
  const DWORD ask = n > 0x40000000 ? 0x40000000 : static_cast<DWORD>(n);
  DWORD w = 0;
  if (!sys::WriteAt(h, at, buf, ask, w)) return LastError(ErrorContext::Write);
  put = w;
  return kOk;
}

Error Size(NativeFile& f, uint64_t& bytes) {
  if (!sys::FileSize(Handle(f.handle), bytes)) return LastError();
  return kOk;
}

Error Stamp(NativeFile& f, FileStamp& s) {
  s = FileStamp{};
  BY_HANDLE_FILE_INFORMATION info;
  if (!sys::Information(Handle(f.handle), info)) return LastError();
  s.id.volume = info.dwVolumeSerialNumber;
  s.id.file = (uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
  s.size = (uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
  s.modified = static_cast<int64_t>((uint64_t{info.ftLastWriteTime.dwHighDateTime} << 32) |
                                    info.ftLastWriteTime.dwLowDateTime);
  return kOk;
}

// No watch here (a directory watch tells of writes late, if at all): a file
// let go is compared whole again at its next open.
bool Watch(NativeFile&, int& watch) {
  watch = -1;
  return false;
}

bool WatchSawChange(int) { return true; }

void Unwatch(int) {}

Error Truncate(NativeFile& f, uint64_t bytes) {
  if (!sys::SetFileSize(Handle(f.handle), bytes)) return LastError(ErrorContext::Write);
  return kOk;
}

Error Flush(NativeFile& f) {
  // A handle with read access only has nothing of its own to write out (and
  // Windows flushes only through a handle with write access).
  if (f.access == kAccessRead) return kOk;
  if (!sys::Flush(Handle(f.handle))) return LastError(ErrorContext::Write);
  return kOk;
}

Error FlushPath(const std::string& path) {
  const std::wstring w = Wide(path);
  const DWORD attr = sys::Attributes(w.c_str());
  if (attr == INVALID_FILE_ATTRIBUTES) return LastError();
  // Windows flushes a file only through a handle with write access; a file
  // that cannot be written has nothing written that waits.
  if (IsReadOnly(attr)) return kOk;
  // An open with write access meets other programs' share modes: one that
  // holds the file deny-write is waited for as an open is (dos/retry.h).
  // Like every open here it shares no delete access.
  HANDLE h = INVALID_HANDLE_VALUE;
  for (RetryWait wait;;) {
    h = sys::Open(w.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
    if (h != INVALID_HANDLE_VALUE) break;
    const DWORD err = ::GetLastError();
    if (err != ERROR_SHARING_VIOLATION) return windows::WinToDos(err);
    if (!wait.Pause()) return kAccessDenied;
  }
  const Error e = sys::Flush(h) ? kOk : LastError(ErrorContext::Write);
  sys::Close(h);
  return e;
}

Error FlushDirectoriesOf(const std::vector<std::string>& paths) {
  std::vector<std::wstring> done;
  for (const std::string& path : paths) {
    std::wstring dir = Wide(path);
    const size_t sep = dir.find_last_of(L"\\/");
    dir = sep == std::wstring::npos ? L"." : sep == 0 ? dir.substr(0, 1) : dir.substr(0, sep);
    if (dir.size() == 2 && dir[1] == L':') dir += L'\\';
    if (std::find(done.begin(), done.end(), dir) != done.end()) continue;
    if (!sys::FlushDirectory(dir.c_str())) {
      const DWORD err = ::GetLastError();
      // Many file systems cannot flush a directory (FAT, network shares,
      // Windows before 8); their entries are then as safe as they get.
      if (err != ERROR_INVALID_FUNCTION && err != ERROR_INVALID_PARAMETER &&
          err != ERROR_ACCESS_DENIED && err != ERROR_NOT_SUPPORTED)
        return windows::WinToDos(err, ErrorContext::Write);
    }
    done.push_back(std::move(dir));
  }
  return kOk;
}

// The cache manager writes behind on its own: nothing to start here.
void StartWriteback(NativeFile&, uint64_t, uint64_t) {}

Error Lock(NativeFile& f, uint64_t offset, uint64_t length) {
  // A handle with read access only locks as well on this host.
  return windows::LockBytes(Handle(f.handle), offset, length);
}

Error Unlock(NativeFile& f, uint64_t offset, uint64_t length) {
  return windows::UnlockBytes(Handle(f.handle), offset, length);
}

Error LockedElsewhere(NativeFile& f, uint64_t offset, uint64_t length, bool& locked) {
  return windows::BytesLockedElsewhere(Handle(f.handle), offset, length, locked);
}

Error Delete(const std::string& path) {
  const std::wstring w = Wide(path);
  const DWORD attr = sys::Attributes(w.c_str());
  if (attr == INVALID_FILE_ATTRIBUTES) return LastError();
  if ((attr & FILE_ATTRIBUTE_DIRECTORY) != 0 || IsReadOnly(attr)) return kAccessDenied;
  // No open shares delete access, so a file another open holds is refused
  // here by the system itself (sharing violation).
  if (!sys::Delete(w.c_str())) return LastError();
  return kOk;
}

Error RenameNoReplace(const std::string& from, const std::string& to, NativeFile* own) {
  const std::wstring src = Wide(from), dst = Wide(to);
  const DWORD attr = sys::Attributes(src.c_str());
  if (attr == INVALID_FILE_ATTRIBUTES) return LastError();
  if ((attr & FILE_ATTRIBUTE_DIRECTORY) != 0) return kAccessDenied;
  if (own != nullptr && (own->shareHold & windows::kHoldDeleteAccess) != 0) {
    // Held deny-all: renamed through its own handle, never let go of.
    if (!sys::RenameHandle(Handle(own->handle), src.c_str(), dst.c_str())) return LastError();
    return kOk;
  }
  if (!sys::Move(src.c_str(), dst.c_str(), 0)) return LastError();
  return kOk;
}

Error ReplaceOpen(const std::string& from, NativeFile& target, const std::string& targetPath) {
  const std::wstring src = Wide(from), dst = Wide(targetPath);
  const DWORD attr = sys::Attributes(src.c_str());
  if (attr == INVALID_FILE_ATTRIBUTES) return LastError();
  if ((attr & FILE_ATTRIBUTE_DIRECTORY) != 0) return kAccessDenied;
  FileIdentity fromId, targetId, nameId;
  HANDLE look = sys::OpenForLooking(src.c_str());
  if (look == INVALID_HANDLE_VALUE) return LastError();
  Error e = IdentityOfHandle(look, fromId);
  sys::Close(look);
  if (e != kOk) return e;
  if (Error t = IdentityOf(target, targetId)) return t;
  if (fromId == targetId) return kAccessDenied;
  if (Identity(targetPath, nameId) != kOk || !(nameId == targetId))
    return kAccessDenied;  // the name was given to another file meanwhile

  // The replacement is held exclusively, so nobody meddles with it meanwhile.
  HANDLE replacement = sys::Open(src.c_str(), DELETE, 0, OPEN_EXISTING);
  if (replacement == INVALID_HANDLE_VALUE) return LastError();

  // Windows renames nothing over a file that is open without delete access
  // shared. The program's own open makes way for a seal that shares nothing
  // but delete access: granted only while no other open holds the target,
  // and from then on it refuses every open that does not share delete access
  // (none of this host's do, nor DOS emulators').
  NativeFile own = target;
  const uint8_t ownMode = own.openMode;
  windows::ReleaseShare(Handle(own.handle), own.shareHold);
  sys::Close(Handle(own.handle));
  target = NativeFile{};
  HANDLE seal = sys::Open(dst.c_str(), DELETE, FILE_SHARE_DELETE, OPEN_EXISTING);
  if (seal == INVALID_HANDLE_VALUE) {
    const DWORD err = ::GetLastError();
    sys::Close(replacement);
    // Give the program its open back, so that its close finds the file.
    OpenedKind kind;
    if (Open(targetPath, ownMode, OpenHow::Existing, target, kind) != kOk)
      target = NativeFile{};
    return err == ERROR_SHARING_VIOLATION || err == ERROR_ACCESS_DENIED ? kSharingViolation
                                                                        : windows::WinToDos(err);
  }
  // With POSIX semantics (Windows 10 and later, NTFS) the name passes while
  // the seal still holds the old file: no other open can come between.
  BOOL moved = sys::RenameHandle(replacement, src.c_str(), dst.c_str(), true, true);
  DWORD err = moved ? ERROR_SUCCESS : ::GetLastError();
  if (!moved && (err == ERROR_INVALID_PARAMETER || err == ERROR_NOT_SUPPORTED ||
                 err == ERROR_INVALID_FUNCTION)) {
    // Elsewhere a name that is open at all is not replaced: the seal goes
    // just before the rename, and an open that comes between refuses it.
    sys::Close(seal);
    seal = INVALID_HANDLE_VALUE;
    moved = sys::RenameHandle(replacement, src.c_str(), dst.c_str(), true, false);
    err = moved ? ERROR_SUCCESS : ::GetLastError();
  }
  sys::Close(replacement);
  if (seal != INVALID_HANDLE_VALUE) target.handle = Native(seal);  // goes with the close
  if (!moved) return err == ERROR_SHARING_VIOLATION ? kSharingViolation : windows::WinToDos(err);
  return kOk;
}

Error Attributes(const std::string& path, uint8_t& attr) {
  attr = 0;
  const DWORD a = sys::Attributes(Wide(path).c_str());
  if (a == INVALID_FILE_ATTRIBUTES) return LastError();
  attr = (a & FILE_ATTRIBUTE_DIRECTORY) != 0 ? kAttrDirectory : kAttrArchive;
  if (IsReadOnly(a)) attr |= kAttrReadOnly;
  return kOk;
}

Error DirectoryOf(const std::string& path, std::string& dir) {
  const std::wstring full = sys::FullPath(Wide(path).c_str());
  const size_t sep = full.find_last_of(L"\\/");
  if (sep == std::wstring::npos) return kPathNotFound;
  dir = Utf8(full.substr(0, sep + 1));
  return kOk;
}

Error Identity(const std::string& path, FileIdentity& id) {
  HANDLE h = sys::OpenForLooking(Wide(path).c_str());
  if (h == INVALID_HANDLE_VALUE) return LastError();
  const Error e = IdentityOfHandle(h, id);
  sys::Close(h);
  return e;
}

Error IdentityOf(NativeFile& f, FileIdentity& id) { return IdentityOfHandle(Handle(f.handle), id); }

}  // namespace dos::backend
