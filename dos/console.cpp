#include "dos/console.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "dos/cp437.h"
#include "dos/syscalls.h"

namespace dos {

namespace {

constexpr size_t kStdoutBuffer = 64 * 1024;

struct Channel {
  int fd = -1;
  bool utf8 = false;
  bool tty = false;
};

// Writes every byte; atLineStart, when given, learns whether the last byte
// that got out ended a line.
Error WriteAll(int fd, std::string_view bytes, bool* atLineStart = nullptr) {
  while (!bytes.empty()) {
    ssize_t r = sys::Write(fd, bytes.data(), bytes.size());
    if (r < 0) return ErrnoToDos(errno, ErrnoContext::Write);
    if (r == 0) return kDiskWrite;
    if (atLineStart != nullptr) *atLineStart = bytes[static_cast<size_t>(r) - 1] == '\n';
    bytes.remove_prefix(static_cast<size_t>(r));
  }
  return kOk;
}

bool g_stdoutAtLineStart = true;

Channel& Stdout() {
  static Channel c = [] {
    Channel ch;
    ch.fd = 1;
    ch.tty = sys::IsTty(1);
    ch.utf8 = ch.tty && LocaleIsUtf8();
    return ch;
  }();
  return c;
}

std::string& Pending() {
  static std::string pending;
  return pending;
}

Channel& Console() {
  static Channel c = [] {
    Channel ch;
    // The terminal itself, so that redirecting standard output leaves the
    // screen messages on the screen.
    ch.fd = sys::Open("/dev/tty", O_WRONLY | O_NOCTTY);
    if (ch.fd < 0) ch.fd = 2;
    ch.tty = sys::IsTty(ch.fd);
    ch.utf8 = ch.tty && LocaleIsUtf8();
    return ch;
  }();
  return c;
}

Error Append(std::string_view bytes, bool endLine) {
  Channel& c = Stdout();
  std::string& p = Pending();
  if (c.tty) p += TerminalText(bytes, c.utf8);
  else p.append(bytes);
  if (endLine) p += "\r\n";
  // A terminal sees each line as it comes; anything else gets large pieces.
  if (p.size() >= kStdoutBuffer || (c.tty && (endLine || bytes.find('\n') != std::string_view::npos)))
    return StdoutFlush();
  return kOk;
}

}  // namespace

Error StdoutWrite(std::string_view bytes) { return Append(bytes, false); }

Error StdoutWriteLine(std::string_view bytes) { return Append(bytes, true); }

Error StdoutFlush() {
  std::string& p = Pending();
  if (p.empty()) return kOk;
  Error e = WriteAll(Stdout().fd, p, &g_stdoutAtLineStart);
  p.clear();
  return e;
}

void StdoutDiscard() { Pending().clear(); }

bool StdoutAtLineStart() { return g_stdoutAtLineStart; }

Error ConsoleWriteLine(std::string_view bytes) {
  Channel& c = Console();
  std::string line = c.tty ? TerminalText(bytes, c.utf8) : std::string(bytes);
  line += "\r\n";
  return WriteAll(c.fd, line);
}

}  // namespace dos
