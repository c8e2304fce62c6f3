// dos/windows/syscalls.cpp: the Win32 call table; each call first asks the fault plan.
// dos/windows: the Windows backend. Win32 calls only, behind dos/backend.h.
// What the plan says (dos/faults.h) is done here; release builds call
// straight through.
#include "dos/windows/syscalls.h"

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "dos/faults.h"

namespace dos::windows::sys {

namespace {

using faults::Action;
using faults::Kind;

// The plan names failures as POSIX errors or as Windows error names; each
// becomes the Windows error that stands for the same thing.
DWORD ErrorByName(std::string_view name) {
  static const struct { const char* name; DWORD value; } kNames[] = {
      {"ENOENT", ERROR_FILE_NOT_FOUND}, {"ENOTDIR", ERROR_PATH_NOT_FOUND},
      {"ENAMETOOLONG", ERROR_FILENAME_EXCED_RANGE}, {"EMFILE", ERROR_TOO_MANY_OPEN_FILES},
      {"EACCES", ERROR_ACCESS_DENIED}, {"EPERM", ERROR_ACCESS_DENIED},
      {"EISDIR", ERROR_ACCESS_DENIED}, {"EBUSY", ERROR_SHARING_VIOLATION},
      {"EXDEV", ERROR_NOT_SAME_DEVICE}, {"ENOSPC", ERROR_DISK_FULL},
      {"EDQUOT", ERROR_DISK_FULL}, {"EFBIG", ERROR_DISK_FULL}, {"EROFS", ERROR_WRITE_PROTECT},
      {"ENXIO", ERROR_NOT_READY}, {"ENOMEDIUM", ERROR_NOT_READY},
      {"ENOLCK", ERROR_SHARING_BUFFER_EXCEEDED}, {"EAGAIN", ERROR_LOCK_VIOLATION},
      {"EIO", ERROR_GEN_FAILURE}, {"EINVAL", ERROR_INVALID_PARAMETER},
      {"ERROR_SHARING_VIOLATION", ERROR_SHARING_VIOLATION},
      {"ERROR_LOCK_VIOLATION", ERROR_LOCK_VIOLATION}, {"ERROR_DISK_FULL", ERROR_DISK_FULL},
      {"ERROR_NOT_READY", ERROR_NOT_READY}, {"ERROR_ACCESS_DENIED", ERROR_ACCESS_DENIED}};
  for (const auto& n : kNames)
    if (name == n.name) return n.value;
  // A name not in the table still makes the call fail, with a general error.
  return ERROR_GEN_FAILURE;
}

// The name a call on a path is traced under (test builds only).
std::string Traced(const wchar_t* path) {
  if (!faults::kFaultSeam || path == nullptr) return {};
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, path, -1, nullptr, 0, nullptr, nullptr);
  // With a length of -1 the count includes the terminating zero: "abc" gives n = 4 and a string of
  // 3. A failed conversion (0) gives an empty name.
  std::string s(n > 0 ? static_cast<size_t>(n - 1) : 0, '\0');
  // The n bytes written end with a zero that falls on the string's own terminator. An empty path
  // has n = 1 and needs no conversion.
  if (n > 1) ::WideCharToMultiByte(CP_UTF8, 0, path, -1, s.data(), n, nullptr, nullptr);
  return s;
}

#ifdef ZEMTRA_FAULTS
// The path each handle was opened by, so that a traced call on a handle
// names its file and a test can aim a fault at it by counting.
std::map<HANDLE, std::string>& OpenNames() {
  static auto* names = new std::map<HANDLE, std::string>;  // never destroyed: used at exit
  return *names;
}
std::string NameOf(HANDLE h) {
  // A handle that was not opened through this table, such as a standard handle, has no entry and
  // is traced without a name.
  const auto it = OpenNames().find(h);
  return it == OpenNames().end() ? std::string() : it->second;
}
// Assignment rather than insert: Windows reuses handle values, and the newest path must win.
void NameOpened(HANDLE h, const wchar_t* path) { OpenNames()[h] = Traced(path); }
void NameClosed(HANDLE h) { OpenNames().erase(h); }
#else
std::string NameOf(HANDLE) { return {}; }
void NameOpened(HANDLE, const wchar_t*) {}
void NameClosed(HANDLE) {}
#endif

// Asks the plan about a call of kind k (on the path or handle, if any);
// answers true when the call is to fail (its error set), else act says how
// to make it.
bool Fails(Kind k, Action& act, const std::string& name) {
  std::string_view failure;
  // act is filled in even when the call goes ahead, because ReadAt, WriteAt and ConsoleWrite then
  // look in it for Short and Torn.
  act = faults::Hit(k, failure, name);
  if (act == Action::Fail) {
    ::SetLastError(ErrorByName(failure));
    return true;
  }
  return false;
}

// This form and the next drop act, so for their callers the plan can only fail the call, not
// shorten it.
bool Fails(Kind k, const wchar_t* path = nullptr) {
  Action act;
  return Fails(k, act, Traced(path));
}

bool Fails(Kind k, HANDLE h) {
  Action act;
  return Fails(k, act, NameOf(h));
}

OVERLAPPED At(uint64_t at) {
  OVERLAPPED ov{};
  // The cast keeps the low 32 bits and the shift gives the high ones: 0x100000002 becomes Offset 2
  // and OffsetHigh 1.
  ov.Offset = static_cast<DWORD>(at);
  ov.OffsetHigh = static_cast<DWORD>(at >> 32);
  return ov;
}

constexpr uint64_t kOwnPosition = UINT64_MAX;

}  // namespace

HANDLE Open(const wchar_t* path, DWORD access, DWORD share, DWORD disposition) {
  if (Fails(Kind::Open, path)) return INVALID_HANDLE_VALUE;
  HANDLE h = ::CreateFileW(path, access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  // Registers the path, so that later calls on this handle are traced under it until Close.
  if (h != INVALID_HANDLE_VALUE) NameOpened(h, path);
  return h;
}

BOOL ReadAt(HANDLE h, uint64_t at, void* buf, DWORD n, DWORD& got) {
  got = 0;
  Action act;
  if (Fails(Kind::Read, act, NameOf(h))) return FALSE;
  // The call itself still succeeds, with at most half the bytes asked for; n = 1 becomes 0.
  if (act == Action::Short || act == Action::Torn) n /= 2;
  if (at == kOwnPosition) return ::ReadFile(h, buf, n, &got, nullptr);
  OVERLAPPED ov = At(at);
  // With an OVERLAPPED, a read starting at the end of a file fails with ERROR_HANDLE_EOF, while
  // the form without one succeeds with got = 0. Callers have to expect both.
  return ::ReadFile(h, buf, n, &got, &ov);
}

BOOL WriteAt(HANDLE h, uint64_t at, const void* buf, DWORD n, DWORD& put) {
  put = 0;
  Action act;
  if (Fails(Kind::Write, act, NameOf(h))) return FALSE;
  if (act == Action::Short) n /= 2;
  if (act == Action::Torn) {
    // Overwriting allocated bytes needs no space; only the growth is cut.
    LARGE_INTEGER size;
    // At the handle's own position, or when the size cannot be read, end equals at, so nothing
    // counts as inside and the whole write is halved.
    const uint64_t end = at != kOwnPosition && ::GetFileSizeEx(h, &size)
                             ? static_cast<uint64_t>(size.QuadPart)
                             : at;
    const DWORD inside =
        at != kOwnPosition && end > at ? static_cast<DWORD>(std::min<uint64_t>(n, end - at)) : 0;
    // The part over existing bytes is kept whole and the rest halved. In a file of 1000 bytes, 300
    // bytes at 900 have 100 inside and 200 beyond, so 200 are written; at 1000, only 150 are.
    n = inside + (n - inside) / 2;
  }
  if (at == kOwnPosition) return ::WriteFile(h, buf, n, &put, nullptr);
  OVERLAPPED ov = At(at);
  return ::WriteFile(h, buf, n, &put, &ov);
}

BOOL FileSize(HANDLE h, uint64_t& bytes) {
  bytes = 0;
  if (Fails(Kind::Size, h)) return FALSE;
  LARGE_INTEGER size;
  if (!::GetFileSizeEx(h, &size)) return FALSE;
  bytes = static_cast<uint64_t>(size.QuadPart);
  return TRUE;
}

BOOL SetFileSize(HANDLE h, uint64_t bytes) {
  // A change of size is asked under Kind::Write, so it takes its turn among the writes.
  if (Fails(Kind::Write, h)) return FALSE;
  FILE_END_OF_FILE_INFO eof;
  eof.EndOfFile.QuadPart = static_cast<LONGLONG>(bytes);
  // Unlike SetEndOfFile, this takes the size as a value and leaves the handle's position alone.
  return ::SetFileInformationByHandle(h, FileEndOfFileInfo, &eof, sizeof eof);
}

BOOL Close(HANDLE h) {
  const std::string name = NameOf(h);
  // The name is copied first, for the trace, and the entry dropped before the handle closes, since
  // its value may then be given to another open.
  NameClosed(h);
  Action act;
  if (Fails(Kind::Close, act, name)) {
    // CloseHandle may change the last error, and the caller must see the planned one.
    const DWORD saved = ::GetLastError();
    ::CloseHandle(h);  // the handle is gone either way, as after a failed DOS close
    ::SetLastError(saved);
    return FALSE;
  }
  return ::CloseHandle(h);
}

BOOL Move(const wchar_t* from, const wchar_t* to, DWORD flags) {
  if (Fails(Kind::Rename, from)) return FALSE;
  return ::MoveFileExW(from, to, flags);
}

BOOL RenameHandle(HANDLE h, const wchar_t* from, const wchar_t* to, bool replace, bool posix) {
  // A replacing rename has a kind of its own, so a plan can tell it from a plain one. The call is
  // traced under the old name.
  if (Fails(replace ? Kind::Replace : Kind::Rename, from)) return FALSE;
  const size_t chars = std::wcslen(to);
  // FILE_RENAME_INFO already holds one character of the name, so there is room for a terminator,
  // and the vector's zero fill supplies it.
  std::vector<unsigned char> buf(sizeof(FILE_RENAME_INFO) + chars * sizeof(wchar_t));
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buf.data());
  info->RootDirectory = nullptr;
  // In bytes, without the terminator: a name of 3 characters gives 6.
  info->FileNameLength = static_cast<DWORD>(chars * sizeof(wchar_t));
  std::copy(to, to + chars, info->FileName);
  auto infoClass = FileRenameInfo;
  if (posix) {
    // The extended form: flags in the place of the replace byte.
    constexpr DWORD kReplaceIfExists = 0x1, kPosixSemantics = 0x2;
    // Replacing gives 0x3, not replacing 0x2. The four bytes are copied over the start of the
    // structure, where the plain form keeps ReplaceIfExists.
    const DWORD flags = (replace ? kReplaceIfExists : 0) | kPosixSemantics;
    std::memcpy(buf.data(), &flags, sizeof flags);
    infoClass = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);  // FileRenameInfoEx
  } else {
    info->ReplaceIfExists = replace ? TRUE : FALSE;
  }
  return ::SetFileInformationByHandle(h, infoClass, info, static_cast<DWORD>(buf.size()));
}

BOOL Delete(const wchar_t* path) {
  if (Fails(Kind::Delete, path)) return FALSE;
  return ::DeleteFileW(path);
}

BOOL Lock(HANDLE h, DWORD flags, uint64_t offset, uint64_t length) {
  // Lock and Unlock share one kind, so a plan that counts lock calls counts both: a successful
  // AcquireShare asks three times.
  if (Fails(Kind::Lock, h)) return FALSE;
  OVERLAPPED ov = At(offset);
  // Without LOCKFILE_FAIL_IMMEDIATELY in flags, this waits for a conflicting lock to go. The range
  // may lie beyond the end of the file, which the marker bytes rely on.
  return ::LockFileEx(h, flags, 0, static_cast<DWORD>(length), static_cast<DWORD>(length >> 32),
                      &ov);
}

BOOL Unlock(HANDLE h, uint64_t offset, uint64_t length) {
  if (Fails(Kind::Lock, h)) return FALSE;
  OVERLAPPED ov = At(offset);
  return ::UnlockFileEx(h, 0, static_cast<DWORD>(length), static_cast<DWORD>(length >> 32), &ov);
}

DWORD Attributes(const wchar_t* path) {
  if (Fails(Kind::Stat, path)) return INVALID_FILE_ATTRIBUTES;
  return ::GetFileAttributesW(path);
}

BOOL Information(HANDLE h, BY_HANDLE_FILE_INFORMATION& info) {
  // Asked under Kind::Size, like FileSize and FileType.
  if (Fails(Kind::Size, h)) return FALSE;
  return ::GetFileInformationByHandle(h, &info);
}

BOOL Flush(HANDLE h) {
  if (Fails(Kind::Flush, h)) return FALSE;
  return ::FlushFileBuffers(h);
}

BOOL FlushDirectory(const wchar_t* path) {
  if (Fails(Kind::DirFlush, path)) return FALSE;
  // CreateFileW opens a directory only with FILE_FLAG_BACKUP_SEMANTICS, and FlushFileBuffers needs
  // write access on the handle.
  HANDLE h = ::CreateFileW(path, GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return FALSE;
  const BOOL ok = ::FlushFileBuffers(h);
  // Kept across CloseHandle, so that a failed flush reports its own error.
  const DWORD err = ::GetLastError();
  ::CloseHandle(h);
  if (!ok) ::SetLastError(err);
  return ok;
}

void SleepFor(unsigned milliseconds) {
  // A planned failure skips the wait altogether.
  if (Fails(Kind::Sleep)) return;
  ::Sleep(milliseconds);
}

HANDLE OpenForLooking(const wchar_t* path) {
  if (Fails(Kind::Look, path)) return INVALID_HANDLE_VALUE;
  // The backup flag lets directories be opened here as well as files.
  HANDLE h = ::CreateFileW(path, FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h != INVALID_HANDLE_VALUE) NameOpened(h, path);
  return h;
}

DWORD FileType(HANDLE h) {
  if (Fails(Kind::Size, h)) return FILE_TYPE_UNKNOWN;
  // FILE_TYPE_UNKNOWN can also be a genuine answer; only GetLastError tells it from a failure.
  return ::GetFileType(h);
}

bool IsConsole(HANDLE h) {
  if (Fails(Kind::Tty, h)) return false;
  DWORD mode;
  return ::GetConsoleMode(h, &mode) != 0;
}

BOOL ConsoleWrite(HANDLE h, const wchar_t* text, DWORD n, DWORD& wrote) {
  wrote = 0;
  Action act;
  if (Fails(Kind::Write, act, NameOf(h))) return FALSE;
  // A console has no space to run out of: a torn write is a short one.
  if ((act == Action::Short || act == Action::Torn) && n > 1) n /= 2;
  // n and wrote count UTF-16 units, not bytes.
  return ::WriteConsoleW(h, text, n, &wrote, nullptr);
}

HANDLE OpenConsoleOutput() {
  static constexpr wchar_t kName[] = L"CONOUT$";
  if (Fails(Kind::Open, kName)) return INVALID_HANDLE_VALUE;
  // CONOUT$ leads to the console even when standard output is redirected. Read access is included
  // because GetConsoleMode needs it.
  HANDLE h = ::CreateFileW(kName, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_EXISTING, 0, nullptr);
  if (h != INVALID_HANDLE_VALUE) NameOpened(h, kName);
  return h;
}

BOOL Position(HANDLE h, uint64_t& at) {
  at = 0;
  if (Fails(Kind::Seek, h)) return FALSE;
  LARGE_INTEGER zero{}, pos{};
  // A move by zero from the current position changes nothing and reports where the handle stands.
  if (!::SetFilePointerEx(h, zero, &pos, FILE_CURRENT)) return FALSE;
  at = static_cast<uint64_t>(pos.QuadPart);
  return TRUE;
}

std::wstring FullPath(const wchar_t* path) {
  if (Fails(Kind::Stat, path)) return {};
  // Asked without a buffer, the call returns the size with the terminator; given room, it returns
  // the length without it. A path of 4 characters gives n = 5, then got = 4.
  const DWORD n = ::GetFullPathNameW(path, 0, nullptr, nullptr);
  if (n == 0) return {};
  std::wstring full(n, L'\0');
  const DWORD got = ::GetFullPathNameW(path, n, full.data(), nullptr);
  // got >= n means that the path no longer fits, as when the current directory changed between the
  // calls.
  if (got == 0 || got >= n) return {};
  full.resize(got);
  return full;
}

BOOL HandleBreaks(PHANDLER_ROUTINE handler) {
  if (Fails(Kind::Signal)) return FALSE;
  return ::SetConsoleCtrlHandler(handler, TRUE);
}

void BreakWrite(const char* buf, DWORD n) {
  const HANDLE h = ::GetStdHandle(STD_ERROR_HANDLE);
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return;
  while (n > 0) {
    DWORD put = 0;
    // A write may take only part of the bytes, so the loop goes on with the rest. It gives up on
    // an error or on no progress, which would otherwise repeat for ever.
    if (!::WriteFile(h, buf, n, &put, nullptr) || put == 0) return;
    buf += put;
    n -= put;
  }
}

UINT ErrorMode(UINT mode) { return ::SetErrorMode(mode); }

HANDLE StdHandle(DWORD which) { return ::GetStdHandle(which); }

const wchar_t* CommandLine() { return ::GetCommandLineW(); }

void EndProcess(UINT status) { ::ExitProcess(status); }

// TerminateProcess runs no exit handlers and no DLL detach code; ExitProcess is reached only if it
// returns, and keeps the [[noreturn]] promise.
void KillProcess(UINT status) {
  ::TerminateProcess(::GetCurrentProcess(), status);
  ::ExitProcess(status);
}

}  // namespace dos::windows::sys
