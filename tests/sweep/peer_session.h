// The peer program (tests/sweep/peer.cpp) in a session: the second process of
// every cross-process test, stepped along with the test's own calls. Send
// passes one command ("lock 1 320 16") on; Answer reads the DOS error number
// of the oldest command not yet answered (-1 when none came in time); Ask
// does both. The peer ends, and what it holds goes with it, at Stop or the
// destructor.
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace peertest {

class PeerSession {
 public:
  // Where the peer runs: this process's current directory unless dir is given.
  explicit PeerSession(const std::string& dir = "") {
    std::fflush(nullptr);
    int in[2], out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      for (int fd : {in[0], in[1], out[0], out[1]}) ::close(fd);
      if (!dir.empty() && ::chdir(dir.c_str()) != 0) ::_exit(126);
      const std::string peer = std::string(ZEMTRA_BIN_DIR) + "/zpeer";
      ::execl(peer.c_str(), "zpeer", "session", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    toPeer_ = in[1];
    fromPeer_ = out[0];
  }
  PeerSession(const PeerSession&) = delete;
  PeerSession& operator=(const PeerSession&) = delete;
  ~PeerSession() { Stop(); }

  void Send(const std::string& command) {
    const std::string line = command + "\n";
    if (pid_ > 0 && ::write(toPeer_, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
      Stop();
  }

  int Answer(int withinMs = 5000) {
    if (pid_ <= 0) return -1;
    std::string answer;
    for (;;) {
      pollfd p{fromPeer_, POLLIN, 0};
      unsigned char b;
      if (::poll(&p, 1, withinMs) <= 0 || ::read(fromPeer_, &b, 1) != 1) return -1;
      if (b == '\n') break;
      answer += static_cast<char>(b);
    }
    return answer.empty() ? -1 : std::atoi(answer.c_str());
  }

  int Ask(const std::string& command) {
    Send(command);
    return Answer();
  }

  // Ends the session: the peer leaves once it has run what it was sent.
  // Answers its exit status (0 for a session that ended well), -1 when it had
  // to be killed.
  int Stop() {
    if (pid_ <= 0) return -1;
    ::close(toPeer_);
    ::close(fromPeer_);
    int status = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > until) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  int toPeer_ = -1, fromPeer_ = -1;
};

// The command that opens name into slot h with a DOS open mode.
inline std::string OpenCommand(int h, const std::string& name, unsigned mode) {
  char hex[8];
  std::snprintf(hex, sizeof hex, "%02X", mode);
  return "open " + std::to_string(h) + " " + name + " " + hex;
}

}  // namespace peertest
