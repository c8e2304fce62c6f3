// common/ioreport.cpp: the fatal I/O report, the end of a program, and where messages go.
#include "common/ioreport.h"

#include <utility>

#include <cstdio>
#include <cstdlib>

#include "common/diagnose.h"
#include "dos/console.h"
#include "dos/file.h"

namespace common {

namespace {
Channel g_channel = Channel::Stdout;
FatalReportListener* g_reportListener = nullptr;
}  // namespace

void SetFatalReportListener(FatalReportListener* listener) { g_reportListener = listener; }

std::string FormatIoReport(dos::Error err, IoOp op, Site site) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "Runtime error %03u at %04X:%04X.", static_cast<unsigned>(err),
                static_cast<unsigned>(op), static_cast<unsigned>(site.value));
  return buf;
}

void FatalIoError(dos::Error err, IoOp op, Site site) {
  if (FatalReportListener* const listener = std::exchange(g_reportListener, nullptr)) listener->BeforeFatalReport();
  // What the program wrote so far reaches the disk and the screen first.
  dos::FlushAllFiles();
  if (dos::StdoutFlush() != dos::kOk) dos::StdoutDiscard();
  // The report goes out as well as it can: the exit status carries the error
  // either way. A console write cut off mid-line: the report still gets a
  // line of its own.
  if (!dos::StdoutAtLineStart()) dos::Ignore(dos::StdoutWrite("\r\n"));
  const std::string report = FormatIoReport(err, op, site);
  dos::Error written = dos::StdoutWriteLine(report);
  if (written == dos::kOk) written = dos::StdoutFlush();
  // A log on a full disk keeps no report: standard error gets the line then.
  if (written != dos::kOk) dos::Ignore(dos::StderrWriteLine(report));
  diag::Fatal(err, op, site);
  dos::CloseAllFiles();
  std::_Exit(err);
}

void SetMessageChannel(Channel c) { g_channel = c; }

void Say(std::string_view line, Site site) {
  dos::Error e = g_channel == Channel::Console ? dos::ConsoleWriteLine(line)
                                               : dos::StdoutWriteLine(line);
  IoCheck(e, IoOp::Console, site);
}

void SayPart(std::string_view text, Site site) {
  IoCheck(dos::StdoutWrite(text), IoOp::Console, site);
}

void FlushMessages(Site site) { IoCheck(dos::StdoutFlush(), IoOp::Console, site); }

void EndProgram(int status, Site site) {
  IoCheck(dos::StdoutFlush(), IoOp::Console, site);
  diag::WriteEnding();
  std::exit(status);
}

}  // namespace common
