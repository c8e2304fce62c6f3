// tests/unit/dos_share_test.cpp: sharing modes and byte-range locks between opens, within
// one process and with the peer program.
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dos/file.h"
#include "dos/share.h"
#include "host_test_support.h"
#include "tests/unit/dos_share_rules.h"

namespace {

using hosttest::Exists;
using peertest::OpenCommand;
using peertest::PeerSession;
using hosttest::ReadFileBytes;
using hosttest::WriteBytes;

using sharerules::AllModes;
using sharerules::Decode;
using sharerules::Hex;
using sharerules::SecondOpenAllowed;

// Sharing tests mean nothing on a host without the locks they rest on, so the check sits in the
// fixture: a fatal failure in SetUp makes GoogleTest skip the test body.
class ShareTest : public hosttest::HostTest {
 protected:
  void SetUp() override {
    // The base fixture is set up before the share question is asked, because the first answer is
    // kept until a reset.
    HostTest::SetUp();
    ASSERT_TRUE(dos::ShareInstalled()) << "this host has no open-file-description locks";
  }
};

TEST_F(ShareTest, InstalledUnlessSwitchedOff) {
  EXPECT_TRUE(dos::ShareInstalled());
  hosttest::SetEnv("ZEMTRA_SHARE", "1");
  // SetUp has already asked, so without this reset the "1" just set would not be looked at and the
  // next check would only repeat the old answer.
  dos::ResetShareInstalled();
  EXPECT_TRUE(dos::ShareInstalled());
  hosttest::SetEnv("ZEMTRA_SHARE", "0");
  EXPECT_TRUE(dos::ShareInstalled()) << "asked once: the answer holds until reset";
  dos::ResetShareInstalled();
  EXPECT_FALSE(dos::ShareInstalled());
}

// The file both opens of a pair name: 32 bytes, with the read-only attribute or not.
std::string PairFile(bool readOnly) {
  const std::string name = readOnly ? "RO.DAT" : "RW.DAT";
  WriteBytes(name, std::string(32, 'x'));
  // The attribute goes on after the bytes are written; the other way round the write itself would
  // meet a read-only file.
  if (readOnly) {
    // EXPECT rather than ASSERT: a fatal assertion returns without a value, which a function
    // returning a string cannot do.
    EXPECT_TRUE(hosttest::SetReadOnly(name));
  }
  return name;
}

// Every first open against every second open, on a normal and a read-only file.
TEST_F(ShareTest, EveryPairOfOpenModesInOneProcess) {
  for (bool readOnly : {false, true}) {
    const std::string name = PairFile(readOnly);
    // Mismatches are gathered, not asserted one by one, so a failure shows the whole pattern of
    // wrong pairs. A normal file gives 15 x 15 = 225 pairs; a read-only one 5 x 15 = 75, as only
    // the five reading modes get past the first open.
    std::vector<std::string> wrong;
    for (uint8_t firstMode : AllModes()) {
      dos::File first;
      const dos::Error e1 = dos::Open(first, name, firstMode, 16);
      if (readOnly && Decode(firstMode).write) {
        EXPECT_EQ(e1, 5) << Hex(firstMode) << " on a read-only file";
        continue;
      }
      ASSERT_EQ(e1, 0) << Hex(firstMode);
      for (uint8_t secondMode : AllModes()) {
        dos::File second;
        // Example: 22h then 42h wants 5, since the second open writes against the first one's
        // deny-write; 22h then 40h wants 0, since the second only reads and denies nothing. 00h
        // then 20h wants 5 on the normal file but 0 on the read-only one.
        const dos::Error want = SecondOpenAllowed(firstMode, secondMode, readOnly) ? 0 : 5;
        const dos::Error got = dos::Open(second, name, secondMode, 16);
        if (got != want)
          wrong.push_back(Hex(firstMode) + " then " + Hex(secondMode) + ": " + std::to_string(got) +
                          ", want " + std::to_string(want));
      }
      ASSERT_EQ(dos::Close(first), 0);
      // The close takes every marker away: the most exclusive open now passes.
      dos::File after;
      // 12h is read/write and denies both, so any marker left behind would refuse it. The
      // read-only file takes 10h instead, because there the attribute alone would refuse a writing
      // open.
      EXPECT_EQ(dos::Open(after, name, readOnly ? 0x10 : 0x12, 16), 0) << "after " << Hex(firstMode);
    }
    EXPECT_TRUE(wrong.empty()) << (readOnly ? "read-only file:\n" : "normal file:\n")
                               << ::testing::PrintToString(wrong);
  }
}

// Every pair again, with the first open in the peer program and the second
// here, then the first here and the second in the peer.
TEST_F(ShareTest, EveryPairOfOpenModesAcrossTwoProcesses) {
  for (bool readOnly : {false, true}) {
    const std::string name = PairFile(readOnly);
    std::vector<std::string> wrong;
    for (uint8_t firstMode : AllModes()) {
      // Worked out once, ahead of the peer's open: the attribute refuses a writing mode whichever
      // process asks, so such a mode has no second open to compare.
      const bool refusedFirst = readOnly && Decode(firstMode).write;
      const auto check = [&](uint8_t secondMode, dos::Error got, const char* where) {
        const dos::Error want = SecondOpenAllowed(firstMode, secondMode, readOnly) ? 0 : 5;
        if (got != want)
          wrong.push_back(Hex(firstMode) + " then " + Hex(secondMode) + " " + where + ": " +
                          std::to_string(got) + ", want " + std::to_string(want));
      };
      {
        PeerSession holder;
        const int e1 = holder.Ask(OpenCommand(1, name, firstMode));
        if (refusedFirst) {
          EXPECT_EQ(e1, 5) << Hex(firstMode) << " on a read-only file";
          // This leaves the whole turn, not just the block, so the half with the first open in
          // this process is skipped for the refused mode too.
          continue;
        }
        ASSERT_EQ(e1, 0) << Hex(firstMode);
        for (uint8_t secondMode : AllModes()) {
          dos::File second;
          check(secondMode, dos::Open(second, name, secondMode, 16), "(peer first)");
        }
        // The peer has to be gone before this process makes the first open below; a holder left in
        // 12h, for instance, would refuse it.
        EXPECT_EQ(holder.Stop(), 0);
      }
      dos::File first;
      ASSERT_EQ(dos::Open(first, name, firstMode, 16), 0) << Hex(firstMode);
      // One peer serves all the second modes of this turn, which saves starting a process per
      // pair.
      PeerSession opener;
      for (uint8_t secondMode : AllModes()) {
        const int got = opener.Ask(OpenCommand(1, name, secondMode));
        check(secondMode, static_cast<dos::Error>(got), "(peer second)");
        // A granted open is closed before the next mode is tried: it uses number 1 again, and a
        // leftover open would be judged along with the first.
        if (got == 0) {
          EXPECT_EQ(opener.Ask("close 1"), 0);
        }
      }
      EXPECT_EQ(opener.Stop(), 0);
    }
    EXPECT_TRUE(wrong.empty()) << (readOnly ? "read-only file:\n" : "normal file:\n")
                               << ::testing::PrintToString(wrong);
  }
}

TEST_F(ShareTest, OpensOfAnotherProcessAreSeen) {
  WriteBytes("RW.DAT", std::string(32, 'x'));
  WriteBytes("RO.DAT", std::string(32, 'x'));
  ASSERT_TRUE(hosttest::SetReadOnly("RO.DAT"));
  // A short list that names the case on failure. The RO.DAT rows cover the compatibility exception
  // both ways: 00h with 20h and 40h with 00h may share, while either order of 00h and 30h is
  // refused, as 30h denies the reading that 00h does.
  struct Case {
    const char* name;
    uint8_t first, second;
  } const cases[] = {
      {"RW.DAT", 0x02, 0x02}, {"RW.DAT", 0x02, 0x42}, {"RW.DAT", 0x42, 0x02},
      {"RW.DAT", 0x42, 0x42}, {"RW.DAT", 0x22, 0x42}, {"RW.DAT", 0x22, 0x40},
      {"RW.DAT", 0x40, 0x22}, {"RW.DAT", 0x42, 0x22}, {"RW.DAT", 0x12, 0x40},
      {"RW.DAT", 0x30, 0x41}, {"RW.DAT", 0x31, 0x40}, {"RO.DAT", 0x00, 0x20},
      {"RO.DAT", 0x00, 0x30}, {"RO.DAT", 0x40, 0x00}, {"RO.DAT", 0x30, 0x00},
  };
  for (const Case& c : cases) {
    // The std::string makes this a comparison of text; two plain char pointers would compare
    // addresses.
    const dos::Error want = SecondOpenAllowed(c.first, c.second, std::string(c.name) == "RO.DAT") ? 0 : 5;
    const std::string what = std::string(c.name) + " " + Hex(c.first) + " then " + Hex(c.second);
    {
      // The child holds the first open.
      PeerSession holder;
      ASSERT_EQ(holder.Ask(OpenCommand(1, c.name, c.first)), 0) << what;
      dos::File second;
      EXPECT_EQ(dos::Open(second, c.name, c.second, 16), want) << what << " (child first)";
      EXPECT_EQ(holder.Stop(), 0);
    }
    {
      // This process holds the first open; the child tries the second.
      dos::File first;
      ASSERT_EQ(dos::Open(first, c.name, c.first, 16), 0) << what;
      PeerSession opener;
      EXPECT_EQ(opener.Ask(OpenCommand(1, c.name, c.second)), want) << what << " (child second)";
      EXPECT_EQ(opener.Stop(), 0);
    }
  }
}

TEST_F(ShareTest, CreateTestsSharingBeforeItTruncates) {
  // Not empty, so that a create which truncated first and was refused afterwards would show up as
  // lost bytes.
  const std::string content(48, 'k');
  struct Case {
    uint8_t held;
    dos::Error want;
  } const cases[] = {
      {0x20, 5}, {0x22, 5}, {0x12, 5}, {0x40, 5}, {0x42, 5}, {0x30, 5},
      {0x00, 0}, {0x02, 0},  // a create is a compatibility open: compatibility opens share
  };
  for (const Case& c : cases) {
    // Written afresh for each case, because a granted create leaves the file empty.
    WriteBytes("ZMUSER.NEW", content);
    PeerSession holder;
    ASSERT_EQ(holder.Ask(OpenCommand(1, "zmuser.new", c.held)), 0) << Hex(c.held);
    dos::File f;
    EXPECT_EQ(dos::Create(f, "zmuser.new", 16), c.want) << Hex(c.held);
    // After a refused create there may be nothing to close, so the result does not matter; after a
    // granted one the file must be free for the next case's write and open.
    dos::Ignore(dos::Close(f));
    // Read once the holder is gone: where share modes are native, its
    // deny-read keeps this process out too.
    EXPECT_EQ(holder.Stop(), 0);
    EXPECT_EQ(ReadFileBytes("ZMUSER.NEW"), c.want == 0 ? "" : content) << Hex(c.held);
  }
  // Once the holder is gone the create goes through.
  WriteBytes("ZMUSER.NEW", content);
  {
    dos::File holder, f;
    ASSERT_EQ(dos::Open(holder, "ZMUSER.NEW", 0x20, 16), 0);
    EXPECT_EQ(dos::Create(f, "zmuser.new", 16), 5);
    // Can be read with the holder still open, since 20h denies writing only.
    EXPECT_EQ(ReadFileBytes("ZMUSER.NEW"), content);
    ASSERT_EQ(dos::Close(holder), 0);
    EXPECT_EQ(dos::Create(f, "zmuser.new", 16), 0);
    EXPECT_EQ(ReadFileBytes("ZMUSER.NEW"), "");
  }
}

TEST_F(ShareTest, DeleteAndRenameRefusedWhileHeld) {
  WriteBytes("ZMUSER.DAT", "data");
  for (uint8_t held : {0x00, 0x02, 0x40, 0x42, 0x22, 0x12}) {
    dos::File f;
    ASSERT_EQ(dos::Open(f, "zmuser.dat", held, 16), 0) << Hex(held);
    EXPECT_EQ(dos::Delete("zmuser.dat"), 5) << Hex(held);
    EXPECT_EQ(dos::Rename("zmuser.dat", "zmuser.old"), 5) << Hex(held);
    // Closed before the content is read, as 12h denies reading to other opens.
    ASSERT_EQ(dos::Close(f), 0);
    EXPECT_EQ(ReadFileBytes("ZMUSER.DAT"), "data");
    EXPECT_FALSE(Exists("ZMUSER.OLD"));
  }
  {
    PeerSession holder;
    ASSERT_EQ(holder.Ask(OpenCommand(1, "ZMUSER.DAT", 0x40)), 0);
    EXPECT_EQ(dos::Delete("zmuser.dat"), 5);
    EXPECT_EQ(dos::Rename("zmuser.dat", "zmuser.old"), 5);
    EXPECT_EQ(holder.Stop(), 0);
  }
  // With no open left the same two calls pass; the delete under the new name also proves that the
  // rename took place.
  EXPECT_EQ(dos::Rename("zmuser.dat", "zmuser.old"), 0);
  EXPECT_EQ(dos::Delete("zmuser.old"), 0);
  EXPECT_FALSE(Exists("ZMUSER.OLD"));
}

TEST_F(ShareTest, NoneOfItWithoutTheExtension) {
  ShareOff();
  ASSERT_FALSE(dos::ShareInstalled());
  WriteBytes("ZMUSER.ZUA", std::string(32, 'z'));
  dos::File a, b, c;
  ASSERT_EQ(dos::Open(a, "zmuser.zua", 0x12, 16), 0);
  // By the sharing rules a second 12h would be refused with 5. The three opens are not closed
  // before the create, rename and delete below, which must pass in spite of them.
  EXPECT_EQ(dos::Open(b, "zmuser.zua", 0x12, 16), 0);
  EXPECT_EQ(dos::Open(c, "zmuser.zua", 0x02, 16), 0);
  dos::File created;
  EXPECT_EQ(dos::Create(created, "zmuser.zua", 16), 0);
  EXPECT_EQ(ReadFileBytes("ZMUSER.ZUA"), "");
  EXPECT_EQ(dos::Rename("zmuser.zua", "zmuser.bak"), 0);
  EXPECT_EQ(dos::Delete("zmuser.bak"), 0);
  // The read-only attribute is not part of the extension.
  WriteBytes("RO.DAT", "r");
  ASSERT_TRUE(hosttest::SetReadOnly("RO.DAT"));
  EXPECT_EQ(dos::Open(a, "ro.dat", 0x02, 16), 5);
}

// ---------------------------------------------------------------- LockRegion

TEST_F(ShareTest, LockRegionIsExclusiveOnExactlyItsBytes) {
  WriteBytes("ZMUSER.ZUA", std::string(40 * 16, '\0'));
  PeerSession holder;
  ASSERT_EQ(holder.Ask("open 1 ZMUSER.ZUA 42"), 0);
  // Bytes 320 to 335, which is record 20 at 16 bytes a record.
  ASSERT_EQ(holder.Ask("lock 1 320 16"), 0);

  dos::File f;
  ASSERT_EQ(dos::Open(f, "zmuser.zua", 0x42, 16), 0);
  // The ranges probe both edges of 320 to 335: 300+21 ends on byte 320 and 335+1 is the last
  // locked byte, so both are refused; 319+1 ends just before the lock and 336+16 starts just after
  // it, so both are granted.
  struct Range {
    uint32_t offset, length;
    bool granted;
  } const ranges[] = {
      {320, 16, false}, {330, 11, false}, {335, 1, false}, {300, 21, false}, {0, 1000, false},
      {336, 16, true},  {304, 16, true},  {319, 1, true},
  };
  for (const Range& r : ranges) {
    EXPECT_EQ(dos::LockRegion(f, 0, r.offset, r.length), r.granted ? 0 : 33) << r.offset << "+" << r.length;
    // A granted range is given back so that the rows stay independent: 319+1 lies inside the
    // 304+16 granted just before it.
    if (r.granted) {
      EXPECT_EQ(dos::LockRegion(f, 1, r.offset, r.length), 0);
    }
  }
  // Locks are advisory: the locked record is still read and written.
  std::string rec(16, '\0');
  // Seek counts in records where LockRegion counts in bytes: record 20 starts at byte 320, the one
  // the peer has locked. The second seek is needed because the write moves the position on.
  ASSERT_EQ(dos::Seek(f, 20), 0);
  EXPECT_EQ(dos::WriteRecord(f, std::string(16, 'w').data()), 0);
  ASSERT_EQ(dos::Seek(f, 20), 0);
  EXPECT_EQ(dos::ReadRecord(f, rec.data()), 0);

  ASSERT_EQ(holder.Ask("unlock 1 320 16"), 0);  // the other process unlocks
  EXPECT_EQ(dos::LockRegion(f, 0, 320, 16), 0);
  // The other way round: a child is refused while this process holds the bytes.
  PeerSession second;
  ASSERT_EQ(second.Ask("open 1 ZMUSER.ZUA 42"), 0);
  // Bytes 330 to 333 lie inside the 320 to 335 now held here, so a partial overlap is enough for
  // the refusal.
  EXPECT_EQ(second.Ask("lock 1 330 4"), 33);
  EXPECT_EQ(dos::LockRegion(f, 1, 320, 16), 0);
  EXPECT_EQ(second.Ask("lock 1 330 4"), 0);
  EXPECT_EQ(second.Stop(), 0);
  EXPECT_EQ(holder.Stop(), 0);
}

TEST_F(ShareTest, LockRegionBetweenTwoOpensOfOneProcess) {
  WriteBytes("ZMUSER.ZUA", std::string(40 * 16, '\0'));
  dos::File a, b;
  ASSERT_EQ(dos::Open(a, "zmuser.zua", 0x42, 16), 0);
  ASSERT_EQ(dos::Open(b, "zmuser.zua", 0x42, 16), 0);
  // The lock must belong to the open, not to the process: classic POSIX record locks never
  // conflict within one process, and b would then be granted the same bytes.
  EXPECT_EQ(dos::LockRegion(a, 0, 320, 16), 0);
  EXPECT_EQ(dos::LockRegion(b, 0, 320, 16), 33);
  EXPECT_EQ(dos::LockRegion(b, 0, 336, 16), 0);
  EXPECT_EQ(dos::LockRegion(a, 1, 320, 16), 0);
  EXPECT_EQ(dos::LockRegion(b, 0, 320, 16), 0);
  // By now b holds 320 to 335 and 336 to 351, so all 32 bytes asked for are taken. Once b is
  // closed the same request passes, which shows that both locks went with it.
  EXPECT_EQ(dos::LockRegion(a, 0, 320, 32), 33);
  EXPECT_EQ(dos::LockRegion(a, 2, 0, 16), dos::kInvalidFunction) << "only actions 0 and 1 exist";
  // Closing an open takes its locks away.
  ASSERT_EQ(dos::Close(b), 0);
  EXPECT_EQ(dos::LockRegion(a, 0, 320, 32), 0);
}

// A lock of no bytes is refused, and above all does not touch the sharing
// markers of its own open.
TEST_F(ShareTest, EmptyLockRegionLeavesTheSharingModeAlone) {
  WriteBytes("ZMUSER.ZUA", std::string(32, '\0'));
  dos::File a, b;
  ASSERT_EQ(dos::Open(a, "zmuser.zua", 0x22, 16), 0);
  // Zero needs a check of its own because a length of 0 in a POSIX file lock means "to the end of
  // the file", however far that is.
  EXPECT_EQ(dos::LockRegion(a, 0, 0, 0), 33);
  EXPECT_EQ(dos::LockRegion(a, 1, 0, 0), 33);
  EXPECT_EQ(dos::LockRegion(a, 1, 16, 0), 33);
  // 42h writes, so it is refused only while the deny-write marker of a is still in place after the
  // empty calls.
  EXPECT_EQ(dos::Open(b, "zmuser.zua", 0x42, 16), 5) << "deny-write still holds";
  // ... and an empty lock does not reach over other opens' bytes either.
  dos::File c;
  ASSERT_EQ(dos::Open(c, "zmuser.zua", 0x40, 16), 0);
  // The 22h open has to go first: its deny-write would refuse the second of the two 42h opens
  // below.
  ASSERT_EQ(dos::Close(a), 0);
  ASSERT_EQ(dos::Open(a, "zmuser.zua", 0x42, 16), 0);
  ASSERT_EQ(dos::Open(b, "zmuser.zua", 0x42, 16), 0);
  EXPECT_EQ(dos::LockRegion(a, 0, 16, 16), 0);
  EXPECT_EQ(dos::LockRegion(b, 0, 0, 0), 33);
  // The lock that a holds on bytes 16 to 31 still stands after the empty request by b.
  EXPECT_EQ(dos::LockRegion(b, 0, 16, 16), 33);
}

}  // namespace
