// dos/posix/process.cpp: set-up, Ctrl-Break, standard handles, console, sharing check, crash.
// The Linux backend (folder dos/posix/): Linux calls (OFD locks, inotify, /proc, renameat2), behind dos/backend.h.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>

#include <atomic>

#include <csignal>
#include <initializer_list>
#include <string>

#include <cstdlib>

#include "dos/backend.h"
#include "dos/delay.h"
#include "dos/host.h"
#include "dos/posix/emulator_tree.h"
#include "dos/posix/share.h"
#include "dos/posix/syscalls.h"

namespace dos {

namespace sys = posix::sys;

void InitHost() {
  // Not ignored, a broken pipe ends the program as a signal: no data is
  // lost, only the report.
  sys::IgnoreSignal(SIGPIPE);
  // A standard handle that was closed before the start would be the number
  // the next open gets: the messages would then be written into the user's
  // file. Such a handle leads nowhere instead; where that cannot be done,
  // the program ends before it touches any file.
  for (int fd = 0; fd <= 2; ++fd) {
    if (sys::HandleOpen(fd)) continue;
    int nul = sys::OpenNull(fd == 0 ? O_RDONLY : O_WRONLY);
    if (nul < 0) sys::Exit(kGeneralFailure);
    if (nul != fd) {
      if (sys::Dup2(nul, fd) < 0) sys::Exit(kGeneralFailure);
      sys::Close(nul);
    }
  }
}

void Delay(unsigned milliseconds) { sys::SleepFor(milliseconds); }

namespace {

sigset_t BreakSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP}) sigaddset(&set, sig);
  return set;
}

std::atomic<BreakLine> g_breakLine{nullptr};

const char* CauseOf(int sig) {
  switch (sig) {
    case SIGINT: return "Ctrl-C (SIGINT)";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP, the terminal was closed";
    default: return "a signal";
  }
}

void OnBreak(int sig) {
  sys::DefaultBreaks();
  if (const BreakLine line = g_breakLine.load()) {
    char buf[1024];
    const size_t n = line(CauseOf(sig), buf, sizeof buf);
    sys::BreakWrite(buf, n < sizeof buf ? n : sizeof buf);
  }
  sys::EndBySignal(sig);
}

unsigned g_breakHolds = 0;
bool g_blocked = false;
sigset_t g_savedMask;

}  // namespace

void SetBreakLine(BreakLine line) {
  static bool caught = false;
  g_breakLine = line;
  // Not caught: a break ends the run as it always did, without the line.
  if (line != nullptr && !caught) caught = sys::CatchBreaks(OnBreak) == 0;
}

void HoldBreaks() {
  if (g_breakHolds++ != 0) return;
  const sigset_t set = BreakSignals();
  // Not blocked: the step goes on unguarded rather than not at all.
  g_blocked = sys::SignalMask(SIG_BLOCK, &set, &g_savedMask) == 0;
}

void LetBreaksGo() {
  if (g_breakHolds == 0 || --g_breakHolds != 0) return;
  if (g_blocked) sys::SignalMask(SIG_SETMASK, &g_savedMask, nullptr);
  g_blocked = false;
}

}  // namespace dos

namespace dos::backend {

namespace {

void Bind(NativeFile& f, OpenedKind& kind, int fd) {
  f = NativeFile{};
  f.handle = fd;
  f.access = kAccessWrite;
  f.owned = false;
  kind = OpenedKind{};
  kind.seekable = false;
  kind.tty = posix::sys::IsTty(fd);
  struct stat st;
  kind.mayWait = posix::sys::Fstat(fd, &st) != 0 || !(S_ISREG(st.st_mode) || S_ISBLK(st.st_mode));
}

}  // namespace

Error OpenStandardOutput(NativeFile& f, OpenedKind& kind) {
  Bind(f, kind, 1);
  return kOk;
}

Error OpenStandardError(NativeFile& f, OpenedKind& kind) {
  Bind(f, kind, 2);
  return kOk;
}

Error OpenConsole(NativeFile& f, OpenedKind& kind) {
  // The terminal itself, so that redirecting standard output leaves the
  // screen messages on the screen.
  int fd = posix::sys::Open("/dev/tty", O_WRONLY | O_NOCTTY);
  if (fd < 0) fd = 2;
  Bind(f, kind, fd);
  return kOk;
}

Error WriteRoom(NativeFile& f, size_t& room) {
  // A write of at most PIPE_BUF bytes to a pipe that has room does not wait.
  const int r = posix::sys::PollWrite(f.handle);
  room = r > 0 ? PIPE_BUF : 0;
  return r < 0 ? kGeneralFailure : kOk;
}

std::string CommandTail(int argc, char** argv) {
  // The shell has already split the line: its words joined again.
  std::string tail;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) tail += ' ';
    tail += argv[i];
  }
  return tail;
}

bool SharingAvailable() {
  if (posix::OfdLocksWork()) return true;
  static constexpr char kNote[] =
      "note: this host has no open-file-description locks; running without file sharing\n";
  // A note only: nothing to do when it cannot be written.
  (void)posix::sys::Write(2, kNote, sizeof kNote - 1);
  return false;
}

void KillProcess() { posix::sys::KillProcess(); }

void EndingProcess() { posix::emulator::LeaveRoot(); }

}  // namespace dos::backend
