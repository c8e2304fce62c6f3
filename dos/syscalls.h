// Every system call of the host layer goes through this table, so that a test
// build can make a chosen call fail, store only part of a write, or end the
// process as a crash would (see syscalls.cpp). Release builds call straight
// through: the fault seam is compiled only with ZEMTRA_FAULTS.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>

namespace dos::sys {

enum class Kind { Open, Read, Write, Seek, Size, Close, Rename, Delete, Lock, Stat, Dir, Count };

int Open(const char* path, int flags, mode_t mode = 0);
ssize_t Read(int fd, void* buf, size_t n);
ssize_t Pread(int fd, void* buf, size_t n, off_t at);
ssize_t Write(int fd, const void* buf, size_t n);
ssize_t Pwrite(int fd, const void* buf, size_t n, off_t at);
int Ftruncate(int fd, off_t len);
off_t Lseek(int fd, off_t off, int whence);
int Fstat(int fd, struct stat* st);
int Close(int fd);
int RenameNoReplace(const char* from, const char* to);
int RenameReplace(const char* from, const char* to);
int Unlink(const char* path);
int Fcntl(int fd, int cmd, struct flock* fl);
int Stat(const char* path, struct stat* st);
int Lstat(const char* path, struct stat* st);
DIR* OpenDir(const char* path);

// Refusals worth counting in concurrency tests (written beside the call counts).
enum class Event { ShareRefused, LockRefused, Count };

#ifdef ZEMTRA_FAULTS
// Counts of calls of each kind made so far (the sweep's clean run reads them).
unsigned long CallCount(Kind k);
void Note(Event e);
#else
inline void Note(Event) {}
#endif

}  // namespace dos::sys
