// The system-call table of the host layer.
//
// Fault injection (test builds only, ZEMTRA_FAULTS): the environment variable
// ZEMTRA_FAULT="kind:N:action" makes the Nth call (from 1) of that kind fail.
//   kind    open read write seek size close rename delete lock stat dir
//   action  an errno name (ENOSPC, EIO, EACCES, ...), "short" (a write stores
//           half of what it was given, a read delivers half), "torn" (the disk
//           fills up mid-write: what overwrites existing bytes and half of
//           what extends the file is stored, and the next write fails with
//           ENOSPC), or "crash" (the process is killed at that point, nothing
//           flushed).
// ZEMTRA_FAULT_COUNTS=FILE appends "kind count" lines to FILE at exit, so a
// clean run tells the sweep how many calls of each kind there are.
#include "dos/syscalls.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <csignal>
#include <string>
#include <unistd.h>

#ifdef __linux__
#include <sys/syscall.h>
#include <linux/fs.h>
#endif

namespace dos::sys {

namespace {

enum class Action { None, Errno, Short, Torn, Crash };

#ifdef ZEMTRA_FAULTS
const char* const kKindNames[] = {"open", "read", "write", "seek", "size", "close",
                                  "rename", "delete", "lock", "stat", "dir"};
const char* const kEventNames[] = {"share-refused", "lock-refused"};

struct FaultPlan {
  bool armed = false;
  Kind kind = Kind::Open;
  unsigned long nth = 0;
  Action action = Action::None;
  int err = 0;
  unsigned long counts[static_cast<int>(Kind::Count)] = {};
  unsigned long events[static_cast<int>(Event::Count)] = {};
  std::string countsFile;
};

int ErrnoByName(const std::string& name) {
  static const struct { const char* name; int value; } kNames[] = {
      {"ENOENT", ENOENT}, {"EACCES", EACCES}, {"EPERM", EPERM}, {"EIO", EIO},
      {"ENOSPC", ENOSPC}, {"EDQUOT", EDQUOT}, {"EFBIG", EFBIG}, {"EROFS", EROFS},
      {"EMFILE", EMFILE}, {"ENOLCK", ENOLCK}, {"ENXIO", ENXIO}, {"EBUSY", EBUSY},
      {"EXDEV", EXDEV}, {"EINTR", EINTR}, {"EAGAIN", EAGAIN}, {"ENOTDIR", ENOTDIR},
      {"ENAMETOOLONG", ENAMETOOLONG}, {"EISDIR", EISDIR}, {"ENOMEDIUM", ENOMEDIUM}};
  for (const auto& n : kNames)
    if (name == n.name) return n.value;
  return EIO;
}

void WriteCounts();

FaultPlan& Plan() {
  // Never destroyed: the exit handler that writes the counts runs after the
  // destructors of statics made later than it was registered.
  static FaultPlan& plan = *new FaultPlan([] {
    FaultPlan p;
    if (const char* c = std::getenv("ZEMTRA_FAULT_COUNTS")) {
      p.countsFile = c;
      std::atexit(WriteCounts);
    }
    const char* spec = std::getenv("ZEMTRA_FAULT");
    if (spec == nullptr || *spec == '\0') return p;
    std::string s(spec);
    size_t a = s.find(':'), b = s.find(':', a == std::string::npos ? a : a + 1);
    if (a == std::string::npos || b == std::string::npos) return p;
    std::string kind = s.substr(0, a), action = s.substr(b + 1);
    for (int k = 0; k < static_cast<int>(Kind::Count); ++k)
      if (kind == kKindNames[k]) {
        p.kind = static_cast<Kind>(k);
        p.armed = true;
      }
    p.nth = std::strtoul(s.substr(a + 1, b - a - 1).c_str(), nullptr, 10);
    if (action == "short") p.action = Action::Short;
    else if (action == "torn") p.action = Action::Torn;
    else if (action == "crash") p.action = Action::Crash;
    else { p.action = Action::Errno; p.err = ErrnoByName(action); }
    return p;
  }());
  return plan;
}

void WriteCounts() {
  FaultPlan& p = Plan();
  if (FILE* f = std::fopen(p.countsFile.c_str(), "a")) {
    for (int k = 0; k < static_cast<int>(Kind::Count); ++k)
      std::fprintf(f, "%s %lu\n", kKindNames[k], p.counts[k]);
    for (int k = 0; k < static_cast<int>(Event::Count); ++k)
      std::fprintf(f, "%s %lu\n", kEventNames[k], p.events[k]);
    std::fclose(f);
  }
}

// Counts the call and says what the plan wants done with it.
Action Hit(Kind k, int& err) {
  FaultPlan& p = Plan();
  unsigned long n = ++p.counts[static_cast<int>(k)];
  if (!p.armed || p.kind != k || p.nth != n) return Action::None;
  if (p.action == Action::Crash) {
    // A crash: nothing of what the process still holds in memory reaches disk.
    std::signal(SIGKILL, SIG_DFL);
    kill(getpid(), SIGKILL);
  }
  err = p.err;
  if (p.action == Action::Torn) {
    // This call stores half; the next of its kind finds the disk full.
    p.nth = n + 1;
    p.action = Action::Errno;
    p.err = ENOSPC;
    return Action::Torn;
  }
  return p.action;
}
#else
inline Action Hit(Kind, int&) { return Action::None; }
#endif

// Applies an errno fault; answers true when the call is to fail.
inline bool Fails(Kind k, Action& act) {
  int err = 0;
  act = Hit(k, err);
  if (act == Action::Errno) {
    errno = err;
    return true;
  }
  return false;
}

}  // namespace

#ifdef ZEMTRA_FAULTS
unsigned long CallCount(Kind k) { return Plan().counts[static_cast<int>(k)]; }
void Note(Event e) { ++Plan().events[static_cast<int>(e)]; }
#endif

int Open(const char* path, int flags, mode_t mode) {
  Action act;
  if (Fails(Kind::Open, act)) return -1;
  int fd;
  do fd = ::open(path, flags | O_CLOEXEC, mode);
  while (fd < 0 && errno == EINTR);
  return fd;
}

ssize_t Read(int fd, void* buf, size_t n) {
  Action act;
  if (Fails(Kind::Read, act)) return -1;
  if (act == Action::Short || act == Action::Torn) n /= 2;
  ssize_t r;
  do r = ::read(fd, buf, n);
  while (r < 0 && errno == EINTR);
  return r;
}

ssize_t Pread(int fd, void* buf, size_t n, off_t at) {
  Action act;
  if (Fails(Kind::Read, act)) return -1;
  if (act == Action::Short || act == Action::Torn) n /= 2;
  ssize_t r;
  do r = ::pread(fd, buf, n, at);
  while (r < 0 && errno == EINTR);
  return r;
}

ssize_t Write(int fd, const void* buf, size_t n) {
  Action act;
  if (Fails(Kind::Write, act)) return -1;
  if (act == Action::Short || act == Action::Torn) n /= 2;
  ssize_t r;
  do r = ::write(fd, buf, n);
  while (r < 0 && errno == EINTR);
  return r;
}

ssize_t Pwrite(int fd, const void* buf, size_t n, off_t at) {
  Action act;
  if (Fails(Kind::Write, act)) return -1;
  if (act == Action::Short) n /= 2;
  if (act == Action::Torn) {
    // Overwriting allocated bytes needs no space; only the growth is cut.
    struct stat st;
    const off_t size = ::fstat(fd, &st) == 0 ? st.st_size : at;
    const size_t inside = size > at ? std::min(n, static_cast<size_t>(size - at)) : 0;
    n = inside + (n - inside) / 2;
  }
  ssize_t r;
  do r = ::pwrite(fd, buf, n, at);
  while (r < 0 && errno == EINTR);
  return r;
}

int Ftruncate(int fd, off_t len) {
  Action act;
  if (Fails(Kind::Write, act)) return -1;
  return ::ftruncate(fd, len);
}

off_t Lseek(int fd, off_t off, int whence) {
  Action act;
  if (Fails(Kind::Seek, act)) return -1;
  return ::lseek(fd, off, whence);
}

int Fstat(int fd, struct stat* st) {
  Action act;
  if (Fails(Kind::Size, act)) return -1;
  return ::fstat(fd, st);
}

int Close(int fd) {
  Action act;
  if (Fails(Kind::Close, act)) {
    int saved = errno;
    ::close(fd);  // the handle is gone either way, as after a failed DOS close
    errno = saved;
    return -1;
  }
  return ::close(fd);
}

int RenameNoReplace(const char* from, const char* to) {
  Action act;
  if (Fails(Kind::Rename, act)) return -1;
#if defined(__linux__) && defined(SYS_renameat2)
  long r = ::syscall(SYS_renameat2, AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
  if (r == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return -1;
#endif
  // No renameat2 here (or the file system refuses it): a hard link cannot
  // replace an existing name either; where links are refused too, test first.
  if (::link(from, to) == 0) {
    if (::unlink(from) == 0) return 0;
    int saved = errno;
    ::unlink(to);
    errno = saved;
    return -1;
  }
  if (errno == EEXIST) return -1;
  struct stat st;
  if (::lstat(to, &st) == 0) {
    errno = EEXIST;
    return -1;
  }
  return ::rename(from, to);
}

int RenameReplace(const char* from, const char* to) {
  Action act;
  if (Fails(Kind::Rename, act)) return -1;
  return ::rename(from, to);
}

int Unlink(const char* path) {
  Action act;
  if (Fails(Kind::Delete, act)) return -1;
  return ::unlink(path);
}

int Fcntl(int fd, int cmd, struct flock* fl) {
  Action act;
  if (Fails(Kind::Lock, act)) return -1;
  int r;
  do r = ::fcntl(fd, cmd, fl);
  while (r < 0 && errno == EINTR);
  return r;
}

int Stat(const char* path, struct stat* st) {
  Action act;
  if (Fails(Kind::Stat, act)) return -1;
  return ::stat(path, st);
}

int Lstat(const char* path, struct stat* st) {
  Action act;
  if (Fails(Kind::Stat, act)) return -1;
  return ::lstat(path, st);
}

DIR* OpenDir(const char* path) {
  Action act;
  if (Fails(Kind::Dir, act)) return nullptr;
  return ::opendir(path);
}

}  // namespace dos::sys
