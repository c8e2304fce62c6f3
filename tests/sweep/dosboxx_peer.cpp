// tests/sweep/dosboxx_peer.cpp: zpeer's DOSBox-X side, a port of its local drive's steps.
//
// DOSBox-X's side of file sharing, ported from its src/dos/drive_local.cpp
// (share(), lock_file_region(), toLock(), localDrive::FileOpen), so that tests
// meet "a DOS program in DOSBox-X" without one. Keep it a port: DOSBox-X
// takes classic POSIX locks, whose semantics are part of what it does (one
// owner for the whole process; closing any descriptor of the file, a refused
// open's too, drops every lock the process has on it).
//
//   zpeer dosboxx
// Commands, one a line, each answered with one line, a DOS error number:
//   open H PATH MODE       3Dh, MODE hex: 0, 5 (every refusal, as DOSBox-X answers), 2
//   close H
//   lock H OFFSET LENGTH / unlock H OFFSET LENGTH    5Ch: 0, 33 (length cut to 16 bits)
//   write H OFFSET TEXT    TEXT's bytes at OFFSET: 0, 5
//   sleep MS
// H is a slot 0-9 (6 when it holds nothing, 1 when an open finds it taken).
// Writes go to the file at once: DOSBox-X's stay in its buffer until a seek
// or the close, which only makes them later. The end of input ends the
// process, and its locks with it.
#include "tests/sweep/dosboxx_peer.h"

#include <fcntl.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

namespace dbxpeer {
namespace {

constexpr int kOk = 0, kFileNotFound = 2, kAccessDenied = 5, kInvalidHandle = 6, kLockViolation = 0x21;

// lock_file_region: the share byte lies at 4 GiB, which the 64-bit call reaches.
int LockFileRegion(int fd, int cmd, struct flock* fl, long long start, unsigned long len) {
  fl->l_whence = SEEK_SET;
  fl->l_pid = 0;
  fl->l_start = static_cast<off_t>(start);
  fl->l_len = static_cast<off_t>(len);
  return fcntl(fd, cmd, fl);
}

constexpr long long kShareByte = 0x100000000LL;
constexpr int kCompatMode = 0x00, kDenyAll = 0x01, kDenyWrite = 0x02, kDenyRead = 0x03, kDenyNone = 0x04,
              kFcbMode = 0x07;

// share(): true when the open may go on, with its lock set where it takes one.
bool Share(int fd, int mode, unsigned flags) {
  struct flock fl {};
  const int shareMode = static_cast<int>((flags >> 4) & 0x7);
  fl.l_type = F_WRLCK;
  if (LockFileRegion(fd, F_GETLK, &fl, kShareByte, 1) == -1) return true;
  // A read lock refuses writing; a write lock reading (DOSBox-X lets a
  // write-only open past a write lock).
  if ((fl.l_type == F_RDLCK && mode != O_RDONLY) || (fl.l_type == F_WRLCK && mode != O_WRONLY)) return false;
  switch (shareMode) {
    case kCompatMode:
      if (fl.l_type == F_WRLCK) return false;
      [[fallthrough]];
    case kDenyNone:
      return true;  // no lock at all
    case kDenyWrite:
      if (fl.l_type == F_WRLCK) return false;
      if (mode == O_WRONLY) return true;
      fl.l_type = F_RDLCK;
      break;
    case kDenyRead:
      if (fl.l_type == F_RDLCK) return false;
      if (mode == O_RDONLY) return true;
      fl.l_type = F_WRLCK;
      break;
    case kDenyAll:
      if (fl.l_type == F_WRLCK || fl.l_type == F_RDLCK) return false;
      fl.l_type = static_cast<short>(mode == O_RDONLY ? F_RDLCK : F_WRLCK);
      break;
    case kFcbMode:
      if ((flags & 0x8000) && fl.l_type != F_WRLCK) return true;
      [[fallthrough]];
    default:
      return false;
  }
  // Its answer is not looked at: the open goes on whatever it says.
  (void)LockFileRegion(fd, F_SETLK, &fl, kShareByte, 1);
  return true;
}

int g_fds[10] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1};

int Command(const std::string& line) {
  std::istringstream in(line);
  std::string verb;
  in >> verb;
  if (verb == "sleep") {
    unsigned ms = 0;
    in >> ms;
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return kOk;
  }
  unsigned h = 10;
  in >> h;
  if (h >= 10) return 1;
  int& slot = g_fds[h];
  if (verb == "open") {
    if (slot >= 0) return 1;
    std::string path, mode;
    in >> path >> mode;
    return OpenFile(slot, path.c_str(), static_cast<unsigned>(std::stoul(mode, nullptr, 16)));
  }
  if (slot < 0) return kInvalidHandle;
  if (verb == "close") {
    CloseFile(slot);
    slot = -1;
    return kOk;
  }
  unsigned long offset = 0, length = 0;
  in >> offset;
  if (verb == "lock" || verb == "unlock") {
    in >> length;
    return LockFile(slot, verb == "lock", offset, length);
  }
  if (verb == "write") {
    std::string text;
    in >> text;
    return WriteAt(slot, offset, text.data(), static_cast<unsigned>(text.size()));
  }
  return 1;
}

}  // namespace

// Named as the emulator is, so that what /proc shows of it is what a DOS
// program in DOSBox-X shows.
void NameAsDosbox() {
#ifdef __linux__
  (void)prctl(PR_SET_NAME, "dosbox-x", 0, 0, 0);
#endif
}

// localDrive::FileOpen with enable_share_exe: open, share(), else close.
int OpenFile(int& fd, const char* path, unsigned mode) {
  const unsigned access = mode & 0xF;
  if (access > 2 && access != 4) return 1;
  const int unixMode = access == 1 ? O_WRONLY : access == 2 ? O_RDWR : O_RDONLY;
  const int opened = open(path, unixMode | O_CLOEXEC);
  if (opened < 0) return errno == ENOENT ? kFileNotFound : kAccessDenied;
  if (!Share(opened, unixMode, mode)) {
    close(opened);  // and with it every lock this process has on the file
    return kAccessDenied;
  }
  fd = opened;
  return kOk;
}

void CloseFile(int fd) {
  if (fd >= 0) close(fd);
}

// toLock: the length cut to 16 bits, a write lock through a writable handle.
int LockFile(int fd, bool lock, unsigned long offset, unsigned long length) {
  const auto size = static_cast<uint16_t>(length);
  const int flag = fcntl(fd, F_GETFL);
  struct flock fl {};
  fl.l_type = static_cast<short>(lock ? ((flag & O_RDWR) || (flag & O_WRONLY) ? F_WRLCK : F_RDLCK) : F_UNLCK);
  if (LockFileRegion(fd, F_SETLK, &fl, static_cast<long long>(static_cast<uint32_t>(offset)), size) == -1)
    return errno == EBADF ? kInvalidHandle : kLockViolation;
  return kOk;
}

// LocalFile::Read after a seek: the bytes as the file has them, whoever
// holds a lock on them (its locks keep no read out).
int ReadAt(int fd, unsigned long offset, void* buf, unsigned length, unsigned& got) {
  got = 0;
  const ssize_t n = pread(fd, buf, static_cast<uint16_t>(length), static_cast<off_t>(static_cast<uint32_t>(offset)));
  if (n < 0) return kAccessDenied;
  got = static_cast<unsigned>(n);
  return kOk;
}

int WriteAt(int fd, unsigned long offset, const void* buf, unsigned length) {
  const auto size = static_cast<uint16_t>(length);
  return pwrite(fd, buf, size, static_cast<off_t>(static_cast<uint32_t>(offset))) == static_cast<ssize_t>(size)
             ? kOk
             : kAccessDenied;
}

unsigned long SizeOf(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 ? static_cast<unsigned long>(static_cast<uint32_t>(st.st_size)) : 0;
}

int Session() {
  NameAsDosbox();
  std::string line;
  while (std::getline(std::cin, line)) {
    int answer = 1;
    try {
      answer = Command(line);
    } catch (const std::exception&) {
      answer = 1;  // a number that did not parse
    }
    std::cout << answer << std::endl;
  }
  return 0;
}

int Hold(const char* path, const char* mode, const char* ms) {
  NameAsDosbox();
  int fd = -1;
  if (OpenFile(fd, path, static_cast<unsigned>(std::strtoul(mode, nullptr, 16))) != kOk || LockFile(fd, true, 0, 16) != kOk) {
    std::puts("refused");
    return 1;
  }
  if ((fcntl(fd, F_GETFL) & O_ACCMODE) != O_RDONLY) (void)WriteAt(fd, 0, "DOSBOX-X WROTE!!", 16);
  std::puts("held");
  std::fflush(stdout);
  std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(ms)));
  LockFile(fd, false, 0, 16);
  CloseFile(fd);
  return 0;
}

}  // namespace dbxpeer
