// dos/console.cpp: the two message channels over the backend's standard output and console.
// The shared half: DOS rules in DOS terms; host calls only through dos/backend.h.
#include "dos/console.h"

#include <algorithm>
#include <string>

#include "dos/backend.h"
#include "dos/cp437.h"

namespace dos {

namespace {

struct Channel {
  NativeFile handle;
  bool utf8 = false;
  bool tty = false;
  bool mayWait = false;
};

OutputWaitListener* g_waitListener = nullptr;

// How much of bytes one write takes; the hook runs first when it may wait.
size_t NextPiece(Channel& c, std::string_view bytes) {
  if (!c.mayWait) return bytes.size();
  size_t room = 0;
  if (backend::WriteRoom(c.handle, room) != kOk) room = 0;
  if (room != 0) return std::min(room, bytes.size());
  if (g_waitListener != nullptr) g_waitListener->BeforeOutputWaits();
  return bytes.size();
}

// Writes every byte; atLineStart, when given, learns whether the last byte
// that got out ended a line.
Error WriteAll(Channel& c, std::string_view bytes, bool* atLineStart = nullptr) {
  while (!bytes.empty()) {
    size_t put = 0;
    const Error e =
        backend::WriteAt(c.handle, backend::kStreamPosition, bytes.data(), NextPiece(c, bytes), put);
    if (e != kOk) return e;
    if (put == 0) return kDiskWrite;
    if (atLineStart != nullptr) *atLineStart = bytes[put - 1] == '\n';
    bytes.remove_prefix(put);
  }
  return kOk;
}

Channel MakeChannel(Error (*open)(NativeFile&, backend::OpenedKind&)) {
  Channel ch;
  backend::OpenedKind kind;
  // Both openers fall back on a standard handle rather than fail; a handle
  // that is no good shows as the error of the first write.
  Ignore(open(ch.handle, kind));
  ch.tty = kind.tty;
  ch.mayWait = kind.mayWait;
  ch.utf8 = ch.tty && (kind.unicode || LocaleIsUtf8());
  return ch;
}

bool g_stdoutAtLineStart = true;

Channel& Stdout() {
  static Channel c = MakeChannel(backend::OpenStandardOutput);
  return c;
}

std::string& Pending() {
  static std::string pending;
  return pending;
}

Channel& Console() {
  static Channel c = MakeChannel(backend::OpenConsole);
  return c;
}

Error Append(std::string_view bytes, bool endLine) {
  Channel& c = Stdout();
  std::string& p = Pending();
  if (c.tty) p += TerminalText(bytes, c.utf8);
  else p.append(bytes);
  if (endLine) p += "\r\n";
  // A terminal sees each line as it comes; anything else gets large pieces.
  if (p.size() >= kIoPiece || (c.tty && (endLine || bytes.find('\n') != std::string_view::npos)))
    return StdoutFlush();
  return kOk;
}

}  // namespace

Error StdoutWrite(std::string_view bytes) { return Append(bytes, false); }

Error StdoutWriteLine(std::string_view bytes) { return Append(bytes, true); }

Error StdoutFlush() {
  std::string& p = Pending();
  if (p.empty()) return kOk;
  Error e = WriteAll(Stdout(), p, &g_stdoutAtLineStart);
  p.clear();
  return e;
}

void StdoutDiscard() { Pending().clear(); }

bool StdoutAtLineStart() { return g_stdoutAtLineStart; }

bool StdoutMayWait() { return Stdout().mayWait; }

void SetOutputWaitListener(OutputWaitListener* listener) { g_waitListener = listener; }

Error ConsoleWriteLine(std::string_view bytes) {
  Channel& c = Console();
  std::string line = c.tty ? TerminalText(bytes, c.utf8) : std::string(bytes);
  line += "\r\n";
  return WriteAll(c, line);
}

namespace {
Channel& Stderr() {
  static Channel c = MakeChannel(backend::OpenStandardError);
  return c;
}
}  // namespace

bool ConsoleIsStandardError() { return Console().handle.handle == Stderr().handle.handle; }

Error StderrWriteLine(std::string_view bytes) {
  Channel& c = Stderr();
  std::string line = c.tty ? TerminalText(bytes, c.utf8) : std::string(bytes);
  line += "\r\n";
  return WriteAll(c, line);
}

}  // namespace dos
