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

// One kind per host call, so that a fault can be aimed at any one of them.
enum class Kind {
  Open,            // open a file
  Read,            // read, pread
  Write,           // write, pwrite, ftruncate
  Seek,            // lseek
  Size,            // fstat
  Close,           // close
  Rename,          // rename that never replaces (renameat2)
  Replace,         // rename that takes the target's name over
  Delete,          // unlink a name
  Lock,            // fcntl byte-range locks (sharing markers, record locks)
  Stat,            // stat, lstat of a name
  Dir,             // opendir
  DirRead,         // readdir
  DirClose,        // closedir
  Flush,           // fdatasync of a file
  DirFlush,        // open, fsync and close of a directory
  FdFlags,         // fcntl F_GETFL, F_SETFL
  FdCheck,         // fcntl F_GETFD on a standard handle at start-up
  FdNull,          // open of /dev/null for a closed standard handle
  FdDup,           // dup2 of it onto the standard handle
  Tty,             // isatty
  SignalMask,      // sigprocmask
  Sleep,           // nanosleep
  FallbackLink,    // rename without renameat2: link the new name
  FallbackUnlink,  // ... unlink the old one
  FallbackUndo,    // ... take the new link back after a failed unlink
  FallbackProbe,   // ... lstat of the target where links are refused
  FallbackRename,  // ... the plain rename after that test
  Count
};

// The kinds' names, as ZEMTRA_FAULT and the call counts spell them.
inline constexpr const char* kKindNames[] = {
    "open",     "read",       "write",     "seek",       "size",        "close",
    "rename",   "replace",    "delete",    "lock",       "stat",        "dir",
    "readdir",  "dirclose",   "flush",     "dirflush",   "fdflags",     "fdcheck",
    "fdnull",   "fddup",      "tty",       "sigmask",    "sleep",       "link",
    "link-unlink", "link-undo", "link-probe", "link-rename"};
static_assert(std::size(kKindNames) == static_cast<size_t>(Kind::Count),
              "every kind of call has exactly one name");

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
int GetFlags(int fd);
int SetFlags(int fd, int flags);
// Whether a standard handle is open (fcntl F_GETFD).
bool HandleOpen(int fd);
int OpenNull(int flags);
int Dup2(int from, int to);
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
