// Running programs on a POSIX host: the built programs for the black-box
// suite, and the peer program as another program of the board.
#include "tests/blackbox/harness.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <thread>

namespace blackbox {

std::string Bin(const std::string& name) { return std::string(ZEMTRA_BIN_DIR) + "/" + name; }

RunResult Run(const std::string& program, const std::vector<std::string>& args,
              const RunOptions& opt) {
  char outTmpl[] = "/tmp/zbb-out-XXXXXX";
  char errTmpl[] = "/tmp/zbb-err-XXXXXX";
  int outFd = ::mkstemp(outTmpl), errFd = ::mkstemp(errTmpl);
  if (outFd < 0 || errFd < 0) throw std::runtime_error("mkstemp");
  int inPipe[2] = {-1, -1};
  bool usePipe = opt.stdinFile.empty() && !opt.stdinData.empty();
  if (usePipe && ::pipe(inPipe) != 0) throw std::runtime_error("pipe");

  pid_t pid = ::fork();
  if (pid == 0) {
    ::setsid();  // no controlling terminal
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
    if (opt.closeStdin) ::close(0);
    if (opt.closeStdout) ::close(1);
    for (const auto& [k, v] : opt.env) ::setenv(k.c_str(), v.c_str(), 1);
    if (opt.fileSizeLimit >= 0) {
      ::signal(SIGXFSZ, SIG_IGN);
      struct rlimit rl {static_cast<rlim_t>(opt.fileSizeLimit), static_cast<rlim_t>(opt.fileSizeLimit)};
      ::setrlimit(RLIMIT_FSIZE, &rl);
    }
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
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
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(opt.timeoutSeconds);
  int st = 0;
  for (;;) {
    pid_t w = ::waitpid(pid, &st, WNOHANG);
    if (w == pid) break;
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &st, 0);
      r.timedOut = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  ::close(outFd);
  ::close(errFd);
  r.out = ReadFileBytes(outTmpl);
  r.err = ReadFileBytes(errTmpl);
  ::unlink(outTmpl);
  ::unlink(errTmpl);
  return r;
}

struct PeerProgram::Impl {
  pid_t pid = -1;
  int toPeer = -1, fromPeer = -1;
};

PeerProgram::PeerProgram() : impl_(std::make_unique<Impl>()) {}

PeerProgram::~PeerProgram() { Release(); }

std::string PeerProgram::Start(const std::vector<std::string>& args, const std::string& cwd) {
  int in[2], out[2];
  if (::pipe(in) != 0 || ::pipe(out) != 0) return {};
  const std::string program = Bin("zpeer");
  impl_->pid = ::fork();
  if (impl_->pid == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::close(in[0]);
    ::close(in[1]);
    ::close(out[0]);
    ::close(out[1]);
    if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(250);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    ::_exit(252);
  }
  ::close(in[0]);
  ::close(out[1]);
  impl_->toPeer = in[1];
  impl_->fromPeer = out[0];
  std::string line;
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPeerWaitMs);
  while (std::chrono::steady_clock::now() < until) {
    pollfd p{impl_->fromPeer, POLLIN, 0};
    if (::poll(&p, 1, 10) <= 0) continue;
    char c;
    if (::read(impl_->fromPeer, &c, 1) != 1) break;
    if (c == '\n') return line;
    if (c != '\r') line += c;
  }
  return line;
}

int PeerProgram::Release() {
  if (impl_ == nullptr || impl_->pid <= 0) return -1;
  ::close(impl_->toPeer);  // the end of its input lets it go
  ::close(impl_->fromPeer);
  int status = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPeerWaitMs);
  pid_t r = 0;
  while ((r = ::waitpid(impl_->pid, &status, WNOHANG)) == 0 &&
         std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (r == 0) {
    ::kill(impl_->pid, SIGKILL);
    ::waitpid(impl_->pid, &status, 0);
    status = -1;
  }
  impl_->pid = -1;
  return status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace blackbox
