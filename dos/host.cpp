#include "dos/host.h"

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <initializer_list>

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

}  // namespace

BreakGuard::BreakGuard() {
  const sigset_t set = BreakSignals();
  sigprocmask(SIG_BLOCK, &set, &saved_);
}

BreakGuard::~BreakGuard() { sigprocmask(SIG_SETMASK, &saved_, nullptr); }

}  // namespace dos
