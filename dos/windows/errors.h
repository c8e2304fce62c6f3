// dos/windows/errors.h: the one mapping of GetLastError values onto DOS error numbers.
// dos/windows: the Windows backend. Win32 calls only, behind dos/backend.h.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "dos/errors.h"

namespace dos::windows {

// What the failing call was doing: a full disk and a write-protected medium
// are what DOS reports only for a write.
enum class ErrorContext { General, Write };

Error WinToDos(DWORD err, ErrorContext ctx = ErrorContext::General);
// The error of the call that just failed.
inline Error LastError(ErrorContext ctx = ErrorContext::General) {
  return WinToDos(::GetLastError(), ctx);
}

}  // namespace dos::windows
