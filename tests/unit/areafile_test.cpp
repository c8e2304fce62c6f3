// OpenAreaFile: open or create ZMUSER.ZUA, waiting for other programs.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/areafile.h"
#include "common/ioreport.h"
#include "dos/console.h"
#include "dos/file.h"
#include "dos/syscalls.h"
#include "host_test_support.h"

namespace {

using hosttest::Captured;
using hosttest::Exists;
using hosttest::FileSize;
using hosttest::Listing;
using hosttest::OpenAndHold;
using hosttest::Peer;
using hosttest::ReadBytes;
using hosttest::RunCaptured;
using hosttest::WriteBytes;
using Clock = std::chrono::steady_clock;

long MsSince(Clock::time_point t) {
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
}

// Opens made by the host layer so far; -1 where the build has no counters.
long OpenCalls() {
  return dos::sys::kFaultSeam ? static_cast<long>(dos::sys::CallCount(dos::sys::Kind::Open)) : -1;
}

class AreaFileTest : public hosttest::HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    savedPolicy_ = common::AreaOpenPolicy();
    common::AreaOpenPolicy() = common::OpenRetryPolicy{5, 10, 3};
    common::SetMessageChannel(common::Channel::Stdout);
    dos::ShareInstalled();  // asked before any counting starts
  }
  void TearDown() override {
    if (common::AreaFile().isOpen) dos::Close(common::AreaFile());
    common::AreaOpenPolicy() = savedPolicy_;
    HostTest::TearDown();
  }

  static dos::Error ReadFirst(std::string& rec) {
    rec.assign(16, '\0');
    return dos::ReadRecord(common::AreaFile(), rec.data());
  }

 private:
  common::OpenRetryPolicy savedPolicy_;
};

TEST_F(AreaFileTest, MissingFileIsCreatedAndOpenedWithoutUsingTries) {
  common::AreaOpenPolicy().tries = 1;  // a create that counted would leave it not open
  for (bool share : {false, true}) {
    ASSERT_TRUE(Listing().empty());
    common::OpenAreaFile("zmuser.ZUA", share);
    dos::File& f = common::AreaFile();
    ASSERT_TRUE(f.isOpen) << "share " << share;
    EXPECT_EQ(Listing(), std::vector<std::string>{"ZMUSER.ZUA"});
    EXPECT_EQ(f.recSize, 16u);
    uint64_t pos = 99;
    bool eof = false;
    EXPECT_EQ(dos::Position(f, pos), 0);
    EXPECT_EQ(pos, 0u);
    EXPECT_EQ(dos::AtEnd(f, eof), 0);
    EXPECT_TRUE(eof);
    EXPECT_EQ(dos::WriteRecord(f, std::string(16, 'a').data()), 0);

    // Opened again with the chosen mode: deny-none with share, compatibility without.
    dos::File other;
    EXPECT_EQ(dos::Open(other, "zmuser.zua", 0x42, 16), share ? 0 : 5) << "share " << share;
    EXPECT_EQ(dos::Open(other, "zmuser.zua", 0x02, 16), share ? 5 : 0) << "share " << share;
    dos::Close(other);

    EXPECT_EQ(dos::Close(f), 0);
    EXPECT_EQ(FileSize("ZMUSER.ZUA"), 16);
    ASSERT_EQ(::unlink("ZMUSER.ZUA"), 0);
  }
}

TEST_F(AreaFileTest, ExistingFileIsOpenedAtRecordZeroAndKept) {
  WriteBytes("zmuser.zua", std::string(16, 'a') + std::string(16, 'b'));
  common::OpenAreaFile("ZMUSER.ZUA", true);
  ASSERT_TRUE(common::AreaFile().isOpen);
  std::string rec;
  EXPECT_EQ(ReadFirst(rec), 0);
  EXPECT_EQ(rec, std::string(16, 'a'));
  EXPECT_EQ(Listing(), std::vector<std::string>{"zmuser.zua"});
  EXPECT_EQ(FileSize("zmuser.zua"), 32);

  // And again once the caller has closed it.
  EXPECT_EQ(dos::Close(common::AreaFile()), 0);
  common::OpenAreaFile("zmuser.zua", false);
  EXPECT_TRUE(common::AreaFile().isOpen);
}

TEST_F(AreaFileTest, NameIsCutTo79Characters) {
  const std::string name79(79, 'N');
  common::OpenAreaFile(name79 + "TAIL.ZUA", false);
  ASSERT_TRUE(common::AreaFile().isOpen);
  EXPECT_EQ(Listing(), std::vector<std::string>{name79});
}

TEST_F(AreaFileTest, OpenModeIsRestored) {
  ASSERT_EQ(::mkdir("held", 0755), 0);
  ASSERT_EQ(::mkdir("held/ZMUSER.ZUA", 0755), 0);
  for (uint8_t before : {dos::kModeReadWriteCompat, dos::kModeReadWriteDenyWrite}) {
    for (bool share : {false, true}) {
      for (const char* name : {"zmuser.zua", "held\\zmuser.zua", "nodir\\zmuser.zua"}) {
        dos::FileMode() = before;
        Captured c = RunCaptured([&] {
          common::OpenAreaFile(name, share);
          return dos::FileMode();
        });
        EXPECT_EQ(c.exitCode, before) << name << " share " << share;
      }
    }
  }
}

// A peer that opens the file with mode, holds it for holdMs from the moment
// it answers, and leaves.
pid_t HoldFor(const std::string& name, uint8_t mode, int holdMs, int& ready) {
  std::fflush(nullptr);
  int up[2];
  if (::pipe(up) != 0) return -1;
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(up[0]);
    auto* f = new dos::File;
    const unsigned char r = static_cast<unsigned char>(dos::Open(*f, name, mode, 16));
    if (::write(up[1], &r, 1) != 1) ::_exit(1);
    ::usleep(static_cast<useconds_t>(holdMs) * 1000);
    ::_exit(0);  // the open goes with the process
  }
  ::close(up[1]);
  auto b = hosttest::ReadByteWithin(up[0], hosttest::kWaitMs);
  ::close(up[0]);
  ready = b ? *b : -1;
  return pid;
}

TEST_F(AreaFileTest, WaitsForAPeerThatLetsGo) {
  struct Case {
    bool share;
    uint8_t peerMode;
  } const cases[] = {
      {true, 0x22},   // deny-write against our deny-none read/write
      {true, 0x12},   // deny-all
      {false, 0x12},  // deny-all against compatibility
      {false, 0x40},  // any sharing-mode open against compatibility
  };
  const int holdMs = 150;
  common::AreaOpenPolicy() = common::OpenRetryPolicy{1000, 10, 3};  // 10 s at most
  WriteBytes("ZMUSER.ZUA", std::string(32, 'z'));
  for (const Case& c : cases) {
    const auto start = Clock::now();
    int ready = -1;
    pid_t peer = HoldFor("zmuser.zua", c.peerMode, holdMs, ready);
    ASSERT_EQ(ready, 0);
    common::OpenAreaFile("zmuser.zua", c.share);
    const long took = MsSince(start);
    EXPECT_TRUE(common::AreaFile().isOpen) << "share " << c.share;
    EXPECT_GE(took, holdMs) << "share " << c.share;
    EXPECT_LT(took, 5000);
    std::string rec;
    EXPECT_EQ(ReadFirst(rec), 0);
    EXPECT_EQ(dos::Close(common::AreaFile()), 0);
    EXPECT_EQ(hosttest::ExitCode(hosttest::WaitBounded(peer)), 0);
  }
}

TEST_F(AreaFileTest, GivesUpAfterTheCountedTries) {
  WriteBytes("ZMUSER.ZUA", std::string(32, 'z'));
  struct Case {
    unsigned tries;
    long opens;
  } const cases[] = {{5, 5}, {1, 1}, {0, 1}};  // no tries still means the one open
  for (const Case& c : cases) {
    for (bool share : {false, true}) {
      common::AreaOpenPolicy() = common::OpenRetryPolicy{c.tries, 10, 3};
      Peer holder({OpenAndHold("ZMUSER.ZUA", 0x12)});
      ASSERT_EQ(holder.Start(), 0);
      const long opensBefore = OpenCalls();
      const auto start = Clock::now();
      common::OpenAreaFile("zmuser.zua", share);
      const long took = MsSince(start);
      if (opensBefore >= 0) {
        EXPECT_EQ(OpenCalls() - opensBefore, c.opens) << "one open per counted try";
      }
      EXPECT_GE(took, c.opens * 10) << "a pause before each count";
      EXPECT_LT(took, 3000);
      EXPECT_FALSE(common::AreaFile().isOpen);
      std::string rec;
      EXPECT_EQ(ReadFirst(rec), 103) << "the caller's next operation fails";
      EXPECT_EQ(dos::FileMode(), dos::kModeReadWriteCompat);
      EXPECT_EQ(holder.Release(), 0);
    }
  }
  EXPECT_EQ(ReadBytes("ZMUSER.ZUA"), std::string(32, 'z'));
}

// A refusal that no waiting can change: one open, silence, the file left not open.
TEST_F(AreaFileTest, DirectoryOrLinkToDirectoryGivesUpAtOnce) {
  ASSERT_EQ(::mkdir("plain", 0755), 0);
  ASSERT_EQ(::mkdir("plain/zmuser.zua", 0755), 0);
  ASSERT_EQ(::mkdir("linked", 0755), 0);
  ASSERT_EQ(::mkdir("target", 0755), 0);
  ASSERT_EQ(::symlink("../target", "linked/ZMUSER.ZUA"), 0);
  for (const char* name : {"plain\\ZMUSER.ZUA", "linked\\zmuser.zua"}) {
    for (bool share : {false, true}) {
      Captured c = RunCaptured([&] {
        const long before = OpenCalls();
        common::OpenAreaFile(name, share);
        if (before >= 0)
          dos::StdoutWriteLine("opens " + std::to_string(OpenCalls() - before));
        std::string rec;
        return static_cast<int>(ReadFirst(rec));
      });
      EXPECT_EQ(c.exitCode, 103) << name;
      EXPECT_EQ(c.out, OpenCalls() >= 0 ? "opens 1\r\n" : "") << name << " share " << share;
    }
  }
  EXPECT_TRUE(Listing("target").empty()) << "nothing created in the directory";
}

TEST_F(AreaFileTest, OtherErrorsAreReportedAndBounded) {
  for (unsigned retries : {0u, 3u}) {
    common::AreaOpenPolicy() = common::OpenRetryPolicy{5, 10, retries};
    Captured c = RunCaptured([] {
      common::OpenAreaFile("nodir\\zmuser.zua", true);
      std::string rec;
      return static_cast<int>(ReadFirst(rec));
    });
    EXPECT_EQ(c.exitCode, 103);
    std::string want;
    for (unsigned i = 0; i <= retries; ++i) want += "ZUAFILE ERROR : 3\r\n";
    EXPECT_EQ(c.out, want) << "retries " << retries;
  }
  EXPECT_FALSE(Exists("NODIR"));
}

TEST_F(AreaFileTest, FailedCreateEndsWithTheIoReport) {
  // A name that exists as a link into a directory that does not: the open
  // finds no file and the create cannot make one.
  ASSERT_EQ(::symlink("gone/ZMUSER.ZUA", "ZMUSER.ZUA"), 0);
  Captured c = RunCaptured([] {
    common::OpenAreaFile("zmuser.zua", false);
    return 0;
  });
  std::smatch m;
  ASSERT_TRUE(std::regex_match(c.out, m, std::regex("Runtime error (\\d{3}) at [0-9A-F]{4}:[0-9A-F]{4}\\.\r\n")))
      << c.out;
  EXPECT_EQ(c.exitCode, std::stoi(m[1].str()));
  EXPECT_NE(c.exitCode, 0);
}

}  // namespace
