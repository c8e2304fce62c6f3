// tests/unit/host_test_support.h: the fixture and helpers of the host-layer tests.
//
// The one fixture of the host-layer tests (a scratch directory under TMPDIR
// as the current directory), and the few helpers they share, on every host.
// The other program of a cross-process test is the peer program
// (tests/sweep/peer_session.h).
#pragma once

#if ZEMTRA_POSIX_HOST
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#else
#include <cstdlib>
#endif

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "dos/console.h"
#include "dos/file.h"
#include "dos/share.h"
#include "tests/common/read_file.h"
#include "tests/sweep/peer_session.h"

namespace hosttest {

// How long a test waits for another process before it calls it hung: only
// against a hang, so generous enough for a machine under load.
inline constexpr int kWaitMs = 60000;
// A child run (RunCaptured, RunTestAgain) that runs a test again from its
// start: well inside CTest's 300 s, far beyond any run on a loaded machine.
inline constexpr int kChildMs = 240000;

inline void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

using testfiles::ReadFileBytes;

inline bool Exists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

inline long FileSize(const std::string& path) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  return ec ? -1 : static_cast<long>(size);
}

// The read-only attribute on (no write permission) or off.
inline bool SetReadOnly(const std::string& path, bool on = true) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::perms write = fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;
  fs::permissions(path, on ? write : fs::perms::owner_write,
                  on ? fs::perm_options::remove : fs::perm_options::add, ec);
  return !ec;
}

// Environment variables, set and removed the host's way.
inline void SetEnv(const char* name, const char* value) {
#if ZEMTRA_POSIX_HOST
  ::setenv(name, value, 1);
#else
  ::_putenv_s(name, value);
#endif
}

inline void UnsetEnv(const char* name) {
#if ZEMTRA_POSIX_HOST
  ::unsetenv(name);
#else
  ::_putenv_s(name, "");  // an empty value removes it
#endif
}

// Names in the directory, sorted, without "." and "..".
inline std::vector<std::string> Listing(const std::string& dir = ".") {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

#if ZEMTRA_POSIX_HOST
// Reads one byte from fd within ms; nullopt on timeout or end of input.
inline std::optional<unsigned char> ReadByteWithin(int fd, int ms) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, ms) <= 0) return std::nullopt;
  unsigned char b;
  if (::read(fd, &b, 1) != 1) return std::nullopt;
  return b;
}

// Waits for pid within ms, killing it when it overstays. Answers the wait
// status, or -1 when the child had to be killed.
inline int WaitBounded(pid_t pid, int ms = kWaitMs) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  int status = 0;
  while (std::chrono::steady_clock::now() < until) {
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) return status;
    if (r < 0) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, &status, 0);
  return -1;
}

inline int ExitCode(int status) { return status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

#endif

// Runs fn in a child process whose standard output goes to a file, and
// answers fn's exit status (or the status the program ended with inside fn)
// and that output; the child's pending output is written before it leaves.
// Made the host's way (tests/child/child_run_posix.cpp, a fork, or
// child_run_windows.cpp, this test run again in a fresh process up to
// this call). So fn may end the program, and anything fn needs is made
// before the call by the test itself; the child works in the test's current
// directory. exitCode is -1 when the child was killed or overstayed.
struct Captured {
  int exitCode = -1;
  std::string out;
};

Captured RunCaptured(const std::function<int()>& fn);

// Runs the current test again, alone, in a fresh run of this test program in
// dir with variable=1 in its environment and its output dropped, and answers
// that run's exit status (-1 when it was killed or overstayed).
int RunTestAgain(const std::string& dir, const char* variable);

// Each test runs in a fresh directory with the sharing extension as the host
// offers it (ZEMTRA_SHARE unset); all of it is put back afterwards.
class HostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    namespace fs = std::filesystem;
    oldCwd_ = fs::current_path();
    const char* tmp = std::getenv("TMPDIR");
    fs::path base = tmp && *tmp ? fs::path(tmp) : fs::temp_directory_path();
#if !ZEMTRA_POSIX_HOST
    if (tmp && *tmp == '/') base = fs::temp_directory_path();  // a POSIX path leads nowhere here
#endif
    std::random_device seed;
    for (int tries = 0; dir_.empty() && tries < 100; ++tries) {
      const fs::path d = base / ("zemtra-host-" + std::to_string(seed()));
      std::error_code ec;
      if (fs::create_directory(d, ec)) dir_ = d.string();
    }
    ASSERT_FALSE(dir_.empty()) << "no scratch directory under " << base;
    fs::current_path(dir_);
    if (const char* s = std::getenv("ZEMTRA_SHARE")) savedShare_ = s;
    UnsetEnv("ZEMTRA_SHARE");
    dos::ResetShareInstalled();
  }

  void TearDown() override {
    namespace fs = std::filesystem;
    if (savedShare_) SetEnv("ZEMTRA_SHARE", savedShare_->c_str());
    else UnsetEnv("ZEMTRA_SHARE");
    dos::ResetShareInstalled();
    std::error_code ec;
    fs::current_path(oldCwd_, ec);
    if (ec) ADD_FAILURE() << "cannot return to " << oldCwd_;
    // Read-only files lose the attribute first, or Windows keeps them.
    for (auto it = fs::recursive_directory_iterator(dir_, ec); !ec && it != fs::end(it); it.increment(ec))
      if (!it->is_symlink(ec)) SetReadOnly(it->path().string(), false);
    fs::remove_all(dir_, ec);
  }

  static void ShareOff() {
    SetEnv("ZEMTRA_SHARE", "0");
    dos::ResetShareInstalled();
  }

  std::string dir_;

 private:
  std::filesystem::path oldCwd_;
  std::optional<std::string> savedShare_;
};

}  // namespace hosttest
