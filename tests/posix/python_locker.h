// tests/posix/python_locker.h: python3 taking POSIX record locks, for the interop tests.
//
// A program of another language on the same machine: python3 taking classic
// POSIX record locks, for the tests of interoperability with other POSIX
// programs.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/unit/host_test_support.h"

namespace posixtest {

using hosttest::kWaitMs;
using hosttest::ReadByteWithin;
using hosttest::WaitBounded;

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

}  // namespace posixtest
