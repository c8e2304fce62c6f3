// tests/sweep/peer_session_posix.cpp: the peer session on a POSIX host: zpeer forked and
// executed with two pipes.
#include "tests/sweep/peer_session.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace peertest {

// Forks the peer with a pipe on its standard input and another on its output, and trades lines
// with it. A pid above 0 marks a live session: after a failed start or a Stop, Send does nothing
// and reads fail at once. Stop closes both pipes first, which ends the peer's input, and then
// waits for its exit status.
struct PeerSession::Host {
  pid_t pid = -1;
  int toPeer = -1, fromPeer = -1;
};

PeerSession::PeerSession(const std::string& dir) : PeerSession({"session"}, dir) {}

PeerSession::PeerSession(const std::vector<std::string>& args, const std::string& dir)
    : host_(std::make_unique<Host>()) {
  std::fflush(nullptr);
  // Close-on-exec: a program the test starts meanwhile must not keep the
  // peer's input open, or the end of it would never reach the peer.
  int in[2], out[2];
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
  host_->pid = ::fork();
  // The copies dup2 makes on 0 and 1 lack close-on-exec, so they alone of the pipe ends outlive
  // execv. A failure leaves by _exit, which runs none of the test's exit handlers; Stop then
  // answers 126 or 127.
  if (host_->pid == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    for (int fd : {in[0], in[1], out[0], out[1]}) ::close(fd);
    if (!dir.empty() && ::chdir(dir.c_str()) != 0) ::_exit(126);
    const std::string peer = std::string(ZEMTRA_BIN_DIR) + "/zpeer";
    std::vector<char*> argv{const_cast<char*>("zpeer")};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(peer.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  host_->toPeer = in[1];
  host_->fromPeer = out[0];
}

PeerSession::~PeerSession() { Stop(); }

void PeerSession::Send(const std::string& command) {
  const std::string line = command + "\n";
  if (host_->pid > 0 &&
      ::write(host_->toPeer, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
    Stop();
}

bool PeerSession::ReadLine(std::string* line, int withinMs) {
  line->clear();
  if (host_->pid <= 0) return false;
  for (;;) {
    pollfd p{host_->fromPeer, POLLIN, 0};
    unsigned char b;
    // Single bytes, so nothing past the newline is taken from the next answer. The wait starts
    // afresh for each byte.
    if (::poll(&p, 1, withinMs) <= 0 || ::read(host_->fromPeer, &b, 1) != 1) return false;
    if (b == '\n') return true;
    *line += static_cast<char>(b);
  }
}

int PeerSession::Answer(int withinMs) {
  std::string answer;
  return ReadLine(&answer, withinMs) && !answer.empty() ? std::atoi(answer.c_str()) : -1;
}

int PeerSession::Stop() {
  if (host_->pid <= 0) return -1;
  ::close(host_->toPeer);
  ::close(host_->fromPeer);
  int status = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);  // only against a hang
  while (::waitpid(host_->pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > until) {
      ::kill(host_->pid, SIGKILL);
      ::waitpid(host_->pid, &status, 0);
      host_->pid = -1;
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Already reaped: a later Stop, the destructor's included, must not wait for this pid again.
  host_->pid = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace peertest
