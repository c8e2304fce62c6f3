// Sharing modes and record locks between this process and another program of
// the board (zpeer), through whichever backend this host builds: every pair
// of the 15 open kinds on a writable and on a read-only file, and the record
// lock table between two processes.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dos/file.h"
#include "dos/share.h"
#include "tests/blackbox/harness.h"
#include "tests/unit/dos_share_rules.h"

namespace {

using blackbox::PeerProgram;
using blackbox::ScratchDir;
using sharerules::AllModes;
using sharerules::Decode;
using sharerules::Hex;
using sharerules::SecondOpenAllowed;

std::string ModeArg(uint8_t mode) {
  char buf[4];
  std::snprintf(buf, sizeof buf, "%02X", mode);
  return buf;
}

// Who holds the first open of each pair.
enum class Holder { ThisProcess, Peer };

// The first open, held while the second is tried; answers "held" or
// "refused N" like the peer.
struct FirstOpen {
  std::unique_ptr<dos::File> own;
  PeerProgram peer;

  std::string Take(Holder who, const ScratchDir& d, const std::string& name, uint8_t mode) {
    if (who == Holder::Peer) return peer.Start({"hold", name, ModeArg(mode)}, d.path());
    own = std::make_unique<dos::File>();
    const dos::Error e = dos::Open(*own, d / name, mode, 16);
    return e == dos::kOk ? "held" : "refused " + std::to_string(e);
  }
};

TEST(PeerShare, EveryPairOfOpenKindsInOneProcessAndAcrossTwo) {
  ASSERT_TRUE(dos::ShareInstalled());
  for (Holder who : {Holder::ThisProcess, Holder::Peer}) {
    for (bool readOnly : {false, true}) {
      ScratchDir d;
      const std::string name = readOnly ? "RO.DAT" : "RW.DAT";
      d.Write(name, std::string(32, 'x'), readOnly ? 0444 : 0644);
      std::vector<std::string> wrong;
      for (uint8_t first : AllModes()) {
        FirstOpen held;
        const std::string got = held.Take(who, d, name, first);
        if (readOnly && Decode(first).write) {
          EXPECT_EQ(got, "refused 5") << Hex(first) << " on a read-only file";
          continue;
        }
        ASSERT_EQ(got, "held") << Hex(first);
        for (uint8_t second : AllModes()) {
          dos::File f;
          const dos::Error want = SecondOpenAllowed(first, second, readOnly) ? 0 : 5;
          const dos::Error e = dos::Open(f, d / name, second, 16);
          if (e != want)
            wrong.push_back(Hex(first) + " then " + Hex(second) + ": " + std::to_string(e) +
                            ", want " + std::to_string(want));
        }
      }
      // Every holder has gone: the most exclusive open passes again.
      dos::File after;
      EXPECT_EQ(dos::Open(after, d / name, readOnly ? 0x10 : 0x12, 16), 0);
      EXPECT_TRUE(wrong.empty()) << (who == Holder::Peer ? "across two processes, " : "in one process, ")
                                 << (readOnly ? "read-only file:\n" : "normal file:\n")
                                 << ::testing::PrintToString(wrong);
    }
  }
}

TEST(PeerShare, RecordLocksOfAnotherProcess) {
  ScratchDir d;
  d.Write("ZMUSER.ZUA", std::string(32, 'x'));
  // The peer locks bytes 100-109 through a read/write deny-none open: past
  // the end of the 32-byte file, which DOS allows.
  PeerProgram peer;
  ASSERT_EQ(peer.Start({"hold", "ZMUSER.ZUA", "42", "100", "10"}, d.path()), "held");
  dos::File f;
  ASSERT_EQ(dos::Open(f, d / "ZMUSER.ZUA", dos::kModeReadWriteDenyNone, 16), 0);
  struct Case {
    const char* what;
    uint8_t action;
    uint32_t offset, length;
    dos::Error want;
  } const cases[] = {
      {"the same range", dos::kLockAction, 100, 10, 33},
      {"overlapping its end", dos::kLockAction, 105, 10, 33},
      {"inside it", dos::kLockAction, 102, 2, 33},
      {"overlapping its start", dos::kLockAction, 95, 6, 33},
      {"its range, unlocked through this handle", dos::kUnlockAction, 100, 10, 33},
      {"zero length", dos::kLockAction, 0, 0, 33},
      {"a range past 2^32", dos::kLockAction, 0xFFFFFFF0u, 0x20, 33},
  };
  for (const Case& c : cases)
    EXPECT_EQ(dos::LockRegion(f, c.action, c.offset, c.length), c.want) << c.what;
  // Adjacent on both sides: granted, and unlocked exactly.
  for (uint32_t at : {90u, 110u}) {
    EXPECT_EQ(dos::LockRegion(f, dos::kLockAction, at, 10), 0) << at;
    EXPECT_EQ(dos::LockRegion(f, dos::kUnlockAction, at, 10), 0) << at;
  }
  // The peer's lock went with it.
  EXPECT_EQ(peer.Release(), 0);
  EXPECT_EQ(dos::LockRegion(f, dos::kLockAction, 100, 10), 0);

  // A lock this process holds refuses the peer, also through its handle
  // opened for reading only; a lock through a read-only handle refuses us.
  PeerProgram reader;
  EXPECT_EQ(reader.Start({"hold", "ZMUSER.ZUA", "40", "104", "2"}, d.path()), "refused 33");
  reader.Release();
  PeerProgram readLocker;
  ASSERT_EQ(readLocker.Start({"hold", "ZMUSER.ZUA", "40", "0", "16"}, d.path()), "held");
  EXPECT_EQ(dos::LockRegion(f, dos::kLockAction, 8, 4), 33);
  EXPECT_EQ(dos::LockRegion(f, dos::kUnlockAction, 100, 10), 0);
  EXPECT_EQ(dos::Close(f), 0);
}

}  // namespace
