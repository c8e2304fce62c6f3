// tests/blackbox/harness.h: the black-box harness of the suites that run the built programs.
//
// Running the built programs as a user would: in a scratch directory, with
// chosen standard input and environment, capturing every byte of standard
// output and standard error and the exit status.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tests/common/read_file.h"

namespace blackbox {

// Path of a built program (zmucvt6, cvtzua, zuapack, gensample; .exe on Windows).
std::string Bin(const std::string& name);

struct RunOptions {
  std::string cwd;                    // where the program runs
  std::string stdinData;              // fed through a pipe unless stdinFile is set
  std::string stdinFile;              // a file opened as standard input
  bool stdinNull = true;              // /dev/null when neither of the above is given
  std::vector<std::pair<std::string, std::string>> env;  // added or replaced
  long fileSizeLimit = -1;            // RLIMIT_FSIZE in bytes, SIGXFSZ ignored
  std::string stdoutFile;             // standard output goes here (e.g. /dev/full), not captured
  bool closeStdin = false;            // the program starts with these handles closed
  bool closeStdout = false;
  int timeoutSeconds = 120;           // killed after this long
  int signal = 0;                     // sent once, signalAfterUs after the start; on
  long signalAfterUs = 0;             // Windows only kSignalKill, as TerminateProcess
};

// The kill of the signal option: SIGKILL, status 137 either way.
inline constexpr int kSignalKill = 9;

struct RunResult {
  std::string out;   // standard output bytes
  std::string err;   // standard error bytes (the console channel without a terminal)
  int status = -1;   // exit status, or 128 + signal
  bool timedOut = false;
};

// Runs program with args; the child has no controlling terminal.
RunResult Run(const std::string& program, const std::vector<std::string>& args,
              const RunOptions& opt);

// A host call of a run, as the seam traces it (ZEMTRA_FAULT_TRACE).
struct TracedCall {
  std::string kind;  // as ZEMTRA_FAULT spells it
  unsigned long n;   // its number among the calls of its kind, from 1
  std::string name;  // the path of a call on a name, else "-"
};
// Runs program as Run does, with every host call traced; a build without
// the seam traces nothing.
std::vector<TracedCall> TraceCalls(const std::string& program, const std::vector<std::string>& args,
                                   RunOptions opt);
// The fault "kind:N:action" aimed at the occurrence-th call (from 1) of kind
// whose name ends with suffix, without regard to case (any name when suffix
// is empty): N found by counting in a traced run, never by hand. "" when the
// run made no such call.
std::string FaultAt(const std::vector<TracedCall>& calls, const std::string& kind,
                    const std::string& suffix, unsigned occurrence, const std::string& action);


// Every byte of a file ("" when it cannot be read).
using testfiles::ReadFileBytes;

// Where scratch files and directories go: $TMPDIR, else the system's
// temporary directory (/tmp on POSIX).
std::string TempDir();
// A new, empty scratch file (already unlinked, so it goes with its
// descriptor). POSIX hosts only.
int TempFile(const std::string& prefix);

// A fresh directory under TempDir(), removed at the end.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

  void Write(const std::string& name, const std::string& bytes, mode_t mode = 0644) const;
  std::string Read(const std::string& name) const;  // fails the test when missing
  bool Exists(const std::string& name) const;
  void Mkdir(const std::string& name) const;
  // Names in the directory, sorted (no . and ..).
  std::vector<std::string> List(const std::string& sub = "") const;

 private:
  std::string path_;
};

// Bytes helpers for building fixtures.
void PutLe16(std::string& s, size_t at, uint16_t v);
void PutLe32(std::string& s, size_t at, uint32_t v);

// One 16-byte ZMUSER.ZUA record, laid out by hand.
std::string AreaRecord(uint16_t status, uint32_t crc, uint16_t area, uint16_t word8 = 0,
                       uint16_t flags = 0, uint32_t long12 = 0);
// One 616-byte 3.00 user record with its name and area sets; all else zero.
std::string UserRecord300(const std::string& name, const std::vector<int>& selected,
                          const std::vector<int>& flagged);
// The last line of a program's standard output, without its CR LF.
std::string LastLine(const std::string& out);

}  // namespace blackbox
