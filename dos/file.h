// Files with DOS semantics: open modes with sharing, fixed record sizes, DOS
// error numbers, case-insensitive names. Every routine answers a DOS error
// number (0 on success); the caller decides whether a failure is expected or
// goes to the I/O check.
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
#include "dos/share.h"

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

// The program-wide open mode used for opening existing files; 02h by default.
uint8_t& FileMode();

// Size of the read-ahead and of the gathered writes.
inline constexpr size_t kIoChunk = 64 * 1024;
inline constexpr size_t kWriteBehindLimit = kIoChunk;
// A file built by gathered writes starts going to the disk in pieces of this
// size while it is written, so that its flush waits for the tail only.
inline constexpr uint64_t kWritebackPiece = 8 * 1024 * 1024;

struct File {
  int fd = -1;
  bool isOpen = false;
  bool ownsHandle = true;  // false for standard input: left open by Close
  bool seekable = true;
  bool isTty = false;
  uint32_t recSize = 128;
  uint64_t pos = 0;  // byte position
  std::string hostPath;
  ShareHold share;

  // Read-ahead cache: bytes [cacheStart, cacheStart + cache.size()) of the file.
  std::vector<uint8_t> cache;
  uint64_t cacheStart = 0;
  bool pipeEnded = false;  // a non-seekable input that has delivered its last byte

  // Write-behind: bytes waiting to be written at wbufStart.
  bool writeBehind = false;
  std::vector<uint8_t> wbuf;  // storage; the first wlen bytes are pending
  size_t wlen = 0;
  uint64_t wbufStart = 0;
  // Gathered writes up to here have been handed to the disk early (see Commit).
  uint64_t writebackEnd = 0;

  File() = default;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();
};

// Opens an existing file (function 3Dh) with the given open mode.
Error Open(File& f, std::string_view name, uint8_t mode, uint32_t recSize);
// Creates or truncates a file, read/write: in compatibility mode (function
// 3Ch), or with another sharing mode (function 6Ch), tested before anything
// is truncated.
Error Create(File& f, std::string_view name, uint32_t recSize,
             uint8_t mode = kModeReadWriteCompat);
// Creates a file that does not exist yet (function 5Bh): 80 when the name
// exists under any case, also when another program made it meanwhile.
// Compatibility mode, read/write.
Error CreateNew(File& f, std::string_view name, uint32_t recSize);
// Binds the file object to standard input (an empty user-file name).
Error OpenStdin(File& f, uint32_t recSize);

// Gather sequential writes in memory until a full buffer, a seek, a read,
// a size query or the close. For files nobody else reads while they are built.
void SetWriteBehind(File& f, bool on);

// One record of recSize bytes; a short read answers 100, a short write 101.
// The common cases (the record lies in the read-ahead, or joins the gathered
// writes) are inline: record-at-a-time programs call these millions of times.
Error ReadRecordSlow(File& f, void* rec);
// A fixed-size copy for the 16-byte records that dominate the hot loops.
inline void CopyRecordBytes(void* to, const void* from, uint32_t n) {
  if (n == 16) std::memcpy(to, from, 16);
  else std::memcpy(to, from, n);
}
Error WriteRecordSlow(File& f, const void* rec);
inline Error ReadRecord(File& f, void* rec) {
  if (f.wlen == 0 && f.pos >= f.cacheStart && f.pos - f.cacheStart + f.recSize <= f.cache.size()) {
    CopyRecordBytes(rec, f.cache.data() + (f.pos - f.cacheStart), f.recSize);
    f.pos += f.recSize;
    return kOk;
  }
  return ReadRecordSlow(f, rec);
}
inline Error WriteRecord(File& f, const void* rec) {
  if (f.writeBehind && f.cache.empty() && f.wlen != 0 && f.pos == f.wbufStart + f.wlen &&
      f.wlen + f.recSize < kWriteBehindLimit) {
    CopyRecordBytes(f.wbuf.data() + f.wlen, rec, f.recSize);
    f.wlen += f.recSize;
    f.pos += f.recSize;
    return kOk;
  }
  return WriteRecordSlow(f, rec);
}
// Block transfers that report the count instead of failing on a short one.
Error ReadBlock(File& f, void* buf, size_t n, size_t& got);
Error WriteBlock(File& f, const void* buf, size_t n, size_t& put);
// Reads one record at the current position straight from the file, bypassing
// the read-ahead, and refreshes the cache with it. got is the byte count.
Error ReadRecordFresh(File& f, void* rec, size_t& got);

// Positions and sizes count records of recSize bytes.
Error Seek(File& f, uint64_t rec);
Error Position(File& f, uint64_t& rec);
Error SizeInRecords(File& f, uint64_t& recs);
Error SizeInBytes(File& f, uint64_t& bytes);
// End test: true when the byte position is at or beyond the byte size.
// Bytes already read ahead prove the file is at least that long.
Error AtEndSlow(File& f, bool& eof);
inline Error AtEnd(File& f, bool& eof) {
  if (f.wlen == 0 && f.pos >= f.cacheStart && f.pos < f.cacheStart + f.cache.size()) {
    eof = false;
    return kOk;
  }
  return AtEndSlow(f, eof);
}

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
// A file system that cannot flush a directory (EINVAL) is no error.
Error CommitDirectories(std::initializer_list<std::string_view> names);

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

// Lock (action 0) or unlock (action 1) a byte range of an open file (5Ch).
// A range of no bytes is granted without touching anything.
bool LockRegion(File& f, uint8_t action, uint32_t offset, uint32_t length);

// Writes out what every open file still gathers (before the program ends on
// a fatal error, so that what was written so far is on disk as under DOS).
void FlushAllFiles();

// The identity of a named file, to tell whether two names are one file.
bool SameFile(std::string_view a, std::string_view b);

}  // namespace dos
