// common/diagnose.h: the plain-words lines on standard error that explain how a run ended.
// Every run that ends in a failure, without work or with its work done ends
// with one line on standard error, "PROGRAM: FILE: what happened; what to do"
// (CR LF ended, as all the programs' output). Standard output, the console
// and the exit status stay exactly as they are: these lines are told apart
// from them, and one that cannot be written changes nothing.
//
// A fatal I/O report gets its line from the report itself (FatalIoError calls
// Fatal); every other ending sets its line before it returns its status, and
// EndProgram writes it once the program's own output is out, so a report from
// that last flush takes the ending's place and there is still one line.
// A wait for another program that lasts 2 seconds is told once, as it waits.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "common/ioreport.h"
#include "common/site.h"
#include "dos/errors.h"

namespace common::diag {

// The program that speaks ("zmucvt6"); nothing is written before it is set,
// so that routines run inside a test program stay quiet.
void SetProgram(std::string_view name);

// What a fatal report at a site means to the program: the file the call works
// on ("" when it is a message: the channel is named then), what the files are
// like now and the step that goes on from there. With remedyFirst the error's
// own remedy comes before the step ("make room on the disk, then ...").
struct SiteView {
  std::string file;
  std::string state;  // "ZMUSER.DAT is unchanged"
  std::string step;   // "delete ZMUSER.NEW and run zmucvt6 again"
  bool remedyFirst = true;
};
// It reads what the run has come to: what it reads must live until the
// program ends (owned by main, or by the program's own statics).
using SiteDescriber = std::function<SiteView(Site site, IoOp op)>;
void SetSiteDescriber(SiteDescriber describe);

// The line of an ending that is no I/O report: what follows "PROGRAM: ".
// The last one set is written by EndProgram.
void SetEnding(std::string text);

// Writes the ending line set, if any (EndProgram, after its flush).
void WriteEnding();

// The line of a fatal I/O report (FatalIoError, after the report).
void Fatal(dos::Error err, IoOp op, Site site);

// An open of file that gave up: the report 103 that follows on the file that
// was left closed, and an ending that counts users not updated, say why.
// held: refused by another program's open all the while it waited.
void OpenGaveUp(std::string_view file, dos::Error err, bool held);
// Why the last open of file gave up, as "in use by another program for
// 30 s"; "" when none did.
std::string WhyNotOpen(std::string_view file);
// The remedy for that open, as "stop the other program"; "" when none gave up.
std::string RemedyNotOpen(std::string_view file);

// Another program cut file shorter while the run worked on it: the fatal
// report that follows (error 100) says so, rather than call it damaged.
void FileShortened(std::string_view file);

// Called before each pause of a wait for another program (what: "in use by
// another program"). Pauses less than a second apart are one wait; once a
// wait has lasted 2 seconds one line says so, the first time for file.
void Waiting(std::string_view file, std::string_view what);
// How many pauses of waits for another program the run has made so far
// (any file): a run that asks before and after a step learns whether it waited.
unsigned long WaitPauses();

// Keeps every line until the run ends, when holds() says so (asked once, at
// the first line): zuapack's lines then follow all of its console's bytes
// when standard error is its console channel.
void HoldWhen(bool (*holds)());

// Why an open was refused, as every program's ending tells it: the name not
// found (a missing directory on the way, or a name the host cannot hold, as
// Windows answers 3 for "?"), held by another program's open, refused for
// good (permissions, the read-only attribute, a directory), or another error.
enum class OpenRefusal { NotFound, Held, Denied, Other };
OpenRefusal ClassifyOpen(dos::Error err);

// The line a break ends the run with (Ctrl-C, a termination signal, the
// terminal closed), put together inside the signal handler: "PROGRAM: "
// and what the program's describer adds, as "FILE: stopped by CAUSE; STATE:
// STEP", CR LF ended. The describer reads only what the program made ready
// before (strings it no longer changes while they may be read, atomic
// values) and writes it here; nothing in it allocates.
class BreakText {
 public:
  BreakText(char* buf, size_t size) : buf_(buf), size_(size) {}
  BreakText& operator<<(std::string_view text);
  BreakText& operator<<(unsigned long n);
  size_t size() const { return used_; }

 private:
  char* buf_;
  size_t size_;
  size_t used_ = 0;
};
using BreakDescriber = void (*)(BreakText& text, const char* cause);
// Set once, after SetProgram: from then on a break ends the run with its line.
void SetBreakDescriber(BreakDescriber describe);

// Created: ZMUSER.ZUA made by this run (the open that made it tells).
void Created(std::string_view file);
bool WasCreated(std::string_view file);

// The file a program makes in the current directory, as its lines name it:
// name alone when the current directory is also the directory of given
// (the file the user named), else its whole path ("/home/sysop/ZMUSER.OLD"),
// so that a line says where it is.
std::string MadeHere(std::string_view name, std::string_view given);

// A refusal (5, not by another program) of a create or rename onto made
// that is the directory's: made is not there. Answers the directory that
// holds of as a line shows it ("/srv/zemtra"), or "" when it is not so.
std::string RefusingDirectory(dos::Error err, std::string_view made, std::string_view of);
// What to do about a directory that may not be written.
std::string DirectoryRemedy(const std::string& dir);

// Plain words for a DOS error number, and what the user can do about it.
std::string Meaning(dos::Error err);
std::string Remedy(dos::Error err);

// "1 user", "5000 users".
std::string Count(unsigned long n, std::string_view one, std::string_view many);

}  // namespace common::diag
