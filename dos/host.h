// dos/host.h: process set-up, called first by every program, and the Ctrl-Break switch.
// The shared half: DOS rules in DOS terms; host calls only through dos/backend.h.
#pragma once

namespace dos {

// A failed console write must be an I/O error like any other, not a signal.
void InitHost();

// Ctrl-Break off and on again (function 33h): keyboard and termination
// signals wait while breaks are held, and one that came meanwhile then takes
// effect as it would have. Holds nest.
void HoldBreaks();
void LetBreaksGo();

// Breaks held for a step that must not be cut in half.
class BreakGuard {
 public:
  BreakGuard() { HoldBreaks(); }
  ~BreakGuard() { LetBreaksGo(); }
  BreakGuard(const BreakGuard&) = delete;
  BreakGuard& operator=(const BreakGuard&) = delete;
};

}  // namespace dos
