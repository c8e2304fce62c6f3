// tests/sweep/output_states.h: the built programs run with standard output and error in a
// failing state, and what such a run must leave.
//
// A sysop's log on a full disk, a pager that quits, a terminal that hangs up:
// whatever standard output and standard error are, a run ends with a status
// of its own (never a signal, a hang or a sanitizer report), the files it
// leaves are whole, and the next run with working outputs leaves what a
// clean run leaves. POSIX hosts only (pipes, /dev/full, terminals).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/sweep/promises.h"

namespace sweep {

enum class Output {
  Good,        // a file, every byte kept
  Closed,      // the handle closed before the start
  PipeClosed,  // a pipe whose reader has gone before the first write
  PipeCut,     // a pipe whose reader takes the first bytes and goes
  Full,        // /dev/full
  HungUp,      // a terminal whose other side has hung up
};
inline constexpr Output kAllOutputs[] = {Output::Good,   Output::Closed, Output::PipeClosed,
                                         Output::PipeCut, Output::Full,   Output::HungUp};
std::string_view OutputName(Output o);
// Whether the first write to it fails.
bool FailsAtOnce(Output o);
// The DOS error a failed write to it answers (the exit status of its report).
int ErrorOf(Output o);

struct OutputRunOptions {
  std::string cwd;
  std::string stdinFile;  // standard input; /dev/null when empty
  std::vector<std::pair<std::string, std::string>> env;
  Output out = Output::Good;
  Output err = Output::Good;
  int timeoutSeconds = 60;  // against a hang only
};

struct OutputRun {
  int status = -1;  // exit status; -1 when a signal ended the run
  int signal = 0;   // that signal
  bool timedOut = false;
  std::string out, err;  // the bytes that got through (Good: all; PipeCut: the first)
  std::string sanitizer;  // the sanitizers' reports, wherever standard error led
};

OutputRun RunWithOutputs(const std::string& program, const std::vector<std::string>& args,
                         const OutputRunOptions& opt);

// One run of a program on a board: its starting files and command.
struct BoardRun {
  std::string program;
  std::vector<std::string> args;
  std::vector<std::pair<std::string, std::string>> env;
  Files files;
  std::string stdinName;  // a file of the board as standard input ("" none)
  // The board's 3.00 user file that cvtzua reads (by name or as standard
  // input), "" for none: a run cut between users leaves the state of a
  // clean run over its first users.
  std::string userFile;
};

// What a run with good outputs leaves.
struct Outcome {
  Files files;
  int status = -1;
  std::string out, err;
};

// The states a run on the board may leave and what the next clean run
// makes of each, found with good outputs and kept for the board's runs.
class Expectations {
 public:
  explicit Expectations(BoardRun board);
  const Outcome& Clean();
  // The promises on a run with the outputs out and err that left end;
  // each broken one as a line. Runs the next clean run where needed.
  std::vector<std::string> Check(const OutputRun& run, Output out, Output err, const Files& end);
  const BoardRun& Board() const { return board_; }

 private:
  Outcome RunGood(const Files& files) const;
  // The board's program run with good outputs in d, which holds files.
  OutputRun RunIn(const blackbox::ScratchDir& d, const Files& files) const;
  // The state after the first k users (with the whole user file), or nullopt
  // when no user file is read.
  const Outcome* Prefix(size_t k);

  BoardRun board_;
  std::optional<Outcome> clean_, again_;
  std::vector<std::optional<Outcome>> prefixes_, prefixAgain_;
};

}  // namespace sweep
