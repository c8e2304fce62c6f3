// tests/unit/areafile_test.cpp: OpenAreaFile: open or create ZMUSER.ZUA, waiting for
// other programs.
#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/areafile.h"
#include "common/ioreport.h"
#include "dos/console.h"
#include "dos/file.h"
#include "dos/faults.h"
#include "dos/retry.h"
#include "host_test_support.h"
#include "tests/blackbox/io_report.h"

namespace {

using hosttest::Exists;
using hosttest::FileSize;
using hosttest::Listing;
using peertest::OpenCommand;
using peertest::PeerSession;
using hosttest::ReadFileBytes;
using hosttest::WriteBytes;
using Clock = std::chrono::steady_clock;
using hosttest::Captured;
using hosttest::RunCaptured;

long MsSince(Clock::time_point t) {
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
}

// Opens made by the host layer so far; -1 where the build has no counters.
long OpenCalls() {
  return dos::faults::kFaultSeam ? static_cast<long>(dos::faults::CallCount(dos::faults::Kind::Open)) : -1;
}

class AreaFileTest : public hosttest::HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    common::SetMessageChannel(common::Channel::Stdout);
    dos::ShareInstalled();  // asked before any counting starts
  }
  void TearDown() override {
    if (dos::IsOpen(file_)) dos::Ignore(dos::Close(file_));
    HostTest::TearDown();
  }

  void OpenAreaFile(std::string_view name, bool share) { common::OpenAreaFile(file_, name, share, policy_); }

  dos::Error ReadFirst(std::string& rec) {
    rec.assign(16, '\0');
    return dos::ReadRecord(file_, rec.data());
  }

  common::OpenRetryPolicy policy_{5, 10, 3};
  dos::File file_;
};

TEST_F(AreaFileTest, MissingFileIsCreatedAndOpenedWithoutUsingTries) {
  policy_.tries = 1;  // a create that counted would leave it not open
  for (bool share : {false, true}) {
    ASSERT_TRUE(Listing().empty());
    OpenAreaFile("zmuser.ZUA", share);
    dos::File& f = file_;
    ASSERT_TRUE(dos::IsOpen(f)) << "share " << share;
    EXPECT_EQ(Listing(), std::vector<std::string>{"ZMUSER.ZUA"});
    EXPECT_EQ(dos::RecordSize(f), 16u);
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
    dos::Ignore(dos::Close(other));

    EXPECT_EQ(dos::Close(f), 0);
    EXPECT_EQ(FileSize("ZMUSER.ZUA"), 16);
    ASSERT_TRUE(std::filesystem::remove("ZMUSER.ZUA"));
  }
}

TEST_F(AreaFileTest, ExistingFileIsOpenedAtRecordZeroAndKept) {
  WriteBytes("zmuser.zua", std::string(16, 'a') + std::string(16, 'b'));
  OpenAreaFile("ZMUSER.ZUA", true);
  ASSERT_TRUE(dos::IsOpen(file_));
  std::string rec;
  EXPECT_EQ(ReadFirst(rec), 0);
  EXPECT_EQ(rec, std::string(16, 'a'));
  EXPECT_EQ(Listing(), std::vector<std::string>{"zmuser.zua"});
  EXPECT_EQ(FileSize("zmuser.zua"), 32);

  // And again once the caller has closed it.
  EXPECT_EQ(dos::Close(file_), 0);
  OpenAreaFile("zmuser.zua", false);
  EXPECT_TRUE(dos::IsOpen(file_));
}

TEST_F(AreaFileTest, NameIsCutTo79Characters) {
  const std::string name79(79, 'N');
  OpenAreaFile(name79 + "TAIL.ZUA", false);
  ASSERT_TRUE(dos::IsOpen(file_));
  EXPECT_EQ(Listing(), std::vector<std::string>{name79});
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
  policy_ = common::OpenRetryPolicy{6000, 10, 3};  // 60 s at most: only against a hang
  WriteBytes("ZMUSER.ZUA", std::string(32, 'z'));
  for (const Case& c : cases) {
    const auto start = Clock::now();
    // The peer holds the file for holdMs from the moment it answers, then lets go.
    PeerSession peer;
    ASSERT_EQ(peer.Ask(OpenCommand(1, "zmuser.zua", c.peerMode)), 0);
    peer.Send("sleep " + std::to_string(holdMs));
    peer.Send("close 1");
    OpenAreaFile("zmuser.zua", c.share);
    const long took = MsSince(start);
    EXPECT_TRUE(dos::IsOpen(file_)) << "share " << c.share;
    EXPECT_GE(took, holdMs) << "share " << c.share;
    EXPECT_LT(took, 60000);
    std::string rec;
    EXPECT_EQ(ReadFirst(rec), 0);
    EXPECT_EQ(dos::Close(file_), 0);
    // Its answers read before it is stopped: it may still be leaving.
    EXPECT_EQ(peer.Answer(), 0);
    EXPECT_EQ(peer.Answer(), 0);
    EXPECT_EQ(peer.Stop(), 0);
  }
}

// The wait lasts tries x delay by the clock: at most that many opens (fewer
// when a pause overran a whole delay on a loaded machine), never less time.
TEST_F(AreaFileTest, GivesUpAfterTheCountedTries) {
  WriteBytes("ZMUSER.ZUA", std::string(32, 'z'));
  struct Case {
    unsigned tries;
    long opens;
  } const cases[] = {{5, 5}, {1, 1}, {0, 1}};  // no tries still means the one open
  for (const Case& c : cases) {
    for (bool share : {false, true}) {
      policy_ = common::OpenRetryPolicy{c.tries, 10, 3};
      PeerSession holder;
      ASSERT_EQ(holder.Ask(OpenCommand(1, "ZMUSER.ZUA", 0x12)), 0);
      const long opensBefore = OpenCalls();
      const auto start = Clock::now();
      OpenAreaFile("zmuser.zua", share);
      const long took = MsSince(start);
      if (opensBefore >= 0) {
        EXPECT_LE(OpenCalls() - opensBefore, c.opens) << "one open per counted try at most";
        EXPECT_GE(OpenCalls() - opensBefore, 1);
      }
      EXPECT_GE(took, c.opens * 10) << "the whole wait";
      EXPECT_LT(took, 30000);
      EXPECT_FALSE(dos::IsOpen(file_));
      std::string rec;
      EXPECT_EQ(ReadFirst(rec), 103) << "the caller's next operation fails";
      EXPECT_EQ(holder.Stop(), 0);
    }
  }
  EXPECT_EQ(ReadFileBytes("ZMUSER.ZUA"), std::string(32, 'z'));
}

#if ZEMTRA_POSIX_HOST  // directories and links made the POSIX way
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
        OpenAreaFile(name, share);
        if (before >= 0)
          dos::Ignore(dos::StdoutWriteLine("opens " + std::to_string(OpenCalls() - before)));
        std::string rec;
        return static_cast<int>(ReadFirst(rec));
      });
      EXPECT_EQ(c.exitCode, 103) << name;
      EXPECT_EQ(c.out, OpenCalls() >= 0 ? "opens 1\r\n" : "") << name << " share " << share;
    }
  }
  EXPECT_TRUE(Listing("target").empty()) << "nothing created in the directory";
}
#endif

TEST_F(AreaFileTest, OtherErrorsAreReportedAndBounded) {
  for (unsigned retries : {0u, 3u}) {
    policy_ = common::OpenRetryPolicy{5, 10, retries};
    Captured c = RunCaptured([&] {
      OpenAreaFile("nodir\\zmuser.zua", true);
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

#if ZEMTRA_POSIX_HOST  // a dangling link
TEST_F(AreaFileTest, FailedCreateEndsWithTheIoReport) {
  // A name that exists as a link into a directory that does not: the open
  // finds no file and the create cannot make one.
  ASSERT_EQ(::symlink("gone/ZMUSER.ZUA", "ZMUSER.ZUA"), 0);
  Captured c = RunCaptured([&] {
    OpenAreaFile("zmuser.zua", false);
    return 0;
  });
  int err = -1;
  ASSERT_TRUE(blackbox::IsIoReportLine(c.out, &err)) << c.out;
  EXPECT_EQ(c.exitCode, err);
  EXPECT_NE(c.exitCode, 0);
}
#endif

// A try that costs more than its pause does not stretch the wait: it ends
// tries x delay after its start, with fewer tries; free tries are all made.
TEST(RetryWait, EndsOnTheClockWhateverATryCosts) {
  struct Case {
    int costMs;
    int mostTries;
  } const cases[] = {{0, 10}, {35, 4}};
  for (const Case& c : cases) {
    const auto start = Clock::now();
    dos::RetryWait wait(10, 10);  // 100 ms
    int tries = 0;
    do {
      ++tries;
      if (c.costMs != 0) std::this_thread::sleep_for(std::chrono::milliseconds(c.costMs));
    } while (wait.Pause());
    const long took = MsSince(start);
    EXPECT_GE(took, 100) << "cost " << c.costMs;
    EXPECT_LT(took, 100 + c.costMs + 30000) << "only against a hang";
    EXPECT_LE(tries, c.mostTries) << "cost " << c.costMs;
    EXPECT_GE(tries, 1);
  }
  // No pause between tries: the tries alone are counted.
  dos::RetryWait counted(3, 0);
  int tries = 1;
  while (counted.Pause()) ++tries;
  EXPECT_EQ(tries, 3);
}

}  // namespace
