//===-- dos/windows: the Windows backend. Win32 calls only, behind dos/backend.h --===//
// Process set-up, Ctrl-Break, the standard handles and the
// console, the command tail, and the crash of the fault plan.
#include <atomic>
#include <string>

#include "dos/backend.h"
#include "dos/delay.h"
#include "dos/cp437.h"
#include "dos/host.h"
#include "dos/windows/paths.h"
#include "dos/windows/share.h"
#include "dos/windows/syscalls.h"

namespace dos {

namespace {

std::atomic<unsigned> g_breakHolds{0};
std::atomic<bool> g_breakCame{false};

// Runs on a thread of its own when Ctrl-C, Ctrl-Break or a close comes.
BOOL WINAPI OnBreak(DWORD) {
  if (g_breakHolds.load() == 0) return FALSE;  // the system's default: the process ends
  g_breakCame = true;
  return TRUE;
}

}  // namespace

void InitHost() {
  // Disk-level errors never prompt: they come back as errors.
  ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX | SEM_NOGPFAULTERRORBOX);
  ::SetConsoleCtrlHandler(OnBreak, TRUE);
}

void HoldBreaks() { ++g_breakHolds; }

void Delay(unsigned milliseconds) { windows::sys::SleepFor(milliseconds); }

void LetBreaksGo() {
  if (g_breakHolds.load() == 0 || --g_breakHolds != 0) return;
  // A break that came meanwhile ends the process now, as it would have then.
  if (g_breakCame.exchange(false)) ::ExitProcess(STATUS_CONTROL_C_EXIT);
}

}  // namespace dos

namespace dos::backend {

namespace {

NativeHandle Native(HANDLE h) { return reinterpret_cast<NativeHandle>(h); }

bool IsConsole(HANDLE h) {
  DWORD mode;
  return ::GetConsoleMode(h, &mode) != 0;
}

// Binds a standard or console handle that this program never closes.
void Bind(NativeFile& f, OpenedKind& kind, HANDLE h, uint8_t access) {
  f = NativeFile{};
  f.access = access;
  f.owned = false;
  kind = OpenedKind{};
  kind.seekable = false;
  if (h == nullptr || h == INVALID_HANDLE_VALUE) {
    // Started without this handle: what is written goes nowhere, and
    // reading finds the end at once.
    f.shareHold = windows::kHoldNowhere;
    return;
  }
  f.handle = Native(h);
  kind.tty = IsConsole(h);
  kind.mayWait = access != kAccessRead && ::GetFileType(h) != FILE_TYPE_DISK;
  if (access != kAccessRead && kind.tty) {
    f.shareHold = windows::kHoldConsole;
    kind.unicode = true;
  }
}

}  // namespace

Error OpenStandardInput(NativeFile& f, OpenedKind& kind, uint64_t& pos) {
  HANDLE h = ::GetStdHandle(STD_INPUT_HANDLE);
  Bind(f, kind, h, kAccessRead);
  pos = 0;
  if (f.handle != kNoHandle && ::GetFileType(h) == FILE_TYPE_DISK) {
    kind.seekable = true;
    LARGE_INTEGER zero{}, at{};
    if (::SetFilePointerEx(h, zero, &at, FILE_CURRENT) && at.QuadPart > 0)
      pos = static_cast<uint64_t>(at.QuadPart);
  }
  return kOk;
}

Error OpenStandardOutput(NativeFile& f, OpenedKind& kind) {
  Bind(f, kind, ::GetStdHandle(STD_OUTPUT_HANDLE), kAccessWrite);
  return kOk;
}

Error OpenConsole(NativeFile& f, OpenedKind& kind) {
  // The console itself, so that redirecting standard output leaves the
  // screen messages on the screen; without one, standard error.
  HANDLE h = ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) h = ::GetStdHandle(STD_ERROR_HANDLE);
  Bind(f, kind, h, kAccessWrite);
  return kOk;
}

Error WriteRoom(NativeFile&, size_t& room) {
  // A pipe or a console does not tell how much a write can take without
  // waiting: any write to one may wait.
  room = 0;
  return kOk;
}

std::string CommandTail(int, char**) {
  // The command line as the program got it, after the program's name: quotes
  // mean nothing there, as in DOS.
  std::wstring_view line = ::GetCommandLineW();
  size_t i = 0;
  if (!line.empty() && line[0] == L'"') {
    const size_t close = line.find(L'"', 1);
    i = close == line.npos ? line.size() : close + 1;
  }
  while (i < line.size() && line[i] != L' ' && line[i] != L'\t') ++i;
  std::string tail;
  for (; i < line.size(); ++i) tail += UnicodeToCp437(static_cast<char16_t>(line[i]));
  return tail;
}

bool SharingAvailable() { return true; }

void KillProcess() {
  ::TerminateProcess(::GetCurrentProcess(), 137);
  ::ExitProcess(137);
}

}  // namespace dos::backend
