// dos/faults.h: the fault plan of test builds: kinds of host call, faults to make, call counts.
// dos: the shared half. DOS rules in DOS terms; host calls only through dos/backend.h.
// The fault plan of test builds (ZEMTRA_FAULTS), shared by every backend: the
// kinds of host call, which call of which kind is to fail and how, and the
// counts of calls made. A backend asks Hit() at each call of its system-call
// table and does what it says; what it records of a run for the crash-state
// test is its own (dos/posix/record.h).
//
// ZEMTRA_FAULT="kind:N:action" makes the Nth call (from 1) of that kind fail;
// several faults are joined by commas. action is a host error name (ENOSPC,
// EIO, EINVAL, ...; the backend maps it onto its own errors), "short" (a write
// stores half of what it was given, a read delivers half), "torn" (the disk
// fills up mid-write: what overwrites existing bytes and half of what extends
// the file is stored, and the next write fails with ENOSPC), or "crash" (the
// process is killed at that point, nothing flushed). A plan that cannot be
// read (an unknown kind or action, N not a number from 1, an empty fault)
// ends the program at its first host call with a message on standard error
// and exit status 125, so that a mistyped fault never lets a test pass
// without the fault.
// ZEMTRA_FAULT_COUNTS=FILE appends "kind count" lines to FILE at exit, so a
// clean run tells the sweep how many calls of each kind there are.
// ZEMTRA_FAULT_TRACE=FILE appends "kind N name" for every call as it is made
// (name: the path of a call on a name, "-" for others), so that a test finds
// the N of the call it means by counting in a clean run, never by hand.
// ZEMTRA_FAULT_WAIT_MS=N cuts every wait for another program (dos/retry.h)
// to at most N ms, so that a test sees a give-up without waiting 30 s.
// Release builds carry none of it: Hit() answers None and is compiled away.
#pragma once

#include <cstddef>
#include <iterator>
#include <string_view>

namespace dos::faults {

// One kind per host call, so that a fault can be aimed at any one of them:
// the kinds and their names (as ZEMTRA_FAULT and the call counts spell them)
// in one table, with the calls of each backend that count under each. A
// backend counts each of its calls under one of them; after the shared ones
// come the steps only the POSIX backend has, then those only the Windows
// backend has.
#define ZEMTRA_SYSCALL_KINDS(X)                                                          \
  X(Open, "open")                   /* open; CreateFileW */                              \
  X(Read, "read")                   /* read, pread; ReadFile */                          \
  X(Write, "write")                 /* write, pwrite, ftruncate; WriteFile,              \
                                       the end of file, WriteConsoleW */                 \
  X(Seek, "seek")                   /* lseek; SetFilePointerEx */                        \
  X(Size, "size")                   /* fstat; GetFileSizeEx,                             \
                                       GetFileInformationByHandle, GetFileType */        \
  X(Close, "close")                 /* close; CloseHandle */                             \
  X(Rename, "rename")               /* rename that never replaces; MoveFileExW,          \
                                       a rename through the handle */                    \
  X(Replace, "replace")             /* rename that takes the name over */                \
  X(Delete, "delete")               /* unlink a name; DeleteFileW */                     \
  X(Lock, "lock")                   /* fcntl locks: markers, records; LockFileEx,        \
                                       UnlockFileEx */                                   \
  X(Stat, "stat")                   /* stat, lstat of a name; GetFileAttributesW */      \
  X(Dir, "dir")                     /* opendir */                                        \
  X(DirRead, "readdir")             /* readdir */                                        \
  X(DirClose, "dirclose")           /* closedir */                                       \
  X(Flush, "flush")                 /* fdatasync of a file; FlushFileBuffers */          \
  X(DirFlush, "dirflush")           /* open, fsync, close of a directory */              \
  X(Writeback, "writeback")         /* sync_file_range: start, not wait */               \
  X(FdFlags, "fdflags")             /* fcntl F_GETFL, F_SETFL */                         \
  X(FdCheck, "fdcheck")             /* fcntl F_GETFD of a standard handle;               \
                                       GetStdHandle */                                   \
  X(FdNull, "fdnull")               /* open /dev/null for a closed one */                \
  X(FdDup, "fddup")                 /* dup2 of it onto the handle */                     \
  X(Tty, "tty")                     /* isatty; GetConsoleMode */                         \
  X(Signal, "signal")               /* sigaction; SetConsoleCtrlHandler */               \
  X(SignalMask, "sigmask")          /* sigprocmask */                                    \
  X(Sleep, "sleep")                 /* nanosleep; Sleep */                               \
  X(Poll, "poll")                   /* poll: may a write to a pipe wait */               \
  X(FallbackLink, "link")           /* rename without renameat2: link */                 \
  X(FallbackUnlink, "link-unlink")  /* ... unlink the old name */                        \
  X(FallbackUndo, "link-undo")      /* ... take the link back */                         \
  X(FallbackProbe, "link-probe")    /* ... lstat where links are refused */              \
  X(FallbackRename, "link-rename")  /* ... the plain rename after it */                  \
  X(Beside, "beside")               /* an emulator's lock tree, others' opens */         \
  X(Watch, "watch")                 /* inotify: did anyone change a file meanwhile */    \
  X(Look, "look")                   /* CreateFileW with no data access: identity */

#define ZEMTRA_KIND_ENUM(name, text) name,
#define ZEMTRA_KIND_NAME(name, text) text,
enum class Kind { ZEMTRA_SYSCALL_KINDS(ZEMTRA_KIND_ENUM) Count };
inline constexpr const char* kKindNames[] = {ZEMTRA_SYSCALL_KINDS(ZEMTRA_KIND_NAME)};
#undef ZEMTRA_KIND_ENUM
#undef ZEMTRA_KIND_NAME
static_assert(std::size(kKindNames) == static_cast<size_t>(Kind::Count),
              "every kind of call has exactly one name");
constexpr bool KindNamesDistinct() {
  for (size_t i = 0; i < std::size(kKindNames); ++i)
    for (size_t j = i + 1; j < std::size(kKindNames); ++j)
      if (std::string_view(kKindNames[i]) == kKindNames[j]) return false;
  return true;
}
static_assert(KindNamesDistinct(), "a fault names exactly one kind of call");

inline constexpr std::string_view KindName(Kind k) { return kKindNames[static_cast<size_t>(k)]; }
// Kind::Count when no kind has that name.
Kind KindByName(std::string_view name);

// Refusals worth counting in concurrency tests (written beside the call
// counts); BesideHeld: a short wait for an emulator's exclusive lock spent.
enum class Event { ShareRefused, LockRefused, BesideHeld, Count };

enum class Action {
  None,   // make the call
  Fail,   // fail it with the named host error
  Short,  // transfer half
  Torn,   // store what needs no new space and half of the rest
};

#ifdef ZEMTRA_FAULTS
inline constexpr bool kFaultSeam = true;
// Counts a call of kind k (on the name `name`, if any) and says what to do
// with it; for Fail, failure gets the error's name. A planned crash ends the
// process here.
Action Hit(Kind k, std::string_view& failure, std::string_view name = {});
// Counts of calls of each kind made so far in this process.
unsigned long CallCount(Kind k);
void Note(Event e);
// Arms a fault inside this process: the nth call of kind k from now on (1:
// the next one) fails with action, spelled as in ZEMTRA_FAULT ("EIO",
// "short", "torn"). Faults armed before stay armed until they fire.
void ArmFault(Kind k, unsigned long nth, std::string_view action);
void DisarmFaults();
// ZEMTRA_FAULT_WAIT_MS, or 0 when every wait keeps its length.
unsigned long WaitCapMs();
// A run that ends without exit handlers (a fatal report) writes its counts
// and trace out here first.
void EndingNow();
#else
inline constexpr bool kFaultSeam = false;
inline Action Hit(Kind, std::string_view&, std::string_view = {}) { return Action::None; }
inline unsigned long CallCount(Kind) { return 0; }
inline void Note(Event) {}
inline void ArmFault(Kind, unsigned long, std::string_view) {}
inline void DisarmFaults() {}
inline unsigned long WaitCapMs() { return 0; }
inline void EndingNow() {}
#endif

// A build whose flushes are taken out (ZEMTRA_NO_FLUSH): the crash-state
// test shows with it what a power cut does to programs that do not flush.
#ifdef ZEMTRA_NO_FLUSH
inline constexpr bool kFlushesTakenOut = true;
#else
inline constexpr bool kFlushesTakenOut = false;
#endif

}  // namespace dos::faults
