// POSIX backend: every system call of the backend goes through this table, so
// that a test build can make a chosen call fail, store only part of a write,
// or end the process as a crash would (the plan is dos/faults.h). Release
// builds call straight through.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>

namespace dos::posix::sys {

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

}  // namespace dos::posix::sys
