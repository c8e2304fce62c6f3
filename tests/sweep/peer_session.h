// tests/sweep/peer_session.h: a test stepping zpeer along, one command at a time.
//
// The peer program (tests/sweep/peer.cpp) in a session: the second process of
// every cross-process test, stepped along with the test's own calls. Send
// passes one command ("lock 1 320 16") on; Answer reads the DOS error number
// of the oldest command not yet answered (-1 when none came in time); Ask
// does both. A peer started for one job (readlock, refusals) is read with
// ReadLine. The peer ends, and what it holds goes with it, at Stop or the
// destructor. Started the host's way: peer_session_posix.cpp or
// peer_session_windows.cpp.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#ifndef _WIN32
#include <unistd.h>
#endif

namespace peertest {

class PeerSession {
 public:
  // Where the peer runs: this process's current directory unless dir is given.
  explicit PeerSession(const std::string& dir = "");
  // zpeer started with other arguments ("dosemu", root), in dir ("" as above).
  PeerSession(const std::vector<std::string>& args, const std::string& dir);
  // The stand-in for a DOS emulator process (zpeer dosemu ROOT), POSIX hosts.
  static std::unique_ptr<PeerSession> Emulator(const std::string& root, const std::string& dir = "") {
    return std::make_unique<PeerSession>(std::vector<std::string>{"dosemu", root}, dir);
  }
  // A DOS program in DOSBox-X (zpeer dosboxx), POSIX hosts.
  static std::unique_ptr<PeerSession> Dosboxx(const std::string& dir = "") {
    return std::make_unique<PeerSession>(std::vector<std::string>{"dosboxx"}, dir);
  }
  PeerSession(const PeerSession&) = delete;
  PeerSession& operator=(const PeerSession&) = delete;
  ~PeerSession();

  void Send(const std::string& command);
  int Answer(int withinMs = 60000);  // only against a hang
  // One line the peer wrote, without its end; false when none came in time.
  bool ReadLine(std::string* line, int withinMs = 60000);
  int Ask(const std::string& command) {
    Send(command);
    return Answer();
  }

  // Ends the session: the peer leaves once it has run what it was sent.
  // Answers its exit status (0 for a session that ended well), -1 when it had
  // to be killed.
  int Stop();

 private:
  struct Host;  // the process and its two pipes, as the host keeps them
  std::unique_ptr<Host> host_;
};

// The command that opens name into slot h with a DOS open mode.
inline std::string OpenCommand(int h, const std::string& name, unsigned mode) {
  char hex[8];
  std::snprintf(hex, sizeof hex, "%02X", mode);
  return "open " + std::to_string(h) + " " + name + " " + hex;
}

#ifndef _WIN32
// The emulator's lock directory the tests share with our programs: the one
// ZEMTRA_DOSEMU2_DIR names (the tests' own, set by CTest), else dosemu2's
// for this user.
inline std::string EmulatorLockRoot() {
  const char* named = std::getenv("ZEMTRA_DOSEMU2_DIR");
  return named != nullptr && *named != '\0' ? named : "/tmp/dosemu2_" + std::to_string(::getuid());
}
#endif

}  // namespace peertest
