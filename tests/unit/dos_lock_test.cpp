// tests/unit/dos_lock_test.cpp: LockRegion between handles and between processes.
//
// LockRegion answers as DOS with SHARE does, whichever handle or process
// holds the other lock: one table of cases, run between handles of this
// process and between this process and the peer program. And a program that
// locks a range reads what another program wrote there.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dos/file.h"
#include "dos/share.h"
#include "host_test_support.h"

namespace {

using peertest::PeerSession;
using hosttest::WriteBytes;

std::string Rec(char c) { return std::string(16, c); }

// Who makes a call: A and B are read/write deny-none opens of one file, R an
// open for reading only.
struct Step {
  char who;
  uint8_t action;
  uint32_t offset, length;
  dos::Error want;
  const char* what;
};

// The file is 64 bytes long; A's lock on 100-115 lies past its end.
const Step kSteps[] = {
    {'A', 0, 100, 16, 0, "a lock past the end of the file"},
    {'B', 0, 100, 16, 33, "the same range through another handle"},
    {'B', 0, 108, 16, 33, "a range over its end"},
    {'B', 0, 84, 17, 33, "a range over its first byte"},
    {'B', 0, 116, 16, 0, "the range right behind it"},
    {'B', 1, 116, 16, 0, "an exact unlock"},
    {'B', 0, 84, 16, 0, "the range right before it"},
    {'B', 1, 84, 16, 0, "an exact unlock"},
    {'A', 0, 100, 16, 33, "the same range again through the same handle"},
    {'A', 0, 110, 2, 33, "a range inside its own lock"},
    {'A', 0, 90, 20, 33, "a range over the start of its own lock"},
    {'A', 0, 116, 16, 0, "the range right behind its own lock"},
    {'A', 1, 116, 16, 0, "an exact unlock"},
    {'B', 1, 100, 16, 33, "an unlock of another handle's lock"},
    {'B', 0, 100, 1, 33, "  which is still held"},
    {'A', 1, 100, 8, 33, "an unlock of part of a lock"},
    {'B', 0, 108, 8, 33, "  which is still held whole"},
    {'A', 1, 100, 32, 33, "an unlock of more than the lock"},
    {'A', 1, 0, 16, 33, "an unlock of a range never locked"},
    {'A', 0, 0, 0, 33, "a lock of no bytes"},
    {'A', 1, 100, 0, 33, "an unlock of no bytes"},
    {'A', 0, 0xFFFFFFF8u, 16, 33, "a range past 2^32"},
    {'A', 0, 0xFFFFFFF0u, 16, 0, "a range that ends at 2^32"},
    {'A', 1, 0xFFFFFFF0u, 16, 0, "an exact unlock"},
    {'R', 0, 200, 16, 0, "a lock through a handle opened for reading only"},
    {'B', 0, 200, 16, 33, "  which another handle meets"},
    {'R', 0, 204, 4, 33, "  and its own handle too"},
    {'R', 1, 200, 16, 0, "an exact unlock"},
    {'B', 0, 200, 16, 0, "  after which the range is free"},
    {'B', 1, 200, 16, 0, "an exact unlock"},
    {'A', 1, 100, 16, 0, "an exact unlock"},
    {'B', 0, 100, 16, 0, "  after which the range is free"},
    {'B', 1, 100, 16, 0, "an exact unlock"},
};

// Where each handle lives: in this process, or in the peer program.
struct Placement {
  const char* name;
  bool peerHas[3];  // A, B, R
};

int Slot(char who) { return who == 'A' ? 0 : who == 'B' ? 1 : 2; }
uint8_t ModeOf(char who) { return who == 'R' ? dos::kModeReadDenyNone : dos::kModeReadWriteDenyNone; }

class LockTest : public hosttest::HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    ASSERT_TRUE(dos::ShareInstalled()) << "this host cannot keep file sharing";
    WriteBytes("ZMUSER.ZUA", Rec('0') + Rec('1') + Rec('2') + Rec('3'));
  }
};

TEST_F(LockTest, CasesBetweenHandlesAndBetweenProcesses) {
  const Placement placements[] = {
      {"all in this process", {false, false, false}},
      {"B and R in the peer", {false, true, true}},
      {"A in the peer", {true, false, false}},
  };
  for (const Placement& p : placements) {
    SCOPED_TRACE(p.name);
    PeerSession peer;
    dos::File local[3];
    for (char who : {'A', 'B', 'R'}) {
      const int s = Slot(who);
      char mode[8];
      std::snprintf(mode, sizeof mode, "%02X", ModeOf(who));
      if (p.peerHas[s]) {
        ASSERT_EQ(peer.Ask("open " + std::to_string(s) + " zmuser.zua " + mode), 0) << who;
      } else {
        ASSERT_EQ(dos::Open(local[s], "zmuser.zua", ModeOf(who), 16), 0) << who;
      }
    }
    for (const Step& st : kSteps) {
      const int s = Slot(st.who);
      int got;
      if (p.peerHas[s]) {
        got = peer.Ask(std::string(st.action == 0 ? "lock " : "unlock ") + std::to_string(s) +
                       " " + std::to_string(st.offset) + " " + std::to_string(st.length));
      } else {
        got = dos::LockRegion(local[s], st.action, st.offset, st.length);
      }
      EXPECT_EQ(got, st.want) << st.who << (st.action == 0 ? " lock " : " unlock ") << st.offset
                              << "+" << st.length << ": " << st.what;
    }
  }
}

TEST_F(LockTest, BadCallsAnswerTheirNumbers) {
  dos::File f;
  EXPECT_EQ(dos::LockRegion(f, 0, 0, 16), dos::kInvalidHandle) << "never opened";
  ASSERT_EQ(dos::Open(f, "zmuser.zua", dos::kModeReadWriteDenyNone, 16), 0);
  EXPECT_EQ(dos::LockRegion(f, 2, 0, 16), dos::kInvalidFunction);
  EXPECT_EQ(dos::LockRegion(f, 0xFF, 0, 16), dos::kInvalidFunction);
  ASSERT_EQ(dos::LockRegion(f, 0, 0, 16), 0);
  ASSERT_EQ(dos::Close(f), 0);
  EXPECT_EQ(dos::LockRegion(f, 1, 0, 16), dos::kInvalidHandle) << "closed";
  // The close took the lock away, and the next open starts with none.
  ASSERT_EQ(dos::Open(f, "zmuser.zua", dos::kModeReadWriteDenyNone, 16), 0);
  EXPECT_EQ(dos::LockRegion(f, 1, 0, 16), 33);
  EXPECT_EQ(dos::LockRegion(f, 0, 0, 16), 0);
}

// The reader has the whole file in its read-ahead when the peer writes a
// record; taking the lock, and releasing it, makes the next read go to the file.
TEST_F(LockTest, ReaderThatLocksSeesWhatAnotherProcessWrote) {
  for (uint8_t mode : {dos::kModeReadWriteDenyNone, dos::kModeReadDenyNone}) {
    SCOPED_TRACE(mode);
    WriteBytes("ZMUSER.ZUA", Rec('0') + Rec('1') + Rec('2') + Rec('3'));
    dos::File reader;
    ASSERT_EQ(dos::Open(reader, "zmuser.zua", mode, 16), 0);
    std::string rec(16, '\0');
    ASSERT_EQ(dos::ReadRecord(reader, rec.data()), 0);
    ASSERT_EQ(rec, Rec('0'));

    PeerSession peer;
    ASSERT_EQ(peer.Ask("open 1 ZMUSER.ZUA 42"), 0);
    ASSERT_EQ(peer.Ask("write 1 2 X"), 0);
    ASSERT_EQ(dos::LockRegion(reader, 0, 32, 16), 0);
    ASSERT_EQ(dos::Seek(reader, 2), 0);
    ASSERT_EQ(dos::ReadRecord(reader, rec.data()), 0);
    EXPECT_EQ(rec, Rec('X')) << "read under the lock";

    // Locks are advisory: the peer writes again, and the reader lets go.
    ASSERT_EQ(peer.Ask("write 1 2 Y"), 0);
    ASSERT_EQ(dos::LockRegion(reader, 1, 32, 16), 0);
    ASSERT_EQ(dos::Seek(reader, 2), 0);
    ASSERT_EQ(dos::ReadRecord(reader, rec.data()), 0);
    EXPECT_EQ(rec, Rec('Y')) << "read after the unlock";
  }
}

}  // namespace
