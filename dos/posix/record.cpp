// dos/posix/record.cpp: the record of a run, for the crash-state test (test builds only).
// The Linux backend (folder dos/posix/): Linux calls (OFD locks, inotify, /proc, renameat2), behind dos/backend.h.
// The record is text, one operation per line, written at once with a single
// write(2) so that a run killed half-way leaves every line it finished:
//   open FD FLAGS PATH          a regular file opened (FLAGS in hexadecimal)
//   write FD OFFSET BYTES       bytes stored at OFFSET
//   truncate FD LENGTH
//   flush FD                    the file's data is on disk
//   dirflush PATH               the directory's entries are on disk
//   rename FROM TO              TO now names FROM's file (any it named is gone)
//   link FROM TO                TO names FROM's file as well
//   unlink PATH
//   close FD
// PATH, FROM, TO and BYTES are written in hexadecimal, two digits a byte.
#include "dos/posix/record.h"

#ifdef ZEMTRA_FAULTS

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

namespace dos::posix::record {

namespace {

struct Record {
  int fd = -1;
  std::set<int> recorded;  // descriptors of regular files opened during the record
};

// This run's record, opened on first use where ZEMTRA_RECORD names a file.
Record& RunRecord() {
  // Never destroyed: files close at exit after statics made later are gone.
  static Record& r = *new Record([] {
    Record rec;
    if (const char* path = std::getenv("ZEMTRA_RECORD")) {
      int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
      // Out of the way of the standard handles and of the program's own numbers.
      if (fd >= 0) {
        rec.fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 100);
        ::close(fd);
      }
    }
    return rec;
  }());
  return r;
}

void AppendHex(std::string& line, const void* data, size_t n) {
  static const char kDigits[] = "0123456789abcdef";
  const auto* p = static_cast<const unsigned char*>(data);
  line += ' ';
  for (size_t i = 0; i < n; ++i) {
    line += kDigits[p[i] >> 4];
    line += kDigits[p[i] & 15];
  }
}

void AppendPath(std::string& line, const char* path) { AppendHex(line, path, std::strlen(path)); }

void Emit(std::string line) {
  line += '\n';
  const Record& p = RunRecord();
  size_t done = 0;
  while (done < line.size()) {
    ssize_t r = ::write(p.fd, line.data() + done, line.size() - done);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return;
    done += static_cast<size_t>(r);
  }
}

bool On() { return RunRecord().fd >= 0; }

}  // namespace

bool Recording(int fd) { return On() && RunRecord().recorded.count(fd) != 0; }

void Open(int fd, int flags, const char* path) {
  if (!On()) return;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return;
  RunRecord().recorded.insert(fd);
  char head[64];
  std::snprintf(head, sizeof head, "open %d %x", fd, static_cast<unsigned>(flags));
  std::string line(head);
  AppendPath(line, path);
  Emit(std::move(line));
}

void Write(int fd, off_t at, const void* buf, size_t n) {
  if (!Recording(fd)) return;
  char head[64];
  std::snprintf(head, sizeof head, "write %d %lld", fd, static_cast<long long>(at));
  std::string line(head);
  AppendHex(line, buf, n);
  Emit(std::move(line));
}

void Truncate(int fd, off_t len) {
  if (!Recording(fd)) return;
  Emit("truncate " + std::to_string(fd) + " " + std::to_string(static_cast<long long>(len)));
}

void Flush(int fd) {
  if (Recording(fd)) Emit("flush " + std::to_string(fd));
}

void DirFlush(const char* path) {
  if (!On()) return;
  std::string line("dirflush");
  AppendPath(line, path);
  Emit(std::move(line));
}

void Rename(const char* from, const char* to) {
  if (!On()) return;
  std::string line("rename");
  AppendPath(line, from);
  AppendPath(line, to);
  Emit(std::move(line));
}

void Link(const char* from, const char* to) {
  if (!On()) return;
  std::string line("link");
  AppendPath(line, from);
  AppendPath(line, to);
  Emit(std::move(line));
}

void Unlink(const char* path) {
  if (!On()) return;
  std::string line("unlink");
  AppendPath(line, path);
  Emit(std::move(line));
}

void Close(int fd) {
  if (!Recording(fd)) return;
  RunRecord().recorded.erase(fd);
  Emit("close " + std::to_string(fd));
}

}  // namespace dos::posix::record

#endif  // ZEMTRA_FAULTS
