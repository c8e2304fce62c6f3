// dos/posix/share.cpp: sharing markers and record locks as OFD locks.
// The Linux backend (folder dos/posix/): Linux calls (OFD locks, inotify, /proc, renameat2), behind dos/backend.h.
#include "dos/posix/share.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <unistd.h>

#include "dos/faults.h"
#include "dos/file.h"
#include "dos/posix/errors.h"
#include "dos/posix/syscalls.h"

namespace dos::posix {

namespace {

// One OFD lock request on [start, start + len). GETLK answers in fl. Where
// the host has no OFD locks it fails with EINVAL, as such a kernel would.
int OfdLock(int fd, int cmd, short type, uint64_t start, uint64_t len, struct flock& fl) {
#ifdef F_OFD_SETLK
  fl = {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>(start);
  fl.l_len = static_cast<off_t>(len);
  return sys::Fcntl(fd, cmd, &fl);
#else
  (void)fd, (void)cmd, (void)type, (void)start, (void)len, (void)fl;
  errno = EINVAL;
  return -1;
#endif
}

#ifndef F_OFD_SETLK
constexpr int F_OFD_GETLK = 0, F_OFD_SETLK = 0;
#endif

bool TakeMarker(int fd, int n) {
  struct flock fl;
  return OfdLock(fd, F_OFD_SETLK, F_RDLCK, kShareBase + n, 1, fl) == 0;
}

// True when some other open holds a lock on markers n .. n + count - 1.
bool MarkerHeld(int fd, int n, int count = 1) {
  struct flock fl;
  // A lock that cannot be asked about counts as held: refuse rather than guess.
  if (OfdLock(fd, F_OFD_GETLK, F_WRLCK, kShareBase + n, count, fl) != 0) return true;
  return fl.l_type != F_UNLCK;
}

// One lock on DOSBox-X's byte through fd: 0, or errno.
int DosboxByte(int fd, short type) {
  struct flock fl;
  return OfdLock(fd, F_OFD_SETLK, type, kDosboxShareByte, 1, fl) == 0 ? 0 : errno;
}

void Note(const std::string& text) {
  const std::string line = "note: " + text + "\n";
  (void)sys::BesideWrite(2, line.data(), line.size());
}
// Each file's trouble, and each foreign holder, is told once a run.
bool FirstTime(const std::string& what) {
  static std::vector<std::string>* told = new std::vector<std::string>;  // kept to the end
  for (const std::string& t : *told)
    if (t == what) return false;
  told->push_back(what);
  return true;
}

// A file system that keeps no lock so far out (or none of this kind): what
// DOSBox-X holds of it cannot be seen, nor ours shown to it.
void ByteTrouble(const std::string& path, int err) {
  if (!FirstTime(path)) return;
  Note(path + ": DOSBox-X's share lock cannot be tested here (" + std::strerror(err) +
       "); DOS programs in DOSBox-X do not see these opens, nor these programs theirs");
}

// A lock on the byte by a program that is not DOSBox-X: nothing tells
// whose convention it follows, so it is taken for DOSBox-X's.
void MaybeForeign(const std::string& path, long pid) {
  if (!FirstTime("pid " + std::to_string(pid))) return;
  std::string command;
  sys::CommandOf(pid, command);
  std::string lower = command;
  for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  if (lower.find("dosbox") != std::string::npos) return;
  Note(path + ": process " + std::to_string(pid) + " (" + (command.empty() ? "?" : command) +
       ") holds a lock on byte 4294967296, where DOSBox-X keeps its sharing modes; it is taken for one");
}

}  // namespace

short DosboxLockOf(uint8_t mode, bool readOnlyFile) {
  const ModeParts m = PartsOf(mode);
  // Deny-none grants everything DOSBox-X's byte can refuse a writer
  // (its deny-none and deny-write opens with write access among them).
  if (!m.compat && !m.deniesRead && !m.deniesWrite) return readOnlyFile ? F_RDLCK : F_UNLCK;
  // Its only refusal of readers that lets deny-none writers in.
  if (m.deniesRead && !m.deniesWrite && m.writes) return F_WRLCK;
  // Every writer out: compatibility, deny-write, deny-all, deny-read readers.
  return F_RDLCK;
}

bool RefusedBesideDosbox(uint8_t mode, bool readOnlyFile, short found) {
  const ModeParts m = PartsOf(mode);
  // DOSBox-X's own rules (share() in src/dos/drive_local.cpp).
  if (found == F_RDLCK && m.writes) return true;
  if (found == F_WRLCK && m.reads) return true;
  if (m.deniesRead && m.deniesWrite) return true;
  if ((m.compat || m.deniesWrite) && found == F_WRLCK) return true;
  if (m.deniesRead && found == F_RDLCK) return true;
  // The DOS table, the lock read as the modes that take it: a read lock
  // stands for deny-write (read-only, or read/write where the file can be
  // written), a write lock for deny-read with write access (and read).
  const uint8_t marks =
      found == F_RDLCK
          ? static_cast<uint8_t>((1u << kMarkReadAccess) | (1u << kMarkDenyWrite) |
                                 (readOnlyFile ? 0u : 1u << kMarkWriteAccess))
          : static_cast<uint8_t>((1u << kMarkReadAccess) | (1u << kMarkWriteAccess) | (1u << kMarkDenyRead));
  return (MarkersAgainst(mode, readOnlyFile) & marks) != 0;
}

bool RefusedBesideAnyWriter(uint8_t mode) {
  const ModeParts m = PartsOf(mode);
  return m.compat || m.deniesWrite;
}

bool TakesPartInSharing(const std::vector<uint64_t>& lockStarts) {
  for (uint64_t start : lockStarts)
    if (start >= kShareBase || start == kDosboxShareByte) return true;
  return false;
}

bool OfdLocksWork() {
  // Ask about a lock on a scratch descriptor.
  int fd = sys::Open(".", O_RDONLY | O_DIRECTORY);
  if (fd < 0) return true;  // cannot tell here; the first real open will
  struct flock fl;
  // EINVAL: the kernel has no OFD locks; the others: this file system has no locks.
  bool ok = OfdLock(fd, F_OFD_GETLK, F_RDLCK, 0, 1, fl) == 0 ||
            (errno != EINVAL && errno != ENOLCK && errno != EOPNOTSUPP && errno != ENOSYS);
  sys::Close(fd);
  return ok;
}

ModeParts PartsOf(uint8_t mode) {
  const uint8_t access = mode & 0x07, sharing = mode & 0x70;
  ModeParts p;
  p.compat = sharing == kShareCompat;
  p.reads = access == kAccessRead || access == kAccessReadWrite;
  p.writes = access == kAccessWrite || access == kAccessReadWrite;
  p.deniesRead = sharing == kShareDenyAll || sharing == kShareDenyRead;
  p.deniesWrite = sharing == kShareDenyAll || sharing == kShareDenyWrite;
  return p;
}

uint8_t MarkersOf(uint8_t mode) {
  const ModeParts m = PartsOf(mode);
  uint8_t marks = 0;
  if (m.compat) {
    marks |= 1u << kMarkCompat;
    if (m.writes) marks |= 1u << kMarkCompatWrite;
    return marks;
  }
  if (m.reads) marks |= 1u << kMarkReadAccess;
  if (m.writes) marks |= 1u << kMarkWriteAccess;
  if (m.deniesRead) marks |= 1u << kMarkDenyRead;
  if (m.deniesWrite) marks |= 1u << kMarkDenyWrite;
  return marks;
}

uint8_t MarkersAgainst(uint8_t mode, bool readOnlyFile) {
  const ModeParts m = PartsOf(mode);
  if (m.compat) {
    if (m.writes || !readOnlyFile) return (1u << kMarkReadAccess) | (1u << kMarkWriteAccess);
    return (1u << kMarkWriteAccess) | (1u << kMarkDenyRead);
  }
  uint8_t against = 0;
  // Deny-write and deny-none readers of a read-only file meet compatibility readers.
  if (!m.writes && !m.deniesRead && readOnlyFile)
    against |= 1u << kMarkCompatWrite;
  else
    against |= 1u << kMarkCompat;
  if (m.reads) against |= 1u << kMarkDenyRead;
  if (m.writes) against |= 1u << kMarkDenyWrite;
  if (m.deniesRead) against |= 1u << kMarkReadAccess;
  if (m.deniesWrite) against |= 1u << kMarkWriteAccess;
  return against;
}

Error AcquireShare(int fd, uint8_t mode, bool readOnlyFile, uint16_t& held, const std::string& path) {
  held = 0;
  const uint8_t marks = MarkersOf(mode);
  // Take first, then test: two conflicting opens can both fail, never both succeed.
  for (int n = 0; n < 6; ++n) {
    if ((marks & (1u << n)) == 0) continue;
    if (!TakeMarker(fd, n)) {
      const int err = errno;
      held = marks & ((1u << n) - 1);
      ReleaseShare(fd, held);
      if (err == EAGAIN || err == EACCES) {
        faults::Note(faults::Event::ShareRefused);
        return kSharingViolation;  // an open that holds the file whole
      }
      return ErrnoToDos(err);
    }
  }
  held = marks;

  const uint8_t against = MarkersAgainst(mode, readOnlyFile);
  for (int n = 0; n < 6; ++n) {
    if ((against & (1u << n)) != 0 && MarkerHeld(fd, n)) {
      ReleaseShare(fd, held);
      faults::Note(faults::Event::ShareRefused);
      return kSharingViolation;
    }
  }

  // DOSBox-X's byte: ours first, then the test, as with the markers. A lock
  // of the other kind there refuses ours; the test tells whose it is.
  const short publish = DosboxLockOf(mode, readOnlyFile);
  if (publish != F_UNLCK) {
    const int err = DosboxByte(fd, publish);
    if (err == 0) held |= publish == F_RDLCK ? kHoldDosboxRead : kHoldDosboxWrite;
    else if (err != EAGAIN && err != EACCES) ByteTrouble(path, err);
  }
  struct flock fl;
  if (OfdLock(fd, F_OFD_GETLK, F_WRLCK, kDosboxShareByte, 1, fl) != 0) {
    ByteTrouble(path, errno);
  } else if (fl.l_type != F_UNLCK && fl.l_pid > 0 && RefusedBesideDosbox(mode, readOnlyFile, fl.l_type)) {
    // An OFD lock (pid -1) is an open of ours, which the markers answered.
    MaybeForeign(path, static_cast<long>(fl.l_pid));
    ReleaseShare(fd, held);
    faults::Note(faults::Event::ShareRefused);
    return kSharingViolation;
  }
  return kOk;
}

void ReleaseShare(int fd, uint16_t& hold) {
  struct flock fl;
  // B+7 stays until the descriptor goes: between this unlock and the
  // close, another open's search for writers that take part in no sharing
  // would else find this one (it conflicts with nothing).
  if (hold != 0) (void)OfdLock(fd, F_OFD_SETLK, F_RDLCK, kShareBase + kClosingMark, 1, fl);
  if ((hold & kHoldMarks) != 0) OfdLock(fd, F_OFD_SETLK, F_UNLCK, kShareBase, 6, fl);
  if ((hold & (kHoldDosboxRead | kHoldDosboxWrite)) != 0) (void)DosboxByte(fd, F_UNLCK);
  hold = 0;
}

bool ShareHeldElsewhere(int fd) {
  if (MarkerHeld(fd, 0, 6)) return true;
  struct flock fl;
  return OfdLock(fd, F_OFD_GETLK, F_WRLCK, kDosboxShareByte, 1, fl) == 0 && fl.l_type != F_UNLCK;
}

Error SealShare(int fd, uint16_t& hold) {
  // DOSBox-X's byte first: its write lock keeps all but its write-only
  // opens out, and any other lock there (an open of DOSBox-X) refuses the seal.
  const uint16_t byteBefore = hold & (kHoldDosboxRead | kHoldDosboxWrite);
  const int byteErr = DosboxByte(fd, F_WRLCK);
  if (byteErr == EAGAIN || byteErr == EACCES) {
    faults::Note(faults::Event::ShareRefused);
    return kSharingViolation;
  }
  const auto undoByte = [&] {
    if (byteErr != 0) return;
    if (byteBefore == 0) (void)DosboxByte(fd, F_UNLCK);
    else if (byteBefore == kHoldDosboxRead) (void)DosboxByte(fd, F_RDLCK);
  };
  struct flock fl;
  // Our own shared markers turn into the exclusive lock; anybody else's refuse it.
  if (OfdLock(fd, F_OFD_SETLK, F_WRLCK, kShareBase, 6, fl) != 0) {
    const int err = errno;
    undoByte();
    if (err != EAGAIN && err != EACCES) return ErrnoToDos(err);
    faults::Note(faults::Event::ShareRefused);
    return kSharingViolation;
  }
  // A descriptor without write access cannot take the byte: it is only tested.
  if (byteErr != 0 && OfdLock(fd, F_OFD_GETLK, F_WRLCK, kDosboxShareByte, 1, fl) == 0 && fl.l_type != F_UNLCK) {
    hold = static_cast<uint16_t>(((hold & kHoldMarks) << 8) | kHoldSealed | kHoldMarks | byteBefore);
    UnsealShare(fd, hold);
    faults::Note(faults::Event::ShareRefused);
    return kSharingViolation;
  }
  uint16_t sealed = static_cast<uint16_t>(((hold & kHoldMarks) << 8) | kHoldSealed | kHoldMarks);
  if (byteErr == 0) {
    sealed |= kHoldDosboxWrite;
    if (byteBefore == kHoldDosboxRead) sealed |= kHoldDosboxRead;
    if (byteBefore == kHoldDosboxWrite) sealed |= kHoldDosboxWriteBefore;
  } else {
    sealed |= byteBefore;
  }
  hold = sealed;
  return kOk;
}

void UnsealShare(int fd, uint16_t& hold) {
  if ((hold & kHoldSealed) == 0) return;
  uint16_t before = (hold >> 8) & kHoldMarks;
  struct flock fl;
  OfdLock(fd, F_OFD_SETLK, F_RDLCK, kShareBase, 6, fl);
  for (int n = 0; n < 6; ++n)
    if ((before & (1u << n)) == 0) OfdLock(fd, F_OFD_SETLK, F_UNLCK, kShareBase + n, 1, fl);
  // The byte as it was before the seal.
  if ((hold & kHoldDosboxWriteBefore) != 0) {
    before |= kHoldDosboxWrite;
  } else if ((hold & kHoldDosboxRead) != 0) {
    if (DosboxByte(fd, F_RDLCK) == 0) before |= kHoldDosboxRead;
  } else if ((hold & kHoldDosboxWrite) != 0) {
    (void)DosboxByte(fd, F_UNLCK);
  }
  hold = before;
}

Error LockBytes(int fd, uint64_t offset, uint64_t length) {
  struct flock fl;
  if (OfdLock(fd, F_OFD_SETLK, F_WRLCK, offset, length, fl) == 0) return kOk;
  const int err = errno;
  if (err == EAGAIN || err == EACCES) {
    faults::Note(faults::Event::LockRefused);
    return kLockViolation;
  }
  return ErrnoToDos(err);
}

Error BytesLockedElsewhere(int fd, uint64_t offset, uint64_t length, bool& locked) {
  locked = false;
  struct flock fl;
  if (OfdLock(fd, F_OFD_GETLK, F_WRLCK, offset, length, fl) != 0) return ErrnoToDos(errno);
  locked = fl.l_type != F_UNLCK;
  return kOk;
}

Error UnlockBytes(int fd, uint64_t offset, uint64_t length) {
  struct flock fl;
  if (OfdLock(fd, F_OFD_SETLK, F_UNLCK, offset, length, fl) == 0) return kOk;
  return ErrnoToDos(errno);
}

}  // namespace dos::posix
