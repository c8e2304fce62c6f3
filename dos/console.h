// dos/console.h: the programs' two message channels.
// The shared half: DOS rules in DOS terms; host calls only through dos/backend.h.
// Standard output: bytes as given, lines ended by CR LF, gathered and written
// in large pieces; a terminal with a UTF-8 locale gets CP437 shown as Unicode.
// The console channel (the screen unit's output): the controlling terminal,
// which redirection of standard output does not capture, or standard error
// when there is none; each line is written at once.
//
// Every write answers a DOS error number for the I/O check.
#pragma once

#include <string_view>

#include "dos/errors.h"

namespace dos {

Error StdoutWrite(std::string_view bytes);
Error StdoutWriteLine(std::string_view bytes);  // bytes then CR LF
Error StdoutFlush();
// Drops what is pending without writing it (after a failed flush).
void StdoutDiscard();
// False when a write stopped in the middle of a line.
bool StdoutAtLineStart();

Error ConsoleWriteLine(std::string_view bytes);

// One line (CR LF added) straight to standard error: a fatal report that
// standard output could not take, the plain-words lines of common/diagnose.h.
Error StderrWriteLine(std::string_view bytes);

// Whether a write to standard output may have to wait for a reader (a pipe,
// a terminal); a file never does.
bool StdoutMayWait();

// True when the console channel is standard error (no terminal): then what
// goes to standard error meets the console's lines in one stream.
bool ConsoleIsStandardError();

// Told before a write to either channel that may have to wait (a pipe that
// nobody reads now, a stopped terminal), so that a program lets go first of
// what other programs may be waiting for. It must not write to a channel
// that may wait itself.
class OutputWaitListener {
 public:
  virtual void BeforeOutputWaits() = 0;

 protected:
  ~OutputWaitListener() = default;
};

// The one listener, handed in by whoever owns it for as long as it lives;
// nullptr removes it.
void SetOutputWaitListener(OutputWaitListener* listener);

}  // namespace dos
