// tests/blackbox/handles_test.cpp: programs started with closed or full standard handles.
//
// Standard handles that are closed or lead to a full device when a program
// starts: no message may land in a user's file, and a message that cannot be
// written ends the run before the next change to the user's files.
#include <gtest/gtest.h>

#include <string>

#include "tests/blackbox/diag_lines.h"
#include "tests/blackbox/harness.h"
#include "tests/blackbox/io_report.h"
#include "tests/blackbox/zuapack_texts.h"
#include "tests/fault_gate.h"

namespace {

using blackbox::RunOptions;
using blackbox::RunResult;
using blackbox::ScratchDir;

std::string Board300() {
  return blackbox::UserRecord300("Ann", {1, 2, 3}, {2}) + blackbox::UserRecord300("bob", {7}, {});
}

RunResult RunIn(const ScratchDir& d, const std::string& program, const std::vector<std::string>& args,
                RunOptions opt) {
  opt.cwd = d.path();
  return blackbox::Run(blackbox::Bin(program), args, opt);
}

TEST(StandardHandles, ClosedHandlesNeverBecomeTheUsersFiles) {
  RunOptions closed;
  closed.closeStdin = true;
  closed.closeStdout = true;
  // The same run with the handles open is the reference.
  ScratchDir ref, dir;
  for (const ScratchDir* d : {&ref, &dir}) {
    d->Write("ZMUSER.DAT", Board300());
    d->Write("ZMUSER.ZUA", blackbox::AreaRecord(0, 0x12345678, 9));
  }
  ASSERT_EQ(RunIn(ref, "cvtzua", {"ZMUSER.DAT", "-Q"}, {}).status, 0);
  const RunResult r = RunIn(dir, "cvtzua", {"ZMUSER.DAT", "-Q"}, closed);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(dir.Read("ZMUSER.DAT"), Board300());
  EXPECT_EQ(dir.Read("ZMUSER.ZUA"), ref.Read("ZMUSER.ZUA"));

  ScratchDir conv;
  const std::string old227(649 * 2, 'x');
  conv.Write("ZMUSER.DAT", old227);
  EXPECT_EQ(RunIn(conv, "zmucvt6", {"ZMUSER.DAT"}, closed).status, 0);
  EXPECT_EQ(conv.Read("ZMUSER.OLD"), old227);
  EXPECT_EQ(conv.Read("ZMUSER.DAT").size(), 616u * 2);
}

#if ZEMTRA_POSIX_HOST  // the POSIX backend leads a closed handle to /dev/null
// A closed handle that cannot be led to /dev/null ends the program before
// it opens any file.
TEST(StandardHandles, ClosedHandleThatCannotBeMadeSafeEndsTheRunAtOnce) {
  REQUIRE_FAULT_SEAM();
  for (const char* fault : {"fdnull:1:EMFILE", "fdnull:1:ENXIO"}) {
    SCOPED_TRACE(fault);
    ScratchDir d;
    d.Write("ZMUSER.DAT", Board300());
    RunOptions opt;
    opt.closeStdout = true;
    opt.env = {{"ZEMTRA_FAULT", fault}};
    const RunResult r = RunIn(d, "cvtzua", {"ZMUSER.DAT", "-Q"}, opt);
    EXPECT_EQ(r.status, 162);
    EXPECT_EQ(d.List(), std::vector<std::string>{"ZMUSER.DAT"});
    EXPECT_EQ(d.Read("ZMUSER.DAT"), Board300());
  }
}
#endif

#if ZEMTRA_POSIX_HOST  // /dev/full
TEST(StandardHandles, FullStandardOutputEndsTheRunBeforeTheFilesChange) {
  RunOptions full;
  full.stdoutFile = "/dev/full";
  {
    ScratchDir d;
    d.Write("ZMUSER.DAT", Board300());
    const RunResult r = RunIn(d, "cvtzua", {"ZMUSER.DAT", "-Q"}, full);
    EXPECT_EQ(r.status, 101);
    EXPECT_FALSE(d.Exists("ZMUSER.ZUA")) << "a user was updated after the message failed";
  }
  {
    ScratchDir d;
    const std::string old227(649 * 2, 'x');
    d.Write("ZMUSER.DAT", old227);
    const RunResult r = RunIn(d, "zmucvt6", {"ZMUSER.DAT"}, full);
    EXPECT_EQ(r.status, 101);
    EXPECT_EQ(d.Read("ZMUSER.DAT"), old227);
    EXPECT_FALSE(d.Exists("ZMUSER.OLD")) << "the input was moved after the message failed";
    EXPECT_FALSE(d.Exists("ZMUSER.NEW")) << "the banner failed: nothing is created";
  }
}

// A report that standard output cannot take (the log on a full disk) goes
// to standard error as well, the same line; with a working standard output
// standard error gets none. Either way its plain-words line follows on
// standard error. zuapack's console channel is standard error here, so its
// progress line comes first.
TEST(StandardHandles, ReportThatStandardOutputCannotTakeGoesToStandardError) {
  using common::IoOp;
  const std::string shortZua(16 * 3 + 5, '\x01');
  struct Case {
    const char* what;
    const char* program;
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> files;
    bool full;
    int status;
    std::string err;
  } cases[] = {
      {"zmucvt6: the banner", "zmucvt6", {"ZMUSER.DAT"}, {{"ZMUSER.DAT", std::string(649 * 2, 'x')}}, true, 101,
       blackbox::IoReportLine(101, IoOp::Console, zmucvt6::site::kFlushBanner)},
      {"cvtzua: the first user's line", "cvtzua", {"ZMUSER.DAT", "-Q"}, {{"ZMUSER.DAT", Board300()}}, true,
       101, blackbox::IoReportLine(101, IoOp::Console, cvtzua::site::kBuilderFlush)},
      {"cvtzua: a damaged user file, reported on the full log", "cvtzua", {"ZMUSER.DAT", "-Q"},
       {{"ZMUSER.DAT", std::string(100, '\x3F')}}, true, 100,
       blackbox::IoReportLine(100, IoOp::Read, cvtzua::site::kBuilderRead)},
      {"cvtzua: the same with standard output working", "cvtzua", {"ZMUSER.DAT", "-Q"},
       {{"ZMUSER.DAT", std::string(100, '\x3F')}}, false, 100, ""},
      {"zuapack: a damaged ZMUSER.ZUA", "zuapack", {}, {{"ZMUSER.ZUA", shortZua}, {"ZMAREAS.ADX", ""}}, true,
       100, blackbox::kZuapackProgress + blackbox::IoReportLine(100, IoOp::Read, zuapack::site::kRead)},
      {"zuapack: the same with standard output working", "zuapack", {},
       {{"ZMUSER.ZUA", shortZua}, {"ZMAREAS.ADX", ""}}, false, 100, blackbox::kZuapackProgress},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir d;
    for (const auto& [name, bytes] : c.files) d.Write(name, bytes);
    RunOptions opt;
    if (c.full) opt.stdoutFile = "/dev/full";
    const RunResult r = RunIn(d, c.program, c.args, opt);
    EXPECT_EQ(r.status, c.status);
    ASSERT_EQ(r.err.compare(0, c.err.size(), c.err), 0) << r.err;
    const std::string report = c.full ? c.err.substr(c.err.rfind("Runtime")) : r.out.substr(r.out.rfind("Runtime"));
    EXPECT_TRUE(blackbox::IsFatalDiagLine(r.err.substr(c.err.size()), c.program, report)) << r.err;
    if (!c.full) {
      int err = 0;
      EXPECT_TRUE(blackbox::IsIoReportLine(r.out.substr(r.out.rfind("Runtime")), &err)) << r.out;
      EXPECT_EQ(err, c.status);
    }
  }
}
#endif

}  // namespace
