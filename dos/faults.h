// The fault plan of test builds (ZEMTRA_FAULTS), shared by every backend: which
// call of which kind is to fail and how, and the counts of calls made. A
// backend asks Hit() at each system call of its table and does what it says.
//
// ZEMTRA_FAULT="kind:N:action" makes the Nth call (from 1) of that kind fail.
//   kind    open read write seek size close rename delete lock stat dir
//   action  a host error name (ENOSPC, EIO, EACCES, ...; the backend maps it
//           onto its own errors), "short" (a write stores half of what it was
//           given, a read delivers half), "torn" (the disk fills up mid-write:
//           what overwrites existing bytes and half of what extends the file
//           is stored, and the next write fails with ENOSPC), or "crash" (the
//           process is killed at that point, nothing flushed).
// ZEMTRA_FAULT_COUNTS=FILE appends "kind count" lines to FILE at exit, so a
// clean run tells the sweep how many calls of each kind there are.
// Release builds carry none of it: Hit() answers None and is compiled away.
#pragma once

#include <string_view>

namespace dos::faults {

enum class Kind { Open, Read, Write, Seek, Size, Close, Rename, Delete, Lock, Stat, Dir, Count };

// Refusals worth counting in concurrency tests (written beside the call counts).
enum class Event { ShareRefused, LockRefused, Count };

enum class Action {
  None,   // make the call
  Fail,   // fail it with the named host error
  Short,  // transfer half
  Torn,   // store what needs no new space and half of the rest
};

#ifdef ZEMTRA_FAULTS
// Counts a call of kind k and says what to do with it; for Fail, failure gets
// the error's name. A planned crash ends the process here.
Action Hit(Kind k, std::string_view& failure);
// Calls of each kind made so far (the sweep's clean run reads them at exit).
unsigned long CallCount(Kind k);
void Note(Event e);
#else
inline Action Hit(Kind, std::string_view&) { return Action::None; }
inline void Note(Event) {}
#endif

}  // namespace dos::faults
