//===-- dos: the shared half. DOS rules in DOS terms; host calls only through dos/backend.h --===//
// The shared half of DOS files: names, records, read-ahead, write-behind and
// the DOS rules of record locks, over the backend's calls (dos/backend.h).
#include "dos/file.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "dos/backend.h"
#include "dos/delay.h"
#include "dos/share.h"

namespace dos {

namespace {

// Never destroyed: file objects of static storage made before it close
// themselves at exit after it would otherwise be gone.
std::vector<File*>& OpenFiles() {
  static auto* files = new std::vector<File*>;
  return *files;
}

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
  if (Error e = backend::ResolveName(name, path, exists)) return e;
  return exists ? kOk : kFileNotFound;
}

// Where locks are mandatory (Windows), a transfer that meets another
// program's locked range is refused with 33. It is tried again as a refused
// record lock is: 10 ms apart, at most 3000 times, then it answers 33.
constexpr unsigned kLockedTransferTries = 3000;
constexpr unsigned kLockedTransferPauseMs = 10;

template <class Transfer>
Error RetryLocked(Transfer transfer) {
  Error e = transfer();
  for (unsigned i = 1; e == kLockViolation && i < kLockedTransferTries; ++i) {
    Delay(kLockedTransferPauseMs);
    e = transfer();
  }
  return e;
}

Error ReadAtRetrying(NativeFile& f, uint64_t at, void* buf, size_t n, size_t& got) {
  return RetryLocked([&] { return backend::ReadAt(f, at, buf, n, got); });
}

Error WriteAtRetrying(NativeFile& f, uint64_t at, const void* buf, size_t n, size_t& put) {
  return RetryLocked([&] { return backend::WriteAt(f, at, buf, n, put); });
}

// The bytes [offset, offset + length) of two ranges meet.
bool Overlaps(uint64_t aStart, uint64_t aLength, uint64_t bStart, uint64_t bLength) {
  return aStart < bStart + bLength && bStart < aStart + aLength;
}

}  // namespace

// Everything file.cpp does to a file object's inside.
struct FileOps {
  static void Register(File& f) { OpenFiles().push_back(&f); }
  static void Unregister(File& f) {
    auto& v = OpenFiles();
    v.erase(std::remove(v.begin(), v.end(), &f), v.end());
  }

  static void ResetBuffers(File& f) {
    f.cache_.clear();
    f.cacheStart_ = 0;
    f.pipeEnded_ = false;
    f.wlen_ = 0;
    f.wbufStart_ = 0;
    f.writebackEnd_ = 0;
  }

  static uint64_t CacheEnd(const File& f) { return f.cacheStart_ + f.cache_.size(); }

  // Copies freshly written or read bytes over the cached copy of the same range.
  static void Overlay(File& f, uint64_t at, const uint8_t* p, size_t n) {
    uint64_t lo = std::max(at, f.cacheStart_), hi = std::min(at + n, CacheEnd(f));
    if (lo < hi) std::memcpy(f.cache_.data() + (lo - f.cacheStart_), p + (lo - at), hi - lo);
  }

  static uint64_t HostPosition(const File& f, uint64_t at) {
    return f.seekable_ ? at : backend::kStreamPosition;
  }

  static Error PutAll(File& f, uint64_t at, const uint8_t* p, size_t n, size_t& put) {
    put = 0;
    while (put < n) {
      size_t r = 0;
      if (Error e = WriteAtRetrying(f.native_, HostPosition(f, at + put), p + put, n - put, r))
        return e;
      if (r == 0) return kDiskWrite;
      put += r;
    }
    return kOk;
  }

  // Cuts a file that a failed write left ending inside a record back to the
  // record boundary before it, when nothing but that write lies behind it.
  static void TakeBackTornRecord(File& f, uint64_t end, uint64_t writeStart) {
    const uint64_t whole = end - end % f.recSize_;
    uint64_t size = 0;
    if (whole < end && whole >= writeStart && backend::Size(f.native_, size) == kOk &&
        size == end)
      backend::Truncate(f.native_, whole);
  }

  static Error FlushWrites(File& f) {
    if (f.wlen_ == 0) return kOk;
    size_t put;
    Error e = PutAll(f, f.wbufStart_, f.wbuf_.data(), f.wlen_, put);
    // Gathered pieces split records: a failure leaves the records written so far.
    if (e != kOk && f.seekable_) TakeBackTornRecord(f, f.wbufStart_ + put, 0);
    const uint64_t end = f.wbufStart_ + put;
    if (e == kOk && f.seekable_ && end >= f.writebackEnd_ + kWritebackPiece) {
      // Only a hint: the flush before the old copy is retired still waits.
      backend::StartWriteback(f.native_, f.writebackEnd_, end - f.writebackEnd_);
      f.writebackEnd_ = end;
    }
    f.wlen_ = 0;
    return e;
  }

  // Reads more input into the cache at the current position. got 0: end of
  // file. A read-ahead that meets another program's lock answers 33 at once:
  // the caller then reads only what it asked for.
  static Error Fill(File& f, size_t& got) {
    got = 0;
    if (f.seekable_) {
      f.cache_.resize(kIoPiece);
      size_t r = 0;
      if (Error e = backend::ReadAt(f.native_, f.pos_, f.cache_.data(), kIoPiece, r)) {
        f.cache_.clear();
        return e;
      }
      f.cache_.resize(r);
      f.cacheStart_ = f.pos_;
    } else {
      // A pipe or device delivers each byte once: keep what is still unread.
      if (f.pipeEnded_) return kOk;
      std::vector<uint8_t> rest;
      if (f.pos_ < CacheEnd(f))
        rest.assign(f.cache_.begin() + static_cast<long>(f.pos_ - f.cacheStart_), f.cache_.end());
      size_t have = rest.size();
      rest.resize(have + kIoPiece);
      size_t r = 0;
      if (Error e = backend::ReadAt(f.native_, backend::kStreamPosition, rest.data() + have,
                                    kIoPiece, r))
        return e;
      if (r == 0) f.pipeEnded_ = true;
      rest.resize(have + r);
      f.cache_.swap(rest);
      f.cacheStart_ = f.pos_;
    }
    got = f.cache_.size();
    return kOk;
  }

  // Makes f the open the backend just made.
  static void Bind(File& f, const NativeFile& native, const backend::OpenedKind& kind,
                   uint32_t recSize, uint64_t pos) {
    f.native_ = native;
    f.isOpen_ = true;
    f.seekable_ = kind.seekable;
    f.isTty_ = kind.tty;
    f.recSize_ = recSize == 0 ? 1 : recSize;
    f.pos_ = pos;
    f.writeBehind_ = false;
    f.locks_.clear();
    ResetBuffers(f);
    Register(f);
  }

  static Error OpenPath(File& f, const std::string& path, uint8_t mode, backend::OpenHow how,
                        uint32_t recSize) {
    NativeFile native;
    backend::OpenedKind kind;
    if (Error e = backend::Open(path, mode, how, native, kind)) return e;
    Bind(f, native, kind, recSize, 0);
    return kOk;
  }

  static Error Close(File& f) {
    if (!f.isOpen_) return kFileNotOpen;
    Error e = FlushWrites(f);
    const Error closed = backend::Close(f.native_);
    if (e == kOk) e = closed;
    f.isOpen_ = false;
    f.locks_.clear();
    ResetBuffers(f);
    Unregister(f);
    return e;
  }

  // Closes without writing anything out: for the end of the program, after
  // what could be written was.
  static void Release(File& f) {
    if (!f.isOpen_) return;
    backend::Close(f.native_);
    f.isOpen_ = false;
    f.locks_.clear();
    ResetBuffers(f);
    Unregister(f);
  }

  static Error ReadBlock(File& f, void* buf, size_t n, size_t& got) {
    got = 0;
    if (!f.isOpen_) return kFileNotOpen;
    if (Error e = FlushWrites(f)) return e;
    auto* out = static_cast<uint8_t*>(buf);
    while (got < n) {
      if (f.pos_ >= f.cacheStart_ && f.pos_ < CacheEnd(f)) {
        size_t take = std::min<uint64_t>(n - got, CacheEnd(f) - f.pos_);
        std::memcpy(out + got, f.cache_.data() + (f.pos_ - f.cacheStart_), take);
        got += take;
        f.pos_ += take;
        continue;
      }
      if (f.seekable_ && n - got >= kIoPiece) {
        // Large pieces go straight to the caller's buffer.
        size_t r = 0;
        if (Error e = ReadAtRetrying(f.native_, f.pos_, out + got, n - got, r)) return e;
        if (r == 0) break;
        got += r;
        f.pos_ += r;
        continue;
      }
      size_t filled;
      Error e = Fill(f, filled);
      if (e == kLockViolation && f.seekable_) {
        // Another program's lock somewhere in the piece: the caller's bytes
        // alone, waited for if the lock is on them.
        size_t r = 0;
        if (Error w = ReadAtRetrying(f.native_, f.pos_, out + got, n - got, r)) return w;
        if (r == 0) break;
        got += r;
        f.pos_ += r;
        continue;
      }
      if (e != kOk) return e;
      if (filled == 0) break;
    }
    return kOk;
  }

  static Error ReadRecordFresh(File& f, void* rec, size_t& got) {
    got = 0;
    if (!f.isOpen_) return kFileNotOpen;
    if (!f.seekable_) return ReadBlock(f, rec, f.recSize_, got);
    if (Error e = FlushWrites(f)) return e;
    if (Error e = ReadAtRetrying(f.native_, f.pos_, rec, f.recSize_, got)) return e;
    Overlay(f, f.pos_, static_cast<uint8_t*>(rec), got);
    if (got < f.recSize_ && f.pos_ + got < CacheEnd(f)) {
      // The file now ends at pos + got: cached bytes behind that are gone.
      if (f.pos_ + got <= f.cacheStart_) f.cache_.clear();
      else f.cache_.resize(f.pos_ + got - f.cacheStart_);
    }
    f.pos_ += got;
    return kOk;
  }

  static Error WriteBlock(File& f, const void* buf, size_t n, size_t& put) {
    put = 0;
    if (!f.isOpen_) return kFileNotOpen;
    const auto* p = static_cast<const uint8_t*>(buf);
    if (f.writeBehind_ && f.seekable_) {
      if (f.wlen_ != 0 && f.pos_ != f.wbufStart_ + f.wlen_)
        if (Error e = FlushWrites(f)) return e;
      if (f.wbuf_.size() < kIoPiece) f.wbuf_.resize(kIoPiece);
      Overlay(f, f.pos_, p, n);
      // Whole pieces of the buffer's size go out: writes of a page-aligned
      // length cost the kernel far less than odd ones, so a record may be
      // split between two of them.
      while (put < n) {
        if (f.wlen_ == 0) f.wbufStart_ = f.pos_;
        const size_t take = std::min(n - put, kIoPiece - f.wlen_);
        std::memcpy(f.wbuf_.data() + f.wlen_, p + put, take);
        f.wlen_ += take;
        f.pos_ += take;
        put += take;
        if (f.wlen_ == kIoPiece)
          if (Error e = FlushWrites(f)) return e;
      }
      return kOk;
    }
    Error e = PutAll(f, f.pos_, p, n, put);
    if (e != kOk && put > 0 && f.seekable_) {
      // A piece cut short at the end of the file (a size limit hit mid-record)
      // would leave the file off its record grid for every later reader: take
      // it back. Only bytes this write added are cut.
      uint64_t size = 0;
      if (backend::Size(f.native_, size) == kOk && size == f.pos_ + put &&
          backend::Truncate(f.native_, f.pos_) == kOk)
        put = 0;
    }
    Overlay(f, f.pos_, p, put);
    f.pos_ += put;
    return e;
  }

  static Error SizeInBytes(File& f, uint64_t& bytes) {
    bytes = 0;
    if (!f.isOpen_) return kFileNotOpen;
    if (Error e = FlushWrites(f)) return e;
    if (!f.seekable_) {
      bytes = f.pos_;  // a console or pipe reports no size of its own
      return kOk;
    }
    return backend::Size(f.native_, bytes);
  }

  static Error AtEndSlow(File& f, bool& eof) {
    eof = true;
    if (!f.isOpen_) return kFileNotOpen;
    // Bytes already read from the file prove it is at least that long.
    if (f.pos_ >= f.cacheStart_ && f.pos_ < CacheEnd(f) && f.wlen_ == 0) {
      eof = false;
      return kOk;
    }
    if (!f.seekable_) {
      if (f.isTty_) return kOk;  // a console counts as empty
      size_t got;
      if (Error e = Fill(f, got)) return e;
      eof = got == 0;
      return kOk;
    }
    uint64_t size;
    if (Error e = SizeInBytes(f, size)) return e;
    eof = f.pos_ >= size;
    return kOk;
  }

  static Error LockRegion(File& f, uint8_t action, uint32_t offset, uint32_t length) {
    if (!f.isOpen_) return kInvalidHandle;
    if (action != kLockAction && action != kUnlockAction) return kInvalidFunction;
    const uint64_t start = offset, count = length;
    // No bytes, or bytes DOS cannot address: refused as a lock violation.
    if (count == 0 || start + count > (uint64_t{1} << 32)) return kLockViolation;
    // What is gathered for the range goes out while this handle still holds it.
    if (Error e = FlushWrites(f)) return e;
    if (action == kLockAction) {
      for (const File::LockedRange& r : f.locks_)
        if (Overlaps(start, count, r.offset, r.length)) return kLockViolation;
      if (Error e = backend::Lock(f.native_, start, count)) return e;
      f.locks_.push_back({offset, length});
    } else {
      auto held = std::find_if(f.locks_.begin(), f.locks_.end(), [&](const File::LockedRange& r) {
        return r.offset == offset && r.length == length;
      });
      if (held == f.locks_.end()) return kLockViolation;
      if (Error e = backend::Unlock(f.native_, start, count)) return e;
      f.locks_.erase(held);
    }
    // What was read ahead may predate another program's change to the range.
    f.cache_.clear();
    f.cacheStart_ = 0;
    return kOk;
  }
  static Error Open(File& f, std::string_view name, uint8_t mode, uint32_t recSize) {
    if (f.isOpen_) Close(f);
    const uint8_t access = mode & 0x07, sharing = mode & 0x70;
    // Bit 7 is the inheritance flag (nothing to do on this host); bit 3 is reserved.
    if (access > kAccessReadWrite || sharing > kShareDenyNone || (mode & 0x08) != 0)
      return kInvalidAccessCode;
    std::string path;
    if (Error e = ResolveExisting(name, path)) return Answer(e);
    return Answer(OpenPath(f, path, mode & 0x7F, backend::OpenHow::Existing, recSize));
  }

  static Error Create(File& f, std::string_view name, uint32_t recSize, uint8_t mode) {
    if (f.isOpen_) Close(f);
    std::string path;
    bool exists;
    Error e = backend::ResolveName(name, path, exists);
    if (e != kOk) return Answer(e);
    if (!exists) {
      e = OpenPath(f, path, mode, backend::OpenHow::CreateNew, recSize);
      // Go on only when someone else made it meanwhile.
      if (e != kFileExists) return Answer(e);
    }
    // Truncate only once the open has passed the sharing test.
    e = OpenPath(f, path, mode, backend::OpenHow::Existing, recSize);
    if (e != kOk) return Answer(e);
    if (Error t = backend::Truncate(f.native_, 0)) {
      Close(f);
      return Answer(t);
    }
    return Answer(kOk);
  }

  static Error CreateNew(File& f, std::string_view name, uint32_t recSize) {
    if (f.isOpen_) Close(f);
    std::string path;
    bool exists;
    Error e = backend::ResolveName(name, path, exists);
    if (e != kOk) return Answer(e);
    if (exists) {
      // A link that leads nowhere is no file, and nothing can be made through it.
      uint8_t attr;
      if (backend::Attributes(path, attr) == kFileNotFound) return Answer(kPathNotFound);
      return Answer(kFileExists);
    }
    return Answer(OpenPath(f, path, kModeReadWriteCompat, backend::OpenHow::CreateNew, recSize));
  }

  static Error Commit(File& f) {
    if (!f.isOpen_) return kFileNotOpen;
    if (Error e = FlushWrites(f)) return e;
    if (!f.seekable_) return kOk;  // a pipe or console keeps nothing to write out
    return backend::Flush(f.native_);
  }

  // True when path names the file open in f (a name may have been replaced since).
  static bool NamesOpenFile(const std::string& path, File& f) {
    backend::FileIdentity byName, byHandle;
    return backend::Identity(path, byName) == kOk &&
           backend::IdentityOf(f.native_, byHandle) == kOk && byName == byHandle;
  }

  static Error RenameOpen(File& f, std::string_view from, std::string_view to) {
    if (!f.isOpen_) return Answer(kFileNotOpen);
    if (Error e = FlushWrites(f)) return Answer(e);
    std::string src, dst;
    if (Error e = ResolveExisting(from, src)) return Answer(e);
    if (!NamesOpenFile(src, f)) return Answer(kAccessDenied);
    bool dstExists;
    if (Error e = backend::ResolveName(to, dst, dstExists)) return Answer(e);
    if (dstExists) return Answer(kAccessDenied);
    return Answer(backend::RenameNoReplace(src, dst, &f.native_));
  }

  static Error ReplaceOpen(std::string_view from, File& target, std::string_view targetName) {
    if (!target.isOpen_) return Answer(kFileNotOpen);
    std::string src, dst;
    if (Error e = ResolveExisting(from, src)) return Answer(e);
    if (Error e = ResolveExisting(targetName, dst)) return Answer(e);
    return Answer(backend::ReplaceOpen(src, target.native_, dst));
  }

  static Error OpenStdin(File& f, uint32_t recSize) {
    if (f.isOpen_) Close(f);
    NativeFile native;
    backend::OpenedKind kind;
    uint64_t pos = 0;
    if (Error e = backend::OpenStandardInput(native, kind, pos)) return e;
    Bind(f, native, kind, recSize, pos);
    return kOk;
  }

  static void SetWriteBehind(File& f, bool on) {
    if (!on) FlushWrites(f);
    else if (f.wbuf_.size() < kIoPiece) f.wbuf_.resize(kIoPiece);
    f.writeBehind_ = on;
  }

  static Error Seek(File& f, uint64_t rec) {
    if (!f.isOpen_) return kFileNotOpen;
    if (Error e = FlushWrites(f)) return e;
    if (f.seekable_) f.pos_ = rec * f.recSize_;
    return kOk;
  }

  static Error Position(File& f, uint64_t& rec) {
    rec = 0;
    if (!f.isOpen_) return kFileNotOpen;
    rec = f.pos_ / f.recSize_;
    return kOk;
  }

  static Error SizeInRecords(File& f, uint64_t& recs) {
    uint64_t bytes;
    Error e = SizeInBytes(f, bytes);
    recs = bytes / (f.isOpen_ ? f.recSize_ : 1);
    return e;
  }
};

File::~File() {
  if (isOpen_) {
    FileOps::FlushWrites(*this);
    backend::Close(native_);
    FileOps::Unregister(*this);
  }
}

Error Close(File& f) { return FileOps::Close(f); }

Error Open(File& f, std::string_view name, uint8_t mode, uint32_t recSize) {
  return FileOps::Open(f, name, mode, recSize);
}

Error Create(File& f, std::string_view name, uint32_t recSize, uint8_t mode) {
  return FileOps::Create(f, name, recSize, mode);
}

Error CreateNew(File& f, std::string_view name, uint32_t recSize) {
  return FileOps::CreateNew(f, name, recSize);
}

Error Commit(File& f) { return FileOps::Commit(f); }

Error CommitNamed(std::string_view name) {
  std::string path;
  if (Error e = ResolveExisting(name, path)) return e;
  return backend::FlushPath(path);
}

Error CommitDirectories(std::initializer_list<std::string_view> names) {
  std::vector<std::string> paths;
  for (std::string_view name : names) {
    std::string path;
    bool exists;
    if (Error e = backend::ResolveName(name, path, exists)) return e;
    paths.push_back(std::move(path));
  }
  return backend::FlushDirectoriesOf(paths);
}

Error OpenStdin(File& f, uint32_t recSize) { return FileOps::OpenStdin(f, recSize); }

void SetWriteBehind(File& f, bool on) { FileOps::SetWriteBehind(f, on); }

Error ReadBlock(File& f, void* buf, size_t n, size_t& got) {
  return FileOps::ReadBlock(f, buf, n, got);
}

Error ReadRecordSlow(File& f, void* rec) {
  size_t got;
  Error e = FileOps::ReadBlock(f, rec, RecordSize(f), got);
  if (e != kOk) return e;
  return got < RecordSize(f) ? kDiskRead : kOk;
}

Error ReadRecordFresh(File& f, void* rec, size_t& got) {
  return FileOps::ReadRecordFresh(f, rec, got);
}

Error WriteBlock(File& f, const void* buf, size_t n, size_t& put) {
  return FileOps::WriteBlock(f, buf, n, put);
}

Error WriteRecordSlow(File& f, const void* rec) {
  size_t put;
  Error e = FileOps::WriteBlock(f, rec, RecordSize(f), put);
  if (e != kOk) return e;
  return put < RecordSize(f) ? kDiskWrite : kOk;
}

Error Seek(File& f, uint64_t rec) { return FileOps::Seek(f, rec); }

Error Position(File& f, uint64_t& rec) { return FileOps::Position(f, rec); }

Error SizeInBytes(File& f, uint64_t& bytes) { return FileOps::SizeInBytes(f, bytes); }

Error SizeInRecords(File& f, uint64_t& recs) { return FileOps::SizeInRecords(f, recs); }

Error AtEndSlow(File& f, bool& eof) { return FileOps::AtEndSlow(f, eof); }

Error LockRegion(File& f, uint8_t action, uint32_t offset, uint32_t length) {
  return FileOps::LockRegion(f, action, offset, length);
}

void FlushAllFiles() {
  for (File* f : OpenFiles()) FileOps::FlushWrites(*f);
}

void CloseAllFiles() {
  const std::vector<File*> open = OpenFiles();
  for (File* f : open) FileOps::Release(*f);
}

Error ExtendedError() { return g_extended; }

Error Delete(std::string_view name) {
  std::string path;
  if (Error e = ResolveExisting(name, path)) return Answer(e);
  return Answer(backend::Delete(path));
}

Error Rename(std::string_view from, std::string_view to) {
  std::string src, dst;
  if (Error e = ResolveExisting(from, src)) return Answer(e);
  bool dstExists;
  if (Error e = backend::ResolveName(to, dst, dstExists)) return Answer(e);
  if (dstExists) return Answer(kAccessDenied);  // never replaces, under any case
  return Answer(backend::RenameNoReplace(src, dst, nullptr));
}

Error RenameOpen(File& f, std::string_view from, std::string_view to) {
  return FileOps::RenameOpen(f, from, to);
}

Error ReplaceOpen(std::string_view from, File& target, std::string_view targetName) {
  return FileOps::ReplaceOpen(from, target, targetName);
}

Error GetAttributes(std::string_view name, uint8_t& attr) {
  attr = 0;
  std::string path;
  if (Error e = ResolveExisting(name, path)) return e;
  return backend::Attributes(path, attr);
}

bool SameFile(std::string_view a, std::string_view b) {
  std::string pa, pb;
  if (ResolveExisting(a, pa) != kOk || ResolveExisting(b, pb) != kOk) return false;
  backend::FileIdentity ia, ib;
  if (backend::Identity(pa, ia) != kOk || backend::Identity(pb, ib) != kOk) return false;
  return ia == ib;
}

}  // namespace dos
