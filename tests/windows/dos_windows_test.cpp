// tests/windows/dos_windows_test.cpp: the Windows backend's own answers, run under Wine.
// The Windows backend's own answers: names Windows would take as devices or
// would refuse, names matched blind to case and made in upper case, the
// read-only attribute, a file another program holds, the raw command tail,
// and reads and writes that meet another program's record lock (refused by
// the fault seam here: Wine does not refuse such transfers itself).
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dos/file.h"
#include "tests/blackbox/harness.h"
#include "tests/sweep/peer_session.h"

namespace {

using blackbox::Bin;
using blackbox::RunOptions;
using blackbox::RunResult;
using blackbox::ScratchDir;
using Names = std::vector<std::string>;

TEST(WindowsNames, NamesWindowsWouldNotTakeAsFilesAnswerTheirDosError) {
  struct Case {
    std::string name;
    dos::Error want;
  };
  const std::vector<Case> cases = {
      // Devices, with any extension, in any directory: never opened.
      {"CON", 5}, {"con.dat", 5}, {"NUL", 5}, {"AUX.ZUA", 5}, {"PRN", 5}, {"COM1", 5},
      {"com9.txt", 5}, {"LPT1", 5}, {"lpt9.x.y", 5}, {"nul .txt", 5}, {"SUB\\CON", 5},
      {"CONOUT$", 5}, {"\\\\.\\COM1", 5},
      // Characters no DOS name holds: the path is not found.
      {"A<B", 3}, {"A>B", 3}, {"A\"B", 3}, {"A|B", 3}, {"A?B", 3}, {"A*B", 3},
      {"ZMUSER.DAT:STREAM", 3}, {"SUB\\A*", 3},
      {"NODIR\\ZMUSER.DAT", 3},
      {std::string(300, 'A'), 3},
  };
  ScratchDir d;
  d.Write("ZMUSER.DAT", "data");
  d.Mkdir("SUB");
  const Names before = d.List();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name.size() > 40 ? "a 300-character name" : c.name);
    dos::File f;
    EXPECT_EQ(dos::Open(f, d / c.name, dos::kModeReadWriteCompat, 16), c.want);
    EXPECT_EQ(dos::Open(f, d / c.name, dos::kModeReadDenyNone, 16), c.want);
    EXPECT_EQ(dos::Create(f, d / c.name, 16), c.want);
    EXPECT_EQ(dos::CreateNew(f, d / c.name, 16), c.want);
    EXPECT_EQ(dos::Delete(d / c.name), c.want);
    EXPECT_EQ(dos::Rename(d / "ZMUSER.DAT", d / c.name), c.want);
  }
  EXPECT_EQ(d.List(), before);
  EXPECT_EQ(d.List("SUB"), Names{});
  EXPECT_EQ(d.Read("ZMUSER.DAT"), "data");
}

TEST(WindowsNames, MatchedBlindToCaseMadeInUpperCaseTrailingDotsDropped) {
  ScratchDir d;
  d.Write("ZMUSER.DAT", "data");
  dos::File f;
  for (const char* typed : {"zmuser.dat", "ZmUsEr.DaT", "ZMUSER.DAT.", "ZMUSER.DAT "}) {
    ASSERT_EQ(dos::Open(f, d / typed, dos::kModeReadDenyNone, 4), 0) << typed;
    char buf[4];
    EXPECT_EQ(dos::ReadRecord(f, buf), 0);
    EXPECT_EQ(std::string(buf, 4), "data");
    EXPECT_EQ(dos::Close(f), 0);
  }
  ASSERT_EQ(dos::Create(f, d / "newfile.dat", 16), 0);
  ASSERT_EQ(dos::Close(f), 0);
  ASSERT_EQ(dos::CreateNew(f, d / "made.", 16), 0);
  ASSERT_EQ(dos::Close(f), 0);
  EXPECT_EQ(dos::CreateNew(f, d / "Newfile.Dat", 16), 80);
  EXPECT_EQ(d.List(), (Names{"MADE", "NEWFILE.DAT", "ZMUSER.DAT"}));
  ASSERT_EQ(dos::Rename(d / "newfile.dat", d / "renamed.dat"), 0);
  // Never replaces, under any case.
  EXPECT_EQ(dos::Rename(d / "RENAMED.DAT", d / "zmuser.dat"), 5);
  EXPECT_EQ(dos::Rename(d / "RENAMED.DAT", d / "Made"), 5);
  EXPECT_EQ(d.List(), (Names{"MADE", "RENAMED.DAT", "ZMUSER.DAT"}));
  EXPECT_EQ(d.Read("ZMUSER.DAT"), "data");
  EXPECT_TRUE(dos::SameFile(d / "zmuser.dat", d / "ZMUSER.DAT"));
  EXPECT_FALSE(dos::SameFile(d / "MADE", d / "ZMUSER.DAT"));
}

TEST(WindowsFiles, ReadOnlyAttributeAndAFileAnotherProgramHolds) {
  ScratchDir d;
  d.Write("RO.DAT", "kept", 0444);
  d.Write("HELD.DAT", "held");
  dos::File f;
  uint8_t attr = 0;
  EXPECT_EQ(dos::GetAttributes(d / "RO.DAT", attr), 0);
  EXPECT_EQ(attr, dos::kAttrReadOnly | dos::kAttrArchive);
  EXPECT_EQ(dos::Open(f, d / "RO.DAT", dos::kModeReadWriteCompat, 4), 5);
  EXPECT_EQ(dos::ExtendedError(), 5) << "a refusal that lasts";
  EXPECT_EQ(dos::Open(f, d / "RO.DAT", 0x01, 4), 5);
  EXPECT_EQ(dos::Create(f, d / "RO.DAT", 4), 5);
  EXPECT_EQ(dos::Delete(d / "RO.DAT"), 5);
  ASSERT_EQ(dos::Open(f, d / "RO.DAT", dos::kModeReadDenyNone, 4), 0);
  EXPECT_EQ(dos::Close(f), 0);

  peertest::PeerSession peer(d.path());
  ASSERT_EQ(peer.Ask(peertest::OpenCommand(1, "HELD.DAT", dos::kModeReadWriteDenyAll)), 0);
  EXPECT_EQ(dos::Open(f, d / "HELD.DAT", dos::kModeReadDenyNone, 4), 5);
  EXPECT_EQ(dos::ExtendedError(), 32) << "a sharing conflict, worth waiting for";
  EXPECT_EQ(dos::Create(f, d / "HELD.DAT", 4), 5);
  EXPECT_EQ(dos::Delete(d / "HELD.DAT"), 5);
  EXPECT_EQ(dos::ExtendedError(), 32);
  EXPECT_EQ(dos::Rename(d / "HELD.DAT", d / "MOVED.DAT"), 5);
  EXPECT_EQ(dos::ExtendedError(), 32);
  EXPECT_EQ(peer.Stop(), 0);
  EXPECT_EQ(d.List(), (Names{"HELD.DAT", "RO.DAT"}));
  EXPECT_EQ(d.Read("HELD.DAT"), "held");
  EXPECT_EQ(d.Read("RO.DAT"), "kept");
  EXPECT_EQ(dos::Rename(d / "HELD.DAT", d / "MOVED.DAT"), 0);
}

RunResult Zmucvt6(const ScratchDir& d, const std::vector<std::string>& args, RunOptions opt = {}) {
  opt.cwd = d.path();
  return blackbox::Run(Bin("zmucvt6"), args, opt);
}

// The command tail is the raw command line: quotes mean nothing, and the
// characters come back as their code page 437 bytes.
TEST(WindowsCommandLine, QuotesMeanNothingAndCharactersAreCodePage437) {
  ScratchDir d;
  const std::string e1 = "ERROR: ZEMTRA USER FILE ";
  RunResult r = Zmucvt6(d, {"\"ZMUSER", "DAT\""});
  EXPECT_EQ(blackbox::LastLine(r.out), e1 + "\"ZMUSER NOT FOUND ");
  EXPECT_EQ(r.status, 1);
  r = Zmucvt6(d, {"\x81" "BER\xE1.DAT"});
  EXPECT_EQ(blackbox::LastLine(r.out), e1 + "\x81" "BER\xE1.DAT NOT FOUND ");
  EXPECT_EQ(r.status, 1);
}

#ifdef ZEMTRA_FAULTS
// Locks are mandatory on Windows: a read or write that meets another
// program's locked range is refused. A refused read-ahead falls back to the
// record asked for, a refused transfer is tried again; the run is the same
// as one that met no lock.
TEST(WindowsFiles, TransfersThatMeetAnotherProgramsLockAreWaitedFor) {
  ScratchDir gen;
  ASSERT_EQ(blackbox::Run(Bin("gensample"), {gen.path(), "50"}, {}).status, 0);
  const std::string input = gen.Read("ZMUSER.DAT");
  ScratchDir clean;
  clean.Write("ZMUSER.DAT", input);
  const RunResult want = Zmucvt6(clean, {"ZMUSER.DAT"});
  ASSERT_EQ(want.status, 0);
  // The first read is the read-ahead of the input; the first write is the
  // banner on standard output, the second the work file's.
  for (const char* fault : {"read:1:ERROR_LOCK_VIOLATION", "read:2:ERROR_LOCK_VIOLATION",
                            "write:2:ERROR_LOCK_VIOLATION"}) {
    SCOPED_TRACE(fault);
    ScratchDir d;
    d.Write("ZMUSER.DAT", input);
    RunOptions opt;
    opt.env = {{"ZEMTRA_FAULT", fault}};
    const RunResult r = Zmucvt6(d, {"ZMUSER.DAT"}, opt);
    EXPECT_EQ(r.out, want.out);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(d.List(), clean.List());
    EXPECT_EQ(d.Read("ZMUSER.DAT"), clean.Read("ZMUSER.DAT"));
    EXPECT_EQ(d.Read("ZMUSER.OLD"), input);
  }
}
#endif

}  // namespace
