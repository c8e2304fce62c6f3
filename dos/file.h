// dos/file.h: the file calls of the programs, answered as DOS answers them.
// The shared half: DOS rules in DOS terms; host calls only through dos/backend.h.
// Files with DOS semantics: open modes with sharing, fixed record sizes, DOS
// error numbers, case-insensitive names, record locks. Every routine answers a
// DOS error number (0 on success); the caller decides whether a failure is
// expected or goes to the I/O check.
//
// Reads are served from a small read-ahead cache and sequential writes can be
// gathered (write-behind) so that record-at-a-time programs do not pay one
// system call per record. Neither changes what a program observes: positions,
// sizes and results are those of a DOS file read and written record by record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "dos/errors.h"

namespace dos {

// DOS open modes (function 3Dh): access in bits 0-2, sharing in bits 4-6.
inline constexpr uint8_t kAccessRead = 0x00;
inline constexpr uint8_t kAccessWrite = 0x01;
inline constexpr uint8_t kAccessReadWrite = 0x02;
inline constexpr uint8_t kShareCompat = 0x00;
inline constexpr uint8_t kShareDenyAll = 0x10;
inline constexpr uint8_t kShareDenyWrite = 0x20;
inline constexpr uint8_t kShareDenyRead = 0x30;
inline constexpr uint8_t kShareDenyNone = 0x40;

inline constexpr uint8_t kModeReadWriteCompat = 0x02;
inline constexpr uint8_t kModeReadWriteDenyAll = 0x12;
inline constexpr uint8_t kModeReadWriteDenyWrite = 0x22;
inline constexpr uint8_t kModeReadDenyNone = 0x40;
inline constexpr uint8_t kModeReadWriteDenyNone = 0x42;

// File attributes (function 43h).
inline constexpr uint8_t kAttrReadOnly = 0x01;
inline constexpr uint8_t kAttrVolumeLabel = 0x08;
inline constexpr uint8_t kAttrDirectory = 0x10;
inline constexpr uint8_t kAttrArchive = 0x20;

// LockRegion actions (function 5Ch).
inline constexpr uint8_t kLockAction = 0;
inline constexpr uint8_t kUnlockAction = 1;

// The piece size of the read-ahead, of gathered writes and of the programs'
// own large reads: 64 KiB, the largest DOS transfer.
inline constexpr size_t kIoPiece = 64 * 1024;
// A file built by gathered writes starts going to the disk in pieces of this
// size while it is written, so that its flush waits for the tail only.
inline constexpr uint64_t kWritebackPiece = 8 * 1024 * 1024;

// The operating system's handle of an open file, as the backend keeps it
// (a descriptor, a HANDLE); -1 when there is none.
using NativeHandle = std::intptr_t;
inline constexpr NativeHandle kNoHandle = -1;

// What the backend keeps of one open (see dos/backend.h).
struct NativeFile {
  NativeHandle handle = kNoHandle;
  NativeHandle lockHandle = kNoHandle;  // a handle the backend opened for record locks
  uint8_t access = kAccessRead;         // the DOS access of the open
  bool owned = true;                    // false for standard input: the close leaves it open
  uint16_t shareHold = 0;               // the backend's own record of the sharing it holds
  uint8_t openMode = 0;                 // the DOS open mode, where the backend keeps it (Windows)
  uint8_t handleKind = 0;               // what the handle leads to, in the backend's own terms
  void* peerHold = nullptr;             // what it holds in another sharing (an emulator's)
};

class File;

// Opens an existing file (function 3Dh) with the given open mode.
Error Open(File& f, std::string_view name, uint8_t mode, uint32_t recSize);
// Creates or truncates a file, read/write: in compatibility mode (function
// 3Ch), or with another sharing mode (function 6Ch), tested before anything
// is truncated. An existing name that is a link, a second name of a file or
// no regular file is refused (5), as a read-only file is.
Error Create(File& f, std::string_view name, uint32_t recSize,
             uint8_t mode = kModeReadWriteCompat);
// Creates a file that does not exist yet (function 5Bh): 80 when the name
// exists under any case, also when another program made it meanwhile.
// Compatibility mode, read/write.
Error CreateNew(File& f, std::string_view name, uint32_t recSize);
// Binds the file object to standard input (an empty user-file name).
Error OpenStdin(File& f, uint32_t recSize);
Error Close(File& f);

// Durable updates. DOS wrote a file out when it was closed; this host keeps
// written data in memory, where a power cut loses it even after the close,
// so a program flushes the new copy of its data before it retires the old one.
//
// Writes the file's data out to the disk (function 68h, commit file).
Error Commit(File& f);
// The same for a file by name, without opening it in the DOS sense (no
// sharing mode). A missing file answers 2.
Error CommitNamed(std::string_view name);
// Writes out the directories that hold the given names (each once), so that
// the files created, renamed and deleted in them stay so after a power cut.
// A file system that cannot flush a directory is no error.
Error CommitDirectories(std::initializer_list<std::string_view> names);

bool IsOpen(const File& f);
uint32_t RecordSize(const File& f);

// Gather sequential writes in memory until a full buffer, a seek, a read,
// a size query, a lock or the close. For files nobody else reads while they
// are built.
void SetWriteBehind(File& f, bool on);
// Starts writing bytes [at, at + length) of the file out to the disk without
// waiting (a hint, for a program that flushes the file later: its flush then
// waits for less). Nothing to answer: it changes no data.
void StartWriteOut(File& f, uint64_t at, uint64_t length);

// One record of recSize bytes; a short read answers 100, a short write 101.
// The common cases (the record lies in the read-ahead, or joins the gathered
// writes) are inline: record-at-a-time programs call these millions of times.
Error ReadRecord(File& f, void* rec);
Error WriteRecord(File& f, const void* rec);
const uint8_t* PeekAhead(const File& f, uint64_t at, size_t n);
// Block transfers that report the count instead of failing on a short one.
Error ReadBlock(File& f, void* buf, size_t n, size_t& got);
Error WriteBlock(File& f, const void* buf, size_t n, size_t& put);
// Reads one record at the current position straight from the file, bypassing
// the read-ahead, and refreshes the cache with it. got is the byte count.
Error ReadRecordFresh(File& f, void* rec, size_t& got);
// The same for n bytes: a few records read again under their lock, without
// the read-ahead's piece around them.
Error ReadBlockFresh(File& f, void* buf, size_t n, size_t& got);

// Positions and sizes count records of recSize bytes.
Error Seek(File& f, uint64_t rec);
Error Position(File& f, uint64_t& rec);
Error SizeInRecords(File& f, uint64_t& recs);
Error SizeInBytes(File& f, uint64_t& bytes);
// End test: true when the byte position is at or beyond the byte size.
// Bytes already read ahead prove the file is at least that long.
Error AtEnd(File& f, bool& eof);

// Lock (action 0) or unlock (action 1) the bytes [offset, offset + length) of
// an open file (function 5Ch), answering as DOS with SHARE does: 33 for a
// lock that overlaps a lock held through any handle (this one included), for
// length 0 or a range past 2^32, and for an unlock that does not name exactly
// a range this handle locked (nothing changes then). Only 33 is worth a retry.
// A closed file answers 6, an unknown action 1. Locking past the end of the
// file is allowed; a handle opened for reading only can lock. Taking or
// releasing a lock drops the read-ahead, so that what is read of a locked
// range is what the file holds now.
Error LockRegion(File& f, uint8_t action, uint32_t offset, uint32_t length);
// Whether another handle, of this program or any other, holds a lock over
// any byte of [offset, offset + length) (this handle's own locks do not
// count): for an update that must not write over another program's locked
// record. 0 and locked set; 6 for a closed file, 33 for a range past 2^32.
Error RangeLockedElsewhere(File& f, uint32_t offset, uint32_t length, bool& locked);

// Name-level services. Refused with 5 while sharing is on and another open
// holds the file (ExtendedError 32).
Error Delete(std::string_view name);
Error Rename(std::string_view from, std::string_view to);
// Rename of a file this program holds open in f (gathered writes go out
// first): only other opens refuse it.
Error RenameOpen(File& f, std::string_view from, std::string_view to);
// Gives from the name of the file open in target in one rename that takes
// the name over, so that the name is never missing. Refused with 5 while
// another open holds target; once granted, target stays sealed against
// every other open until it is closed.
Error ReplaceOpen(std::string_view from, File& target, std::string_view targetName);
Error GetAttributes(std::string_view name, uint8_t& attr);
// The identity of a named file, to tell whether two names are one file.
bool SameFile(std::string_view a, std::string_view b);
// The directory that holds name (which need not exist), as a whole host path
// ending in its separator ("/srv/zemtra/"), for messages; "" when it cannot
// be named.
std::string DirectoryOf(std::string_view name);

// Writes out what every open file still gathers (before the program ends on
// a fatal error, so that what was written so far is on disk as under DOS).
void FlushAllFiles();
// Closes every open file as DOS does when a program ends, writing nothing
// out: what other programs share with them (an emulator's lock entries
// among it) does not outlive the program.
void CloseAllFiles();

namespace backend {
enum class OpenHow;
struct OpenedKind;
}  // namespace backend

class File {
 public:
  File() = default;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

 private:
  // The operations of this header are the only code that reads or changes a
  // file object: the inline paths below, and the functions of file.cpp named
  // here with the helpers they share.
  friend Error Open(File&, std::string_view, uint8_t, uint32_t);
  friend Error Create(File&, std::string_view, uint32_t, uint8_t);
  friend Error CreateNew(File&, std::string_view, uint32_t);
  friend Error OpenStdin(File&, uint32_t);
  friend Error Close(File&);
  friend Error Commit(File&);
  friend bool IsOpen(const File&);
  friend uint32_t RecordSize(const File&);
  friend void SetWriteBehind(File&, bool);
  friend void StartWriteOut(File&, uint64_t, uint64_t);
  friend Error ReadRecord(File&, void*);
  friend const uint8_t* PeekAhead(const File&, uint64_t, size_t);
  friend Error WriteRecord(File&, const void*);
  friend Error ReadBlock(File&, void*, size_t, size_t&);
  friend Error ReadBlockFresh(File&, void*, size_t, size_t&);
  friend Error WriteBlock(File&, const void*, size_t, size_t&);
  friend Error ReadRecordFresh(File&, void*, size_t&);
  friend Error Seek(File&, uint64_t);
  friend Error Position(File&, uint64_t&);
  friend Error SizeInBytes(File&, uint64_t&);
  friend Error AtEnd(File&, bool&);
  friend Error AtEndSlow(File&, bool&);
  friend Error LockRegion(File&, uint8_t, uint32_t, uint32_t);
  friend Error RangeLockedElsewhere(File&, uint32_t, uint32_t, bool&);
  friend Error RenameOpen(File&, std::string_view, std::string_view);
  friend Error ReplaceOpen(std::string_view, File&, std::string_view);
  friend void FlushAllFiles();
  friend void CloseAllFiles();
  friend class ChangeWatch;

  // Makes this the open the backend just made.
  void Bind(const NativeFile& native, const backend::OpenedKind& kind, uint32_t recSize,
            uint64_t pos);
  Error OpenPath(const std::string& path, uint8_t mode, backend::OpenHow how, uint32_t recSize);
  // Closes without writing anything out: for the end of the program, after
  // what could be written was.
  void Release();
  void ResetBuffers();
  uint64_t CacheEnd() const { return cacheStart_ + cache_.size(); }
  // Copies freshly written or read bytes over the cached copy of the same range.
  void Overlay(uint64_t at, const uint8_t* p, size_t n);
  uint64_t HostPosition(uint64_t at) const;
  Error PutAll(uint64_t at, const uint8_t* p, size_t n, size_t& put);
  void TakeBackTornRecord(uint64_t end, uint64_t writeStart);
  Error FlushWrites();
  Error Fill(size_t& got);

  struct LockedRange {
    uint32_t offset, length;
  };

  NativeFile native_;
  bool isOpen_ = false;
  bool seekable_ = true;
  bool isTty_ = false;
  uint32_t recSize_ = 128;
  uint64_t pos_ = 0;  // byte position

  // Read-ahead cache: bytes [cacheStart_, cacheStart_ + cache_.size()) of the file.
  std::vector<uint8_t> cache_;
  uint64_t cacheStart_ = 0;
  bool pipeEnded_ = false;  // a non-seekable input that has delivered its last byte

  // Write-behind: bytes waiting to be written at wbufStart_.
  bool writeBehind_ = false;
  std::vector<uint8_t> wbuf_;  // storage; the first wlen_ bytes are pending
  size_t wlen_ = 0;
  uint64_t wbufStart_ = 0;
  // Gathered writes up to here have been handed to the disk early (see Commit).
  uint64_t writebackEnd_ = 0;

  // The ranges this handle holds locked, as LockRegion granted them.
  std::vector<LockedRange> locks_;
};

// The slow halves of the inline paths below.
Error ReadRecordSlow(File& f, void* rec);
Error WriteRecordSlow(File& f, const void* rec);
Error AtEndSlow(File& f, bool& eof);

// A fixed-size copy for the 16-byte records that dominate the hot loops.
inline void CopyRecordBytes(void* to, const void* from, uint32_t n) {
  if (n == 16) std::memcpy(to, from, 16);
  else std::memcpy(to, from, n);
}

inline Error ReadRecord(File& f, void* rec) {
  if (f.wlen_ == 0 && f.pos_ >= f.cacheStart_ &&
      f.pos_ - f.cacheStart_ + f.recSize_ <= f.cache_.size()) {
    CopyRecordBytes(rec, f.cache_.data() + (f.pos_ - f.cacheStart_), f.recSize_);
    f.pos_ += f.recSize_;
    return kOk;
  }
  return ReadRecordSlow(f, rec);
}

// The bytes [at, at + n) past the current position when the read-ahead
// holds them already, or nullptr: nothing is read and the position stays.
// For a program that fetches early what it will need, never as data.
inline const uint8_t* PeekAhead(const File& f, uint64_t at, size_t n) {
  const uint64_t from = f.pos_ + at;
  if (f.wlen_ != 0 || from < f.cacheStart_ || from - f.cacheStart_ + n > f.cache_.size()) return nullptr;
  return f.cache_.data() + (from - f.cacheStart_);
}

inline Error WriteRecord(File& f, const void* rec) {
  if (f.writeBehind_ && f.cache_.empty() && f.wlen_ != 0 && f.pos_ == f.wbufStart_ + f.wlen_ &&
      f.wlen_ + f.recSize_ < kIoPiece) {
    CopyRecordBytes(f.wbuf_.data() + f.wlen_, rec, f.recSize_);
    f.wlen_ += f.recSize_;
    f.pos_ += f.recSize_;
    return kOk;
  }
  return WriteRecordSlow(f, rec);
}

inline Error AtEnd(File& f, bool& eof) {
  if (f.wlen_ == 0 && f.pos_ >= f.cacheStart_ && f.pos_ < f.cacheStart_ + f.cache_.size()) {
    eof = false;
    return kOk;
  }
  return AtEndSlow(f, eof);
}

inline bool IsOpen(const File& f) { return f.isOpen_; }
inline uint32_t RecordSize(const File& f) { return f.recSize_; }

}  // namespace dos
