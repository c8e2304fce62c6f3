// dos/posix/record.h: the hooks that record what a run changed on disk (test builds only).
// The Linux backend (folder dos/posix/): Linux calls (OFD locks, inotify, /proc, renameat2), behind dos/backend.h.
// The record of what a run changed on disk (test builds only),
// for the crash-state test to replay. ZEMTRA_RECORD=FILE appends one line per
// operation that changes a regular file or a directory entry, as it succeeds
// (format in record.cpp). The system-call table calls these hooks; in a build
// without ZEMTRA_FAULTS every hook is an empty inline.
#pragma once

#include <sys/types.h>

#include <cstddef>

namespace dos::posix::record {

#ifdef ZEMTRA_FAULTS
void Open(int fd, int flags, const char* path);
void Write(int fd, off_t at, const void* buf, size_t n);
void Truncate(int fd, off_t len);
void Flush(int fd);
void DirFlush(const char* path);
void Rename(const char* from, const char* to);
void Link(const char* from, const char* to);
void Unlink(const char* path);
void Close(int fd);
// Whether a record is being written and fd is one of its files.
bool Recording(int fd);
#else
inline void Open(int, int, const char*) {}
inline void Write(int, off_t, const void*, size_t) {}
inline void Truncate(int, off_t) {}
inline void Flush(int) {}
inline void DirFlush(const char*) {}
inline void Rename(const char*, const char*) {}
inline void Link(const char*, const char*) {}
inline void Unlink(const char*) {}
inline void Close(int) {}
inline bool Recording(int) { return false; }
#endif

}  // namespace dos::posix::record
