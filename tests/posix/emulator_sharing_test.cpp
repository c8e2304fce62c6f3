// tests/posix/emulator_sharing_test.cpp: our host calls beside a DOS emulator process.
//
// Our opens, deletes, renames and record locks beside a DOS emulator process
// (the stand-in of zpeer dosemu, which keeps dosemu2's lock tree as the
// emulator does), both directions, against rules stated here on their own.
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dos/file.h"
#include "dos/share.h"
#include "tests/unit/host_test_support.h"
#include "tests/unit/dos_share_rules.h"

namespace {

using hosttest::Exists;
using hosttest::WriteBytes;
using peertest::OpenCommand;
using peertest::PeerSession;
using sharerules::AllModes;
using sharerules::Hex;
using sharerules::SecondOpenAllowed;

// dosemu2's own rules (docs/design.md section 3) for a second open beside one
// holder, the two grants of a read-only open included.
bool EmulatorAllows(uint8_t holder, uint8_t opener) {
  const auto d = sharerules::Decode;
  const sharerules::Open h = d(holder), o = d(opener);
  const bool compat = h.compat, noncompat = !h.compat, hR = h.read, hW = h.write;
  const bool denyR = !h.compat && h.denyRead, denyW = !h.compat && h.denyWrite;
  if (o.compat) {
    if (!noncompat) return true;
    return !o.write && !denyR && !hW;
  }
  const bool refused = compat || (o.read && denyR) || (o.write && denyW) ||
                       (o.denyRead && hR) || (o.denyWrite && hW);
  if (!refused) return true;
  return !o.write && !o.denyRead && compat && !hW;
}

// The stand-in's modes: how the mail program and DOS programs open files.
constexpr uint8_t kEmulatorModes[] = {0x02, 0x12, 0x22, 0x42, 0x40, 0x20};
constexpr uint8_t kCreate = 0xFF;  // 3Ch: a compatibility open for read and write

std::string Root() { return peertest::EmulatorLockRoot(); }

class EmulatorSharing : public hosttest::HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    ASSERT_TRUE(dos::ShareInstalled());
    // The emulator names files by their absolute path, as a drive mapped by it.
    dir_ = std::filesystem::current_path().string();
  }
  std::string Host(const std::string& name) const { return dir_ + "/" + name; }
  std::string dir_;
};

TEST_F(EmulatorSharing, EveryOpenOfOursAgainstEveryModeOfTheEmulator) {
  std::vector<std::string> wrong;
  const std::string name = "ZMUSER.ZUA";
  std::vector<uint8_t> ours = AllModes();
  ours.push_back(kCreate);
  const auto ourOpen = [&](dos::File& f, uint8_t mode) {
    WriteBytes(name, std::string(32, 'z'));  // a create empties it
    return mode == kCreate ? dos::Create(f, name, 16) : dos::Open(f, name, mode, 16);
  };
  const auto asMode = [](uint8_t m) { return m == kCreate ? uint8_t{0x02} : m; };
  std::vector<uint8_t> theirs(std::begin(kEmulatorModes), std::end(kEmulatorModes));
  theirs.push_back(kCreate);
  for (uint8_t em : theirs) {
    const std::string emOpen =
        em == kCreate ? "create 1 " + Host(name) : OpenCommand(1, Host(name), em);
    // The emulator first: refused where its rules or the DOS table refuse.
    {
      WriteBytes(name, std::string(32, 'z'));
      auto emu = PeerSession::Emulator(Root());
      ASSERT_EQ(emu->Ask(emOpen), 0) << Hex(em);
      for (uint8_t m : ours) {
        dos::File f;
        const dos::Error got = ourOpen(f, m);
        const bool allowed = EmulatorAllows(asMode(em), asMode(m)) &&
                             SecondOpenAllowed(asMode(em), asMode(m), false);
        if (got != (allowed ? 0 : 5) || (!allowed && dos::ExtendedError() != 32))
          wrong.push_back("emulator " + Hex(em) + ", ours " + Hex(m) + ": " + std::to_string(got));
      }
      EXPECT_EQ(emu->Ask("close 1"), 0);
      EXPECT_EQ(emu->Stop(), 0);
    }
    // Ours first: the emulator refuses with 20h where its own rules do.
    for (uint8_t m : ours) {
      dos::File f;
      ASSERT_EQ(ourOpen(f, m), 0) << Hex(m);
      auto emu = PeerSession::Emulator(Root());
      const int got = emu->Ask(emOpen);
      const bool allowed = EmulatorAllows(asMode(m), asMode(em));
      // The emulator's refused create answers access denied (and, as
      // dosemu2 does, has emptied and removed the file by then).
      const int refused = em == kCreate ? 5 : 32;
      if (got != (allowed ? 0 : refused))
        wrong.push_back("ours " + Hex(m) + ", emulator " + Hex(em) + ": " + std::to_string(got));
      if (got == 0) {
        EXPECT_EQ(emu->Ask("close 1"), 0);
      }
      EXPECT_EQ(emu->Stop(), 0);
    }
  }
  EXPECT_TRUE(wrong.empty()) << ::testing::PrintToString(wrong);
  // Every entry went with its close: no lock is left for this file.
  std::string key = Host(name);
  for (char& c : key) c = c == '/' ? '\\' : c;
  for (const char* sub : {"/dosemu2_sh/", "/dosemu2_ex/"})
    EXPECT_FALSE(Exists(Root() + sub + key)) << sub;
}

TEST_F(EmulatorSharing, DeletesAndRenamesWaitForTheEmulatorsOpensAndItForOurs) {
  WriteBytes("ZMUSER.DAT", std::string(649, 'u'));
  {
    auto emu = PeerSession::Emulator(Root());
    ASSERT_EQ(emu->Ask(OpenCommand(1, Host("ZMUSER.DAT"), 0x42)), 0);
    EXPECT_EQ(dos::Rename("ZMUSER.DAT", "ZMUSER.OLD"), 5);
    EXPECT_EQ(dos::ExtendedError(), 32);
    EXPECT_EQ(dos::Delete("ZMUSER.DAT"), 5);
    EXPECT_EQ(dos::ExtendedError(), 32);
    EXPECT_TRUE(Exists("ZMUSER.DAT"));
    EXPECT_FALSE(Exists("ZMUSER.OLD"));
    EXPECT_EQ(emu->Ask("close 1"), 0);
    EXPECT_EQ(dos::Rename("ZMUSER.DAT", "ZMUSER.OLD"), 0);
    EXPECT_EQ(emu->Stop(), 0);
  }
  dos::File f;
  ASSERT_EQ(dos::Open(f, "ZMUSER.OLD", dos::kModeReadWriteCompat, 649), 0);
  auto emu = PeerSession::Emulator(Root());
  EXPECT_EQ(emu->Ask("rename " + Host("ZMUSER.OLD") + " " + Host("ZMUSER.BAK")), 5);
  EXPECT_EQ(emu->Ask("delete " + Host("ZMUSER.OLD")), 5);
  EXPECT_TRUE(Exists("ZMUSER.OLD"));
  ASSERT_EQ(dos::Close(f), 0);
  EXPECT_EQ(emu->Ask("delete " + Host("ZMUSER.OLD")), 0);
  EXPECT_EQ(emu->Stop(), 0);
}

TEST_F(EmulatorSharing, RecordLocksMeetBothWays) {
  WriteBytes("ZMUSER.ZUA", std::string(64, 'z'));
  dos::File f;
  ASSERT_EQ(dos::Open(f, "ZMUSER.ZUA", dos::kModeReadWriteDenyNone, 16), 0);
  auto emu = PeerSession::Emulator(Root());
  ASSERT_EQ(emu->Ask(OpenCommand(1, Host("ZMUSER.ZUA"), 0x42)), 0);
  // Ours refuse its locks and its transfers on exactly those bytes.
  ASSERT_EQ(dos::LockRegion(f, dos::kLockAction, 16, 16), 0);
  EXPECT_EQ(emu->Ask("lock 1 16 16"), 33);
  EXPECT_EQ(emu->Ask("write 1 16 XXXXXXXXXXXXXXXX"), 5);
  EXPECT_EQ(emu->Ask("read 1 20 4"), 5);
  EXPECT_EQ(emu->Ask("lock 1 32 16"), 0);  // the next record is free
  ASSERT_EQ(dos::LockRegion(f, dos::kUnlockAction, 16, 16), 0);
  EXPECT_EQ(emu->Ask("write 1 16 XXXXXXXXXXXXXXXX"), 0);
  // Its lock refuses ours.
  EXPECT_EQ(dos::LockRegion(f, dos::kLockAction, 32, 16), 33);
  EXPECT_EQ(emu->Ask("unlock 1 32 16"), 0);
  EXPECT_EQ(dos::LockRegion(f, dos::kLockAction, 32, 16), 0);
  EXPECT_EQ(emu->Stop(), 0);
  EXPECT_EQ(dos::Close(f), 0);
}

TEST_F(EmulatorSharing, ALockTreeLeftByAKilledEmulatorRefusesNothingAndIsCleared) {
  WriteBytes("ZMUSER.ZUA", std::string(32, 'z'));
  std::string key = Host("ZMUSER.ZUA");
  for (char& c : key) c = c == '/' ? '\\' : c;
  const std::string sh = Root() + "/dosemu2_sh/";
  // What a killed emulator leaves: lock files nobody holds, an empty lock.
  for (const char* suffix : {"", ".noncompat", ".W", ".denyW"}) {
    std::filesystem::create_directories(sh + key + suffix);
    WriteBytes(sh + key + suffix + "/LCK..99999_abcdef", "");
  }
  std::filesystem::create_directories(sh + key + ".denyR");
  dos::File f;
  ASSERT_EQ(dos::Open(f, "ZMUSER.ZUA", dos::kModeReadWriteDenyAll, 16), 0);
  ASSERT_EQ(dos::Close(f), 0);
  for (const char* suffix : {"", ".noncompat", ".W", ".denyW", ".denyR"})
    EXPECT_FALSE(Exists(sh + key + suffix)) << suffix;
  // And the emulator, too, opens it as if nothing had been left.
  auto emu = PeerSession::Emulator(Root());
  EXPECT_EQ(emu->Ask(OpenCommand(1, Host("ZMUSER.ZUA"), 0x12)), 0);
  EXPECT_EQ(emu->Stop(), 0);
}

TEST_F(EmulatorSharing, APathTooLongForTheTreeIsSharedByTheMarkersAlone) {
  // A directory deep enough that the key passes the tree's name limit.
  std::string deep = dir_;
  while (deep.size() < NAME_MAX + 20) {
    deep += "/" + std::string(40, 'd');
    ASSERT_EQ(::mkdir(deep.c_str(), 0755), 0);
  }
  const std::string rel = deep.substr(dir_.size() + 1) + "/ZMUSER.ZUA";
  WriteBytes(rel, std::string(32, 'z'));
  dos::File f;
  ASSERT_EQ(dos::Open(f, rel, dos::kModeReadWriteDenyWrite, 16), 0);
  // Our own programs still see it.
  PeerSession peer;
  EXPECT_EQ(peer.Ask(OpenCommand(1, rel, 0x42)), 5);
  EXPECT_EQ(peer.Stop(), 0);
  EXPECT_EQ(dos::Close(f), 0);
}

}  // namespace
