// common/ioreport.h: the fatal I/O report and the programs' messages.
// The fatal I/O report: "Runtime error NNN at SSSS:OOOO." on standard output,
// after whatever output is still pending, and exit status NNN. When standard
// output cannot take the line, the same line goes to standard error.
//
// The location names what failed: SSSS is the kind of operation (an IoOp),
// OOOO the call site within the program (a Site, numbered by each program).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/site.h"
#include "dos/errors.h"

namespace common {

enum class IoOp : uint16_t {
  Open = 0x0001,
  Create = 0x0002,
  Read = 0x0003,
  Write = 0x0004,
  Seek = 0x0005,
  Size = 0x0006,
  // 0x0007 is the position query: no program checks it, and the numbers
  // after it keep the places the reports give them.
  EndTest = 0x0008,
  Close = 0x0009,
  Delete = 0x000A,
  Rename = 0x000B,
  Attributes = 0x000C,
  Lock = 0x000D,
  Console = 0x000E,
  Commit = 0x000F,  // writing a file or a directory out to the disk
};

std::string FormatIoReport(dos::Error err, IoOp op, Site site);

// Writes the report, its plain-words line on standard error (common/diagnose.h)
// and ends the process with status err.
[[noreturn]] void FatalIoError(dos::Error err, IoOp op, Site site);

// Told once at the start of a fatal report, before anything of it: a
// program that gathers its writes puts out there what an unbuffered program
// would already have written. A report made from within it is made instead
// of the first one (it is what would have come first).
class FatalReportListener {
 public:
  virtual void BeforeFatalReport() = 0;

 protected:
  ~FatalReportListener() = default;
};

// The one listener, handed in by whoever owns it for as long as it lives;
// nullptr removes it.
void SetFatalReportListener(FatalReportListener* listener);

// The I/O check: returns when err is 0, ends the program otherwise.
inline void IoCheck(dos::Error err, IoOp op, Site site) {
  if (err != dos::kOk) FatalIoError(err, op, site);
}

// The program's message channel: standard output (zmucvt6, cvtzua) or the
// console channel of the screen unit (zuapack). Routines shared by programs
// (OpenAreaFile) write to whichever the program chose.
enum class Channel { Stdout, Console };
void SetMessageChannel(Channel c);

// Message writes through the I/O check.
void Say(std::string_view line, Site site);      // a whole line, CR LF added
void SayPart(std::string_view text, Site site);  // no line end (standard output only)

// Writes out what standard output still gathers, through the I/O check: a
// program calls it before each step that changes the user's files, so that a
// failed message ends the run before that step, as an unbuffered write would.
void FlushMessages(Site site);

// Writes out pending output through the I/O check, then the run's ending line
// on standard error (common/diagnose.h), and ends with status.
[[noreturn]] void EndProgram(int status, Site site);

}  // namespace common
