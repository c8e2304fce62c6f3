// dos/file.cpp: DOS files over the backend: names, records, read-ahead, write-behind, record locks.
// The shared half: DOS rules in DOS terms; host calls only through dos/backend.h.
#include "dos/file.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

#include "dos/backend.h"
#include "dos/faults.h"
#include "dos/retry.h"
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

// What a name-level call answers: e becomes the extended error, and a
// sharing conflict is 5 to the caller, as in DOS (32 to ExtendedError).
Error SetExtendedErrorAndAnswer(Error e) {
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
// program's locked range is refused with 33. It is waited out as a refused
// record lock is (dos/retry.h), then it answers 33.

template <class Transfer>
Error RetryLocked(Transfer transfer) {
  Error e = transfer();
  if (e != kLockViolation) return e;
  RetryWait wait;
  while (e == kLockViolation && wait.Pause()) e = transfer();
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

void Register(File& f) { OpenFiles().push_back(&f); }
void Unregister(File& f) {
  auto& v = OpenFiles();
  v.erase(std::remove(v.begin(), v.end(), &f), v.end());
}

}  // namespace

// ------------------------------------------------------------------ helpers

void File::ResetBuffers() {
  cache_.clear();
  cacheStart_ = 0;
  pipeEnded_ = false;
  wlen_ = 0;
  wbufStart_ = 0;
  writebackEnd_ = 0;
}

void File::Overlay(uint64_t at, const uint8_t* p, size_t n) {
  uint64_t lo = std::max(at, cacheStart_), hi = std::min(at + n, CacheEnd());
  if (lo < hi) std::memcpy(cache_.data() + (lo - cacheStart_), p + (lo - at), hi - lo);
}

uint64_t File::HostPosition(uint64_t at) const {
  return seekable_ ? at : backend::kStreamPosition;
}

Error File::PutAll(uint64_t at, const uint8_t* p, size_t n, size_t& put) {
  put = 0;
  while (put < n) {
    size_t r = 0;
    if (Error e = WriteAtRetrying(native_, HostPosition(at + put), p + put, n - put, r)) return e;
    if (r == 0) return kDiskWrite;
    put += r;
  }
  return kOk;
}

// Cuts a file that a failed write left ending inside a record back to the
// record boundary before it, when nothing but that write lies behind it.
void File::TakeBackTornRecord(uint64_t end, uint64_t writeStart) {
  const uint64_t whole = end - end % recSize_;
  uint64_t size = 0;
  if (whole < end && whole >= writeStart && backend::Size(native_, size) == kOk && size == end)
    Ignore(backend::Truncate(native_, whole));  // the write's own failure is the answer
}

void StartWriteOut(File& f, uint64_t at, uint64_t length) {
  if (f.isOpen_ && f.seekable_ && length != 0) backend::StartWriteback(f.native_, at, length);
}

Error File::FlushWrites() {
  if (wlen_ == 0) return kOk;
  size_t put;
  Error e = PutAll(wbufStart_, wbuf_.data(), wlen_, put);
  // Gathered pieces split records: a failure leaves the records written so far.
  if (e != kOk && seekable_) TakeBackTornRecord(wbufStart_ + put, 0);
  const uint64_t end = wbufStart_ + put;
  if (e == kOk && seekable_ && end >= writebackEnd_ + kWritebackPiece) {
    // Only a hint: the flush before the old copy is retired still waits.
    backend::StartWriteback(native_, writebackEnd_, end - writebackEnd_);
    writebackEnd_ = end;
  }
  wlen_ = 0;
  return e;
}

// Reads more input into the cache at the current position. got 0: end of
// file. A read-ahead that meets another program's lock answers 33 at once:
// the caller then reads only what it asked for.
Error File::Fill(size_t& got) {
  got = 0;
  if (seekable_) {
    cache_.resize(kIoPiece);
    size_t r = 0;
    if (Error e = backend::ReadAt(native_, pos_, cache_.data(), kIoPiece, r)) {
      cache_.clear();
      return e;
    }
    cache_.resize(r);
    cacheStart_ = pos_;
  } else {
    // A pipe or device delivers each byte once: keep what is still unread.
    if (pipeEnded_) return kOk;
    std::vector<uint8_t> rest;
    if (pos_ < CacheEnd())
      rest.assign(cache_.begin() + static_cast<long>(pos_ - cacheStart_), cache_.end());
    size_t have = rest.size();
    rest.resize(have + kIoPiece);
    size_t r = 0;
    if (Error e = backend::ReadAt(native_, backend::kStreamPosition, rest.data() + have, kIoPiece,
                                  r))
      return e;
    if (r == 0) pipeEnded_ = true;
    rest.resize(have + r);
    cache_.swap(rest);
    cacheStart_ = pos_;
  }
  got = cache_.size();
  return kOk;
}

void File::Bind(const NativeFile& native, const backend::OpenedKind& kind, uint32_t recSize,
                uint64_t pos) {
  native_ = native;
  isOpen_ = true;
  seekable_ = kind.seekable;
  isTty_ = kind.tty;
  recSize_ = recSize == 0 ? 1 : recSize;
  pos_ = pos;
  writeBehind_ = false;
  locks_.clear();
  ResetBuffers();
  Register(*this);
}

Error File::OpenPath(const std::string& path, uint8_t mode, backend::OpenHow how,
                     uint32_t recSize) {
  NativeFile native;
  backend::OpenedKind kind;
  if (Error e = backend::Open(path, mode, how, native, kind)) return e;
  Bind(native, kind, recSize, 0);
  return kOk;
}

void File::Release() {
  if (!isOpen_) return;
  Ignore(backend::Close(native_));  // the program is ending: nobody is left to tell
  isOpen_ = false;
  locks_.clear();
  ResetBuffers();
  Unregister(*this);
}

File::~File() {
  if (isOpen_) {
    // A destructor has nobody to answer: a program that cares closes first.
    Ignore(FlushWrites());
    Ignore(backend::Close(native_));
    Unregister(*this);
  }
}

// ------------------------------------------------------------------ opens

Error Open(File& f, std::string_view name, uint8_t mode, uint32_t recSize) {
  // A file object opened again is closed first; the new open's answer is the one that counts.
  if (f.isOpen_) Ignore(Close(f));
  const uint8_t access = mode & 0x07, sharing = mode & 0x70;
  // Bit 7 is the inheritance flag (nothing to do on this host); bit 3 is reserved.
  if (access > kAccessReadWrite || sharing > kShareDenyNone || (mode & 0x08) != 0)
    return kInvalidAccessCode;
  std::string path;
  if (Error e = ResolveExisting(name, path)) return SetExtendedErrorAndAnswer(e);
  return SetExtendedErrorAndAnswer(
      f.OpenPath(path, mode & 0x7F, backend::OpenHow::Existing, recSize));
}

Error Create(File& f, std::string_view name, uint32_t recSize, uint8_t mode) {
  if (f.isOpen_) Ignore(Close(f));  // as in Open: the new answer counts
  std::string path;
  bool exists;
  Error e = backend::ResolveName(name, path, exists);
  if (e != kOk) return SetExtendedErrorAndAnswer(e);
  if (!exists) {
    e = f.OpenPath(path, mode, backend::OpenHow::CreateNew, recSize);
    // Go on only when someone else made it meanwhile.
    if (e != kFileExists) return SetExtendedErrorAndAnswer(e);
  }
  // Truncate only once the open has passed the sharing test. A link or a
  // second name is refused as a read-only file is: emptying it would empty
  // the file it leads to.
  e = f.OpenPath(path, mode, backend::OpenHow::ExistingToEmpty, recSize);
  if (e != kOk) return SetExtendedErrorAndAnswer(e);
  if (Error t = backend::Truncate(f.native_, 0)) {
    Ignore(Close(f));  // the truncate's refusal is the answer
    return SetExtendedErrorAndAnswer(t);
  }
  return SetExtendedErrorAndAnswer(kOk);
}

Error CreateNew(File& f, std::string_view name, uint32_t recSize) {
  if (f.isOpen_) Ignore(Close(f));  // as in Open: the new answer counts
  std::string path;
  bool exists;
  Error e = backend::ResolveName(name, path, exists);
  if (e != kOk) return SetExtendedErrorAndAnswer(e);
  if (exists) {
    // A link that leads nowhere is no file, and nothing can be made through it.
    uint8_t attr;
    if (backend::Attributes(path, attr) == kFileNotFound)
      return SetExtendedErrorAndAnswer(kPathNotFound);
    return SetExtendedErrorAndAnswer(kFileExists);
  }
  return SetExtendedErrorAndAnswer(
      f.OpenPath(path, kModeReadWriteCompat, backend::OpenHow::CreateNew, recSize));
}

Error OpenStdin(File& f, uint32_t recSize) {
  if (f.isOpen_) Ignore(Close(f));  // as in Open: the new answer counts
  NativeFile native;
  backend::OpenedKind kind;
  uint64_t pos = 0;
  if (Error e = backend::OpenStandardInput(native, kind, pos)) return e;
  f.Bind(native, kind, recSize, pos);
  return kOk;
}

Error Close(File& f) {
  if (!f.isOpen_) return kFileNotOpen;
  Error e = f.FlushWrites();
  const Error closed = backend::Close(f.native_);
  if (e == kOk) e = closed;
  f.isOpen_ = false;
  f.locks_.clear();
  f.ResetBuffers();
  Unregister(f);
  return e;
}

// ------------------------------------------------------------------ durability

Error Commit(File& f) {
  if (!f.isOpen_) return kFileNotOpen;
  if (Error e = f.FlushWrites()) return e;
  if (!f.seekable_) return kOk;  // a pipe or console keeps nothing to write out
  return backend::Flush(f.native_);
}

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

void FlushAllFiles() {
  // On the way to a fatal end: what cannot be written out is lost either way.
  for (File* f : OpenFiles()) Ignore(f->FlushWrites());
}

void CloseAllFiles() {
  const std::vector<File*> open = OpenFiles();
  for (File* f : open) f->Release();
  backend::EndingProcess();
  // The program ends with this, without exit handlers: a test build's call
  // counts are written now.
  faults::EndingNow();
}

// ------------------------------------------------------------------ data

void SetWriteBehind(File& f, bool on) {
  // It answers nothing: a program that must know whether the gathered writes
  // went out commits first.
  if (!on) Ignore(f.FlushWrites());
  else if (f.wbuf_.size() < kIoPiece) f.wbuf_.resize(kIoPiece);
  f.writeBehind_ = on;
}

Error ReadBlock(File& f, void* buf, size_t n, size_t& got) {
  got = 0;
  if (!f.isOpen_) return kFileNotOpen;
  if (Error e = f.FlushWrites()) return e;
  auto* out = static_cast<uint8_t*>(buf);
  while (got < n) {
    if (f.pos_ >= f.cacheStart_ && f.pos_ < f.CacheEnd()) {
      size_t take = std::min<uint64_t>(n - got, f.CacheEnd() - f.pos_);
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
    Error e = f.Fill(filled);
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

Error ReadRecordSlow(File& f, void* rec) {
  size_t got;
  Error e = ReadBlock(f, rec, RecordSize(f), got);
  if (e != kOk) return e;
  return got < RecordSize(f) ? kDiskRead : kOk;
}

Error ReadRecordFresh(File& f, void* rec, size_t& got) { return ReadBlockFresh(f, rec, f.recSize_, got); }

Error ReadBlockFresh(File& f, void* buf, size_t n, size_t& got) {
  got = 0;
  if (!f.isOpen_) return kFileNotOpen;
  if (!f.seekable_) return ReadBlock(f, buf, n, got);
  if (Error e = f.FlushWrites()) return e;
  if (Error e = ReadAtRetrying(f.native_, f.pos_, buf, n, got)) return e;
  f.Overlay(f.pos_, static_cast<uint8_t*>(buf), got);
  if (got < n && f.pos_ + got < f.CacheEnd()) {
    // The file now ends at pos + got: cached bytes behind that are gone.
    if (f.pos_ + got <= f.cacheStart_) f.cache_.clear();
    else f.cache_.resize(f.pos_ + got - f.cacheStart_);
  }
  f.pos_ += got;
  return kOk;
}

Error WriteBlock(File& f, const void* buf, size_t n, size_t& put) {
  put = 0;
  if (!f.isOpen_) return kFileNotOpen;
  const auto* p = static_cast<const uint8_t*>(buf);
  if (f.writeBehind_ && f.seekable_) {
    if (f.wlen_ != 0 && f.pos_ != f.wbufStart_ + f.wlen_)
      if (Error e = f.FlushWrites()) return e;
    if (f.wbuf_.size() < kIoPiece) f.wbuf_.resize(kIoPiece);
    f.Overlay(f.pos_, p, n);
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
        if (Error e = f.FlushWrites()) return e;
    }
    return kOk;
  }
  Error e = f.PutAll(f.pos_, p, n, put);
  if (e != kOk && put > 0 && f.seekable_) {
    // A piece cut short at the end of the file (a size limit hit mid-record)
    // would leave the file off its record grid for every later reader: take
    // it back. Only bytes this write added are cut.
    uint64_t size = 0;
    if (backend::Size(f.native_, size) == kOk && size == f.pos_ + put &&
        backend::Truncate(f.native_, f.pos_) == kOk)
      put = 0;
  }
  f.Overlay(f.pos_, p, put);
  f.pos_ += put;
  return e;
}

Error WriteRecordSlow(File& f, const void* rec) {
  size_t put;
  Error e = WriteBlock(f, rec, RecordSize(f), put);
  if (e != kOk) return e;
  return put < RecordSize(f) ? kDiskWrite : kOk;
}

// ------------------------------------------------------------------ positions and sizes

Error Seek(File& f, uint64_t rec) {
  if (!f.isOpen_) return kFileNotOpen;
  if (Error e = f.FlushWrites()) return e;
  if (f.seekable_) f.pos_ = rec * f.recSize_;
  return kOk;
}

Error Position(File& f, uint64_t& rec) {
  rec = 0;
  if (!f.isOpen_) return kFileNotOpen;
  rec = f.pos_ / f.recSize_;
  return kOk;
}

Error SizeInBytes(File& f, uint64_t& bytes) {
  bytes = 0;
  if (!f.isOpen_) return kFileNotOpen;
  if (Error e = f.FlushWrites()) return e;
  if (!f.seekable_) {
    bytes = f.pos_;  // a console or pipe reports no size of its own
    return kOk;
  }
  return backend::Size(f.native_, bytes);
}

Error SizeInRecords(File& f, uint64_t& recs) {
  uint64_t bytes;
  Error e = SizeInBytes(f, bytes);
  recs = bytes / (IsOpen(f) ? RecordSize(f) : 1);
  return e;
}

Error AtEndSlow(File& f, bool& eof) {
  eof = true;
  if (!f.isOpen_) return kFileNotOpen;
  // Bytes already read from the file prove it is at least that long.
  if (f.pos_ >= f.cacheStart_ && f.pos_ < f.CacheEnd() && f.wlen_ == 0) {
    eof = false;
    return kOk;
  }
  if (!f.seekable_) {
    if (f.isTty_) return kOk;  // a console counts as empty
    size_t got;
    if (Error e = f.Fill(got)) return e;
    eof = got == 0;
    return kOk;
  }
  uint64_t size;
  if (Error e = SizeInBytes(f, size)) return e;
  eof = f.pos_ >= size;
  return kOk;
}

// ------------------------------------------------------------------ record locks

Error LockRegion(File& f, uint8_t action, uint32_t offset, uint32_t length) {
  if (!f.isOpen_) return kInvalidHandle;
  if (action != kLockAction && action != kUnlockAction) return kInvalidFunction;
  const uint64_t start = offset, count = length;
  // No bytes, or bytes DOS cannot address: refused as a lock violation.
  if (count == 0 || start + count > (uint64_t{1} << 32)) return kLockViolation;
  // What is gathered for the range goes out while this handle still holds it.
  if (Error e = f.FlushWrites()) return e;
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

Error RangeLockedElsewhere(File& f, uint32_t offset, uint32_t length, bool& locked) {
  locked = false;
  if (!f.isOpen_) return kInvalidHandle;
  if (length == 0) return kOk;
  const uint64_t start = offset, end = start + length;
  if (end > (uint64_t{1} << 32)) return kLockViolation;
  // The parts this handle holds locked itself hold no other lock (and some
  // hosts cannot test under them): only the gaps between them are asked.
  std::vector<std::pair<uint64_t, uint64_t>> own;
  for (const File::LockedRange& r : f.locks_)
    if (Overlaps(start, length, r.offset, r.length)) own.emplace_back(r.offset, uint64_t{r.offset} + r.length);
  std::sort(own.begin(), own.end());
  uint64_t at = start;
  for (const auto& [from, to] : own) {
    if (from > at) {
      if (Error e = backend::LockedElsewhere(f.native_, at, std::min(from, end) - at, locked)) return e;
      if (locked) return kOk;
    }
    at = std::max(at, to);
    if (at >= end) return kOk;
  }
  return backend::LockedElsewhere(f.native_, at, end - at, locked);
}

// ------------------------------------------------------------------ names

Error ExtendedError() { return g_extended; }

Error Delete(std::string_view name) {
  std::string path;
  if (Error e = ResolveExisting(name, path)) return SetExtendedErrorAndAnswer(e);
  return SetExtendedErrorAndAnswer(backend::Delete(path));
}

Error Rename(std::string_view from, std::string_view to) {
  std::string src, dst;
  if (Error e = ResolveExisting(from, src)) return SetExtendedErrorAndAnswer(e);
  bool dstExists;
  if (Error e = backend::ResolveName(to, dst, dstExists)) return SetExtendedErrorAndAnswer(e);
  // Never replaces, under any case.
  if (dstExists) return SetExtendedErrorAndAnswer(kAccessDenied);
  return SetExtendedErrorAndAnswer(backend::RenameNoReplace(src, dst, nullptr));
}

Error RenameOpen(File& f, std::string_view from, std::string_view to) {
  if (!f.isOpen_) return SetExtendedErrorAndAnswer(kFileNotOpen);
  if (Error e = f.FlushWrites()) return SetExtendedErrorAndAnswer(e);
  std::string src, dst;
  if (Error e = ResolveExisting(from, src)) return SetExtendedErrorAndAnswer(e);
  if (!backend::NamesOpenFile(src, f.native_)) return SetExtendedErrorAndAnswer(kAccessDenied);
  bool dstExists;
  if (Error e = backend::ResolveName(to, dst, dstExists)) return SetExtendedErrorAndAnswer(e);
  if (dstExists) return SetExtendedErrorAndAnswer(kAccessDenied);
  return SetExtendedErrorAndAnswer(backend::RenameNoReplace(src, dst, &f.native_));
}

Error ReplaceOpen(std::string_view from, File& target, std::string_view targetName) {
  if (!target.isOpen_) return SetExtendedErrorAndAnswer(kFileNotOpen);
  std::string src, dst;
  if (Error e = ResolveExisting(from, src)) return SetExtendedErrorAndAnswer(e);
  if (Error e = ResolveExisting(targetName, dst)) return SetExtendedErrorAndAnswer(e);
  return SetExtendedErrorAndAnswer(backend::ReplaceOpen(src, target.native_, dst));
}

Error GetAttributes(std::string_view name, uint8_t& attr) {
  attr = 0;
  std::string path;
  if (Error e = ResolveExisting(name, path)) return e;
  return backend::Attributes(path, attr);
}

std::string DirectoryOf(std::string_view name) {
  std::string path;
  bool exists;
  std::string dir;
  if (backend::ResolveName(name, path, exists) != kOk || backend::DirectoryOf(path, dir) != kOk) return {};
  return dir;
}

bool SameFile(std::string_view a, std::string_view b) {
  std::string pa, pb;
  if (ResolveExisting(a, pa) != kOk || ResolveExisting(b, pb) != kOk) return false;
  backend::FileIdentity ia, ib;
  if (backend::Identity(pa, ia) != kOk || backend::Identity(pb, ib) != kOk) return false;
  return ia == ib;
}

}  // namespace dos
