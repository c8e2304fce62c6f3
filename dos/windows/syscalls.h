// dos/windows/syscalls.h: the table every Win32 call of the Windows backend goes through.
// dos/windows: the Windows backend. Win32 calls only, behind dos/backend.h.
// Through it a test build can make a chosen call fail, store only part of a
// write, or end the process as a crash would (the plan is dos/faults.h; the
// kind each call counts under is in its table). Release builds call straight
// through. A failed call leaves its error for GetLastError, as the real call
// would. Outside this table the backend calls only what reaches no system:
// GetLastError and the UTF-8 conversions (MultiByteToWideChar,
// WideCharToMultiByte); tools/check-windows-seam.sh holds it to that.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdint>
#include <string>

namespace dos::windows::sys {

HANDLE Open(const wchar_t* path, DWORD access, DWORD share, DWORD disposition);
// One transfer at a byte offset (at == UINT64_MAX: the handle's own position,
// for pipes and consoles).
BOOL ReadAt(HANDLE h, uint64_t at, void* buf, DWORD n, DWORD& got);
BOOL WriteAt(HANDLE h, uint64_t at, const void* buf, DWORD n, DWORD& put);
BOOL FileSize(HANDLE h, uint64_t& bytes);
BOOL SetFileSize(HANDLE h, uint64_t bytes);
BOOL Close(HANDLE h);
BOOL Move(const wchar_t* from, const wchar_t* to, DWORD flags);
// Renames the file open in h (opened with DELETE access) from from to to.
// replace takes the name over from a file that has it; posix lets it do so
// while that file is still open by handles that share delete access
// (Windows 10 and later).
BOOL RenameHandle(HANDLE h, const wchar_t* from, const wchar_t* to, bool replace = false,
                  bool posix = false);
BOOL Delete(const wchar_t* path);
BOOL Lock(HANDLE h, DWORD flags, uint64_t offset, uint64_t length);
BOOL Unlock(HANDLE h, uint64_t offset, uint64_t length);
// The whole path of path (GetFullPathNameW); empty on failure.
std::wstring FullPath(const wchar_t* path);
DWORD Attributes(const wchar_t* path);  // INVALID_FILE_ATTRIBUTES on failure
BOOL Information(HANDLE h, BY_HANDLE_FILE_INFORMATION& info);
BOOL Flush(HANDLE h);
// A directory's entries onto the disk (a handle of it opened for writing).
BOOL FlushDirectory(const wchar_t* path);
void SleepFor(unsigned milliseconds);

// A look at a file with no data access, so that it meets nobody's share mode
// (for its identity).
HANDLE OpenForLooking(const wchar_t* path);
// GetFileType: FILE_TYPE_UNKNOWN on failure, its error set.
DWORD FileType(HANDLE h);
// Whether h is a console (GetConsoleMode succeeds on it).
bool IsConsole(HANDLE h);
BOOL ConsoleWrite(HANDLE h, const wchar_t* text, DWORD n, DWORD& wrote);
// The console's screen buffer, for writing.
HANDLE OpenConsoleOutput();
// The handle's own position.
BOOL Position(HANDLE h, uint64_t& at);
BOOL HandleBreaks(PHANDLER_ROUTINE handler);
// Bytes to standard error from the break's thread, outside the fault plan.
void BreakWrite(const char* buf, DWORD n);

// Calls that have no failure, and the ends of the process: made through the
// table too, but asking no plan (the plan's own crash ends the process here).
UINT ErrorMode(UINT mode);
HANDLE StdHandle(DWORD which);  // nullptr when the process was started without it
const wchar_t* CommandLine();
[[noreturn]] void EndProcess(UINT status);
// Ends the process at once, as a crash would: nothing of it runs any more.
[[noreturn]] void KillProcess(UINT status);

}  // namespace dos::windows::sys
