// Every system call of the host layer goes through this table, so that a test
// build can count each call, make a chosen one fail, store only part of a
// write, end the process as a crash would, or record what a run changed on
// disk (see seam.h). Release builds call straight through: the seam is
// compiled only with ZEMTRA_FAULTS.
#pragma once

#include <dirent.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <iterator>
#include <string_view>

namespace dos::sys {

// One kind per host call, so that a fault can be aimed at any one of them:
// the kinds and their names (as ZEMTRA_FAULT and the call counts spell them)
// in one table.
#define ZEMTRA_SYSCALL_KINDS(X)                                              \
  X(Open, "open")                     /* open a file */                      \
  X(Read, "read")                     /* read, pread */                      \
  X(Write, "write")                   /* write, pwrite, ftruncate */         \
  X(Seek, "seek")                     /* lseek */                            \
  X(Size, "size")                     /* fstat */                            \
  X(Close, "close")                   /* close */                            \
  X(Rename, "rename")                 /* rename that never replaces */       \
  X(Replace, "replace")               /* rename that takes the name over */  \
  X(Delete, "delete")                 /* unlink a name */                    \
  X(Lock, "lock")                     /* fcntl locks: markers, records */    \
  X(Stat, "stat")                     /* stat, lstat of a name */            \
  X(Dir, "dir")                       /* opendir */                          \
  X(DirRead, "readdir")               /* readdir */                          \
  X(DirClose, "dirclose")             /* closedir */                         \
  X(Flush, "flush")                   /* fdatasync of a file */              \
  X(DirFlush, "dirflush")             /* open, fsync, close of a directory */ \
  X(Writeback, "writeback")           /* sync_file_range: start, not wait */ \
  X(FdFlags, "fdflags")               /* fcntl F_GETFL, F_SETFL */           \
  X(FdCheck, "fdcheck")               /* fcntl F_GETFD of a standard handle */ \
  X(FdNull, "fdnull")                 /* open /dev/null for a closed one */  \
  X(FdDup, "fddup")                   /* dup2 of it onto the handle */       \
  X(Tty, "tty")                       /* isatty */                           \
  X(Signal, "signal")                 /* sigaction */                        \
  X(SignalMask, "sigmask")            /* sigprocmask */                      \
  X(Sleep, "sleep")                   /* nanosleep */                        \
  X(FallbackLink, "link")             /* rename without renameat2: link */   \
  X(FallbackUnlink, "link-unlink")    /* ... unlink the old name */          \
  X(FallbackUndo, "link-undo")        /* ... take the link back */           \
  X(FallbackProbe, "link-probe")      /* ... lstat where links are refused */ \
  X(FallbackRename, "link-rename")    /* ... the plain rename after it */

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

int Open(const char* path, int flags, mode_t mode = 0);
ssize_t Read(int fd, void* buf, size_t n);
ssize_t Pread(int fd, void* buf, size_t n, off_t at);
ssize_t Write(int fd, const void* buf, size_t n);
ssize_t Pwrite(int fd, const void* buf, size_t n, off_t at);
int Ftruncate(int fd, off_t len);
off_t Lseek(int fd, off_t off, int whence);
int Fstat(int fd, struct stat* st);
int Close(int fd);
int RenameNoReplace(const char* from, const char* to);
// A rename that takes the target's name over (rename(2)).
int RenameReplace(const char* from, const char* to);
int Unlink(const char* path);
int Fcntl(int fd, int cmd, struct flock* fl);
int Stat(const char* path, struct stat* st);
int Lstat(const char* path, struct stat* st);
DIR* OpenDir(const char* path);
// nullptr at the end of the directory (errno unchanged) or on an error (errno set).
dirent* ReadDir(DIR* d);
int CloseDir(DIR* d);
// The data of an open file, and its length, onto the disk.
int FlushFile(int fd);
// The entries of a directory onto the disk.
int FlushDir(const char* path);
// Starts writing a range of a file out, without waiting for it (a hint).
int StartWriteback(int fd, off_t from, off_t len);
int GetFlags(int fd);
int SetFlags(int fd, int flags);
// Whether a standard handle is open (fcntl F_GETFD).
bool HandleOpen(int fd);
int OpenNull(int flags);
int Dup2(int from, int to);
int IgnoreSignal(int sig);
int SignalMask(int how, const sigset_t* set, sigset_t* old);
bool IsTty(int fd);
void SleepFor(unsigned milliseconds);

// Refusals worth counting in concurrency tests (written beside the call counts).
enum class Event { ShareRefused, LockRefused, Count };

#ifdef ZEMTRA_FAULTS
inline constexpr bool kFaultSeam = true;
// Counts of calls of each kind made so far in this process.
unsigned long CallCount(Kind k);
void Note(Event e);
// Arms a fault inside this process: the nth call of kind k from now on (1:
// the next one) fails with action, spelled as in ZEMTRA_FAULT ("EIO",
// "short", "torn"). Faults armed before stay armed until they fire.
void ArmFault(Kind k, unsigned long nth, std::string_view action);
void DisarmFaults();
#else
inline constexpr bool kFaultSeam = false;
inline unsigned long CallCount(Kind) { return 0; }
inline void Note(Event) {}
inline void ArmFault(Kind, unsigned long, std::string_view) {}
inline void DisarmFaults() {}
#endif

// A build whose flushes are taken out (ZEMTRA_NO_FLUSH): the crash-state
// test shows with it what a power cut does to programs that do not flush.
#ifdef ZEMTRA_NO_FLUSH
inline constexpr bool kFlushesTakenOut = true;
#else
inline constexpr bool kFlushesTakenOut = false;
#endif

}  // namespace dos::sys
