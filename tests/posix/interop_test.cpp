// tests/posix/interop_test.cpp: the POSIX backend among other POSIX programs.
//
// The POSIX backend among other POSIX programs: the errno table, classic
// record locks of another language's program on the sharing markers and on
// records, and signals held by the Ctrl-Break guard. Only on POSIX hosts.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dos/file.h"
#include "dos/host.h"
#include "dos/posix/errors.h"
#include "dos/posix/share.h"
#include "dos/share.h"
#include "tests/posix/python_locker.h"
#include "tests/unit/host_test_support.h"

namespace {

using posixtest::PythonLocker;
using hosttest::WriteBytes;

std::string Hex(uint8_t m) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02Xh", m);
  return buf;
}

// ---------------------------------------------------------------- errors

TEST(DosErrors, ErrnoTableByContext) {
  using dos::posix::ErrnoContext;
  struct Case {
    int err;
    ErrnoContext ctx;
    dos::Error want;
  } const cases[] = {
      {0, ErrnoContext::General, 0},
      {ENOENT, ErrnoContext::NameLookup, 2},  // the name itself is missing
      {ENOENT, ErrnoContext::General, 3},     // a directory of the path is
      {ENOTDIR, ErrnoContext::NameLookup, 3},
      {ENAMETOOLONG, ErrnoContext::NameLookup, 3},
      {ELOOP, ErrnoContext::NameLookup, 3},
      {EMFILE, ErrnoContext::General, 4},
      {ENFILE, ErrnoContext::General, 4},
      {EACCES, ErrnoContext::General, 5},
      {EPERM, ErrnoContext::General, 5},
      {EISDIR, ErrnoContext::NameLookup, 5},
      {EBUSY, ErrnoContext::General, 5},
      {ETXTBSY, ErrnoContext::General, 5},
      {EEXIST, ErrnoContext::General, 5},
      {EXDEV, ErrnoContext::General, 17},
      {ENOSPC, ErrnoContext::Write, 101},
      {EDQUOT, ErrnoContext::Write, 101},
      {EFBIG, ErrnoContext::Write, 101},
      {EROFS, ErrnoContext::Write, 150},
      {EROFS, ErrnoContext::NameLookup, 5},  // opening for write on a read-only mount
      {ENXIO, ErrnoContext::General, 152},
      {ENODEV, ErrnoContext::General, 152},
      {ENOMEDIUM, ErrnoContext::General, 152},
      {EIO, ErrnoContext::General, 162},
      {EIO, ErrnoContext::Write, 162},
      {ENOTEMPTY, ErrnoContext::General, 162},  // anything unknown
      {ENOLCK, ErrnoContext::General, 167},
      {EBADF, ErrnoContext::Write, 5},  // a write through a handle opened for reading
  };
  for (const Case& c : cases)
    EXPECT_EQ(dos::posix::ErrnoToDos(c.err, c.ctx), c.want)
        << std::strerror(c.err) << " context " << static_cast<int>(c.ctx);
}

// ---------------------------------------------------------------- other programs

class ShareWithPython : public hosttest::HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    ASSERT_TRUE(dos::ShareInstalled()) << "this host has no open-file-description locks";
    if (!PythonLocker::Available()) GTEST_SKIP() << "python3 is not available";
  }
  static std::string Marker(int n) { return std::to_string(dos::posix::kShareBase + n) + ":1:r"; }
};

TEST_F(ShareWithPython, ClassicLockOnDenyWriteMarkerRefusesWriters) {
  WriteBytes("ZMUSER.ZUA", std::string(32, '\0'));
  PythonLocker peer;
  ASSERT_TRUE(peer.Start("ZMUSER.ZUA", {Marker(dos::posix::kMarkDenyWrite)}));
  dos::File f;
  EXPECT_EQ(dos::Open(f, "zmuser.zua", 0x42, 16), 5);
  EXPECT_EQ(dos::Open(f, "zmuser.zua", 0x22, 16), 5);
  EXPECT_EQ(dos::Open(f, "zmuser.zua", 0x41, 16), 5);
  EXPECT_EQ(dos::Open(f, "zmuser.zua", 0x40, 16), 0) << "reading is not denied";
  EXPECT_EQ(dos::Close(f), 0);
  EXPECT_EQ(dos::Delete("zmuser.zua"), 5);
  peer.Stop();
  EXPECT_EQ(dos::Open(f, "zmuser.zua", 0x42, 16), 0);
}

TEST_F(ShareWithPython, ClassicLocksStandInForAnyOpen) {
  WriteBytes("ZMUSER.ZUA", std::string(32, '\0'));
  struct Case {
    std::vector<int> markers;  // what the other program's open holds
    uint8_t mode;
    dos::Error want;
  } const cases[] = {
      {{dos::posix::kMarkReadAccess, dos::posix::kMarkDenyWrite}, 0x02, 5},  // a deny-write reader against compatibility
      {{dos::posix::kMarkReadAccess, dos::posix::kMarkDenyWrite}, 0x40, 0},
      {{dos::posix::kMarkCompat}, 0x40, 5},
      {{dos::posix::kMarkCompat}, 0x02, 0},
      {{dos::posix::kMarkReadAccess}, 0x30, 5},  // deny-read meets a reader
      {{dos::posix::kMarkDenyRead}, 0x40, 5},
      {{dos::posix::kMarkWriteAccess}, 0x20, 5},
  };
  for (const Case& c : cases) {
    std::vector<std::string> locks;
    for (int m : c.markers) locks.push_back(Marker(m));
    PythonLocker peer;
    ASSERT_TRUE(peer.Start("ZMUSER.ZUA", locks));
    dos::File f;
    EXPECT_EQ(dos::Open(f, "zmuser.zua", c.mode, 16), c.want)
        << ::testing::PrintToString(c.markers) << " then " << Hex(c.mode);
  }
}

TEST_F(ShareWithPython, ClassicRecordLockRefusesLockRegion) {
  WriteBytes("ZMUSER.ZUA", std::string(40 * 16, '\0'));
  PythonLocker peer;
  ASSERT_TRUE(peer.Start("ZMUSER.ZUA", {"320:16:w"}));
  dos::File f;
  ASSERT_EQ(dos::Open(f, "zmuser.zua", 0x42, 16), 0);
  EXPECT_EQ(dos::LockRegion(f, 0, 320, 16), 33);
  EXPECT_EQ(dos::LockRegion(f, 0, 335, 1), 33);
  EXPECT_EQ(dos::LockRegion(f, 0, 336, 16), 0);
  peer.Stop();
  EXPECT_EQ(dos::LockRegion(f, 0, 320, 16), 0);
}

// A Ctrl-C inside the guarded step takes effect only after it.
TEST(DosBreakGuard, SignalWaitsForTheEndOfTheStep) {
  for (int sig : {SIGINT, SIGTERM}) {
    int done[2];
    ASSERT_EQ(::pipe(done), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(done[0]);
      {
        dos::BreakGuard guard;
        ::kill(::getpid(), sig);
        if (::write(done[1], "x", 1) != 1) ::_exit(90);  // still running: the step ends
      }
      ::_exit(0);  // not reached: the signal ends the process here
    }
    ::close(done[1]);
    const auto b = hosttest::ReadByteWithin(done[0], hosttest::kWaitMs);
    ::close(done[0]);
    const int status = hosttest::WaitBounded(pid);
    EXPECT_TRUE(b.has_value()) << "the step was cut";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << "signal " << sig << " lost";
  }
}

}  // namespace
