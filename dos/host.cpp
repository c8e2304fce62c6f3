#include "dos/host.h"

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <initializer_list>

#include "dos/errors.h"
#include "dos/syscalls.h"

namespace dos {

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
    if (nul < 0) std::_Exit(kGeneralFailure);
    if (nul != fd) {
      if (sys::Dup2(nul, fd) < 0) std::_Exit(kGeneralFailure);
      sys::Close(nul);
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

}  // namespace

BreakGuard::BreakGuard() {
  const sigset_t set = BreakSignals();
  // Not blocked: the step goes on unguarded rather than not at all.
  blocked_ = sys::SignalMask(SIG_BLOCK, &set, &saved_) == 0;
}

BreakGuard::~BreakGuard() {
  if (blocked_) sys::SignalMask(SIG_SETMASK, &saved_, nullptr);
}

}  // namespace dos
