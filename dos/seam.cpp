// Call counts, injected faults and the record of a run (test builds only).
//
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
#include "dos/seam.h"

namespace dos::sys {

Kind KindByName(std::string_view name) {
  for (size_t k = 0; k < static_cast<size_t>(Kind::Count); ++k)
    if (name == kKindNames[k]) return static_cast<Kind>(k);
  return Kind::Count;
}

}  // namespace dos::sys

#ifdef ZEMTRA_FAULTS

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace dos::seam {

namespace {

using sys::Kind;

constexpr const char* kEventNames[] = {"share-refused", "lock-refused"};
static_assert(std::size(kEventNames) == static_cast<size_t>(sys::Event::Count));

constexpr size_t kKinds = static_cast<size_t>(Kind::Count);

struct Fault {
  Kind kind = Kind::Open;
  unsigned long nth = 0;  // the call of that kind, counted from the start
  Action action = Action::None;
  int err = 0;
};

struct FaultPlan {
  std::vector<Fault> faults;  // still to come
  unsigned long counts[kKinds] = {};
  unsigned long events[static_cast<size_t>(sys::Event::Count)] = {};
  std::string countsFile;
  int recordFd = -1;
  std::set<int> recorded;  // descriptors of regular files opened during the record
};

int ErrnoByName(std::string_view name) {
  static const struct { const char* name; int value; } kNames[] = {
      {"ENOENT", ENOENT}, {"EACCES", EACCES}, {"EPERM", EPERM}, {"EIO", EIO},
      {"ENOSPC", ENOSPC}, {"EDQUOT", EDQUOT}, {"EFBIG", EFBIG}, {"EROFS", EROFS},
      {"EMFILE", EMFILE}, {"ENOLCK", ENOLCK}, {"ENXIO", ENXIO}, {"EBUSY", EBUSY},
      {"EXDEV", EXDEV}, {"EINTR", EINTR}, {"EAGAIN", EAGAIN}, {"ENOTDIR", ENOTDIR},
      {"ENAMETOOLONG", ENAMETOOLONG}, {"EISDIR", EISDIR}, {"ENOMEDIUM", ENOMEDIUM},
      {"EINVAL", EINVAL}, {"ENOSYS", ENOSYS}, {"EEXIST", EEXIST}, {"EBADF", EBADF}};
  for (const auto& n : kNames)
    if (name == n.name) return n.value;
  return EIO;
}

void SetAction(Fault& f, std::string_view action) {
  f.err = 0;
  if (action == "short") f.action = Action::Short;
  else if (action == "torn") f.action = Action::Torn;
  else if (action == "crash") f.action = Action::Crash;
  else {
    f.action = Action::Errno;
    f.err = ErrnoByName(action);
  }
}

// "kind:N:action", several joined by commas.
void ParseFaults(std::string_view spec, std::vector<Fault>& out) {
  while (!spec.empty()) {
    const size_t comma = spec.find(',');
    std::string_view one = spec.substr(0, comma);
    spec = comma == std::string_view::npos ? std::string_view() : spec.substr(comma + 1);
    const size_t a = one.find(':');
    const size_t b = a == std::string_view::npos ? a : one.find(':', a + 1);
    if (b == std::string_view::npos) continue;
    Fault f;
    f.kind = sys::KindByName(one.substr(0, a));
    if (f.kind == Kind::Count) continue;
    f.nth = std::strtoul(std::string(one.substr(a + 1, b - a - 1)).c_str(), nullptr, 10);
    SetAction(f, one.substr(b + 1));
    out.push_back(f);
  }
}

void WriteCounts();

FaultPlan& Plan() {
  // Never destroyed: the exit handler that writes the counts runs after the
  // destructors of statics made later than it was registered.
  static FaultPlan& plan = *new FaultPlan([] {
    FaultPlan p;
    if (const char* c = std::getenv("ZEMTRA_FAULT_COUNTS")) {
      p.countsFile = c;
      std::atexit(WriteCounts);
    }
    if (const char* r = std::getenv("ZEMTRA_RECORD")) {
      int fd = ::open(r, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
      // Out of the way of the standard handles and of the program's own numbers.
      if (fd >= 0) {
        p.recordFd = ::fcntl(fd, F_DUPFD_CLOEXEC, 100);
        ::close(fd);
      }
    }
    if (const char* spec = std::getenv("ZEMTRA_FAULT")) ParseFaults(spec, p.faults);
    return p;
  }());
  return plan;
}

void WriteCounts() {
  FaultPlan& p = Plan();
  if (FILE* f = std::fopen(p.countsFile.c_str(), "a")) {
    for (size_t k = 0; k < kKinds; ++k) std::fprintf(f, "%s %lu\n", sys::kKindNames[k], p.counts[k]);
    for (size_t k = 0; k < std::size(kEventNames); ++k)
      std::fprintf(f, "%s %lu\n", kEventNames[k], p.events[k]);
    std::fclose(f);
  }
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
  const FaultPlan& p = Plan();
  size_t done = 0;
  while (done < line.size()) {
    ssize_t r = ::write(p.recordFd, line.data() + done, line.size() - done);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return;
    done += static_cast<size_t>(r);
  }
}

bool On() { return Plan().recordFd >= 0; }

}  // namespace

Action Hit(Kind k, int& err) {
  FaultPlan& p = Plan();
  const unsigned long n = ++p.counts[static_cast<size_t>(k)];
  if (p.faults.empty()) return Action::None;
  auto f = std::find_if(p.faults.begin(), p.faults.end(),
                        [&](const Fault& x) { return x.kind == k && x.nth == n; });
  if (f == p.faults.end()) return Action::None;
  if (f->action == Action::Crash) {
    // A crash: nothing of what the process still holds in memory reaches disk.
    std::signal(SIGKILL, SIG_DFL);
    kill(getpid(), SIGKILL);
  }
  err = f->err;
  const Action act = f->action;
  if (act == Action::Torn) {
    // This call stores half; the next of its kind finds the disk full.
    f->nth = n + 1;
    f->action = Action::Errno;
    f->err = ENOSPC;
  } else {
    p.faults.erase(f);
  }
  return act;
}

bool Recording(int fd) { return On() && Plan().recorded.count(fd) != 0; }

void RecordOpen(int fd, int flags, const char* path) {
  if (!On()) return;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return;
  Plan().recorded.insert(fd);
  char head[64];
  std::snprintf(head, sizeof head, "open %d %x", fd, static_cast<unsigned>(flags));
  std::string line(head);
  AppendPath(line, path);
  Emit(std::move(line));
}

void RecordWrite(int fd, off_t at, const void* buf, size_t n) {
  if (!Recording(fd)) return;
  char head[64];
  std::snprintf(head, sizeof head, "write %d %lld", fd, static_cast<long long>(at));
  std::string line(head);
  AppendHex(line, buf, n);
  Emit(std::move(line));
}

void RecordTruncate(int fd, off_t len) {
  if (!Recording(fd)) return;
  Emit("truncate " + std::to_string(fd) + " " + std::to_string(static_cast<long long>(len)));
}

void RecordFlush(int fd) {
  if (Recording(fd)) Emit("flush " + std::to_string(fd));
}

void RecordDirFlush(const char* path) {
  if (!On()) return;
  std::string line("dirflush");
  AppendPath(line, path);
  Emit(std::move(line));
}

void RecordRename(const char* from, const char* to) {
  if (!On()) return;
  std::string line("rename");
  AppendPath(line, from);
  AppendPath(line, to);
  Emit(std::move(line));
}

void RecordLink(const char* from, const char* to) {
  if (!On()) return;
  std::string line("link");
  AppendPath(line, from);
  AppendPath(line, to);
  Emit(std::move(line));
}

void RecordUnlink(const char* path) {
  if (!On()) return;
  std::string line("unlink");
  AppendPath(line, path);
  Emit(std::move(line));
}

void RecordClose(int fd) {
  if (!Recording(fd)) return;
  Plan().recorded.erase(fd);
  Emit("close " + std::to_string(fd));
}

}  // namespace dos::seam

namespace dos::sys {

unsigned long CallCount(Kind k) { return seam::Plan().counts[static_cast<size_t>(k)]; }
void Note(Event e) { ++seam::Plan().events[static_cast<size_t>(e)]; }

void ArmFault(Kind k, unsigned long nth, std::string_view action) {
  seam::FaultPlan& p = seam::Plan();
  seam::Fault f;
  f.kind = k;
  f.nth = p.counts[static_cast<size_t>(k)] + nth;
  seam::SetAction(f, action);
  p.faults.push_back(f);
}

void DisarmFaults() { seam::Plan().faults.clear(); }

}  // namespace dos::sys

#endif
