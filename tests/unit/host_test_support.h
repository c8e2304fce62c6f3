// The one fixture of the host-layer tests (a scratch directory under TMPDIR
// as the current directory), and the few helpers they share. The other
// program of a cross-process test is the peer program (tests/sweep/peer_session.h).
//
// A forked child (RunCaptured) always leaves by _exit: a normal exit would
// run destructors of file objects inherited from the parent, and unlocking
// through an inherited descriptor would drop the parent's own sharing markers.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "dos/console.h"
#include "dos/file.h"
#include "dos/share.h"
#include "tests/sweep/peer_session.h"

namespace hosttest {

inline constexpr int kWaitMs = 5000;

inline void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

inline std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline bool Exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

inline long FileSize(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

// Names in the directory, sorted, without "." and "..".
inline std::vector<std::string> Listing(const std::string& dir = ".") {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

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

// Runs fn in a forked child whose standard output goes to a file; the
// child's pending output is written before it leaves with fn's answer.
struct Captured {
  int exitCode = -1;
  std::string out;
};

inline Captured RunCaptured(const std::function<int()>& fn) {
  const std::string outPath = "captured.out";
  std::fflush(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    int fd = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || ::dup2(fd, 1) < 0) ::_exit(92);
    ::close(fd);
    dos::StdoutDiscard();  // anything the parent left pending is not ours
    const int r = fn();
    dos::StdoutFlush();
    ::_exit(r);
  }
  Captured c;
  c.exitCode = ExitCode(WaitBounded(pid, 20000));
  c.out = ReadBytes(outPath);
  ::unlink(outPath.c_str());
  return c;
}

// Each test runs in a fresh directory with the sharing extension as the host
// offers it (ZEMTRA_SHARE unset); all of it is put back afterwards.
class HostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char buf[4096];
    ASSERT_NE(::getcwd(buf, sizeof buf), nullptr);
    oldCwd_ = buf;
    std::string tmpl = (std::filesystem::temp_directory_path() / "zemtra-host-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    ASSERT_EQ(::chdir(dir_.c_str()), 0);
    if (const char* s = std::getenv("ZEMTRA_SHARE")) savedShare_ = s;
    ::unsetenv("ZEMTRA_SHARE");
    dos::ResetShareInstalled();
  }

  void TearDown() override {
    if (savedShare_) ::setenv("ZEMTRA_SHARE", savedShare_->c_str(), 1);
    else ::unsetenv("ZEMTRA_SHARE");
    dos::ResetShareInstalled();
    if (::chdir(oldCwd_.c_str()) != 0) ADD_FAILURE() << "cannot return to " << oldCwd_;
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  static void ShareOff() {
    ::setenv("ZEMTRA_SHARE", "0", 1);
    dos::ResetShareInstalled();
  }

  std::string dir_;

 private:
  std::string oldCwd_;
  std::optional<std::string> savedShare_;
};

}  // namespace hosttest
