// dos/posix/syscalls.h: the table every system call of the backend goes through.
// The Linux backend (folder dos/posix/): Linux calls (OFD locks, inotify, /proc, renameat2), behind dos/backend.h.
// Every system call of the backend goes through this table, so
// that a test build can count each call, make a chosen one fail, store only
// part of a write, end the process as a crash would (the plan is
// dos/faults.h), or record what a run changed on disk (record.h). Release
// builds call straight through.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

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
// A rename that takes the target's name over (rename(2)).
int RenameReplace(const char* from, const char* to);
int Unlink(const char* path);
int Fcntl(int fd, int cmd, struct flock* fl);
int Stat(const char* path, struct stat* st);
int Lstat(const char* path, struct stat* st);
DIR* OpenDir(const char* path);
// nullptr at the end of the directory (errno unchanged) or on an error (errno set).
dirent* ReadDir(DIR* d);
int CloseDir(DIR* d);
// The data of an open file, and its length, onto the disk.
int FlushFile(int fd);
// The entries of a directory onto the disk.
int FlushDir(const char* path);
// Starts writing a range of a file out, without waiting for it (a hint).
int StartWriteback(int fd, off_t from, off_t len);
// madvise(MADV_HUGEPAGE) where the host has it: a hint, nothing fails.
void AdviseHugePages(void* p, size_t bytes);
int GetFlags(int fd);
int SetFlags(int fd, int flags);
// Whether a standard handle is open (fcntl F_GETFD).
bool HandleOpen(int fd);
int OpenNull(int flags);
int Dup2(int from, int to);
int IgnoreSignal(int sig);
int SignalMask(int how, const sigset_t* set, sigset_t* old);
// Catches SIGINT, SIGTERM and SIGHUP with handler, each one not ignored
// already (a run started in the background keeps its SIGINT ignored).
int CatchBreaks(void (*handler)(int));
// For the handler, and so async-signal-safe, outside the fault plan: the
// default for the three again (a second break ends the process at once),
// bytes to standard error, and the end of the process by sig, as the
// default action would have ended it.
void DefaultBreaks();
void BreakWrite(const char* buf, size_t n);
[[noreturn]] void EndBySignal(int sig);
// Runs fn at the program's normal end (atexit).
void AtExit(void (*fn)());
bool IsTty(int fd);
// poll for POLLOUT without waiting: 1 when a write can go now, 0 when it
// would wait, -1 on an error.
int PollWrite(int fd);
void SleepFor(unsigned milliseconds);
// Ends the process at once with status, nothing flushed (_exit).
[[noreturn]] void Exit(int status);
// Ends the process by SIGKILL, as a crash or a power cut would.
[[noreturn]] void KillProcess();
// A watch that sees every write, truncation, rename, removal or attribute
// change any process of this host makes to the open file fd, through the
// file system's calls: a handle, or -1 where there is none (no inotify, or a
// file system where others may change the file unseen, such as a network
// one). Its file is no board file: nothing of it goes to the record.
int WatchOpen(int fd);
// 1 when the watch saw anything since it was set or last asked, or cannot
// tell; 0 when it saw nothing.
int WatchDrain(int watch);
void WatchClose(int watch);

// Calls about other programs: the lock tree a DOS emulator keeps, and the
// open files of other processes. Names are relative to a directory descriptor
// and never followed through a symbolic link. These files are no board
// files: nothing of them goes to the record.
int AtOpen(int dir, const char* name, int flags, mode_t mode = 0);
int AtMkdir(int dir, const char* name, mode_t mode);
int AtRename(int fromDir, const char* from, int toDir, const char* to);
int AtUnlink(int dir, const char* name, int flags);
int AtStat(int dir, const char* name, struct stat* st, int flags);
int AtChown(int dir, const char* name, uid_t uid, gid_t gid);
int Fchmod(int fd, mode_t mode);
// The longest name the file system of the directory dir takes; -1 when it cannot tell.
long NameMax(int dir);
// The process's ids (these calls cannot fail): the user's names the lock tree,
// the effective one owns what it creates, the pid marks its entries.
uid_t UserId();
uid_t EffectiveUserId();
long ProcessId();
// A seed that differs between processes started in the same instant.
unsigned RandomSeed();
int Flock(int fd, int op);
ssize_t BesideRead(int fd, void* buf, size_t n);
ssize_t BesideWrite(int fd, const void* buf, size_t n);
int BesideClose(int fd);
// Another process of this host that has the file (st_dev, st_ino) open,
// found through /proc/*/fd of the processes this user may see: its process
// id and command, or pid 0. One call, however many processes there are.
void OtherOpener(dev_t dev, ino_t ino, long& pid, std::string& command);
// Every such process, with what /proc/PID/fdinfo says of its descriptors of
// the file: whether one of them has write access, and where their locks
// start. False when the search itself failed.
struct Opener {
  long pid = 0;
  std::string command;
  bool writes = false;
  std::vector<uint64_t> lockStarts;
};
bool OtherOpeners(dev_t dev, ino_t ino, std::vector<Opener>& found);
// Whether any descriptor, of any process, has the file open for writing, as
// a read lease on a read-only descriptor of its own tells: 1 yes, 0 no, -1
// when the host cannot tell (no leases on this file system, not the file's
// owner, no access).
int OpenForWriting(const char* path);
// The command of process pid, as /proc names it ("" when it cannot be read).
void CommandOf(long pid, std::string& command);
// The absolute path of a directory, links resolved; false on an error.
bool RealPath(const char* path, std::string& abs);
// The names in the directory open in dir (without . and ..); false on an error.
bool ListDir(int dir, std::vector<std::string>& names);

}  // namespace dos::posix::sys
