#include "dos/file.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "dos/names.h"
#include "dos/syscalls.h"

namespace dos {

namespace {

constexpr size_t kChunk = kIoChunk;

// Never destroyed: file objects of static storage made before it close
// themselves at exit after it would otherwise be gone.
std::vector<File*>& OpenFiles() {
  static auto* files = new std::vector<File*>;
  return *files;
}

void Register(File& f) { OpenFiles().push_back(&f); }
void Unregister(File& f) {
  auto& v = OpenFiles();
  v.erase(std::remove(v.begin(), v.end(), &f), v.end());
}

bool IsReadOnly(const struct stat& st) { return (st.st_mode & S_IWUSR) == 0; }

void ResetBuffers(File& f) {
  f.cache.clear();
  f.cacheStart = 0;
  f.pipeEnded = false;
  f.wlen = 0;
  f.wbufStart = 0;
  f.writebackEnd = 0;
}

uint64_t CacheEnd(const File& f) { return f.cacheStart + f.cache.size(); }

// Copies freshly written or read bytes over the cached copy of the same range.
void Overlay(File& f, uint64_t at, const uint8_t* p, size_t n) {
  uint64_t lo = std::max(at, f.cacheStart), hi = std::min(at + n, CacheEnd(f));
  if (lo < hi) std::memcpy(f.cache.data() + (lo - f.cacheStart), p + (lo - at), hi - lo);
}

Error PutAll(File& f, uint64_t at, const uint8_t* p, size_t n, size_t& put) {
  put = 0;
  while (put < n) {
    ssize_t r = f.seekable ? sys::Pwrite(f.fd, p + put, n - put, static_cast<off_t>(at + put))
                           : sys::Write(f.fd, p + put, n - put);
    if (r < 0) return ErrnoToDos(errno, ErrnoContext::Write);
    if (r == 0) return kDiskWrite;
    put += static_cast<size_t>(r);
  }
  return kOk;
}

// Cuts a file that a failed write left ending inside a record back to the
// record boundary before it, when nothing but that write lies behind it.
void TakeBackTornRecord(File& f, uint64_t end, uint64_t writeStart) {
  const uint64_t whole = end - end % f.recSize;
  struct stat st;
  if (whole < end && whole >= writeStart && sys::Fstat(f.fd, &st) == 0 &&
      static_cast<uint64_t>(st.st_size) == end)
    sys::Ftruncate(f.fd, static_cast<off_t>(whole));
}

Error FlushWrites(File& f) {
  if (f.wlen == 0) return kOk;
  size_t put;
  Error e = PutAll(f, f.wbufStart, f.wbuf.data(), f.wlen, put);
  // Gathered pieces split records: a failure leaves the records written so far.
  if (e != kOk && f.seekable) TakeBackTornRecord(f, f.wbufStart + put, 0);
  const uint64_t end = f.wbufStart + put;
  if (e == kOk && f.seekable && end >= f.writebackEnd + kWritebackPiece) {
    // Only a hint: the flush before the old copy is retired still waits.
    sys::StartWriteback(f.fd, f.writebackEnd, end - f.writebackEnd);
    f.writebackEnd = end;
  }
  f.wlen = 0;
  return e;
}

// Reads more input into the cache at the current position. got 0: end of file.
Error Fill(File& f, size_t& got) {
  got = 0;
  if (f.seekable) {
    f.cache.resize(kChunk);
    ssize_t r = sys::Pread(f.fd, f.cache.data(), kChunk, static_cast<off_t>(f.pos));
    if (r < 0) {
      int err = errno;
      f.cache.clear();
      return ErrnoToDos(err);
    }
    f.cache.resize(static_cast<size_t>(r));
    f.cacheStart = f.pos;
  } else {
    // A pipe or device delivers each byte once: keep what is still unread.
    if (f.pipeEnded) return kOk;
    std::vector<uint8_t> rest;
    if (f.pos < CacheEnd(f)) rest.assign(f.cache.begin() + (f.pos - f.cacheStart), f.cache.end());
    size_t have = rest.size();
    rest.resize(have + kChunk);
    ssize_t r = sys::Read(f.fd, rest.data() + have, kChunk);
    if (r < 0) return ErrnoToDos(errno);
    if (r == 0) f.pipeEnded = true;
    rest.resize(have + static_cast<size_t>(r));
    f.cache.swap(rest);
    f.cacheStart = f.pos;
  }
  got = f.cache.size();
  return kOk;
}

Error OpenHost(File& f, const std::string& path, int flags, uint8_t mode, bool wantWrite,
               uint32_t recSize) {
  int fd = sys::Open(path.c_str(), flags | O_NONBLOCK | O_NOCTTY, 0666);
  if (fd < 0) {
    // Somebody else made the name between our look-up and our create.
    if (errno == EEXIST && (flags & O_EXCL) != 0) return kFileExists;
    return ErrnoToDos(errno, ErrnoContext::NameLookup);
  }
  struct stat st;
  if (sys::Fstat(fd, &st) != 0) {
    int err = errno;
    sys::Close(fd);
    return ErrnoToDos(err);
  }
  // A directory is never a file, and the read-only attribute holds even for
  // root. Pipes and devices are no user files either: a pipe opened for
  // writing too would never reach its end.
  if (!S_ISREG(st.st_mode) || (wantWrite && IsReadOnly(st))) {
    sys::Close(fd);
    return kAccessDenied;
  }
  // O_NONBLOCK kept the open from waiting on a FIFO; on a regular file it
  // changes nothing, so a failure to clear it is no error.
  int fl = sys::GetFlags(fd);
  if (fl >= 0) sys::SetFlags(fd, fl & ~O_NONBLOCK);
  Error e = AcquireShare(fd, mode, IsReadOnly(st), f.share);
  if (e != kOk) {
    sys::Close(fd);
    return e;
  }
  f.fd = fd;
  f.isOpen = true;
  f.ownsHandle = true;
  f.seekable = S_ISREG(st.st_mode) || S_ISBLK(st.st_mode);
  f.isTty = sys::IsTty(fd);
  f.recSize = recSize == 0 ? 1 : recSize;
  f.pos = 0;
  f.hostPath = path;
  f.writeBehind = false;
  ResetBuffers(f);
  Register(f);
  return kOk;
}

}  // namespace

namespace {

Error g_extended = kOk;

// What a name-level call answers: a sharing conflict is 5 to the caller, as
// in DOS, and 32 to ExtendedError.
Error Answer(Error e) {
  g_extended = e;
  return e == kSharingViolation ? kAccessDenied : e;
}

// The host path of a name that must name an existing entry (2 otherwise).
Error ResolveExisting(std::string_view name, std::string& path) {
  bool exists;
  if (Error e = ResolveName(name, path, exists)) return e;
  return exists ? kOk : kFileNotFound;
}

}  // namespace

Error ExtendedError() { return g_extended; }

uint8_t& FileMode() {
  static uint8_t mode = kModeReadWriteCompat;
  return mode;
}

File::~File() {
  if (isOpen) {
    FlushWrites(*this);
    ReleaseShare(fd, share);
    if (ownsHandle) sys::Close(fd);
    Unregister(*this);
  }
}

Error Open(File& f, std::string_view name, uint8_t mode, uint32_t recSize) {
  if (f.isOpen) Close(f);
  const uint8_t access = mode & 0x07, sharing = mode & 0x70;
  // Bit 7 is the inheritance flag (nothing to do on this host); bit 3 is reserved.
  if (access > kAccessReadWrite || sharing > kShareDenyNone || (mode & 0x08) != 0)
    return kInvalidAccessCode;
  mode &= 0x7F;
  std::string path;
  if (Error e = ResolveExisting(name, path)) return Answer(e);
  const bool wantWrite = access != kAccessRead;
  return Answer(OpenHost(f, path, wantWrite ? O_RDWR : O_RDONLY, mode, wantWrite, recSize));
}

Error Create(File& f, std::string_view name, uint32_t recSize, uint8_t mode) {
  if (f.isOpen) Close(f);
  std::string path;
  bool exists;
  Error e = ResolveName(name, path, exists);
  if (e != kOk) return Answer(e);
  if (!exists) {
    e = OpenHost(f, path, O_RDWR | O_CREAT | O_EXCL, mode, true, recSize);
    // Go on only when someone else made it meanwhile.
    if (e != kFileExists) return Answer(e);
  }
  // Truncate only once the open has passed the sharing test.
  e = OpenHost(f, path, O_RDWR, mode, true, recSize);
  if (e != kOk) return Answer(e);
  if (sys::Ftruncate(f.fd, 0) != 0) {
    int err = errno;
    Close(f);
    return Answer(ErrnoToDos(err, ErrnoContext::Write));
  }
  return Answer(kOk);
}

Error CreateNew(File& f, std::string_view name, uint32_t recSize) {
  if (f.isOpen) Close(f);
  std::string path;
  bool exists;
  Error e = ResolveName(name, path, exists);
  if (e != kOk) return Answer(e);
  if (exists) {
    // A link that leads nowhere is no file, and nothing can be made through it.
    struct stat st;
    if (sys::Stat(path.c_str(), &st) != 0 && errno == ENOENT) return Answer(kPathNotFound);
    return Answer(kFileExists);
  }
  return Answer(OpenHost(f, path, O_RDWR | O_CREAT | O_EXCL, kModeReadWriteCompat, true, recSize));
}

Error OpenStdin(File& f, uint32_t recSize) {
  if (f.isOpen) Close(f);
  struct stat st;
  if (sys::Fstat(0, &st) != 0) return ErrnoToDos(errno);
  f.fd = 0;
  f.isOpen = true;
  f.ownsHandle = false;
  f.seekable = S_ISREG(st.st_mode) || S_ISBLK(st.st_mode);
  f.isTty = sys::IsTty(0);
  f.recSize = recSize == 0 ? 1 : recSize;
  f.pos = 0;
  if (f.seekable) {
    off_t at = sys::Lseek(0, 0, SEEK_CUR);
    if (at > 0) f.pos = static_cast<uint64_t>(at);
  }
  f.hostPath.clear();
  f.share = ShareHold{};
  f.writeBehind = false;
  ResetBuffers(f);
  Register(f);
  return kOk;
}

void SetWriteBehind(File& f, bool on) {
  if (!on) FlushWrites(f);
  else if (f.wbuf.size() < kWriteBehindLimit) f.wbuf.resize(kWriteBehindLimit);
  f.writeBehind = on;
}

Error ReadBlock(File& f, void* buf, size_t n, size_t& got) {
  got = 0;
  if (!f.isOpen) return kFileNotOpen;
  if (Error e = FlushWrites(f)) return e;
  auto* out = static_cast<uint8_t*>(buf);
  while (got < n) {
    if (f.pos >= f.cacheStart && f.pos < CacheEnd(f)) {
      size_t take = std::min<uint64_t>(n - got, CacheEnd(f) - f.pos);
      std::memcpy(out + got, f.cache.data() + (f.pos - f.cacheStart), take);
      got += take;
      f.pos += take;
      continue;
    }
    if (f.seekable && n - got >= kChunk) {
      // Large pieces go straight to the caller's buffer.
      ssize_t r = sys::Pread(f.fd, out + got, n - got, static_cast<off_t>(f.pos));
      if (r < 0) return ErrnoToDos(errno);
      if (r == 0) break;
      got += static_cast<size_t>(r);
      f.pos += static_cast<uint64_t>(r);
      continue;
    }
    size_t filled;
    if (Error e = Fill(f, filled)) return e;
    if (filled == 0) break;
  }
  return kOk;
}

Error ReadRecordSlow(File& f, void* rec) {
  size_t got;
  Error e = ReadBlock(f, rec, f.recSize, got);
  if (e != kOk) return e;
  return got < f.recSize ? kDiskRead : kOk;
}

Error ReadRecordFresh(File& f, void* rec, size_t& got) {
  got = 0;
  if (!f.isOpen) return kFileNotOpen;
  if (!f.seekable) return ReadBlock(f, rec, f.recSize, got);
  if (Error e = FlushWrites(f)) return e;
  ssize_t r = sys::Pread(f.fd, rec, f.recSize, static_cast<off_t>(f.pos));
  if (r < 0) return ErrnoToDos(errno);
  got = static_cast<size_t>(r);
  Overlay(f, f.pos, static_cast<uint8_t*>(rec), got);
  if (got < f.recSize && f.pos + got < CacheEnd(f)) {
    // The file now ends at pos + got: cached bytes behind that are gone.
    if (f.pos + got <= f.cacheStart) f.cache.clear();
    else f.cache.resize(f.pos + got - f.cacheStart);
  }
  f.pos += got;
  return kOk;
}

Error WriteBlock(File& f, const void* buf, size_t n, size_t& put) {
  put = 0;
  if (!f.isOpen) return kFileNotOpen;
  const auto* p = static_cast<const uint8_t*>(buf);
  if (f.writeBehind && f.seekable) {
    if (f.wlen != 0 && f.pos != f.wbufStart + f.wlen)
      if (Error e = FlushWrites(f)) return e;
    if (f.wbuf.size() < kWriteBehindLimit) f.wbuf.resize(kWriteBehindLimit);
    Overlay(f, f.pos, p, n);
    // Whole pieces of the buffer's size go out: writes of a page-aligned
    // length cost the kernel far less than odd ones, so a record may be
    // split between two of them.
    while (put < n) {
      if (f.wlen == 0) f.wbufStart = f.pos;
      const size_t take = std::min(n - put, kWriteBehindLimit - f.wlen);
      std::memcpy(f.wbuf.data() + f.wlen, p + put, take);
      f.wlen += take;
      f.pos += take;
      put += take;
      if (f.wlen == kWriteBehindLimit)
        if (Error e = FlushWrites(f)) return e;
    }
    return kOk;
  }
  Error e = PutAll(f, f.pos, p, n, put);
  if (e != kOk && put > 0 && f.seekable) {
    // A piece cut short at the end of the file (a size limit hit mid-record)
    // would leave the file off its record grid for every later reader: take
    // it back. Only bytes this write added are cut.
    struct stat st;
    if (sys::Fstat(f.fd, &st) == 0 && static_cast<uint64_t>(st.st_size) == f.pos + put &&
        sys::Ftruncate(f.fd, static_cast<off_t>(f.pos)) == 0)
      put = 0;
  }
  Overlay(f, f.pos, p, put);
  f.pos += put;
  return e;
}

Error WriteRecordSlow(File& f, const void* rec) {
  size_t put;
  Error e = WriteBlock(f, rec, f.recSize, put);
  if (e != kOk) return e;
  return put < f.recSize ? kDiskWrite : kOk;
}

Error Seek(File& f, uint64_t rec) {
  if (!f.isOpen) return kFileNotOpen;
  if (Error e = FlushWrites(f)) return e;
  if (f.seekable) f.pos = rec * f.recSize;
  return kOk;
}

Error Position(File& f, uint64_t& rec) {
  rec = 0;
  if (!f.isOpen) return kFileNotOpen;
  rec = f.pos / f.recSize;
  return kOk;
}

Error SizeInBytes(File& f, uint64_t& bytes) {
  bytes = 0;
  if (!f.isOpen) return kFileNotOpen;
  if (Error e = FlushWrites(f)) return e;
  if (!f.seekable) {
    bytes = f.pos;  // a console or pipe reports no size of its own
    return kOk;
  }
  struct stat st;
  if (sys::Fstat(f.fd, &st) != 0) return ErrnoToDos(errno);
  bytes = static_cast<uint64_t>(st.st_size);
  return kOk;
}

Error SizeInRecords(File& f, uint64_t& recs) {
  uint64_t bytes;
  Error e = SizeInBytes(f, bytes);
  recs = bytes / (f.isOpen ? f.recSize : 1);
  return e;
}

Error AtEndSlow(File& f, bool& eof) {
  eof = true;
  if (!f.isOpen) return kFileNotOpen;
  // Bytes already read from the file prove it is at least that long.
  if (f.pos >= f.cacheStart && f.pos < CacheEnd(f) && f.wlen == 0) {
    eof = false;
    return kOk;
  }
  if (!f.seekable) {
    if (f.isTty) return kOk;  // a console counts as empty
    size_t got;
    if (Error e = Fill(f, got)) return e;
    eof = got == 0;
    return kOk;
  }
  uint64_t size;
  if (Error e = SizeInBytes(f, size)) return e;
  eof = f.pos >= size;
  return kOk;
}

Error Close(File& f) {
  if (!f.isOpen) return kFileNotOpen;
  Error e = FlushWrites(f);
  ReleaseShare(f.fd, f.share);
  if (f.ownsHandle && sys::Close(f.fd) != 0 && e == kOk) e = ErrnoToDos(errno, ErrnoContext::Write);
  f.isOpen = false;
  f.fd = -1;
  ResetBuffers(f);
  Unregister(f);
  return e;
}

Error Commit(File& f) {
  if (!f.isOpen) return kFileNotOpen;
  if (Error e = FlushWrites(f)) return e;
  if (!f.seekable) return kOk;  // a pipe or console keeps nothing to write out
  if (sys::FlushFile(f.fd) != 0) return ErrnoToDos(errno, ErrnoContext::Write);
  return kOk;
}

Error CommitNamed(std::string_view name) {
  std::string path;
  if (Error e = ResolveExisting(name, path)) return e;
  int fd = sys::Open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return ErrnoToDos(errno, ErrnoContext::NameLookup);
  Error e = sys::FlushFile(fd) == 0 ? kOk : ErrnoToDos(errno, ErrnoContext::Write);
  sys::Close(fd);
  return e;
}

Error CommitDirectories(std::initializer_list<std::string_view> names) {
  std::vector<std::string> done;
  for (std::string_view name : names) {
    std::string path;
    bool exists;
    if (Error e = ResolveName(name, path, exists)) return e;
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

void FlushAllFiles() {
  for (File* f : OpenFiles()) FlushWrites(*f);
}

namespace {

// Refuses to delete or rename a file that an open holds while sharing is on.
// Asked through own, an open of the same file, that open does not count.
Error CheckNotHeld(const std::string& path, const File* own = nullptr) {
  if (!ShareInstalled()) return kOk;
  if (own != nullptr) return ShareHeldElsewhere(own->fd) ? kSharingViolation : kOk;
  int fd = sys::Open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return kOk;  // unreadable: the operation itself will tell
  bool held = ShareHeldElsewhere(fd);
  sys::Close(fd);
  return held ? kSharingViolation : kOk;
}

// True when path is the file open in f (a name may have been replaced since).
bool NamesOpenFile(const std::string& path, const File& f) {
  struct stat ps, fs;
  return sys::Stat(path.c_str(), &ps) == 0 && sys::Fstat(f.fd, &fs) == 0 &&
         ps.st_dev == fs.st_dev && ps.st_ino == fs.st_ino;
}

// The rename of Rename and RenameOpen: src exists, dst matches nothing.
Error MoveName(const std::string& src, const std::string& dst, const File* own) {
  struct stat st;
  if (sys::Lstat(src.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return kAccessDenied;
  if (Error held = CheckNotHeld(src, own)) return held;
  if (sys::RenameNoReplace(src.c_str(), dst.c_str()) != 0) {
    int err = errno;
    return err == ENOENT ? kPathNotFound : ErrnoToDos(err);
  }
  return kOk;
}

}  // namespace

Error Delete(std::string_view name) {
  std::string path;
  if (Error e = ResolveExisting(name, path)) return Answer(e);
  struct stat st;
  if (sys::Lstat(path.c_str(), &st) != 0)
    return Answer(ErrnoToDos(errno, ErrnoContext::NameLookup));
  if (S_ISDIR(st.st_mode) || (S_ISREG(st.st_mode) && IsReadOnly(st))) return Answer(kAccessDenied);
  if (Error held = CheckNotHeld(path)) return Answer(held);
  if (sys::Unlink(path.c_str()) != 0) return Answer(ErrnoToDos(errno, ErrnoContext::NameLookup));
  return Answer(kOk);
}

Error Rename(std::string_view from, std::string_view to) {
  std::string src, dst;
  if (Error e = ResolveExisting(from, src)) return Answer(e);
  bool dstExists;
  if (Error e = ResolveName(to, dst, dstExists)) return Answer(e);
  if (dstExists) return Answer(kAccessDenied);  // never replaces, under any case
  return Answer(MoveName(src, dst, nullptr));
}

Error RenameOpen(File& f, std::string_view from, std::string_view to) {
  if (!f.isOpen) return Answer(kFileNotOpen);
  if (Error e = FlushWrites(f)) return Answer(e);
  std::string src, dst;
  if (Error e = ResolveExisting(from, src)) return Answer(e);
  if (!NamesOpenFile(src, f)) return Answer(kAccessDenied);
  bool dstExists;
  if (Error e = ResolveName(to, dst, dstExists)) return Answer(e);
  if (dstExists) return Answer(kAccessDenied);
  return Answer(MoveName(src, dst, &f));
}

Error ReplaceOpen(std::string_view from, File& target, std::string_view targetName) {
  if (!target.isOpen) return Answer(kFileNotOpen);
  std::string src, dst;
  if (Error e = ResolveExisting(from, src)) return Answer(e);
  if (Error e = ResolveExisting(targetName, dst)) return Answer(e);
  struct stat st;
  if (sys::Lstat(src.c_str(), &st) != 0) return Answer(ErrnoToDos(errno, ErrnoContext::NameLookup));
  if (!S_ISREG(st.st_mode) || NamesOpenFile(src, target)) return Answer(kAccessDenied);
  if (Error held = CheckNotHeld(src)) return Answer(held);
  // From here on no other open of the target can be made: nothing can be
  // written into it after the name has passed to its replacement.
  if (Error e = SealShare(target.fd, target.share)) return Answer(e);
  if (!NamesOpenFile(dst, target)) {
    UnsealShare(target.fd, target.share);
    return Answer(kAccessDenied);  // the name was given to another file meanwhile
  }
  if (sys::RenameReplace(src.c_str(), dst.c_str()) != 0) {
    const int err = errno;
    UnsealShare(target.fd, target.share);
    return Answer(ErrnoToDos(err));
  }
  return Answer(kOk);
}

Error GetAttributes(std::string_view name, uint8_t& attr) {
  attr = 0;
  std::string path;
  if (Error e = ResolveExisting(name, path)) return e;
  struct stat st;
  if (sys::Stat(path.c_str(), &st) != 0) return ErrnoToDos(errno, ErrnoContext::NameLookup);
  if (S_ISDIR(st.st_mode)) attr |= kAttrDirectory;
  else attr |= kAttrArchive;
  if (IsReadOnly(st)) attr |= kAttrReadOnly;
  return kOk;
}

bool LockRegion(File& f, uint8_t action, uint32_t offset, uint32_t length) {
  if (!f.isOpen || action > 1) return false;
  // No bytes, nothing to lock. Passed on, length 0 would mean "to the end of
  // the file" to the host, sharing markers included.
  if (length == 0) return true;
  if (action == 0) return LockBytes(f.fd, offset, length);
  if (action == 1) return UnlockBytes(f.fd, offset, length);
  return false;
}

bool SameFile(std::string_view a, std::string_view b) {
  std::string pa, pb;
  bool ea, eb;
  if (ResolveName(a, pa, ea) != kOk || ResolveName(b, pb, eb) != kOk || !ea || !eb) return false;
  struct stat sa, sb;
  if (sys::Stat(pa.c_str(), &sa) != 0 || sys::Stat(pb.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace dos
