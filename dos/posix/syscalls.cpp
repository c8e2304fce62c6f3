// dos/posix/syscalls.cpp: the system-call table.
// The Linux backend (folder dos/posix/): Linux calls (OFD locks, inotify, /proc, renameat2), behind dos/backend.h.
// Each call first asks the fault plan (dos/faults.h) what to do with it and
// reports what it changed to the record (record.h); release builds call
// straight through.
#include "dos/posix/syscalls.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <string_view>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sys/file.h>
#include <sys/mman.h>
#include <unistd.h>
#include <poll.h>

#ifdef __linux__
#include <sys/inotify.h>
#include <sys/syscall.h>
#include <sys/vfs.h>
#include <linux/fs.h>
#endif

#include "dos/faults.h"
#include "dos/posix/record.h"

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
      {"ENAMETOOLONG", ENAMETOOLONG}, {"EISDIR", EISDIR}, {"ENOMEDIUM", ENOMEDIUM},
      {"EINVAL", EINVAL}, {"ENOSYS", ENOSYS}, {"EEXIST", EEXIST}, {"EBADF", EBADF}};
  for (const auto& n : kNames)
    if (name == n.name) return n.value;
  return EIO;
}

// Asks the plan about a call of kind k; answers true when the call is to
// fail (errno set), else act says how to make it.
inline bool Fails(Kind k, Action& act, std::string_view name = {}) {
  std::string_view failure;
  act = faults::Hit(k, failure, name);
  if (act == Action::Fail) {
    errno = ErrnoByName(failure);
    return true;
  }
  return false;
}

inline bool Fails(Kind k, std::string_view name = {}) {
  Action act;
  return Fails(k, act, name);
}

#ifdef ZEMTRA_FAULTS
// The path each descriptor was opened by, so that a traced call on a
// descriptor names its file and a test can aim a fault at it by counting.
std::map<int, std::string>& OpenNames() {
  static auto* names = new std::map<int, std::string>;  // never destroyed: used at exit
  return *names;
}
std::string_view NameOf(int fd) {
  const auto it = OpenNames().find(fd);
  return it == OpenNames().end() ? std::string_view{} : std::string_view(it->second);
}
void NameOpened(int fd, const char* path) { OpenNames()[fd] = path; }
void NameClosed(int fd) { OpenNames().erase(fd); }
#else
inline std::string_view NameOf(int) { return {}; }
inline void NameOpened(int, const char*) {}
inline void NameClosed(int) {}
#endif

}  // namespace

int Open(const char* path, int flags, mode_t mode) {
  if (Fails(Kind::Open, path)) return -1;
  int fd;
  do fd = ::open(path, flags | O_CLOEXEC, mode);
  while (fd < 0 && errno == EINTR);
  if (fd >= 0) {
    record::Open(fd, flags, path);
    NameOpened(fd, path);
  }
  return fd;
}

ssize_t Read(int fd, void* buf, size_t n) {
  Action act;
  if (Fails(Kind::Read, act, NameOf(fd))) return -1;
  if (act == Action::Short || act == Action::Torn) n /= 2;
  ssize_t r;
  do r = ::read(fd, buf, n);
  while (r < 0 && errno == EINTR);
  return r;
}

ssize_t Pread(int fd, void* buf, size_t n, off_t at) {
  Action act;
  if (Fails(Kind::Read, act, NameOf(fd))) return -1;
  if (act == Action::Short || act == Action::Torn) n /= 2;
  ssize_t r;
  do r = ::pread(fd, buf, n, at);
  while (r < 0 && errno == EINTR);
  return r;
}

ssize_t Write(int fd, const void* buf, size_t n) {
  Action act;
  if (Fails(Kind::Write, act, NameOf(fd))) return -1;
  if (act == Action::Short || act == Action::Torn) n /= 2;
  const off_t at = record::Recording(fd) ? ::lseek(fd, 0, SEEK_CUR) : 0;
  ssize_t r;
  do r = ::write(fd, buf, n);
  while (r < 0 && errno == EINTR);
  if (r > 0) record::Write(fd, at, buf, static_cast<size_t>(r));
  return r;
}

ssize_t Pwrite(int fd, const void* buf, size_t n, off_t at) {
  Action act;
  if (Fails(Kind::Write, act, NameOf(fd))) return -1;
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
  if (r > 0) record::Write(fd, at, buf, static_cast<size_t>(r));
  return r;
}

int Ftruncate(int fd, off_t len) {
  if (Fails(Kind::Write, NameOf(fd))) return -1;
  int r = ::ftruncate(fd, len);
  if (r == 0) record::Truncate(fd, len);
  return r;
}

off_t Lseek(int fd, off_t off, int whence) {
  if (Fails(Kind::Seek, NameOf(fd))) return -1;
  return ::lseek(fd, off, whence);
}

int Fstat(int fd, struct stat* st) {
  if (Fails(Kind::Size, NameOf(fd))) return -1;
  return ::fstat(fd, st);
}

int Close(int fd) {
  record::Close(fd);
  const std::string name(NameOf(fd));
  NameClosed(fd);
  if (Fails(Kind::Close, name)) {
    int saved = errno;
    ::close(fd);  // the handle is gone either way, as after a failed DOS close
    errno = saved;
    return -1;
  }
  return ::close(fd);
}

namespace {

// Where renameat2 is missing or refused: a hard link cannot replace an
// existing name either; where links are refused too, test first. Each step
// is a call of its own kind, so that a fault can stop the fallback anywhere.
int RenameByLink(const char* from, const char* to) {
  int r = Fails(Kind::FallbackLink) ? -1 : ::link(from, to);
  if (r == 0) {
    record::Link(from, to);
    if (!Fails(Kind::FallbackUnlink) && ::unlink(from) == 0) {
      record::Unlink(from);
      return 0;
    }
    int saved = errno;
    if (!Fails(Kind::FallbackUndo) && ::unlink(to) == 0) record::Unlink(to);
    errno = saved;
    return -1;
  }
  if (errno == EEXIST) return -1;
  struct stat st;
  r = Fails(Kind::FallbackProbe) ? -1 : ::lstat(to, &st);
  if (r == 0) {
    errno = EEXIST;
    return -1;
  }
  if (errno != ENOENT) return -1;  // cannot tell: never risk replacing
  if (Fails(Kind::FallbackRename) || ::rename(from, to) != 0) return -1;
  record::Rename(from, to);
  return 0;
}

}  // namespace

int RenameNoReplace(const char* from, const char* to) {
  Action act;
  if (Fails(Kind::Rename, act, from)) {
    // An injected EINVAL or ENOSYS stands for a kernel or file system
    // without renameat2: the fallback takes over, as it would there.
    if (errno != EINVAL && errno != ENOSYS) return -1;
    return RenameByLink(from, to);
  }
#if defined(__linux__) && defined(SYS_renameat2)
  long r = ::syscall(SYS_renameat2, AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
  if (r == 0) {
    record::Rename(from, to);
    return 0;
  }
  if (errno != EINVAL && errno != ENOSYS) return -1;
#endif
  return RenameByLink(from, to);
}

int RenameReplace(const char* from, const char* to) {
  if (Fails(Kind::Replace, from)) return -1;
  int r = ::rename(from, to);
  if (r == 0) record::Rename(from, to);
  return r;
}

int Unlink(const char* path) {
  if (Fails(Kind::Delete, path)) return -1;
  int r = ::unlink(path);
  if (r == 0) record::Unlink(path);
  return r;
}

int Fcntl(int fd, int cmd, struct flock* fl) {
  if (Fails(Kind::Lock, NameOf(fd))) return -1;
  int r;
  do r = ::fcntl(fd, cmd, fl);
  while (r < 0 && errno == EINTR);
  return r;
}

int Stat(const char* path, struct stat* st) {
  if (Fails(Kind::Stat, path)) return -1;
  return ::stat(path, st);
}

int Lstat(const char* path, struct stat* st) {
  if (Fails(Kind::Stat, path)) return -1;
  return ::lstat(path, st);
}

DIR* OpenDir(const char* path) {
  if (Fails(Kind::Dir, path)) return nullptr;
  return ::opendir(path);
}

dirent* ReadDir(DIR* d) {
  if (Fails(Kind::DirRead)) return nullptr;
  return ::readdir(d);
}

int CloseDir(DIR* d) {
  if (Fails(Kind::DirClose)) {
    int saved = errno;
    ::closedir(d);  // the stream is gone either way
    errno = saved;
    return -1;
  }
  return ::closedir(d);
}

int FlushFile(int fd) {
#ifdef ZEMTRA_NO_FLUSH
  (void)fd;
  return 0;
#else
  if (Fails(Kind::Flush, NameOf(fd))) return -1;
  int r;
#ifdef __linux__
  do r = ::fdatasync(fd);
#else
  do r = ::fsync(fd);
#endif
  while (r < 0 && errno == EINTR);
  if (r == 0) record::Flush(fd);
  return r;
#endif
}

int FlushDir(const char* path) {
#ifdef ZEMTRA_NO_FLUSH
  (void)path;
  return 0;
#else
  if (Fails(Kind::DirFlush, path)) return -1;
  int fd;
  do fd = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  int r;
  do r = ::fsync(fd);
  while (r < 0 && errno == EINTR);
  int saved = errno;
  ::close(fd);
  errno = saved;
  if (r == 0) record::DirFlush(path);
  return r;
#endif
}

int StartWriteback(int fd, off_t from, off_t len) {
#if defined(ZEMTRA_NO_FLUSH) || !defined(__linux__)
  (void)fd, (void)from, (void)len;
  return 0;
#else
  if (Fails(Kind::Writeback)) return -1;
  return ::sync_file_range(fd, from, len, SYNC_FILE_RANGE_WRITE);
#endif
}

void AdviseHugePages(void* p, size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  ::madvise(p, bytes, MADV_HUGEPAGE);
#else
  (void)p, (void)bytes;
#endif
}

int GetFlags(int fd) {
  if (Fails(Kind::FdFlags)) return -1;
  return ::fcntl(fd, F_GETFL);
}

int SetFlags(int fd, int flags) {
  if (Fails(Kind::FdFlags)) return -1;
  return ::fcntl(fd, F_SETFL, flags);
}

bool HandleOpen(int fd) {
  // Only EBADF says the handle is closed; F_GETFD has no other failure.
  if (Fails(Kind::FdCheck)) return errno != EBADF;
  return ::fcntl(fd, F_GETFD) != -1 || errno != EBADF;
}

int OpenNull(int flags) {
  if (Fails(Kind::FdNull)) return -1;
  return ::open("/dev/null", flags);
}

int Dup2(int from, int to) {
  if (Fails(Kind::FdDup)) return -1;
  int r;
  do r = ::dup2(from, to);
  while (r < 0 && errno == EINTR);
  return r;
}

int IgnoreSignal(int sig) {
  if (Fails(Kind::Signal)) return -1;
  struct sigaction sa {};
  sa.sa_handler = SIG_IGN;
  sigemptyset(&sa.sa_mask);
  return ::sigaction(sig, &sa, nullptr);
}

int SignalMask(int how, const sigset_t* set, sigset_t* old) {
  if (Fails(Kind::SignalMask)) return -1;
  return ::sigprocmask(how, set, old);
}

namespace {
constexpr int kBreakSignals[] = {SIGINT, SIGTERM, SIGHUP};
}  // namespace

int CatchBreaks(void (*handler)(int)) {
  if (Fails(Kind::Signal)) return -1;
  for (const int sig : kBreakSignals) {
    struct sigaction old {};
    if (::sigaction(sig, nullptr, &old) != 0) return -1;
    if (old.sa_handler == SIG_IGN) continue;
    struct sigaction sa {};
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    for (const int other : kBreakSignals) sigaddset(&sa.sa_mask, other);
    if (::sigaction(sig, &sa, nullptr) != 0) return -1;
  }
  return 0;
}

void DefaultBreaks() {
  struct sigaction sa {};
  sa.sa_handler = SIG_DFL;
  sigemptyset(&sa.sa_mask);
  for (const int sig : kBreakSignals) ::sigaction(sig, &sa, nullptr);
}

void BreakWrite(const char* buf, size_t n) {
  while (n > 0) {
    const ssize_t r = ::write(2, buf, n);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return;
    buf += r;
    n -= static_cast<size_t>(r);
  }
}

void EndBySignal(int sig) {
  DefaultBreaks();
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
  ::raise(sig);
  ::_exit(128 + sig);
}

void AtExit(void (*fn)()) { (void)std::atexit(fn); }

bool IsTty(int fd) {
  if (Fails(Kind::Tty)) return false;
  return ::isatty(fd) == 1;
}

int PollWrite(int fd) {
  if (Fails(Kind::Poll)) return -1;
  pollfd p{fd, POLLOUT, 0};
  int r;
  do r = ::poll(&p, 1, 0);
  while (r < 0 && errno == EINTR);
  if (r < 0) return -1;
  // A reader gone or an error: the write fails at once rather than wait.
  return r > 0 && (p.revents & (POLLOUT | POLLERR | POLLHUP | POLLNVAL)) != 0 ? 1 : 0;
}

void SleepFor(unsigned milliseconds) {
  // A failed sleep is a shorter pause: the caller's retries are counted anyway.
  if (Fails(Kind::Sleep)) return;
  timespec ts{static_cast<time_t>(milliseconds / 1000),
              static_cast<long>(milliseconds % 1000) * 1000000L};
  while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

void Exit(int status) { ::_exit(status); }

void KillProcess() {
  std::signal(SIGKILL, SIG_DFL);
  ::kill(::getpid(), SIGKILL);
  ::_exit(128 + SIGKILL);
}

#ifdef __linux__
namespace {
// Local file systems, where every change to a file goes through this host's
// calls and so reaches a watch. Network and FUSE file systems are left out:
// another machine may change the file there unseen.
bool WatchableFileSystem(unsigned long type) {
  switch (type) {
    case 0xEF53:      // ext2, ext3, ext4
    case 0x58465342:  // xfs
    case 0x9123683E:  // btrfs
    case 0x01021994:  // tmpfs
    case 0xF2F52010:  // f2fs
    case 0x2FC12FC1:  // zfs
    case 0x794C7630:  // overlay (its layers must not change beneath it)
      return true;
    default:
      return false;
  }
}
}  // namespace
#endif

int WatchOpen(int fd) {
  if (Fails(Kind::Watch)) return -1;
#ifdef __linux__
  struct statfs fs;
  if (::fstatfs(fd, &fs) != 0 || !WatchableFileSystem(static_cast<unsigned long>(fs.f_type))) return -1;
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (watch < 0) return -1;
  // The open file itself, whatever name it has now.
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  if (::inotify_add_watch(watch, path.c_str(), IN_MODIFY | IN_ATTRIB | IN_MOVE_SELF | IN_DELETE_SELF) < 0) {
    ::close(watch);
    return -1;
  }
  return watch;
#else
  (void)fd;
  return -1;
#endif
}

int WatchDrain(int watch) {
  if (Fails(Kind::Watch)) return 1;
#ifdef __linux__
  // Any event at all is a change: those asked for, an overflow, the watch gone.
  alignas(inotify_event) char buf[4096];
  bool saw = false;
  for (;;) {
    const ssize_t n = ::read(watch, buf, sizeof buf);
    if (n > 0) {
      saw = true;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return saw ? 1 : 0;
    return 1;
  }
#else
  (void)watch;
  return 1;
#endif
}

void WatchClose(int watch) { ::close(watch); }

int AtOpen(int dir, const char* name, int flags, mode_t mode) {
  if (Fails(Kind::Beside, name)) return -1;
  int fd;
  do fd = ::openat(dir, name, flags | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, mode);
  while (fd < 0 && errno == EINTR);
  return fd;
}

int AtMkdir(int dir, const char* name, mode_t mode) {
  if (Fails(Kind::Beside, name)) return -1;
  return ::mkdirat(dir, name, mode);
}

int AtRename(int fromDir, const char* from, int toDir, const char* to) {
  if (Fails(Kind::Beside, from)) return -1;
  return ::renameat(fromDir, from, toDir, to);
}

int AtUnlink(int dir, const char* name, int flags) {
  if (Fails(Kind::Beside, name)) return -1;
  return ::unlinkat(dir, name, flags);
}

int AtStat(int dir, const char* name, struct stat* st, int flags) {
  if (Fails(Kind::Beside, name)) return -1;
  return ::fstatat(dir, name, st, flags);
}

int AtChown(int dir, const char* name, uid_t uid, gid_t gid) {
  if (Fails(Kind::Beside, name)) return -1;
  return ::fchownat(dir, name, uid, gid, AT_SYMLINK_NOFOLLOW);
}

int Fchmod(int fd, mode_t mode) {
  if (Fails(Kind::Beside)) return -1;
  return ::fchmod(fd, mode);
}

long NameMax(int dir) {
  if (Fails(Kind::Beside)) return -1;
  return ::fpathconf(dir, _PC_NAME_MAX);
}

uid_t UserId() { return ::getuid(); }

uid_t EffectiveUserId() { return ::geteuid(); }

long ProcessId() { return ::getpid(); }

unsigned RandomSeed() {
  return static_cast<unsigned>(::getpid()) ^ static_cast<unsigned>(std::random_device{}());
}

int Flock(int fd, int op) {
  if (Fails(Kind::Beside)) return -1;
  int r;
  do r = ::flock(fd, op);
  while (r < 0 && errno == EINTR);
  return r;
}

ssize_t BesideRead(int fd, void* buf, size_t n) {
  if (Fails(Kind::Beside)) return -1;
  ssize_t r;
  do r = ::read(fd, buf, n);
  while (r < 0 && errno == EINTR);
  return r;
}

ssize_t BesideWrite(int fd, const void* buf, size_t n) {
  if (Fails(Kind::Beside)) return -1;
  ssize_t r;
  do r = ::write(fd, buf, n);
  while (r < 0 && errno == EINTR);
  return r;
}

int BesideClose(int fd) {
  if (Fails(Kind::Beside)) {
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return -1;
  }
  return ::close(fd);
}

namespace {

// The names in a directory, without . and ..; its own descriptor, so that
// closedir leaves dir open.
bool ListNames(int dir, std::vector<std::string>& names) {
  names.clear();
  const int fd = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  DIR* d = ::fdopendir(fd);
  if (d == nullptr) {
    ::close(fd);
    return false;
  }
  errno = 0;
  while (dirent* e = ::readdir(d)) {
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
      names.emplace_back(e->d_name);
  }
  const bool ok = errno == 0;
  ::closedir(d);
  return ok;
}

}  // namespace

namespace {

#ifdef __linux__
std::string ReadSmall(int dir, const std::string& name) {
  std::string text;
  const int fd = ::openat(dir, name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buf[4096];
  for (;;) {
    const ssize_t got = ::read(fd, buf, sizeof buf);
    if (got <= 0) break;
    text.append(buf, static_cast<size_t>(got));
  }
  ::close(fd);
  return text;
}

std::string CommandIn(int proc, const std::string& pid) {
  std::string command = ReadSmall(proc, pid + "/comm");
  if (command.size() > 64) command.resize(64);
  while (!command.empty() && (command.back() == '\n' || command.back() == '\0')) command.pop_back();
  return command;
}

// What fdinfo says of one descriptor: whether it writes, and where its locks start.
void ReadFdInfo(int proc, const std::string& pid, const std::string& fd, Opener& o) {
  const std::string text = ReadSmall(proc, pid + "/fdinfo/" + fd);
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string_view line(text.data() + at, end - at);
    at = end + 1;
    if (line.rfind("flags:", 0) == 0) {
      const unsigned long flags = std::strtoul(std::string(line.substr(6)).c_str(), nullptr, 8);
      if ((flags & O_ACCMODE) != O_RDONLY) o.writes = true;
    } else if (line.rfind("lock:", 0) == 0 && line.find("->") == std::string_view::npos) {
      // "lock: 1: OFDLCK ADVISORY READ -1 08:02:1234 START END": START is the one before last.
      const size_t last = line.find_last_not_of(" \t");
      if (last == std::string_view::npos) continue;
      const size_t lastStart = line.find_last_of(" \t", last);
      if (lastStart == std::string_view::npos) continue;
      const size_t prevEnd = line.find_last_not_of(" \t", lastStart);
      if (prevEnd == std::string_view::npos) continue;
      const size_t prevStart = line.find_last_of(" \t", prevEnd);
      const std::string start(line.substr(prevStart + 1, prevEnd - prevStart));
      if (!start.empty() && start.find_first_not_of("0123456789") == std::string::npos)
        o.lockStarts.push_back(std::strtoull(start.c_str(), nullptr, 10));
    }
  }
}
#endif

// Every other process with the file open (all of them, or the first only).
void ScanOpeners(dev_t dev, ino_t ino, bool all, bool details, std::vector<Opener>& found) {
  found.clear();
#ifdef __linux__
  const int proc = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (proc < 0) return;
  std::vector<std::string> pids;
  ListNames(proc, pids);
  const std::string self = std::to_string(::getpid());
  std::vector<std::string> names;
  for (const std::string& p : pids) {
    if (p.empty() || p.find_first_not_of("0123456789") != std::string::npos || p == self) continue;
    const std::string fdPath = p + "/fd";
    const int fds = ::openat(proc, fdPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fds < 0) continue;  // gone, or not ours to see
    ListNames(fds, names);
    Opener o;
    bool has = false;
    for (const std::string& n : names) {
      struct stat st;
      if (::fstatat(fds, n.c_str(), &st, 0) != 0 || st.st_dev != dev || st.st_ino != ino) continue;
      has = true;
      if (!details) break;
      ReadFdInfo(proc, p, n, o);
    }
    ::close(fds);
    if (!has) continue;
    o.pid = std::strtol(p.c_str(), nullptr, 10);
    o.command = CommandIn(proc, p);
    found.push_back(std::move(o));
    if (!all) break;
  }
  ::close(proc);
#else
  (void)dev, (void)ino, (void)all, (void)details;
#endif
}

}  // namespace

void OtherOpener(dev_t dev, ino_t ino, long& pid, std::string& command) {
  pid = 0;
  command.clear();
  if (Fails(Kind::Beside, "/proc")) return;
  std::vector<Opener> found;
  ScanOpeners(dev, ino, false, false, found);
  if (found.empty()) return;
  pid = found[0].pid;
  command = std::move(found[0].command);
}

bool OtherOpeners(dev_t dev, ino_t ino, std::vector<Opener>& found) {
  found.clear();
  if (Fails(Kind::Beside, "/proc")) return false;
  ScanOpeners(dev, ino, true, true, found);
  return true;
}

int OpenForWriting(const char* path) {
  if (Fails(Kind::Beside, path)) return -1;
#if defined(__linux__) && defined(F_SETLEASE)
  // A lease break would signal us (SIGIO ends a process by default); the
  // lease lasts two calls, and the breaker waits only until it goes.
  static const bool quiet = [] {
    struct sigaction old {};
    if (::sigaction(SIGIO, nullptr, &old) == 0 && old.sa_handler == SIG_DFL) {
      struct sigaction ignore {};
      ignore.sa_handler = SIG_IGN;
      ::sigaction(SIGIO, &ignore, nullptr);
    }
    return true;
  }();
  (void)quiet;
  const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return -1;
  int answer = -1;
  if (::fcntl(fd, F_SETLEASE, F_RDLCK) == 0) {
    ::fcntl(fd, F_SETLEASE, F_UNLCK);
    answer = 0;
  } else if (errno == EAGAIN) {
    answer = 1;
  }
  ::close(fd);
  return answer;
#else
  (void)path;
  return -1;
#endif
}

void CommandOf(long pid, std::string& command) {
  command.clear();
  if (Fails(Kind::Beside, "/proc")) return;
#ifdef __linux__
  const int proc = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (proc < 0) return;
  command = CommandIn(proc, std::to_string(pid));
  ::close(proc);
#else
  (void)pid;
#endif
}

bool RealPath(const char* path, std::string& abs) {
  if (Fails(Kind::Beside, path)) return false;
  char* r = ::realpath(path, nullptr);
  if (r == nullptr) return false;
  abs = r;
  std::free(r);
  return true;
}

bool ListDir(int dir, std::vector<std::string>& names) {
  names.clear();
  if (Fails(Kind::Beside)) return false;
  return ListNames(dir, names);
}

}  // namespace dos::posix::sys
