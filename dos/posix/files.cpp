// dos/posix/files.cpp: the calls on files: opens, transfers, sizes, record locks, names.
// The Linux backend (folder dos/posix/): Linux calls (OFD locks, inotify, /proc, renameat2), behind dos/backend.h.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "dos/backend.h"
#include "dos/faults.h"
#include "dos/share.h"
#include "dos/posix/emulator_tree.h"
#include "dos/posix/errors.h"
#include "dos/posix/share.h"
#include "dos/posix/syscalls.h"

namespace dos::backend {

using posix::ErrnoContext;
using posix::ErrnoToDos;
namespace sys = posix::sys;

namespace {

int Fd(NativeHandle h) { return static_cast<int>(h); }

// The read-only attribute: no write bit for the owner, whoever runs the program.
bool IsReadOnly(const struct stat& st) { return (st.st_mode & S_IWUSR) == 0; }

// What a create may empty: a regular file (not a link, as lstat tells) that
// no other name leads to.
bool IsSoleNameOfFile(const struct stat& st) { return S_ISREG(st.st_mode) && st.st_nlink == 1; }

OpenedKind KindOf(int fd, const struct stat& st) {
  OpenedKind k;
  k.seekable = S_ISREG(st.st_mode) || S_ISBLK(st.st_mode);
  k.tty = sys::IsTty(fd);
  return k;
}

// Refuses to delete or rename a file that an open holds while sharing is on.
// Asked through own, an open of the same file, that open does not count.
Error CheckNotHeld(const std::string& path, const NativeFile* own = nullptr) {
  if (!ShareInstalled()) return kOk;
  if (own != nullptr) return posix::ShareHeldElsewhere(Fd(own->handle)) ? kSharingViolation : kOk;
  int fd = sys::Open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return kOk;  // unreadable: the operation itself will tell
  bool held = posix::ShareHeldElsewhere(fd);
  sys::Close(fd);
  return held ? kSharingViolation : kOk;
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// True when another process of this host has the file open at all, whether
// or not it takes part in any sharing (an editor, a backup, an emulator
// without SHARE): DOS does not rename an open file. Told once a run.
bool OpenElsewhere(const struct stat& st, const std::string& path) {
  long pid;
  std::string command;
  sys::OtherOpener(st.st_dev, st.st_ino, pid, command);
  if (pid == 0) return false;
  static bool told = false;
  if (!told) {
    told = true;
    const std::string line = "note: " + path + " is open in process " + std::to_string(pid) +
                             " (" + command + "); it is not renamed while that program has it open\n";
    (void)sys::BesideWrite(2, line.data(), line.size());
  }
  return true;
}

// True when another process of this host has the file open with write
// access and takes part in no sharing (none of its descriptors of the file
// holds a marker or DOSBox-X's byte): a DOS program in DOSBox-X opened in
// deny-none or compatibility mode, an editor, `sleep 30 <> FILE`. Told once a run.
// The processes of dosemu2 that the lock tree shows as holders take part too.
bool UnmarkedWriterElsewhere(const struct stat& st, const std::string& path, const std::vector<long>& emulators) {
  std::vector<sys::Opener> openers;
  if (!sys::OtherOpeners(st.st_dev, st.st_ino, openers)) return false;
  for (const sys::Opener& o : openers) {
    if (!o.writes || posix::TakesPartInSharing(o.lockStarts)) continue;
    if (std::find(emulators.begin(), emulators.end(), o.pid) != emulators.end()) continue;
    static bool told = false;
    if (!told) {
      told = true;
      const std::string line = "note: " + path + " is open for writing in process " + std::to_string(o.pid) +
                               " (" + o.command + "), which takes part in no sharing; it counts as a program "
                               "that holds the file\n";
      (void)sys::BesideWrite(2, line.data(), line.size());
    }
    return true;
  }
  return false;
}

// Whether a writer may be there for the search above to find, asked before
// our own open (which would count): nobody has the file open for writing
// when a read lease can be had. Where that cannot tell, the search runs.
bool WriterMayBeThere(const std::string& path) { return sys::OpenForWriting(path.c_str()) != 0; }

// An open of a file about to lose its name, sealed: granted only while no
// other open of ours holds it, and from then on no open of ours can be made
// of it, so that none can slip in between the test and the rename (DOS
// refuses to rename or delete an open file). A file that cannot be opened
// for writing (the read-only attribute) is only tested.
class Sealed {
 public:
  Error Take(const std::string& path) {
    if (!ShareInstalled()) return kOk;
    fd_ = sys::Open(path.c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY);
    if (fd_ < 0) {
      known_ = sys::Stat(path.c_str(), &st_) == 0 && S_ISREG(st_.st_mode);
      return CheckNotHeld(path);
    }
    if (sys::Fstat(fd_, &st_) != 0 || !S_ISREG(st_.st_mode)) return kOk;  // the call will tell
    known_ = true;
    if (Error e = posix::SealShare(fd_, hold_)) return e;
    struct stat now;
    // The name was given to another file meanwhile: try again.
    if (sys::Stat(path.c_str(), &now) != 0 || !SameFile(now, st_)) return kSharingViolation;
    return kOk;
  }
  // The file the name gave, when it is a regular file.
  const struct stat* File() const { return known_ ? &st_ : nullptr; }
  ~Sealed() {
    if (fd_ < 0) return;
    posix::ReleaseShare(fd_, hold_);
    sys::Close(fd_);
  }

 private:
  int fd_ = -1;
  uint16_t hold_ = 0;
  bool known_ = false;
  struct stat st_ {};
};

// The descriptor record locks of f go through: a lock needs write access on
// this host, so a handle opened for reading gets a read/write descriptor of
// the same file (by identity, not by name) the first time it locks.
Error LockDescriptor(NativeFile& f, int& fd) {
  fd = Fd(f.handle);
  if (f.access != kAccessRead) return kOk;
  if (f.lockHandle == kNoHandle) {
#ifdef __linux__
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    const int lockFd = sys::Open(self.c_str(), O_RDWR | O_NOCTTY);
    if (lockFd < 0) {
      const Error e = ErrnoToDos(errno);
      return e == kTooManyOpenFiles ? e : kAccessDenied;
    }
    f.lockHandle = lockFd;
#else
    return kAccessDenied;
#endif
  }
  fd = Fd(f.lockHandle);
  return kOk;
}

}  // namespace

Error Open(const std::string& path, uint8_t mode, OpenHow how, NativeFile& f, OpenedKind& kind) {
  const uint8_t access = mode & 0x07;
  const bool wantWrite = access != kAccessRead;
  const bool toEmpty = how == OpenHow::ExistingToEmpty;
  struct stat st;
  // Looked at before the open: opening a FIFO alone would wake its reader.
  if (toEmpty) {
    if (sys::Lstat(path.c_str(), &st) != 0) return ErrnoToDos(errno, ErrnoContext::NameLookup);
    if (!IsSoleNameOfFile(st)) return kAccessDenied;
  }
  // A new file has no other opener to look for.
  const bool lookForWriters = ShareInstalled() && how != OpenHow::CreateNew &&
                              posix::RefusedBesideAnyWriter(mode) && WriterMayBeThere(path);
  int flags = wantWrite ? O_RDWR : O_RDONLY;
  if (how == OpenHow::CreateNew) flags |= O_CREAT | O_EXCL;  // O_EXCL never follows a link
  if (toEmpty) flags |= O_NOFOLLOW;
  int fd = sys::Open(path.c_str(), flags | O_NONBLOCK | O_NOCTTY, 0666);
  if (fd < 0) {
    // Somebody else made the name between our look-up and our create.
    if (errno == EEXIST && how == OpenHow::CreateNew) return kFileExists;
    // The name became a link since it was looked at.
    if (errno == ELOOP && toEmpty) return kAccessDenied;
    return ErrnoToDos(errno, ErrnoContext::NameLookup);
  }
  if (sys::Fstat(fd, &st) != 0) {
    int err = errno;
    sys::Close(fd);
    return ErrnoToDos(err);
  }
  // A directory is never a file, and the read-only attribute holds even for
  // root. Pipes and devices are no user files either: a pipe opened for
  // writing too would never reach its end.
  if (!S_ISREG(st.st_mode) || (wantWrite && IsReadOnly(st)) ||
      (toEmpty && !IsSoleNameOfFile(st))) {
    sys::Close(fd);
    return kAccessDenied;
  }
  // O_NONBLOCK kept the open from waiting on a FIFO; on a regular file it
  // changes nothing, so a failure to clear it is no error.
  int fl = sys::GetFlags(fd);
  if (fl >= 0) sys::SetFlags(fd, fl & ~O_NONBLOCK);
  uint16_t hold = 0;
  void* peer = nullptr;
  if (ShareInstalled()) {
    Error e = posix::AcquireShare(fd, mode, IsReadOnly(st), hold, path);
    posix::emulator::OpenHold* tree = nullptr;
    std::vector<long> emulators;
    if (e == kOk) e = posix::emulator::Join(path, mode, IsReadOnly(st), tree, lookForWriters ? &emulators : nullptr);
    // A rename that passed before our markers were taken leaves this open
    // on a file the name no longer gives: the open did not happen.
    struct stat now;
    if (e == kOk && (sys::Stat(path.c_str(), &now) != 0 || now.st_dev != st.st_dev ||
                     now.st_ino != st.st_ino))
      e = kSharingViolation;
    // Holders that show nothing (DOSBox-X's deny-none and compatibility
    // opens, programs without sharing): an open that DOS refuses beside any
    // writer counts one as a conflict.
    if (e == kOk && lookForWriters && UnmarkedWriterElsewhere(st, path, emulators)) {
      faults::Note(faults::Event::ShareRefused);
      e = kSharingViolation;
    }
    if (e != kOk) {
      posix::emulator::Leave(tree);
      posix::ReleaseShare(fd, hold);
      sys::Close(fd);
      return e;
    }
    peer = tree;
  }
  f = NativeFile{};
  f.handle = fd;
  f.access = access;
  f.shareHold = hold;
  f.peerHold = peer;
  kind = KindOf(fd, st);
  return kOk;
}

Error OpenStandardInput(NativeFile& f, OpenedKind& kind, uint64_t& pos) {
  struct stat st;
  if (sys::Fstat(0, &st) != 0) return ErrnoToDos(errno);
  f = NativeFile{};
  f.handle = 0;
  f.owned = false;
  kind = KindOf(0, st);
  pos = 0;
  if (kind.seekable) {
    off_t at = sys::Lseek(0, 0, SEEK_CUR);
    if (at > 0) pos = static_cast<uint64_t>(at);
  }
  return kOk;
}

Error Close(NativeFile& f) {
  const int fd = Fd(f.handle);
  // Unlocked by hand: a forked child may still share the description, and
  // the markers must go with this close all the same.
  posix::ReleaseShare(fd, f.shareHold);
  auto* tree = static_cast<posix::emulator::OpenHold*>(f.peerHold);
  posix::emulator::Leave(tree);
  if (f.lockHandle != kNoHandle) sys::Close(Fd(f.lockHandle));
  Error e = kOk;
  if (f.owned && sys::Close(fd) != 0) e = ErrnoToDos(errno, ErrnoContext::Write);
  f = NativeFile{};
  return e;
}

Error ReadAt(NativeFile& f, uint64_t at, void* buf, size_t n, size_t& got) {
  got = 0;
  const int fd = Fd(f.handle);
  const ssize_t r = at == kStreamPosition ? sys::Read(fd, buf, n)
                                          : sys::Pread(fd, buf, n, static_cast<off_t>(at));
  if (r < 0) return ErrnoToDos(errno);
  got = static_cast<size_t>(r);
  return kOk;
}

Error WriteAt(NativeFile& f, uint64_t at, const void* buf, size_t n, size_t& put) {
  put = 0;
  const ssize_t r = at == kStreamPosition
                        ? sys::Write(Fd(f.handle), buf, n)
                        : sys::Pwrite(Fd(f.handle), buf, n, static_cast<off_t>(at));
  if (r < 0) return ErrnoToDos(errno, ErrnoContext::Write);
  put = static_cast<size_t>(r);
  return kOk;
}

Error Size(NativeFile& f, uint64_t& bytes) {
  bytes = 0;
  struct stat st;
  if (sys::Fstat(Fd(f.handle), &st) != 0) return ErrnoToDos(errno);
  bytes = static_cast<uint64_t>(st.st_size);
  return kOk;
}

Error Stamp(NativeFile& f, FileStamp& s) {
  s = FileStamp{};
  struct stat st;
  if (sys::Fstat(Fd(f.handle), &st) != 0) return ErrnoToDos(errno);
  s.id.volume = static_cast<uint64_t>(st.st_dev);
  s.id.file = static_cast<uint64_t>(st.st_ino);
  s.size = static_cast<uint64_t>(st.st_size);
  s.modified = int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec;
  s.changed = int64_t{st.st_ctim.tv_sec} * 1000000000 + st.st_ctim.tv_nsec;
  return kOk;
}

bool Watch(NativeFile& f, int& watch) {
  watch = sys::WatchOpen(Fd(f.handle));
  return watch >= 0;
}

bool WatchSawChange(int watch) { return sys::WatchDrain(watch) != 0; }

void Unwatch(int watch) { sys::WatchClose(watch); }

Error Truncate(NativeFile& f, uint64_t bytes) {
  if (sys::Ftruncate(Fd(f.handle), static_cast<off_t>(bytes)) != 0)
    return ErrnoToDos(errno, ErrnoContext::Write);
  return kOk;
}

Error Flush(NativeFile& f) {
  if (sys::FlushFile(Fd(f.handle)) != 0) return ErrnoToDos(errno, ErrnoContext::Write);
  return kOk;
}

Error FlushPath(const std::string& path) {
  int fd = sys::Open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return ErrnoToDos(errno, ErrnoContext::NameLookup);
  Error e = sys::FlushFile(fd) == 0 ? kOk : ErrnoToDos(errno, ErrnoContext::Write);
  sys::Close(fd);
  return e;
}

Error FlushDirectoriesOf(const std::vector<std::string>& paths) {
  std::vector<std::string> done;
  for (const std::string& path : paths) {
    const size_t slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    if (std::find(done.begin(), done.end(), dir) != done.end()) continue;
    // Some file systems cannot flush a directory at all; their entries are
    // then as safe as they get.
    if (sys::FlushDir(dir.c_str()) != 0 && errno != EINVAL)
      return ErrnoToDos(errno, ErrnoContext::Write);
    done.push_back(std::move(dir));
  }
  return kOk;
}

void StartWriteback(NativeFile& f, uint64_t from, uint64_t length) {
  sys::StartWriteback(Fd(f.handle), static_cast<off_t>(from), static_cast<off_t>(length));
}

Error Lock(NativeFile& f, uint64_t offset, uint64_t length) {
  int fd;
  if (Error e = LockDescriptor(f, fd)) return e;
  return posix::LockBytes(fd, offset, length);
}

Error Unlock(NativeFile& f, uint64_t offset, uint64_t length) {
  int fd;
  if (Error e = LockDescriptor(f, fd)) return e;
  return posix::UnlockBytes(fd, offset, length);
}

Error LockedElsewhere(NativeFile& f, uint64_t offset, uint64_t length, bool& locked) {
  locked = false;
  // Asked through the descriptor this handle locks with: its own locks do not count.
  const int fd = f.lockHandle != kNoHandle ? Fd(f.lockHandle) : Fd(f.handle);
  return posix::BytesLockedElsewhere(fd, offset, length, locked);
}

Error Delete(const std::string& path) {
  struct stat st;
  if (sys::Lstat(path.c_str(), &st) != 0) return ErrnoToDos(errno, ErrnoContext::NameLookup);
  if (S_ISDIR(st.st_mode) || (S_ISREG(st.st_mode) && IsReadOnly(st))) return kAccessDenied;
  const posix::emulator::NameGuard names(ShareInstalled() ? path : std::string());
  if (Error held = names.Check()) return held;
  Sealed sealed;
  if (Error held = sealed.Take(path)) return held;
  if (sys::Unlink(path.c_str()) != 0) return ErrnoToDos(errno, ErrnoContext::NameLookup);
  return kOk;
}

Error RenameNoReplace(const std::string& from, const std::string& to, NativeFile* own) {
  struct stat st;
  if (sys::Lstat(from.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return kAccessDenied;
  const bool sharing = ShareInstalled();
  const posix::emulator::NameGuard names(sharing ? from : std::string(), sharing ? to : std::string());
  if (Error held = names.Check()) return held;
  Sealed sealed;
  if (own != nullptr) {
    if (Error held = CheckNotHeld(from, own)) return held;
  } else {
    if (Error held = sealed.Take(from)) return held;
    if (sealed.File() != nullptr && OpenElsewhere(*sealed.File(), from)) return kSharingViolation;
  }
  if (sys::RenameNoReplace(from.c_str(), to.c_str()) != 0) {
    int err = errno;
    return err == ENOENT ? kPathNotFound : ErrnoToDos(err);
  }
  return kOk;
}

Error ReplaceOpen(const std::string& from, NativeFile& target, const std::string& targetPath) {
  struct stat st;
  if (sys::Lstat(from.c_str(), &st) != 0) return ErrnoToDos(errno, ErrnoContext::NameLookup);
  if (!S_ISREG(st.st_mode) || NamesOpenFile(from, target)) return kAccessDenied;
  const bool sharing = ShareInstalled();
  const posix::emulator::NameGuard names(sharing ? targetPath : std::string(),
                                         sharing ? from : std::string());
  if (Error held = names.Check()) return held;
  if (Error held = CheckNotHeld(from)) return held;
  const int fd = Fd(target.handle);
  // From here on no other open of the target can be made: nothing can be
  // written into it after the name has passed to its replacement.
  if (sharing)
    if (Error e = posix::SealShare(fd, target.shareHold)) return e;
  if (!NamesOpenFile(targetPath, target)) {
    posix::UnsealShare(fd, target.shareHold);
    return kAccessDenied;  // the name was given to another file meanwhile
  }
  struct stat held;
  if (sharing && sys::Fstat(fd, &held) == 0 && OpenElsewhere(held, targetPath)) {
    posix::UnsealShare(fd, target.shareHold);
    return kSharingViolation;
  }
  if (sys::RenameReplace(from.c_str(), targetPath.c_str()) != 0) {
    const int err = errno;
    posix::UnsealShare(fd, target.shareHold);
    return ErrnoToDos(err);
  }
  return kOk;
}

Error Attributes(const std::string& path, uint8_t& attr) {
  attr = 0;
  struct stat st;
  if (sys::Stat(path.c_str(), &st) != 0) return ErrnoToDos(errno, ErrnoContext::NameLookup);
  if (S_ISDIR(st.st_mode)) attr |= kAttrDirectory;
  else attr |= kAttrArchive;
  if (IsReadOnly(st)) attr |= kAttrReadOnly;
  return kOk;
}

Error Identity(const std::string& path, FileIdentity& id) {
  struct stat st;
  if (sys::Stat(path.c_str(), &st) != 0) return ErrnoToDos(errno, ErrnoContext::NameLookup);
  id.volume = static_cast<uint64_t>(st.st_dev);
  id.file = static_cast<uint64_t>(st.st_ino);
  return kOk;
}

Error DirectoryOf(const std::string& path, std::string& dir) {
  const size_t slash = path.rfind('/');
  const std::string holder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  if (!sys::RealPath(holder.c_str(), dir)) return ErrnoToDos(errno, ErrnoContext::NameLookup);
  if (dir.empty() || dir.back() != '/') dir += '/';
  return kOk;
}

Error IdentityOf(NativeFile& f, FileIdentity& id) {
  struct stat st;
  if (sys::Fstat(Fd(f.handle), &st) != 0) return ErrnoToDos(errno);
  id.volume = static_cast<uint64_t>(st.st_dev);
  id.file = static_cast<uint64_t>(st.st_ino);
  return kOk;
}

}  // namespace dos::backend
