// tests/child/child_run_posix.cpp: a test's code run in a second process, on POSIX hosts.
//
// Child runs on POSIX hosts. RunCaptured: fn runs in a forked child. The child always
// leaves by _exit: a normal exit would run destructors of file objects
// inherited from the parent, and unlocking through an inherited descriptor
// would drop the parent's own sharing markers.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include <gtest/gtest.h>

#include "dos/console.h"
#include "tests/unit/host_test_support.h"

namespace hosttest {

Captured RunCaptured(const std::function<int()>& fn) {
  const std::string outPath = "captured.out";
  std::fflush(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    int fd = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || ::dup2(fd, 1) < 0) ::_exit(92);
    ::close(fd);
    dos::StdoutDiscard();  // anything the parent left pending is not ours
    const int r = fn();
    dos::Ignore(dos::StdoutFlush());
    ::_exit(r);
  }
  Captured c;
  c.exitCode = ExitCode(WaitBounded(pid, kChildMs));
  c.out = ReadFileBytes(outPath);
  ::unlink(outPath.c_str());
  return c;
}

int RunTestAgain(const std::string& dir, const char* variable) {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string filter =
      "--gtest_filter=" + std::string(info->test_suite_name()) + "." + info->name();
  std::fflush(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir(dir.c_str()) != 0) ::_exit(95);
    int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::setenv(variable, "1", 1);
    ::execl("/proc/self/exe", "unit_tests", filter.c_str(), static_cast<char*>(nullptr));
    ::_exit(96);
  }
  return ExitCode(WaitBounded(pid, kChildMs));
}

}  // namespace hosttest
