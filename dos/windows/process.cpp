// dos/windows/process.cpp: the process on Windows: set-up, Ctrl-Break, standard handles, console.
// dos/windows: the Windows backend. Win32 calls only, behind dos/backend.h.
// Also the command tail as the program got it, and the crash of the fault plan.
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
std::atomic<DWORD> g_breakType{CTRL_C_EVENT};
std::atomic<BreakLine> g_breakLine{nullptr};
std::atomic<bool> g_lineWritten{false};

const char* CauseOf(DWORD type) {
  switch (type) {
    case CTRL_C_EVENT: return "Ctrl-C";
    case CTRL_BREAK_EVENT: return "Ctrl-Break";
    case CTRL_CLOSE_EVENT: return "the console window was closed";
    default: return "the end of the session";
  }
}

// The line once a run, before the end a break makes: a second break finds
// it written and ends the process at once.
void WriteBreakLine(DWORD type) {
  if (g_lineWritten.exchange(true)) return;
  const BreakLine line = g_breakLine.load();
  if (line == nullptr) return;
  char buf[1024];
  const size_t n = line(CauseOf(type), buf, sizeof buf);
  windows::sys::BreakWrite(buf, static_cast<DWORD>(n < sizeof buf ? n : sizeof buf));
}

// Runs on a thread of its own when Ctrl-C, Ctrl-Break or a close comes.
BOOL WINAPI OnBreak(DWORD type) {
  if (g_breakHolds.load() == 0 || g_lineWritten.load()) {
    WriteBreakLine(type);
    return FALSE;  // the system's default: the process ends
  }
  g_breakType = type;
  g_breakCame = true;
  return TRUE;
}

}  // namespace

void InitHost() {
  // Disk-level errors never prompt: they come back as errors.
  windows::sys::ErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX | SEM_NOGPFAULTERRORBOX);
  windows::sys::HandleBreaks(OnBreak);
}

void HoldBreaks() { ++g_breakHolds; }

void Delay(unsigned milliseconds) { windows::sys::SleepFor(milliseconds); }

void LetBreaksGo() {
  if (g_breakHolds.load() == 0 || --g_breakHolds != 0) return;
  // A break that came meanwhile ends the process now, as it would have then.
  if (g_breakCame.exchange(false)) {
    WriteBreakLine(g_breakType.load());
    windows::sys::EndProcess(STATUS_CONTROL_C_EXIT);
  }
}

void SetBreakLine(BreakLine line) { g_breakLine = line; }

}  // namespace dos

namespace dos::backend {

namespace sys = windows::sys;

namespace {

NativeHandle Native(HANDLE h) { return reinterpret_cast<NativeHandle>(h); }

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
    f.handleKind = windows::kHandleNowhere;
    return;
  }
  f.handle = Native(h);
  kind.tty = sys::IsConsole(h);
  kind.mayWait = access != kAccessRead && sys::FileType(h) != FILE_TYPE_DISK;
  if (access != kAccessRead && kind.tty) {
    f.handleKind = windows::kHandleConsole;
    kind.unicode = true;
  }
}

}  // namespace

Error OpenStandardInput(NativeFile& f, OpenedKind& kind, uint64_t& pos) {
  HANDLE h = sys::StdHandle(STD_INPUT_HANDLE);
  Bind(f, kind, h, kAccessRead);
  pos = 0;
  if (f.handle != kNoHandle && sys::FileType(h) == FILE_TYPE_DISK) {
    kind.seekable = true;
    uint64_t at = 0;
    if (sys::Position(h, at)) pos = at;
  }
  return kOk;
}

Error OpenStandardOutput(NativeFile& f, OpenedKind& kind) {
  Bind(f, kind, sys::StdHandle(STD_OUTPUT_HANDLE), kAccessWrite);
  return kOk;
}

Error OpenStandardError(NativeFile& f, OpenedKind& kind) {
  Bind(f, kind, sys::StdHandle(STD_ERROR_HANDLE), kAccessWrite);
  return kOk;
}

Error OpenConsole(NativeFile& f, OpenedKind& kind) {
  // The console itself, so that redirecting standard output leaves the
  // screen messages on the screen; without one, standard error.
  HANDLE h = sys::OpenConsoleOutput();
  if (h == INVALID_HANDLE_VALUE) h = sys::StdHandle(STD_ERROR_HANDLE);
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
  std::wstring_view line = sys::CommandLine();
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

// The exit status a shell gives a process killed by SIGKILL: the sweeps see
// a crash the same way on every host.
void KillProcess() { sys::KillProcess(137); }

void EndingProcess() {}

}  // namespace dos::backend
