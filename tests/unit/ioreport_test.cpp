// tests/unit/ioreport_test.cpp: the fatal I/O report and how the program ends with it.
#if ZEMTRA_POSIX_HOST
#include <fcntl.h>
#include <unistd.h>
#endif

#include <string>

#include <gtest/gtest.h>

#include "common/ioreport.h"
#include "dos/console.h"
#include "dos/file.h"
#include "host_test_support.h"

namespace {

using hosttest::Captured;
using hosttest::ReadFileBytes;
using hosttest::RunCaptured;

// The error number is printed as three decimal digits. The four hex digits before the colon come
// from the operation (Open 0001, Read 0003, Console 000E), those behind it from the site.
TEST(IoReport, Format) {
  EXPECT_EQ(common::FormatIoReport(5, common::IoOp::Open, common::Site{0x0101}), "Runtime error 005 at 0001:0101.");
  EXPECT_EQ(common::FormatIoReport(100, common::IoOp::Read, common::Site{0x00AB}), "Runtime error 100 at 0003:00AB.");
  EXPECT_EQ(common::FormatIoReport(167, common::IoOp::Console, common::Site{0xFFFF}), "Runtime error 167 at 000E:FFFF.");
  EXPECT_EQ(common::FormatIoReport(0, common::IoOp::Close, common::Site{0}), "Runtime error 000 at 0009:0000.");
}

class IoReportExit : public hosttest::HostTest {};

// The body runs in a child process because FatalIoError ends the program; the checks on status,
// output and file stay in the parent.
TEST_F(IoReportExit, PendingOutputAndFilesFirstThenReportAndStatus) {
  Captured c = RunCaptured([] {
    dos::Ignore(dos::StdoutWrite("USER 1234ABCD "));
    dos::Ignore(dos::StdoutWriteLine("Some User"));
    static dos::File work;
    // Records are 4 bytes, the length of each string written below. Status 1 marks a failed setup
    // and cannot be mistaken for the expected 101.
    if (dos::Create(work, "zmuser.new", 4) != 0) return 1;
    // With write-behind on, records may still be held in memory when the error strikes, so the
    // file check below also covers writing them out.
    dos::SetWriteBehind(work, true);
    dos::Ignore(dos::WriteRecord(work, "abcd"));
    dos::Ignore(dos::WriteRecord(work, "efgh"));
    common::FatalIoError(101, common::IoOp::Write, common::Site{0x0203});
  });
  EXPECT_EQ(c.exitCode, 101);
  // The first write has no line end, so both texts share a line. Write gives 0004 and the site
  // 0203.
  EXPECT_EQ(c.out, "USER 1234ABCD Some User\r\nRuntime error 101 at 0004:0203.\r\n");
  // Created as zmuser.new, but read in upper case, the form in which the DOS layer stores new
  // names.
  EXPECT_EQ(ReadFileBytes("ZMUSER.NEW"), "abcdefgh") << "what was written stays on disk";
}

TEST_F(IoReportExit, IoCheckPassesZeroAndEndsOnAnythingElse) {
  Captured c = RunCaptured([] {
    common::IoCheck(0, common::IoOp::Seek, common::Site{1});
    dos::Ignore(dos::StdoutWriteLine("after the check"));
    // The first nonzero code ends the child here with status 162, so neither the line "never" nor
    // the return value 0 may show up.
    common::IoCheck(162, common::IoOp::Seek, common::Site{2});
    dos::Ignore(dos::StdoutWriteLine("never"));
    return 0;
  });
  EXPECT_EQ(c.exitCode, 162);
  EXPECT_EQ(c.out, "after the check\r\nRuntime error 162 at 0005:0002.\r\n");
}

#if ZEMTRA_POSIX_HOST  // /dev/full
TEST_F(IoReportExit, StatusIsTheErrorEvenWhenStandardOutputFails) {
  Captured c = RunCaptured([] {
    int full = ::open("/dev/full", O_WRONLY);
    // Standard output now leads to a device that refuses every write as full. That also replaces
    // the capture file, so only the status is checked.
    if (full < 0 || ::dup2(full, 1) < 0) return 1;
    // Leaves text to be written at the end, so that the failing output is really met.
    dos::Ignore(dos::StdoutWrite("pending"));
    common::FatalIoError(5, common::IoOp::Open, common::Site{0x0101});
  });
  EXPECT_EQ(c.exitCode, 5);
}
#endif

}  // namespace
