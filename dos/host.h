// dos/host.h: process set-up, called first by every program, and the Ctrl-Break switch.
// The shared half: DOS rules in DOS terms; host calls only through dos/backend.h.
#pragma once

#include <cstddef>

namespace dos {

// A failed console write must be an I/O error like any other, not a signal.
void InitHost();

// Ctrl-Break off and on again (function 33h): keyboard and termination
// signals wait while breaks are held, and one that came meanwhile then takes
// effect as it would have. Holds nest.
void HoldBreaks();
void LetBreaksGo();

// What a break that ends the run (Ctrl-C, a termination signal, the
// terminal or console gone) writes on standard error before the run ends as
// the break would have ended it. line gets the break's name ("Ctrl-C
// (SIGINT)") and puts the whole line into buf, answering its length. It runs
// inside the signal handler (on Windows in the break's own thread), once
// breaks are let go if one came while they were held: it may read values and
// copy bytes only, never allocate, lock or call the library. A second break
// meanwhile ends the run at once. nullptr: breaks end the run without a word.
using BreakLine = size_t (*)(const char* cause, char* buf, size_t size);
void SetBreakLine(BreakLine line);

// Breaks held for a step that must not be cut in half.
class BreakGuard {
 public:
  BreakGuard() { HoldBreaks(); }
  ~BreakGuard() { LetBreaksGo(); }
  BreakGuard(const BreakGuard&) = delete;
  BreakGuard& operator=(const BreakGuard&) = delete;
};

}  // namespace dos
