// Scratch directories and peer processes for the host-layer tests.
//
// Peers are forked children or python3 processes that hold files or locks
// while the test process tries its own opens. Every wait is bounded, and a
// forked child always leaves by _exit: a normal exit would run destructors
// of file objects inherited from the parent, and unlocking through an
// inherited descriptor would drop the parent's own sharing markers.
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

// A forked child that runs its steps one at a time on the test's command.
// Each step answers a small number, which the parent receives. After the last
// step the child waits for the release (or the parent's end) and leaves, so
// whatever it still holds goes with it.
class Peer {
 public:
  explicit Peer(std::vector<std::function<int()>> steps) : steps_(std::move(steps)) {}
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;
  ~Peer() { Release(); }

  // Forks and runs the first step; answers its result, or -1 when the child
  // did not answer in time.
  int Start() {
    std::fflush(nullptr);
    int down[2], up[2];
    if (::pipe(down) != 0 || ::pipe(up) != 0) return -1;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(down[1]);
      ::close(up[0]);
      for (size_t i = 0; i < steps_.size(); ++i) {
        if (i > 0 && !ReadByteWithin(down[0], kWaitMs)) ::_exit(90);
        const unsigned char r = static_cast<unsigned char>(steps_[i]());
        if (::write(up[1], &r, 1) != 1) ::_exit(91);
      }
      ReadByteWithin(down[0], kWaitMs);  // the release, or the parent's end
      ::_exit(0);
    }
    ::close(down[0]);
    ::close(up[1]);
    toChild_ = down[1];
    fromChild_ = up[0];
    return Answer();
  }

  // Runs the next step in the child.
  int Next() {
    const unsigned char go = 1;
    if (::write(toChild_, &go, 1) != 1) return -1;
    return Answer();
  }

  // Lets the child go and waits for it; answers its exit code.
  int Release() {
    if (pid_ <= 0) return -1;
    const unsigned char go = 1;
    if (::write(toChild_, &go, 1) != 1) {
    }
    ::close(toChild_);
    ::close(fromChild_);
    const int status = WaitBounded(pid_);
    pid_ = -1;
    return ExitCode(status);
  }

 private:
  int Answer() {
    auto b = ReadByteWithin(fromChild_, kWaitMs);
    return b ? *b : -1;
  }

  std::vector<std::function<int()>> steps_;
  pid_t pid_ = -1;
  int toChild_ = -1, fromChild_ = -1;
};

// A child that opens name with mode, answers the open's result, and keeps the
// file open until released.
inline std::function<int()> OpenAndHold(std::string name, uint8_t mode) {
  return [name = std::move(name), mode] {
    auto* held = new dos::File;  // the child leaves by _exit, holding it
    return static_cast<int>(dos::Open(*held, name, mode, 16));
  };
}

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

// A python3 process that takes classic POSIX record locks (fcntl.lockf) on
// path: each lock is "start:length:r" (shared) or "start:length:w"
// (exclusive). It prints a line once the locks are held and keeps them until
// its standard input ends.
class PythonLocker {
 public:
  static bool Available() { return std::system("python3 -c pass >/dev/null 2>&1") == 0; }

  bool Start(const std::string& path, const std::vector<std::string>& locks) {
    std::fflush(nullptr);
    int in[2], out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) return false;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::close(in[0]);
      ::close(in[1]);
      ::close(out[0]);
      ::close(out[1]);
      static const char kScript[] =
          "import fcntl, os, sys\n"
          "fd = os.open(sys.argv[1], os.O_RDWR)\n"
          "for spec in sys.argv[2:]:\n"
          "    start, length, kind = spec.split(':')\n"
          "    op = fcntl.LOCK_EX if kind == 'w' else fcntl.LOCK_SH\n"
          "    fcntl.lockf(fd, op | fcntl.LOCK_NB, int(length), int(start), 0)\n"
          "sys.stdout.write('held\\n')\n"
          "sys.stdout.flush()\n"
          "sys.stdin.read()\n";
      std::vector<std::string> args = {"python3", "-c", kScript, path};
      args.insert(args.end(), locks.begin(), locks.end());
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execvp("python3", argv.data());
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    toPeer_ = in[1];
    fromPeer_ = out[0];
    // "held" arrives only once every lock is taken; a failed lock ends the
    // script with a traceback and no such line.
    auto b = ReadByteWithin(fromPeer_, kWaitMs);
    return b && *b == 'h';
  }

  // Ends the peer by closing its input: it leaves, and the kernel drops its locks.
  void Stop() {
    if (pid_ <= 0) return;
    ::close(toPeer_);
    ::close(fromPeer_);
    WaitBounded(pid_);
    pid_ = -1;
  }

  ~PythonLocker() { Stop(); }

 private:
  pid_t pid_ = -1;
  int toPeer_ = -1, fromPeer_ = -1;
};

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
