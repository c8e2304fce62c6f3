// tests/unit/dos_commit_test.cpp: durable updates and the fault seam inside the test process.
//
// Durable updates (commit of a file, flush of a directory) and the fault
// seam armed from inside the test process: each step of the rename fallback
// and each flush can fail, and every failure answers a DOS error number.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dos/file.h"
#include "dos/faults.h"
#include "host_test_support.h"
#include "tests/fault_gate.h"

namespace {

using dos::faults::Kind;

class DosCommit : public hosttest::HostTest {
 protected:
  void TearDown() override {
    dos::faults::DisarmFaults();
    HostTest::TearDown();
  }
};

TEST_F(DosCommit, CommitPutsGatheredWritesIntoTheFile) {
  dos::File f;
  ASSERT_EQ(dos::Create(f, "new.dat", 4), dos::kOk);
  dos::SetWriteBehind(f, true);
  ASSERT_EQ(dos::WriteRecord(f, "abcd"), dos::kOk);
  EXPECT_EQ(hosttest::FileSize("NEW.DAT"), 0) << "gathered, not yet written";
  EXPECT_EQ(dos::Commit(f), dos::kOk);
  EXPECT_EQ(hosttest::ReadFileBytes("NEW.DAT"), "abcd");
  EXPECT_EQ(dos::Close(f), dos::kOk);
  EXPECT_EQ(dos::Commit(f), dos::kFileNotOpen);
  EXPECT_EQ(dos::CommitNamed("new.dat"), dos::kOk);
  EXPECT_EQ(dos::CommitNamed("none.dat"), dos::kFileNotFound);
  EXPECT_EQ(dos::CommitDirectories({"new.dat", "NEW.DAT", "./other"}), dos::kOk);
}

TEST_F(DosCommit, FailedFlushesAnswerDosErrors) {
  REQUIRE_FLUSHES();
  struct Case {
    Kind kind;
    const char* action;
    dos::Error file;       // Commit of an open file
    dos::Error directory;  // CommitDirectories
  } cases[] = {
      {Kind::Flush, "EIO", 162, 0},
      {Kind::Flush, "ENOSPC", 101, 0},  // delayed allocation finds the disk full
      {Kind::Flush, "EROFS", 150, 0},
      // A file that cannot be flushed is an error; a directory that cannot, none.
      {Kind::Flush, "EINVAL", 162, 0},
      {Kind::DirFlush, "EINVAL", 0, 0},
      {Kind::DirFlush, "EIO", 0, 162},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(dos::faults::KindName(c.kind)) + " " + c.action);
    dos::File f;
    ASSERT_EQ(dos::Create(f, "new.dat", 4), dos::kOk);
    ASSERT_EQ(dos::WriteRecord(f, "abcd"), dos::kOk);
    dos::faults::ArmFault(c.kind, 1, c.action);
    EXPECT_EQ(dos::Commit(f), c.file);
    EXPECT_EQ(dos::CommitDirectories({"new.dat"}), c.directory);
    dos::faults::DisarmFaults();
    EXPECT_EQ(dos::Commit(f), dos::kOk) << "the fault fires once";
    EXPECT_EQ(dos::Close(f), dos::kOk);
  }
}

#if ZEMTRA_POSIX_HOST  // the POSIX backend's early writeback (sync_file_range)
// A large file built by gathered writes is handed to the disk in pieces as
// it grows; that is a hint, and a refused one changes nothing.
TEST_F(DosCommit, RefusedEarlyWritebackIsNoError) {
  REQUIRE_FLUSHES();
  dos::File f;
  ASSERT_EQ(dos::Create(f, "big.dat", 16), dos::kOk);
  dos::SetWriteBehind(f, true);
  dos::faults::ArmFault(Kind::Writeback, 1, "EIO");
  std::string rec(16, 'r');
  const size_t records = (dos::kWritebackPiece + dos::kIoPiece) / 16;
  for (size_t i = 0; i < records; ++i) ASSERT_EQ(dos::WriteRecord(f, rec.data()), dos::kOk);
  EXPECT_GE(dos::faults::CallCount(Kind::Writeback), 1u);
  EXPECT_EQ(dos::Commit(f), dos::kOk);
  EXPECT_EQ(dos::Close(f), dos::kOk);
  EXPECT_EQ(hosttest::FileSize("BIG.DAT"), static_cast<long>(records * 16));
}
#endif

TEST_F(DosCommit, ArmedFaultHitsTheNthCallFromNowAndDisarms) {
  REQUIRE_FAULT_SEAM();
  hosttest::WriteBytes("A.DAT", "a");
  uint8_t attr = 0;
  ASSERT_EQ(dos::GetAttributes("a.dat", attr), dos::kOk);
  // Each lookup of an existing name is one lstat, the attribute query one stat.
  dos::faults::ArmFault(Kind::Stat, 4, "ENXIO");
  EXPECT_EQ(dos::GetAttributes("A.DAT", attr), dos::kOk);
  EXPECT_EQ(dos::GetAttributes("A.DAT", attr), dos::kDriveNotReady);
  EXPECT_EQ(dos::GetAttributes("A.DAT", attr), dos::kOk);
  dos::faults::ArmFault(Kind::Stat, 1, "EIO");
  dos::faults::DisarmFaults();
  EXPECT_EQ(dos::GetAttributes("A.DAT", attr), dos::kOk);
}

#if ZEMTRA_POSIX_HOST  // the POSIX backend's rename without renameat2
// Without renameat2 (here: refused with EINVAL) the rename goes through a
// hard link; whichever step fails, no name is replaced and the file keeps
// one of its names.
TEST_F(DosCommit, EachStepOfTheRenameFallbackCanFail) {
  REQUIRE_FAULT_SEAM();
  struct Case {
    const char* what;
    std::vector<std::pair<Kind, const char*>> faults;
    dos::Error answer;
    bool moved;
  } cases[] = {
      {"link and unlink", {}, dos::kOk, true},
      {"links refused: test, then plain rename", {{Kind::FallbackLink, "EPERM"}}, dos::kOk, true},
      {"target made meanwhile", {{Kind::FallbackLink, "EEXIST"}}, dos::kAccessDenied, false},
      {"old name cannot go: the link is taken back", {{Kind::FallbackUnlink, "EIO"}}, 162, false},
      {"test fails: never risk replacing", {{Kind::FallbackLink, "EPERM"}, {Kind::FallbackProbe, "EIO"}},
       162, false},
      {"plain rename fails", {{Kind::FallbackLink, "EPERM"}, {Kind::FallbackRename, "EIO"}}, 162, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    hosttest::WriteBytes("FROM.DAT", "data");
    ::unlink("TO.DAT");
    dos::faults::ArmFault(Kind::Rename, 1, "EINVAL");
    for (const auto& [kind, action] : c.faults) dos::faults::ArmFault(kind, 1, action);
    EXPECT_EQ(dos::Rename("from.dat", "to.dat"), c.answer);
    dos::faults::DisarmFaults();
    EXPECT_EQ(hosttest::Exists("FROM.DAT"), !c.moved);
    EXPECT_EQ(hosttest::Exists("TO.DAT"), c.moved);
    EXPECT_EQ(hosttest::ReadFileBytes(c.moved ? "TO.DAT" : "FROM.DAT"), "data");
  }
}
#endif

}  // namespace
