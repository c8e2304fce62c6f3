// tests/posix/dosboxx_sharing_test.cpp: our host calls beside a DOS program in DOSBox-X.
//
// Our opens, deletes, renames and record locks beside a DOS program in
// DOSBox-X (the stand-in of zpeer dosboxx, which takes and tests its share
// byte as DOSBox-X does), both directions, every open mode of ours against
// each of its modes, against rules stated here on their own: DOSBox-X's
// (its share() in src/dos/drive_local.cpp) and the DOS table.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dos/faults.h"
#include "dos/file.h"
#include "dos/share.h"
#include "tests/unit/dos_share_rules.h"
#include "tests/unit/host_test_support.h"

namespace {

using hosttest::WriteBytes;
using peertest::OpenCommand;
using peertest::PeerSession;
using sharerules::AllModes;
using sharerules::Decode;
using sharerules::Hex;
using sharerules::SecondOpenAllowed;

// What DOSBox-X holds on its byte at 4 GiB.
enum class Byte { None, Read, Write };

// The lock an open of DOSBox-X takes there: deny-write and deny-all
// read-only a read lock, deny-read and deny-all with write access a write
// lock, except where the access makes it pointless (a write-only deny-write,
// a read-only deny-read open); compatibility and deny-none none.
Byte ItsByte(uint8_t mode) {
  const uint8_t access = mode & 0x0F;
  switch (mode & 0xF0) {
    case 0x20: return access == 1 ? Byte::None : Byte::Read;
    case 0x30: return access == 0 ? Byte::None : Byte::Write;
    case 0x10: return access == 0 ? Byte::Read : Byte::Write;
    default: return Byte::None;
  }
}

// Whether DOSBox-X opens in mode beside a lock found on its byte.
bool ItOpens(uint8_t mode, Byte found) {
  const sharerules::Open o = Decode(mode);
  const bool readOnly = o.read && !o.write, writeOnly = o.write && !o.read;
  if (found == Byte::Read && !readOnly) return false;
  if (found == Byte::Write && !writeOnly) return false;
  if (found == Byte::None) return true;
  if (o.denyRead && o.denyWrite) return false;                // deny-all: any lock
  if ((o.compat || o.denyWrite) && found == Byte::Write) return false;
  if (o.denyRead && found == Byte::Read) return false;
  return true;
}

// What ours hold there (docs/design.md, DOSBox-X's share byte): nothing for
// deny-none on a file that can be written, a write lock for deny-read with
// write access, a read lock for everything else.
Byte OurByte(uint8_t mode, bool readOnlyFile) {
  const sharerules::Open o = Decode(mode);
  if (!o.compat && !o.denyRead && !o.denyWrite) return readOnlyFile ? Byte::Read : Byte::None;
  if (o.denyRead && !o.denyWrite && o.write) return Byte::Write;
  return Byte::Read;
}

// Whether an open of ours is let in beside DOSBox-X's open in its mode:
// refused where DOSBox-X's own rules refuse it beside the lock, or where DOS
// refuses it beside the modes that lock stands for (a read lock: 20h, and
// 22h where the file can be written; a write lock: 31h and 32h). Beside an
// open that leaves no lock, an open of ours that DOS refuses beside any
// writer (compatibility, deny-write, deny-all) is refused when it writes.
bool WeOpen(uint8_t its, uint8_t ours, bool readOnlyFile) {
  const Byte found = ItsByte(its);
  if (found == Byte::None) {
    const sharerules::Open o = Decode(ours);
    return !(Decode(its).write && (o.compat || o.denyWrite));
  }
  if (!ItOpens(ours, found)) return false;
  std::vector<uint8_t> standsFor;
  if (found == Byte::Read) {
    standsFor.push_back(0x20);
    if (!readOnlyFile) standsFor.push_back(0x22);
  } else {
    standsFor = {0x31, 0x32};
  }
  for (uint8_t m : standsFor)
    if (!SecondOpenAllowed(m, ours, readOnlyFile)) return false;
  return true;
}

constexpr uint8_t kCreate = 0xFF;  // 3Ch: a compatibility open for read and write
uint8_t AsMode(uint8_t m) { return m == kCreate ? uint8_t{0x02} : m; }

class DosboxxSharing : public hosttest::HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    ASSERT_TRUE(dos::ShareInstalled());
    dir_ = std::filesystem::current_path().string();
  }
  std::string Host(const std::string& name) const { return dir_ + "/" + name; }
  std::string dir_;
};

TEST_F(DosboxxSharing, EveryOpenOfOursAgainstEveryModeOfDosboxx) {
  std::vector<std::string> wrong;
  const std::string name = "ZMUSER.ZUA";
  std::vector<uint8_t> ours = AllModes();
  ours.push_back(kCreate);
  const auto ourOpen = [&](dos::File& f, uint8_t mode) {
    WriteBytes(name, std::string(32, 'z'));  // a create empties it
    return mode == kCreate ? dos::Create(f, name, 16) : dos::Open(f, name, mode, 16);
  };
  for (uint8_t its : AllModes()) {
    const std::string itsOpen = OpenCommand(1, Host(name), its);
    // DOSBox-X first.
    {
      WriteBytes(name, std::string(32, 'z'));
      auto dbx = PeerSession::Dosboxx();
      ASSERT_EQ(dbx->Ask(itsOpen), 0) << Hex(its);
      for (uint8_t m : ours) {
        dos::File f;
        const dos::Error got = ourOpen(f, m);
        const bool allowed = WeOpen(its, AsMode(m), false);
        if (got != (allowed ? 0 : 5) || (!allowed && dos::ExtendedError() != 32))
          wrong.push_back("DOSBox-X " + Hex(its) + ", ours " + Hex(m) + ": " + std::to_string(got));
      }
      EXPECT_EQ(dbx->Stop(), 0);
    }
    // Ours first: DOSBox-X refuses (5) where its rules say so beside what we hold.
    for (uint8_t m : ours) {
      dos::File f;
      ASSERT_EQ(ourOpen(f, m), 0) << Hex(m);
      auto dbx = PeerSession::Dosboxx();
      const int got = dbx->Ask(itsOpen);
      const bool allowed = ItOpens(its, OurByte(AsMode(m), false));
      if (got != (allowed ? 0 : 5))
        wrong.push_back("ours " + Hex(m) + ", DOSBox-X " + Hex(its) + ": " + std::to_string(got));
      EXPECT_EQ(dbx->Stop(), 0);
    }
  }
  EXPECT_TRUE(wrong.empty()) << ::testing::PrintToString(wrong);
}

// What the byte is for: beside our compatibility, deny-write and deny-all
// opens (those of the three programs that write) no open of DOSBox-X with
// write access gets in where DOS keeps it out.
TEST_F(DosboxxSharing, NoWriterOfDosboxxGetsInWhereDosRefusesIt) {
  WriteBytes("ZMUSER.ZUA", std::string(32, 'z'));
  std::vector<std::string> wrong;
  for (uint8_t m : AllModes()) {
    const sharerules::Open o = Decode(m);
    if (!o.compat && !o.denyWrite) continue;
    dos::File f;
    ASSERT_EQ(dos::Open(f, "ZMUSER.ZUA", m, 16), 0);
    auto dbx = PeerSession::Dosboxx();
    for (uint8_t its : AllModes()) {
      if (!Decode(its).write || SecondOpenAllowed(m, its, false)) continue;
      const int got = dbx->Ask(OpenCommand(1, Host("ZMUSER.ZUA"), its));
      if (got != 5) wrong.push_back("ours " + Hex(m) + ", DOSBox-X " + Hex(its) + ": " + std::to_string(got));
      if (got == 0) {
        EXPECT_EQ(dbx->Ask("close 1"), 0);
      }
    }
    EXPECT_EQ(dbx->Stop(), 0);
  }
  EXPECT_TRUE(wrong.empty()) << ::testing::PrintToString(wrong);
}

// A read-only file: a deny-none reader of ours holds the read lock there,
// so that DOSBox-X's deny-read and deny-all opens are refused as under DOS.
TEST_F(DosboxxSharing, OnAReadOnlyFileOurDenyNoneReaderShowsItself) {
  WriteBytes("ZMUSER.DAT", std::string(616, 'u'));
  ASSERT_EQ(::chmod("ZMUSER.DAT", 0444), 0);
  dos::File f;
  ASSERT_EQ(dos::Open(f, "ZMUSER.DAT", dos::kModeReadDenyNone, 616), 0);
  auto dbx = PeerSession::Dosboxx();
  for (uint8_t its : {0x10, 0x30, 0x00, 0x20, 0x40}) {
    const bool allowed = SecondOpenAllowed(dos::kModeReadDenyNone, its, true);
    EXPECT_EQ(dbx->Ask(OpenCommand(1, Host("ZMUSER.DAT"), its)), allowed ? 0 : 5) << Hex(its);
    if (allowed) {
      EXPECT_EQ(dbx->Ask("close 1"), 0);
    }
  }
  EXPECT_EQ(dbx->Stop(), 0);
  // And its deny-write reader lets ours read, as DOS does on a read-only file.
  ASSERT_EQ(dos::Close(f), 0);
  dbx = PeerSession::Dosboxx();
  ASSERT_EQ(dbx->Ask(OpenCommand(1, Host("ZMUSER.DAT"), 0x20)), 0);
  for (uint8_t m : {0x00, 0x20, 0x40}) {
    dos::File g;
    EXPECT_EQ(dos::Open(g, "ZMUSER.DAT", m, 616), 0) << Hex(m);
  }
  EXPECT_EQ(dbx->Stop(), 0);
}

TEST_F(DosboxxSharing, DeletesAndRenamesWaitForItsOpensThatShow) {
  WriteBytes("ZMUSER.DAT", std::string(649, 'u'));
  auto dbx = PeerSession::Dosboxx();
  ASSERT_EQ(dbx->Ask(OpenCommand(1, Host("ZMUSER.DAT"), 0x22)), 0);
  EXPECT_EQ(dos::Rename("ZMUSER.DAT", "ZMUSER.OLD"), 5);
  EXPECT_EQ(dos::ExtendedError(), 32);
  EXPECT_EQ(dos::Delete("ZMUSER.DAT"), 5);
  EXPECT_EQ(dos::ExtendedError(), 32);
  EXPECT_TRUE(hosttest::Exists("ZMUSER.DAT"));
  EXPECT_EQ(dbx->Ask("close 1"), 0);
  EXPECT_EQ(dos::Rename("ZMUSER.DAT", "ZMUSER.OLD"), 0);
  EXPECT_EQ(dbx->Stop(), 0);
}

// Its record locks are POSIX locks on the bytes, ours OFD locks: one lock
// table. Its lengths are cut to 16 bits, and its closes drop all its locks.
TEST_F(DosboxxSharing, RecordLocksMeetBothWays) {
  WriteBytes("ZMUSER.ZUA", std::string(64, 'z'));
  dos::File f, other;
  ASSERT_EQ(dos::Open(f, "ZMUSER.ZUA", dos::kModeReadWriteDenyNone, 16), 0);
  ASSERT_EQ(dos::Open(other, "ZMUSER.ZUA", dos::kModeReadWriteDenyNone, 16), 0);
  auto dbx = PeerSession::Dosboxx();
  ASSERT_EQ(dbx->Ask(OpenCommand(1, Host("ZMUSER.ZUA"), 0x42)), 0);
  ASSERT_EQ(dbx->Ask(OpenCommand(2, Host("ZMUSER.ZUA"), 0x40)), 0);
  ASSERT_EQ(dos::LockRegion(f, dos::kLockAction, 16, 16), 0);
  EXPECT_EQ(dbx->Ask("lock 1 16 16"), 33);
  EXPECT_EQ(dbx->Ask("lock 2 20 4"), 33);  // a read-only handle's read lock too
  // 65,552 bytes are 16 to DOSBox-X: the record behind them stays free.
  EXPECT_EQ(dbx->Ask("lock 1 32 65552"), 0);
  EXPECT_EQ(dos::LockRegion(f, dos::kLockAction, 48, 16), 0);
  EXPECT_EQ(dos::LockRegion(f, dos::kLockAction, 32, 16), 33);
  bool locked = false;
  EXPECT_EQ(dos::RangeLockedElsewhere(f, 0, 64, locked), 0);
  EXPECT_TRUE(locked);
  // Our own locks are not another's; another handle's are.
  EXPECT_EQ(dos::RangeLockedElsewhere(f, 16, 16, locked), 0);
  EXPECT_FALSE(locked);
  EXPECT_EQ(dos::RangeLockedElsewhere(other, 16, 16, locked), 0);
  EXPECT_TRUE(locked);
  // Closing its other handle drops the lock it took through the first.
  EXPECT_EQ(dbx->Ask("close 2"), 0);
  EXPECT_EQ(dos::RangeLockedElsewhere(f, 32, 16, locked), 0);
  EXPECT_FALSE(locked);
  EXPECT_EQ(dos::LockRegion(f, dos::kLockAction, 32, 16), 0);
  EXPECT_EQ(dbx->Stop(), 0);
}

// Its read lock, taken through a read-only handle, is what a reader shows.
TEST_F(DosboxxSharing, AReadersLockIsSeenByTheRangeTest) {
  WriteBytes("ZMUSER.ZUA", std::string(64, 'z'));
  dos::File f;
  ASSERT_EQ(dos::Open(f, "ZMUSER.ZUA", dos::kModeReadWriteDenyWrite, 16), 0);
  auto dbx = PeerSession::Dosboxx();
  ASSERT_EQ(dbx->Ask(OpenCommand(1, Host("ZMUSER.ZUA"), 0x40)), 0);
  ASSERT_EQ(dbx->Ask("lock 1 0 16"), 0);
  bool locked = false;
  for (uint32_t at : {0u, 8u, 15u}) {
    EXPECT_EQ(dos::RangeLockedElsewhere(f, at, 1, locked), 0);
    EXPECT_TRUE(locked) << at;
  }
  EXPECT_EQ(dos::RangeLockedElsewhere(f, 16, 48, locked), 0);
  EXPECT_FALSE(locked);
  EXPECT_EQ(dbx->Stop(), 0);
}

// A lock on the byte by a program that is not DOSBox-X is taken for one,
// and said so once on standard error.
TEST_F(DosboxxSharing, AForeignLockOnTheByteRefusesAndIsNamed) {
  WriteBytes("ZMUSER.ZUA", std::string(32, 'z'));
  int go[2], ready[2];
  ASSERT_EQ(::pipe(go), 0);
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const int fd = ::open("ZMUSER.ZUA", O_RDONLY);
    struct flock fl {};
    fl.l_type = F_RDLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0x100000000LL;
    fl.l_len = 1;
    char c = fd >= 0 && ::fcntl(fd, F_SETLK, &fl) == 0 ? 'y' : 'n';
    (void)!::write(ready[1], &c, 1);
    (void)!::read(go[0], &c, 1);
    ::_exit(0);
  }
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');
  testing::internal::CaptureStderr();
  dos::File f;
  const dos::Error denyWrite = dos::Open(f, "ZMUSER.ZUA", dos::kModeReadWriteDenyWrite, 16);
  const dos::Error again = dos::Open(f, "ZMUSER.ZUA", dos::kModeReadWriteDenyNone, 16);
  const dos::Error reader = dos::Open(f, "ZMUSER.ZUA", dos::kModeReadDenyNone, 16);
  const std::string err = testing::internal::GetCapturedStderr();
  (void)!::write(go[1], "x", 1);
  ::waitpid(child, nullptr, 0);
  EXPECT_EQ(denyWrite, 5);
  EXPECT_EQ(again, 5);
  EXPECT_EQ(reader, 0);
  EXPECT_EQ(err, "note: ZMUSER.ZUA: process " + std::to_string(child) +
                     " (unit_tests) holds a lock on byte 4294967296, where DOSBox-X keeps its sharing modes; "
                     "it is taken for one\n");
  for (int fd : {go[0], go[1], ready[0], ready[1]}) ::close(fd);
}

// Where the byte cannot be tested (a file system without such locks), the
// open goes on as it always did, with a note.
TEST_F(DosboxxSharing, AByteThatCannotBeTestedIsANote) {
  if (!dos::faults::kFaultSeam) GTEST_SKIP() << "needs the fault seam";
  WriteBytes("ZMUSER.ZUA", std::string(32, 'z'));
  using dos::faults::Kind;
  dos::File f;
  // The byte's test is the open's last lock call.
  const unsigned long before = dos::faults::CallCount(Kind::Lock);
  ASSERT_EQ(dos::Open(f, "ZMUSER.ZUA", dos::kModeReadWriteDenyNone, 16), 0);
  const unsigned long calls = dos::faults::CallCount(Kind::Lock) - before;
  ASSERT_EQ(dos::Close(f), 0);
  dos::faults::ArmFault(Kind::Lock, calls, "ENOLCK");
  testing::internal::CaptureStderr();
  EXPECT_EQ(dos::Open(f, "ZMUSER.ZUA", dos::kModeReadWriteDenyNone, 16), 0);
  const std::string err = testing::internal::GetCapturedStderr();
  dos::faults::DisarmFaults();
  EXPECT_EQ(err, "note: ZMUSER.ZUA"
                 ": DOSBox-X's share lock cannot be tested here (No locks available); DOS programs in "
                     "DOSBox-X do not see these opens, nor these programs theirs\n");
}

}  // namespace
