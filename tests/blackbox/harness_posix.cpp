// tests/blackbox/harness_posix.cpp: running the built programs on a POSIX host, and its
// scratch files.
#include "tests/blackbox/harness.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace blackbox {

// Runs a built program in a forked child and hands back its output bytes and exit status. Standard
// output and error go to unlinked scratch files, not pipes, so the child can't stall on a full
// pipe while the parent polls for its end. The parent feeds any piped input first, then polls
// until the child ends or the deadline passes, and reads the scratch files only once the child is
// reaped.
static_assert(kSignalKill == SIGKILL);

namespace {

// Everything written to a scratch file, read from its start.
std::string SlurpFd(int fd) {
  // The child writes through a shared file offset, which is left at the end of its output, hence
  // the seek back to 0.
  std::string s;
  char buf[65536];
  ::lseek(fd, 0, SEEK_SET);
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) s.append(buf, static_cast<size_t>(n));
  return s;
}

}  // namespace

std::string Bin(const std::string& name) { return std::string(ZEMTRA_BIN_DIR) + "/" + name; }

int TempFile(const std::string& prefix) {
  // mkstemp replaces the X's in place, so the template has to be a writable string.
  std::string tmpl = TempDir() + "/" + prefix + "-XXXXXX";
  const int fd = ::mkstemp(tmpl.data());
  if (fd >= 0) ::unlink(tmpl.c_str());
  return fd;
}

RunResult Run(const std::string& program, const std::vector<std::string>& args,
              const RunOptions& opt) {
  int outFd = TempFile("zbb-out"), errFd = TempFile("zbb-err");
  if (outFd < 0 || errFd < 0) throw std::runtime_error("mkstemp");
  int inPipe[2] = {-1, -1};
  // A stdinFile wins over stdinData; with neither, the child reads /dev/null.
  bool usePipe = opt.stdinFile.empty() && !opt.stdinData.empty();
  if (usePipe && ::pipe(inPipe) != 0) throw std::runtime_error("pipe");

  // Everything the child needs is made here: a child of a process with
  // threads may not allocate (another thread may have held the allocator's
  // lock at the fork, and the child would wait for it forever).
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    // An inherited entry whose key is in opt.env is left out, else the child would get that key
    // twice.
    const std::string key = entry.substr(0, entry.find('='));
    bool overridden = false;
    for (const auto& [k, v] : opt.env) overridden = overridden || k == key;
    if (!overridden) env.push_back(entry);
  }
  for (const auto& [k, v] : opt.env) env.push_back(k + "=" + v);
  // These pointers lead into the strings of env, which must not change from here until the exec.
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  pid_t pid = ::fork();
  if (pid == 0) {
    ::setsid();  // no controlling terminal
    // Statuses 250 to 253 mark a failed setup step in the child; _exit keeps it from flushing
    // stdio buffers copied from the parent.
    if (!opt.cwd.empty() && ::chdir(opt.cwd.c_str()) != 0) ::_exit(250);
    int in;
    if (usePipe) {
      ::close(inPipe[1]);
      in = inPipe[0];
    } else if (!opt.stdinFile.empty()) {
      in = ::open(opt.stdinFile.c_str(), O_RDONLY);
    } else {
      in = ::open("/dev/null", O_RDONLY);
    }
    if (in < 0) ::_exit(251);
    ::dup2(in, 0);
    if (!opt.stdoutFile.empty()) {
      int o = ::open(opt.stdoutFile.c_str(), O_WRONLY);
      if (o < 0) ::_exit(253);
      ::dup2(o, 1);
    } else {
      ::dup2(outFd, 1);
    }
    ::dup2(errFd, 2);
    // Closed only after the dup2 calls, which would otherwise fill the handles again.
    if (opt.closeStdin) ::close(0);
    if (opt.closeStdout) ::close(1);
    if (opt.fileSizeLimit >= 0) {
      ::signal(SIGXFSZ, SIG_IGN);
      // An ignored signal stays ignored across exec, so a write past the limit fails with an error
      // instead of killing the program.
      struct rlimit rl {static_cast<rlim_t>(opt.fileSizeLimit), static_cast<rlim_t>(opt.fileSizeLimit)};
      ::setrlimit(RLIMIT_FSIZE, &rl);
    }
    ::execve(program.c_str(), argv.data(), envp.data());
    ::_exit(252);
  }
  if (usePipe) {
    ::close(inPipe[0]);
    // The child may stop reading early; a broken pipe is not our failure.
    auto old = ::signal(SIGPIPE, SIG_IGN);
    const char* p = opt.stdinData.data();
    size_t left = opt.stdinData.size();
    while (left > 0) {
      ssize_t w = ::write(inPipe[1], p, left);
      if (w <= 0) break;
      p += w;
      left -= static_cast<size_t>(w);
    }
    ::close(inPipe[1]);
    ::signal(SIGPIPE, old);
  }
  RunResult r;
  const auto started = std::chrono::steady_clock::now();
  auto deadline = started + std::chrono::seconds(opt.timeoutSeconds);
  // Signal 0 means none is wanted, so it counts as already sent.
  bool signalled = opt.signal == 0;
  int st = 0;
  for (;;) {
    if (!signalled && std::chrono::steady_clock::now() >= started + std::chrono::microseconds(opt.signalAfterUs)) {
      ::kill(pid, opt.signal);
      signalled = true;
    }
    pid_t w = ::waitpid(pid, &st, WNOHANG);
    if (w == pid) break;
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &st, 0);
      r.timedOut = true;
      break;
    }
    // Polls finely while a signal is due, to send it near its moment, and coarsely afterwards.
    std::this_thread::sleep_for(std::chrono::microseconds(signalled ? 2000 : 100));
  }
  // A child ended by SIGKILL gives 128 + 9 = 137, also after a timeout; timedOut tells the two
  // apart.
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  r.out = SlurpFd(outFd);
  r.err = SlurpFd(errFd);
  ::close(outFd);
  ::close(errFd);
  return r;
}

}  // namespace blackbox
