// Process set-up for the host layer, called first by every program.
#pragma once

#include <csignal>

namespace dos {

// A failed console write must be an I/O error like any other, not a signal.
void InitHost();

// Ctrl-Break off (function 33h) for a step that must not be cut in half:
// keyboard and termination signals wait until the guard ends, and one that
// came meanwhile then takes effect as it would have.
class BreakGuard {
 public:
  BreakGuard();
  ~BreakGuard();
  BreakGuard(const BreakGuard&) = delete;
  BreakGuard& operator=(const BreakGuard&) = delete;

 private:
  sigset_t saved_;
  bool blocked_ = false;
};

}  // namespace dos
