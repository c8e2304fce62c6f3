// tests/sweep/emulator_peer.cpp: zpeer's DOS emulator side, a port of dosemu2's steps.
//
// The emulator's side of file sharing, ported step by step from dosemu2
// 2.0pre9 (src/base/lib/misc/shlock.c, src/dosext/mfs/share.c, rlocks.c and
// the READ/WRITE/LOCK cases of mfs.c), so that tests meet "an emulator
// process" without one. Keep it a port: the order of every mkdir, rename,
// flock and unlink is what the other side of the tree relies on.
//
//   zpeer dosemu ROOT
// ROOT is the emulator's tmpdir (normally /tmp/dosemu2_<uid>). Commands, one
// a line, each answered with one line, a DOS error number:
//   open H PATH MODE       3Dh, MODE hex: 0, 32 (sharing), 5, 2
//   create H PATH          3Ch: 0, 5 (refused, as the emulator answers), 3
//   close H
//   delete PATH            0, 5, 2
//   rename FROM TO         0, 5, 2
//   lock H OFFSET LENGTH / unlock H OFFSET LENGTH    5Ch: 0, 33 (5 past 4 GiB)
//   write H OFFSET TEXT    TEXT's bytes at OFFSET (no TEXT: truncate there): 0, 5
//   read H OFFSET LENGTH   0, 5
//   sleep MS, mark NAME
// H is a slot 0-9 (6 when it holds nothing, 1 when an open finds it taken).
// The end of input closes everything, as the emulator does at exit.
#include "tests/sweep/emulator_peer.h"

#include <fcntl.h>
#include <glob.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

namespace emupeer {
namespace {

// DOS error numbers as the redirector answers them.
constexpr int kOk = 0, kFileNotFound = 2, kPathNotFound = 3, kAccessDenied = 5,
              kInvalidHandle = 6, kSharingViolation = 32, kLockViolation = 33;

// --- shlock.c -------------------------------------------------------------

std::string g_lockDir = "/tmp";
constexpr const char* kLockPfx = "LCK..";

struct ShLock {
  std::string tspec, fspec, dir;
  bool excl = false;
  int fd = -1, tmpFd = -1;
};

void DoGc(const std::string& fspec) {
  const std::string pat = fspec + "/" + kLockPfx + "*";
  glob_t gl;
  if (glob(pat.c_str(), GLOB_ERR | GLOB_NOSORT | GLOB_NOESCAPE, nullptr, &gl) == 0) {
    for (size_t i = 0; i < gl.gl_pathc; i++) {
      const int fd = open(gl.gl_pathv[i], O_RDONLY);
      if (fd == -1) continue;
      // A holder keeps its file flocked exclusively; one nobody flocks is stale.
      if (flock(fd, LOCK_SH | LOCK_NB) == 0) unlink(gl.gl_pathv[i]);
      close(fd);
    }
    globfree(&gl);
  }
}

std::unique_ptr<ShLock> ShlockOpen(const char* dir, const std::string& name, bool excl, bool block) {
  const int flg = block ? 0 : LOCK_NB;
  const std::string dspec = g_lockDir + "/" + dir;
  const std::string fspec = dspec + "/" + name;
  std::string dtspec = g_lockDir + "/" + name + ".XXXXXX";
  if (!mkdtemp(dtspec.data())) {
    std::fprintf(stderr, "mkdtemp(%s): %s\n", dtspec.c_str(), std::strerror(errno));
    return nullptr;
  }
  chmod(dtspec.c_str(), S_IRWXU | S_IRWXG);
  std::string ttspec = dtspec + "/" + kLockPfx + std::to_string(getpid()) + "_XXXXXX";
  const int tmpFd = mkstemp(ttspec.data());
  if (tmpFd == -1) {
    std::perror("mkstemp()");
    rmdir(dtspec.c_str());
    return nullptr;
  }
  const std::string tspec = fspec + ttspec.substr(dtspec.size());
  auto rmddir = [&] { rmdir(dspec.c_str()); };
  auto clotmp = [&] { close(tmpFd); };
  // Locked before it is exposed, so that no gc takes it for stale.
  if (flock(tmpFd, LOCK_EX) == -1) {
    std::perror("flock(tmp)");
    rmdir(dtspec.c_str());
    clotmp();
    return nullptr;
  }
  int rc = -1;
  while (rc == -1) {
    rc = mkdir(dspec.c_str(), 0775);
    if (rc == -1 && errno != EEXIST) {
      std::perror("mkdir()");
      unlink(ttspec.c_str());
      rmdir(dtspec.c_str());
      clotmp();
      return nullptr;
    }
    // The lock directory is never created empty: a full one is renamed in.
    rc = rename(dtspec.c_str(), fspec.c_str());
    if (rc == -1) {
      const int errn = errno;
      if (errn == ENOENT) continue;  // someone removed the parent meanwhile
      if (errn != EEXIST && errn != ENOTEMPTY) {
        std::perror("rename()");
        unlink(ttspec.c_str());
        rmdir(dtspec.c_str());
        rmddir();
        clotmp();
        return nullptr;
      }
      // It exists and is not empty: move the LCK file alone into it.
      rc = rename(ttspec.c_str(), tspec.c_str());
      if (rc == -1) {
        if (errno == ENOENT) continue;
        std::perror("rename()");
        unlink(ttspec.c_str());
        rmdir(dtspec.c_str());
        rmddir();
        clotmp();
        return nullptr;
      }
      rc = rmdir(dtspec.c_str());
      if (rc == -1) {
        std::perror("rmdir()");
        unlink(tspec.c_str());
        rmdir(fspec.c_str());
        rmddir();
        clotmp();
        return nullptr;
      }
    }
  }
  // Our LCK file keeps fspec in place now.
  DoGc(fspec);
  const int fd = open(fspec.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd == -1) {
    std::perror("open(dir)");
    unlink(tspec.c_str());
    rmdir(fspec.c_str());
    rmddir();
    clotmp();
    return nullptr;
  }
  if (flock(fd, (excl ? LOCK_EX : LOCK_SH) | flg) == -1) {
    if (!excl) std::perror("flock()");
    close(fd);
    unlink(tspec.c_str());
    rmdir(fspec.c_str());
    rmddir();
    clotmp();
    return nullptr;
  }
  auto ret = std::make_unique<ShLock>();
  ret->tspec = tspec;
  ret->fspec = fspec;
  ret->dir = dspec;
  ret->excl = excl;
  ret->fd = fd;
  ret->tmpFd = tmpFd;
  return ret;
}

// Answers how many directories it removed (the emulator's refcount signal).
int ShlockClose(std::unique_ptr<ShLock> s) {
  int ret = 0;
  if (unlink(s->tspec.c_str()) == -1) std::perror("unlink()");
  if (close(s->tmpFd) == -1) std::perror("close(tmp)");
  if (rmdir(s->fspec.c_str()) == 0) ret++;  // fails while other holders' files are in it
  if (close(s->fd) == -1) std::perror("close()");
  if (rmdir(s->dir.c_str()) == 0) ret++;
  return ret;
}

// --- share.c --------------------------------------------------------------

constexpr const char* kShlockDir = "dosemu2_sh";
constexpr const char* kExlockDir = "dosemu2_ex";

enum { kCompatLk, kNoncompatLk, kDenyRLk, kDenyWLk, kRLk, kWLk, kLkMax };
constexpr const char* kSuffix[kLkMax] = {"compat", "noncompat", "denyR", "denyW", "R", "W"};

// DOS sharing modes (bits 4-6 of the open mode).
constexpr int kDenyAll = 1, kDenyWrite = 2, kDenyRead = 3;

std::string ShlockName(std::string name) {
  for (char& c : name)
    if (c == '/') c = '\\';
  return name;
}

std::unique_ptr<ShLock> ApplyShlock(const std::string& fname) {
  return ShlockOpen(kShlockDir, ShlockName(fname), false, true);
}

std::unique_ptr<ShLock> ApplyExlock(const std::string& fname) {
  return ShlockOpen(kExlockDir, ShlockName(fname), true, true);
}

bool IsLockedShlock(const std::string& name) {
  // An exclusive try of the directory fails while anyone holds it shared.
  auto exlock = ShlockOpen(kShlockDir, ShlockName(name), true, false);
  if (!exlock) return true;
  ShlockClose(std::move(exlock));
  return false;
}

struct FileFd {
  std::string name;  // empty: free
  int fd = -1;
  std::unique_ptr<ShLock> shlock;
  std::unique_ptr<ShLock> shemu[kLkMax];
  int shareMode = 0;
  bool isWritable = false;
  int mlemu[2] = {-1, -1};
};

constexpr int kMaxOpenedFiles = 64;
FileFd g_openFiles[kMaxOpenedFiles];

FileFd* DoClaimFd(const std::string& name) {
  for (FileFd& f : g_openFiles)
    if (f.name.empty()) {
      f.name = name;
      f.shlock.reset();
      for (auto& l : f.shemu) l.reset();
      return &f;
    }
  return nullptr;
}

FileFd* DoFindFd(const std::string& name) {
  for (FileFd& f : g_openFiles)
    if (!f.name.empty() && f.name == name) return &f;
  return nullptr;
}

// -1: no such file, 1: held, 0: there and free.
int FileIsOpened(const std::string& name) {
  if (IsLockedShlock(name)) return 1;
  return access(name.c_str(), F_OK);
}

bool IsLocked(const std::string& fname, int id) {
  return IsLockedShlock(fname + "." + kSuffix[id]);
}

void DoLock(const std::string& fname, int id, std::unique_ptr<ShLock>* locks) {
  locks[id] = ApplyShlock(fname + "." + kSuffix[id]);
}

int OpenCompat(const std::string& fname, int openMode, std::unique_ptr<ShLock>* locks) {
  if (IsLocked(fname, kNoncompatLk)) return -1;
  DoLock(fname, kCompatLk, locks);
  if (openMode != O_WRONLY) DoLock(fname, kRLk, locks);
  if (openMode == O_WRONLY || openMode == O_RDWR) DoLock(fname, kWLk, locks);
  return 0;
}

int OpenShare(const std::string& fname, int openMode, int shareMode, std::unique_ptr<ShLock>* locks) {
  const bool denyR = shareMode == kDenyRead || shareMode == kDenyAll;
  const bool denyW = shareMode == kDenyWrite || shareMode == kDenyAll;
  if (IsLocked(fname, kCompatLk)) return -1;
  if (openMode != O_WRONLY && IsLocked(fname, kDenyRLk)) return -1;
  if ((openMode == O_WRONLY || openMode == O_RDWR) && IsLocked(fname, kDenyWLk)) return -1;
  if (denyR && IsLocked(fname, kRLk)) return -1;
  if (denyW && IsLocked(fname, kWLk)) return -1;
  DoLock(fname, kNoncompatLk, locks);
  if (openMode != O_WRONLY) DoLock(fname, kRLk, locks);
  if (openMode == O_WRONLY || openMode == O_RDWR) DoLock(fname, kWLk, locks);
  if (denyR) DoLock(fname, kDenyRLk, locks);
  if (denyW) DoLock(fname, kDenyWLk, locks);
  return 0;
}

// --- rlocks.c -------------------------------------------------------------

int LockSet(int fd, struct flock* fl) {
  fl->l_pid = 0;
  fl->l_whence = SEEK_SET;
  const int ret = fcntl(fd, F_OFD_SETLK, fl);
  if (ret && errno != EAGAIN) std::fprintf(stderr, "OFD_SETLK failed, %s\n", std::strerror(errno));
  return ret;
}

int DoLockGet(int fd, struct flock* fl) {
  fl->l_pid = 0;
  fl->l_whence = SEEK_SET;
  return fcntl(fd, F_OFD_GETLK, fl);
}

void LockGet(int fd, struct flock* fl) {
  if (DoLockGet(fd, fl)) {
    std::fprintf(stderr, "OFD_GETLK failed, %s\n", std::strerror(errno));
    fl->l_type = F_UNLCK;  // pretend nothing is locked
  }
}

// Kernels before 6.6 cannot test a description's own locks (F_UNLCK in
// F_OFD_GETLK); there the emulator mirrors them on a scratch file.
void OpenMlemu(int* fds) {
  char tmpl[] = "/tmp/dosemu2_mlemu_XXXXXX";
  fds[0] = fds[1] = -1;
  const int fd0 = mkstemp(tmpl);
  if (fd0 == -1) return;
  const int fd1 = open(tmpl, O_RDONLY | O_CLOEXEC);
  unlink(tmpl);
  if (fd1 == -1) {
    close(fd0);
    return;
  }
  struct flock fl {};
  fl.l_type = F_UNLCK;
  fl.l_start = 0;
  fl.l_len = 1;
  if (DoLockGet(fd1, &fl) != 0 && errno == EINVAL) {
    fds[0] = fd0;
    fds[1] = fd1;
  } else {
    close(fd0);
    close(fd1);
  }
}

void CloseMlemu(int* fds) {
  if (fds[0] != -1) close(fds[0]);
  if (fds[1] != -1) close(fds[1]);
  fds[0] = fds[1] = -1;
}

int LockFileRegion(int fd, bool lck, long long start, unsigned long len, bool wr, int mlemuFd) {
  if (!lck) fsync(fd);  // data visible before the lock goes
  struct flock fl {};
  fl.l_type = static_cast<short>(lck ? (wr ? F_WRLCK : F_RDLCK) : F_UNLCK);
  fl.l_start = start;
  fl.l_len = static_cast<off_t>(len);
  // Against the I/O of other processes, which test under the same flock.
  if (flock(fd, LOCK_EX)) return -1;
  const int ret = LockSet(fd, &fl);
  if (mlemuFd != -1) LockSet(mlemuFd, &fl);
  flock(fd, LOCK_UN);
  return ret;
}

bool RegionIsFullyOwned(int fd, long long start, unsigned long len, bool wr, int mlemuFd2) {
  struct flock fl {};
  fl.l_type = F_UNLCK;
  fl.l_start = start;
  fl.l_len = static_cast<off_t>(len);
  const int err = DoLockGet(fd, &fl);
  if (err && errno == EINVAL) {
    if (mlemuFd2 == -1) return false;
    // On the mirror the test is inverted: a read probe meets only write locks.
    fl.l_type = static_cast<short>(wr ? F_RDLCK : F_WRLCK);
    fl.l_start = start;
    fl.l_len = static_cast<off_t>(len);
    LockGet(mlemuFd2, &fl);
  } else if (err) {
    return false;
  }
  if (fl.l_type == F_UNLCK) return false;
  if (wr && fl.l_type == F_RDLCK) return false;
  if (fl.l_start > start) return false;
  if (fl.l_start + fl.l_len < start + static_cast<long long>(len)) return false;
  return true;
}

// How many bytes from start may be transferred, flock held when > 0.
int RegionLockOffs(int fd, long long start, unsigned long len, bool wr) {
  if (flock(fd, LOCK_EX)) return -1;
  struct flock fl {};
  fl.l_type = static_cast<short>(wr ? F_WRLCK : F_RDLCK);
  fl.l_start = start;
  fl.l_len = static_cast<off_t>(len);
  LockGet(fd, &fl);
  if (fl.l_type == F_UNLCK) return static_cast<int>(len);
  if (fl.l_start > start) return static_cast<int>(fl.l_start - start);
  return flock(fd, LOCK_UN);
}

void RegionUnlockOffs(int fd) { flock(fd, LOCK_UN); }

// --- open, create, close, delete, rename (share.c with mfs.c's checks) -----

bool FileIsRo(const std::string& fname) {
  char buf[16];
  const ssize_t size = getxattr(fname.c_str(), "user.DOSATTRIB", buf, sizeof buf - 1);
  if (size <= 2) return false;
  buf[size] = '\0';
  if (std::strncmp(buf, "0x", 2) != 0) return false;
  return (std::strtol(buf + 2, nullptr, 16) & 0x01) != 0;
}

void CloseShemu(FileFd* f) {
  for (auto& l : f->shemu)
    if (l) ShlockClose(std::move(l));
}

void Release(FileFd* f) {
  f->name.clear();
  f->fd = -1;
  f->shlock.reset();
  for (auto& l : f->shemu) l.reset();
}

int DoMfsOpen(FileFd* f, const std::string& fname, int flags, int shareMode, int* rErr) {
  const bool isWritable = flags == O_WRONLY || flags == O_RDWR;
  *rErr = kAccessDenied;
  auto exlock = ApplyExlock(fname);
  if (!exlock) return -1;
  const int fd = open(fname.c_str(), flags | O_CLOEXEC);
  if (fd == -1) {
    ShlockClose(std::move(exlock));
    return -1;
  }
  int err;
  if (!shareMode) {
    err = OpenCompat(fname, flags, f->shemu);
    // The emulator's DOS-7 rule: a read-only compatibility open is let in
    // (without its suffix locks) unless someone denies read or writes.
    if (err && !isWritable && !IsLocked(fname, kDenyRLk) && !IsLocked(fname, kWLk)) err = 0;
  } else {
    const bool denyR = shareMode == kDenyRead || shareMode == kDenyAll;
    err = OpenShare(fname, flags, shareMode, f->shemu);
    if (err && !isWritable && !denyR && IsLocked(fname, kCompatLk) && !IsLocked(fname, kWLk)) err = 0;
  }
  if (err) {
    *rErr = kSharingViolation;
    close(fd);
    ShlockClose(std::move(exlock));
    return -1;
  }
  auto shlock = ApplyShlock(fname);
  if (!shlock) {
    *rErr = kSharingViolation;
    CloseShemu(f);
    close(fd);
    ShlockClose(std::move(exlock));
    return -1;
  }
  ShlockClose(std::move(exlock));
  f->fd = fd;
  f->shlock = std::move(shlock);
  f->shareMode = shareMode;
  f->isWritable = isWritable;
  OpenMlemu(f->mlemu);
  return 0;
}

int DoMfsCreat(FileFd* f, const std::string& fname, mode_t mode) {
  auto exlock = ApplyExlock(fname);
  if (!exlock) return -1;
  const int fd = open(fname.c_str(), O_RDWR | O_CLOEXEC | O_CREAT | O_TRUNC, mode);
  if (fd == -1) {
    ShlockClose(std::move(exlock));
    return -1;
  }
  std::unique_ptr<ShLock> shlock;
  if (OpenCompat(fname, O_RDWR, f->shemu) == 0) {
    shlock = ApplyShlock(fname);
    if (!shlock) CloseShemu(f);
  }
  if (!shlock) {
    // As the emulator does: the refused create has truncated the file, and
    // now removes it.
    unlink(fname.c_str());
    close(fd);
    ShlockClose(std::move(exlock));
    return -1;
  }
  ShlockClose(std::move(exlock));
  f->fd = fd;
  f->shlock = std::move(shlock);
  f->shareMode = 0;
  f->isWritable = true;
  OpenMlemu(f->mlemu);
  return 0;
}

void MfsClose(FileFd* f) {
  close(f->fd);
  if (f->shlock) ShlockClose(std::move(f->shlock));
  CloseShemu(f);
  CloseMlemu(f->mlemu);
  Release(f);
}

// The one program an emulator session runs owns every handle (one PSP).
bool OwnCompat(const std::string& name, bool& refuse) {
  FileFd* f = DoFindFd(name);
  refuse = f != nullptr && f->shareMode != 0;
  return f != nullptr && f->shareMode == 0;
}

int MfsUnlink(const std::string& fname) {
  bool refuse = false;
  const bool force = OwnCompat(fname, refuse);
  if (refuse) return kAccessDenied;
  auto exlock = ApplyExlock(fname);
  if (!exlock) return -1;
  const int rc = FileIsOpened(fname);
  if (rc == -1 || (rc == 1 && !force)) {
    ShlockClose(std::move(exlock));
    return rc == -1 ? kFileNotFound : kAccessDenied;
  }
  const int u = unlink(fname.c_str());
  ShlockClose(std::move(exlock));
  return u ? kFileNotFound : kOk;
}

int MfsRename(const std::string& fname, const std::string& fname2) {
  bool refuse = false;
  const bool force = OwnCompat(fname, refuse);
  if (refuse) return kAccessDenied;
  auto exlock = ApplyExlock(fname);
  if (!exlock) return -1;
  const int rc = FileIsOpened(fname);
  if (rc == -1 || (rc == 1 && !force)) {
    ShlockClose(std::move(exlock));
    return rc == -1 ? kFileNotFound : kAccessDenied;
  }
  auto exlock2 = ApplyExlock(fname2);
  if (!exlock2) {
    ShlockClose(std::move(exlock));
    return kAccessDenied;
  }
  if (FileIsOpened(fname2) != -1) {  // the new name exists or is held: never overwritten
    ShlockClose(std::move(exlock2));
    ShlockClose(std::move(exlock));
    return kAccessDenied;
  }
  const int r = rename(fname.c_str(), fname2.c_str());
  ShlockClose(std::move(exlock2));
  ShlockClose(std::move(exlock));
  return r ? kFileNotFound : kOk;
}

// --- the redirector's calls -------------------------------------------------

// The host path as the emulator names the file: absolute, as given otherwise.
std::string HostPath(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  char cwd[4096];
  if (!getcwd(cwd, sizeof cwd)) return path;
  std::string dir = cwd;
  if (dir.empty() || dir.back() != '/') dir += '/';
  return dir + path;
}

FileFd* g_handles[10] = {};

int OpenExisting(FileFd*& out, const std::string& path, unsigned mode) {
  const std::string fpath = HostPath(path);
  const int shareMode = static_cast<int>((mode >> 4) & 7);
  const unsigned dosMode = mode & 0xF;
  struct stat st;
  if (stat(fpath.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return kFileNotFound;
  if (dosMode != 0 && FileIsRo(fpath)) return kAccessDenied;
  const int flags = dosMode == 1 ? O_WRONLY : dosMode == 2 ? O_RDWR : O_RDONLY;
  FileFd* f = DoClaimFd(fpath);
  if (!f) return 4;
  int err = kAccessDenied;
  if (DoMfsOpen(f, fpath, flags, shareMode, &err) != 0) {
    Release(f);
    return err;
  }
  out = f;
  return kOk;
}

int CreateTruncate(FileFd*& out, const std::string& path) {
  const std::string fpath = HostPath(path);
  const std::string parent = fpath.substr(0, fpath.rfind('/') + 1);
  struct stat st;
  if (stat(parent.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return kPathNotFound;
  FileFd* f = DoClaimFd(fpath);
  if (!f) return 4;
  if (DoMfsCreat(f, fpath, S_IRUSR | S_IWUSR | S_IRGRP | S_IWGRP) != 0) {
    Release(f);
    return kAccessDenied;
  }
  out = f;
  return kOk;
}

int LockRegion(FileFd* f, bool lock, unsigned long long offset, unsigned long long size) {
  offset &= 0xffffffffULL;  // CX:DX and SI:DI
  size &= 0xffffffffULL;
  if (size > 0 && offset + size > 0xffffffffULL) return kAccessDenied;
  constexpr unsigned long long kMask = 0xC0000000ULL;
  long long start = static_cast<long long>(offset);
  // The emulator folds the top two bits of an offset down (OLE2's habit).
  if ((start & kMask) != 0) start = (start & ~kMask) | ((start & kMask) >> 2);
  const int ret = LockFileRegion(f->fd, lock, start, static_cast<unsigned long>(size & ~kMask),
                                 f->isWritable, f->mlemu[0]);
  return ret == 0 ? kOk : kLockViolation;
}

// Tests [seek, seek+cnt) as the emulator's READ_FILE and WRITE_FILE do;
// answers the count that may go (0: refused) and whether the flock is held.
int TransferCount(FileFd* f, unsigned long long seek, int cnt, bool wr, bool& locked) {
  locked = false;
  int cnt1 = cnt;
  if (!RegionIsFullyOwned(f->fd, static_cast<long long>(seek), static_cast<unsigned long>(cnt), wr,
                          f->mlemu[1]) &&
      seek <= 0xFFFFffffULL && seek + static_cast<unsigned>(cnt) <= 0xFFFFffffULL) {
    // Unowned reads test as a writer too, so others' read locks stop them.
    cnt1 = RegionLockOffs(f->fd, static_cast<long long>(seek), static_cast<unsigned long>(cnt), true);
    if (cnt1 > 0) locked = true;
  }
  return cnt1;
}

int ReadFile(FileFd* f, unsigned long long seek, int cnt) {
  if (cnt) {
    bool locked = false;
    const int cnt1 = TransferCount(f, seek, cnt, false, locked);
    if (cnt1 == 0) return kAccessDenied;  // partial reads are allowed, none is not
    if (cnt1 != -1) cnt = cnt1;
    std::string buf(static_cast<size_t>(cnt), '\0');
    const ssize_t got = pread(f->fd, buf.data(), buf.size(), static_cast<off_t>(seek));
    if (locked) RegionUnlockOffs(f->fd);
    if (got < 0) return kAccessDenied;
  }
  return kOk;
}

int WriteFile(FileFd* f, unsigned long long seek, const std::string& text) {
  int cnt = static_cast<int>(text.size() & 0xFFFF);
  if (!cnt) return ftruncate(f->fd, static_cast<off_t>(seek)) ? kAccessDenied : kOk;
  bool locked = false;
  const int cnt1 = TransferCount(f, seek, cnt, true, locked);
  if (cnt1 == 0) return kAccessDenied;
  if (cnt1 != -1) cnt = cnt1;
  const ssize_t put = pwrite(f->fd, text.data(), static_cast<size_t>(cnt), static_cast<off_t>(seek));
  if (locked) RegionUnlockOffs(f->fd);
  return put < 0 ? kAccessDenied : kOk;
}

// mkdir_under: the tmpdir is made when missing, 0755. Unlike the emulator,
// a stand-in started at the same moment as another takes the other's
// directory (tests start them together; emulators are started by hand).
bool PrepareRoot(const char* root) {
  struct stat st;
  if (stat(root, &st) != 0 || !S_ISDIR(st.st_mode)) {
    if (mkdir(root, S_IRWXU | S_IRGRP | S_IXGRP | S_IROTH | S_IXOTH) != 0 &&
        !(errno == EEXIST && stat(root, &st) == 0 && S_ISDIR(st.st_mode))) {
      std::fprintf(stderr, "can't create dir %s: %s\n", root, std::strerror(errno));
      return false;
    }
  }
  g_lockDir = root;
  return true;
}

void CloseAll() {
  for (FileFd*& h : g_handles) h = nullptr;
  for (FileFd& f : g_openFiles)
    if (!f.name.empty()) MfsClose(&f);
}

int Command(const std::string& line) {
  std::istringstream in(line);
  std::string verb;
  in >> verb;
  if (verb == "sleep") {
    unsigned ms = 0;
    in >> ms;
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return kOk;
  }
  if (verb == "mark") {
    std::string name;
    in >> name;
    const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd == -1) return kAccessDenied;
    close(fd);
    return kOk;
  }
  if (verb == "delete") {
    std::string path;
    in >> path;
    return MfsUnlink(HostPath(path));
  }
  if (verb == "rename") {
    std::string from, to;
    in >> from >> to;
    const std::string a = HostPath(from), b = HostPath(to);
    struct stat st;
    if (stat(b.c_str(), &st) == 0) return kAccessDenied;
    if (stat(a.c_str(), &st) != 0) return kFileNotFound;
    return MfsRename(a, b);
  }
  unsigned h = 10;
  in >> h;
  if (h >= 10) return 1;
  FileFd*& slot = g_handles[h];
  if (verb == "open" || verb == "create") {
    if (slot) return 1;
    std::string path, mode;
    in >> path;
    if (verb == "create") return CreateTruncate(slot, path);
    in >> mode;
    return OpenExisting(slot, path, static_cast<unsigned>(std::stoul(mode, nullptr, 16)));
  }
  if (!slot) return kInvalidHandle;
  if (verb == "close") {
    MfsClose(slot);
    slot = nullptr;
    return kOk;
  }
  unsigned long long offset = 0, length = 0;
  in >> offset;
  if (verb == "lock" || verb == "unlock") {
    in >> length;
    return LockRegion(slot, verb == "lock", offset, length);
  }
  if (verb == "read") {
    in >> length;
    return ReadFile(slot, offset, static_cast<int>(length & 0xFFFF));
  }
  if (verb == "write") {
    std::string text;
    in >> text;
    return WriteFile(slot, offset, text);
  }
  return 1;
}

}  // namespace

int Session(const char* root) {
  if (!PrepareRoot(root)) return 1;
  std::string line;
  while (std::getline(std::cin, line)) {
    int answer = 1;
    try {
      answer = Command(line);
    } catch (const std::exception&) {
      answer = 1;  // a number that did not parse
    }
    std::cout << answer << std::endl;
  }
  CloseAll();
  return 0;
}

int Hold(const char* root, const char* path, const char* mode, const char* ms) {
  if (!PrepareRoot(root)) return 1;
  FileFd* f = nullptr;
  if (OpenExisting(f, path, static_cast<unsigned>(std::strtoul(mode, nullptr, 16))) != kOk) {
    std::puts("refused");
    return 1;
  }
  if (LockRegion(f, true, 0, 16) != kOk) {
    MfsClose(f);
    std::puts("refused");
    return 1;
  }
  std::puts("held");
  std::fflush(stdout);
  std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(ms)));
  LockRegion(f, false, 0, 16);
  MfsClose(f);
  return 0;
}

struct EmuFile {
  FileFd* fd;
};

bool UseRoot(const char* root) { return PrepareRoot(root); }

int OpenFile(EmuFile*& f, const char* path, unsigned mode) {
  FileFd* fd = nullptr;
  const int e = OpenExisting(fd, path, mode);
  f = e == kOk ? new EmuFile{fd} : nullptr;
  return e;
}

void CloseFile(EmuFile* f) {
  if (f == nullptr) return;
  MfsClose(f->fd);
  delete f;
}

int LockFile(EmuFile* f, bool lock, unsigned long long offset, unsigned long long length) {
  return LockRegion(f->fd, lock, offset, length);
}

// READ_FILE's steps with the bytes kept.
int ReadAt(EmuFile* f, unsigned long long offset, void* buf, int length, int& got) {
  got = 0;
  bool locked = false;
  const int cnt1 = TransferCount(f->fd, offset, length, false, locked);
  if (cnt1 == 0) return kAccessDenied;
  const int cnt = cnt1 != -1 ? cnt1 : length;
  const ssize_t n = pread(f->fd->fd, buf, static_cast<size_t>(cnt), static_cast<off_t>(offset));
  if (locked) RegionUnlockOffs(f->fd->fd);
  if (n < 0) return kAccessDenied;
  got = static_cast<int>(n);
  return kOk;
}

int WriteAt(EmuFile* f, unsigned long long offset, const void* buf, int length) {
  return WriteFile(f->fd, offset, std::string(static_cast<const char*>(buf), static_cast<size_t>(length)));
}

unsigned long long SizeOf(EmuFile* f) {
  struct stat st;
  return fstat(f->fd->fd, &st) == 0 ? static_cast<unsigned long long>(st.st_size) : 0;
}

}  // namespace emupeer
