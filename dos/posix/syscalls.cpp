// POSIX backend: the system-call table. Each call first asks the fault plan
// (dos/faults.h) what to do with it; release builds call straight through.
#include "dos/posix/syscalls.h"

#include <algorithm>
#include <cstdio>
#include <cerrno>
#include <string_view>
#include <unistd.h>

#ifdef __linux__
#include <sys/syscall.h>
#include <linux/fs.h>
#endif

#include "dos/faults.h"

namespace dos::posix::sys {

namespace {

using faults::Action;
using faults::Kind;

int ErrnoByName(std::string_view name) {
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

// Asks the plan about a call of kind k; answers true when the call is to
// fail (errno set), else act says how to make it.
inline bool Fails(Kind k, Action& act) {
  std::string_view failure;
  act = faults::Hit(k, failure);
  if (act == Action::Fail) {
    errno = ErrnoByName(failure);
    return true;
  }
  return false;
}

}  // namespace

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

}  // namespace dos::posix::sys
