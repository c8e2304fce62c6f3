// POSIX backend: process set-up, Ctrl-Break, the standard handles and the
// console, whether sharing can be kept, and the crash of the fault plan.
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <initializer_list>
#include <string>

#include "dos/backend.h"
#include "dos/host.h"
#include "dos/posix/share.h"
#include "dos/posix/syscalls.h"

namespace dos {

void InitHost() {
  std::signal(SIGPIPE, SIG_IGN);
  // A standard handle that was closed before the start would be the number
  // the next open gets: the messages would then be written into the user's
  // file. Such a handle leads nowhere instead.
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1) continue;
    int nul = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (nul >= 0 && nul != fd) {
      ::dup2(nul, fd);
      ::close(nul);
    }
  }
}

namespace {

sigset_t BreakSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP}) sigaddset(&set, sig);
  return set;
}

unsigned g_breakHolds = 0;
sigset_t g_savedMask;

}  // namespace

void HoldBreaks() {
  if (g_breakHolds++ != 0) return;
  const sigset_t set = BreakSignals();
  sigprocmask(SIG_BLOCK, &set, &g_savedMask);
}

void LetBreaksGo() {
  if (g_breakHolds == 0 || --g_breakHolds != 0) return;
  sigprocmask(SIG_SETMASK, &g_savedMask, nullptr);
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
  kind.tty = ::isatty(fd) == 1;
}

}  // namespace

Error OpenStandardOutput(NativeFile& f, OpenedKind& kind) {
  Bind(f, kind, 1);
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

std::string CommandTail(int argc, char** argv) {
  // The shell has already split the line: its words joined again.
  std::string tail;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) tail += ' ';
    tail += argv[i];
  }
  return tail;
}

bool SharingAvailable() { return posix::OfdLocksWork(); }

void KillProcess() {
  std::signal(SIGKILL, SIG_DFL);
  ::kill(::getpid(), SIGKILL);
  ::_exit(128 + SIGKILL);
}

}  // namespace dos::backend
