// tests/unit/dos_beside_test.cpp: the host calls of programs that run beside each other.
//
// Host calls for programs that run beside each other: the create of a new
// file only, the extended error that tells a sharing conflict from a lasting
// refusal, renames of a file the program itself holds, and the guard that
// keeps signals out of a step that must not be cut.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dos/errors.h"
#include "dos/file.h"
#include "dos/host.h"
#include "host_test_support.h"

namespace {

using hosttest::Exists;
using hosttest::Listing;
using peertest::OpenCommand;
using peertest::PeerSession;
using hosttest::ReadFileBytes;
using hosttest::WriteBytes;
using Names = std::vector<std::string>;

class DosBeside : public hosttest::HostTest {};

TEST_F(DosBeside, CreateNewMakesOnlyNewFiles) {
  WriteBytes("zmuser.zua", "kept");
#if ZEMTRA_POSIX_HOST
  std::filesystem::create_symlink("gone/ZMUSER.ZUA", "LINK.ZUA");
#endif
  ASSERT_TRUE(std::filesystem::create_directory("DIR.ZUA"));
  struct Case {
    const char* name;
    dos::Error want;
  } const cases[] = {
      {"ZMUSER.ZUA", dos::kFileExists},  // under another case
      {"DIR.ZUA", dos::kFileExists},
#if ZEMTRA_POSIX_HOST
      {"link.zua", dos::kPathNotFound},  // a link that leads nowhere makes nothing
#endif
      {"fresh.zua", dos::kOk},
  };
  for (const auto& c : cases) {
    dos::File f;
    EXPECT_EQ(dos::CreateNew(f, c.name, 16), c.want) << c.name;
    EXPECT_EQ(dos::IsOpen(f), c.want == dos::kOk) << c.name;
  }
  EXPECT_EQ(ReadFileBytes("zmuser.zua"), "kept");
#if ZEMTRA_POSIX_HOST
  EXPECT_EQ(Listing(), (Names{"DIR.ZUA", "FRESH.ZUA", "LINK.ZUA", "zmuser.zua"}));
#else
  EXPECT_EQ(Listing(), (Names{"DIR.ZUA", "FRESH.ZUA", "zmuser.zua"}));
#endif
  EXPECT_FALSE(Exists("gone"));
}

// Only a conflict with another open is worth waiting for; the call answers 5
// either way, as DOS does.
TEST_F(DosBeside, ExtendedErrorTellsSharingConflictFromLastingRefusal) {
  WriteBytes("HELD.DAT", "h");
  WriteBytes("RDONLY.DAT", "r");
  ASSERT_TRUE(hosttest::SetReadOnly("RDONLY.DAT"));
  ASSERT_TRUE(std::filesystem::create_directory("ADIR"));
  PeerSession holder;
  ASSERT_EQ(holder.Ask(OpenCommand(1, "HELD.DAT", dos::kShareDenyAll | dos::kAccessRead)), 0);
  dos::File f;
  EXPECT_EQ(dos::Open(f, "held.dat", dos::kModeReadWriteDenyNone, 16), dos::kAccessDenied);
  EXPECT_EQ(dos::ExtendedError(), dos::kSharingViolation);
  EXPECT_EQ(dos::Delete("HELD.DAT"), dos::kAccessDenied);
  EXPECT_EQ(dos::ExtendedError(), dos::kSharingViolation);
  EXPECT_EQ(dos::Rename("HELD.DAT", "OTHER.DAT"), dos::kAccessDenied);
  EXPECT_EQ(dos::ExtendedError(), dos::kSharingViolation);

  for (const char* lasting : {"RDONLY.DAT", "ADIR"}) {
    EXPECT_EQ(dos::Open(f, lasting, dos::kModeReadWriteDenyNone, 16), dos::kAccessDenied) << lasting;
    EXPECT_EQ(dos::ExtendedError(), dos::kAccessDenied) << lasting;
  }
  EXPECT_EQ(dos::Open(f, "missing.dat", dos::kModeReadWriteCompat, 16), dos::kFileNotFound);
  EXPECT_EQ(dos::ExtendedError(), dos::kFileNotFound);
  EXPECT_EQ(holder.Stop(), 0);
  EXPECT_EQ(ReadFileBytes("HELD.DAT"), "h");
}

TEST_F(DosBeside, ReplaceOpenTakesTheNameOverInOneStep) {
  WriteBytes("zmuser.zua", "old records");
  WriteBytes("zmuser.new", "packed");
  dos::File held;
  ASSERT_EQ(dos::Open(held, "ZMUSER.ZUA", dos::kModeReadWriteCompat, 16), dos::kOk);
  EXPECT_EQ(dos::ReplaceOpen("ZMUSER.NEW", held, "ZMUSER.ZUA"), dos::kOk);
  // The name as it stood, the new contents; the old file stays ours until closed.
  EXPECT_EQ(Listing(), (Names{"zmuser.zua"}));
  EXPECT_EQ(ReadFileBytes("zmuser.zua"), "packed");
#if ZEMTRA_POSIX_HOST
  // (On Windows the program's own open makes way for a seal that reads nothing.)
  char buf[11];
  size_t got = 0;
  EXPECT_EQ(dos::ReadBlock(held, buf, sizeof buf, got), dos::kOk);
  EXPECT_EQ(std::string(buf, got), "old records");
#endif
  EXPECT_EQ(dos::Close(held), dos::kOk);
}

TEST_F(DosBeside, ReplaceOpenRefusedLeavesBothFilesWhole) {
  WriteBytes("ZMUSER.ZUA", "old records");
  WriteBytes("ZMUSER.NEW", "packed");
  dos::File held;
  ASSERT_EQ(dos::Open(held, "ZMUSER.ZUA", dos::kModeReadWriteCompat, 16), dos::kOk);
  {
    // Another compatibility open of the same file: it would write into the
    // old file after the copy.
    PeerSession other;
    ASSERT_EQ(other.Ask(OpenCommand(1, "ZMUSER.ZUA", dos::kModeReadWriteCompat)), 0);
    EXPECT_EQ(dos::ReplaceOpen("ZMUSER.NEW", held, "ZMUSER.ZUA"), dos::kAccessDenied);
    EXPECT_EQ(dos::ExtendedError(), dos::kSharingViolation);
    EXPECT_EQ(other.Stop(), 0);
  }
  EXPECT_EQ(ReadFileBytes("ZMUSER.ZUA"), "old records");
  EXPECT_EQ(ReadFileBytes("ZMUSER.NEW"), "packed");
#if ZEMTRA_POSIX_HOST
  // The name given to another file meanwhile: not the file held, refused.
  // (Windows renames no file that is held open.)
  std::filesystem::rename("ZMUSER.ZUA", "MOVED.ZUA");
  WriteBytes("ZMUSER.ZUA", "someone else's");
  EXPECT_EQ(dos::ReplaceOpen("ZMUSER.NEW", held, "ZMUSER.ZUA"), dos::kAccessDenied);
  EXPECT_EQ(ReadFileBytes("ZMUSER.ZUA"), "someone else's");
  EXPECT_EQ(ReadFileBytes("ZMUSER.NEW"), "packed");
#endif
  EXPECT_EQ(dos::Close(held), dos::kOk);
  // Without a file open there is nothing to replace.
  EXPECT_EQ(dos::ReplaceOpen("ZMUSER.NEW", held, "ZMUSER.ZUA"), dos::kFileNotOpen);
}

TEST_F(DosBeside, RenameOpenCountsOnlyOtherOpens) {
  dos::File work;
  ASSERT_EQ(dos::Create(work, "zmuser.new", 4, dos::kModeReadWriteDenyAll), dos::kOk);
  dos::SetWriteBehind(work, true);
  const char rec[16] = "abcd";  // sized for the 16-byte fast copy the compiler cannot rule out
  ASSERT_EQ(dos::WriteRecord(work, rec), dos::kOk);
  // A plain rename sees the deny-all open as someone's; our own rename does not.
  EXPECT_EQ(dos::Rename("ZMUSER.NEW", "ZMUSER.DAT"), dos::kAccessDenied);
  EXPECT_EQ(dos::RenameOpen(work, "ZMUSER.NEW", "zmuser.dat"), dos::kOk);
  EXPECT_EQ(Listing(), (Names{"ZMUSER.DAT"}));
  // Its size, not its bytes: a deny-all open keeps this process's reads out
  // too where share modes are native.
  EXPECT_EQ(hosttest::FileSize("ZMUSER.DAT"), 4) << "gathered writes go out before the rename";
  // A second create of the work file is refused while it is held.
  dos::File second;
  EXPECT_EQ(dos::Create(second, "ZMUSER.DAT", 4, dos::kModeReadWriteDenyAll), dos::kAccessDenied);
  EXPECT_EQ(dos::ExtendedError(), dos::kSharingViolation);
  EXPECT_EQ(dos::Close(work), dos::kOk);
  EXPECT_EQ(ReadFileBytes("ZMUSER.DAT"), "abcd");
}

}  // namespace
