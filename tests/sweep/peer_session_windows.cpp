// tests/sweep/peer_session_windows.cpp: the peer session on Windows.
//
// The peer session on Windows: zpeer.exe started with two pipes and no
// console. It lies one level above the tests in the build directory.
#include "tests/sweep/peer_session.h"

#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

namespace peertest {

// Starts the peer with inherited pipe handles as its standard input and output, and trades lines
// with it. The running flag gates Send and ReadLine; the pipe handles are tracked apart from it,
// because a failed start can leave them open with no process. Stop closes the pipes, waits for the
// peer and releases its handles.
struct PeerSession::Host {
  PROCESS_INFORMATION pi{};
  bool running = false;
  HANDLE toPeer = INVALID_HANDLE_VALUE, fromPeer = INVALID_HANDLE_VALUE;
};

namespace {

std::wstring PeerPath() {
  wchar_t self[MAX_PATH];
  ::GetModuleFileNameW(nullptr, self, MAX_PATH);
  // Two levels up from the test's own path: build\tests\a.exe gives build\zpeer.exe.
  return (std::filesystem::path(self).parent_path().parent_path() / L"zpeer.exe").wstring();
}

std::wstring Wide(const std::string& s) {
  if (s.empty()) return {};
  // The first call only measures, the second fills. With the length passed in, no terminator is
  // counted; a length of 0 would be an error, hence the early return above.
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

}  // namespace

PeerSession::PeerSession(const std::string& dir) : PeerSession({"session"}, dir) {}

PeerSession::PeerSession(const std::vector<std::string>& args, const std::string& dir)
    : host_(std::make_unique<Host>()) {
  // Both pipes are made inheritable, then the test's own ends are taken out again. A peer that
  // inherited the write end of its own input would never see that input end.
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE inRead, inWrite, outRead, outWrite;
  if (!::CreatePipe(&inRead, &inWrite, &sa, 0)) return;
  if (!::CreatePipe(&outRead, &outWrite, &sa, 0)) {
    ::CloseHandle(inRead);
    ::CloseHandle(inWrite);
    return;
  }
  ::SetHandleInformation(inWrite, HANDLE_FLAG_INHERIT, 0);
  ::SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = inRead;
  si.hStdOutput = outWrite;
  si.hStdError = nullptr;
  const std::wstring program = PeerPath();
  // CreateProcessW may write to the command line, so it gets a buffer of its own. The quotes keep
  // an argument with spaces in one piece.
  std::wstring line = L"\"" + program + L"\"";
  for (const std::string& a : args) line += L" \"" + Wide(a) + L"\"";
  const std::wstring where = Wide(dir);
  // The peer's ends are closed here after the start, whether it worked or not: while the test held
  // outWrite, the output pipe could not break when the peer left.
  host_->running = ::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE,
                                    DETACHED_PROCESS, nullptr, where.empty() ? nullptr : where.c_str(),
                                    &si, &host_->pi) != 0;
  ::CloseHandle(inRead);
  ::CloseHandle(outWrite);
  host_->toPeer = inWrite;
  host_->fromPeer = outRead;
}

PeerSession::~PeerSession() { Stop(); }

void PeerSession::Send(const std::string& command) {
  if (!host_->running) return;
  const std::string line = command + "\n";
  DWORD put = 0;
  if (!::WriteFile(host_->toPeer, line.data(), static_cast<DWORD>(line.size()), &put, nullptr) ||
      put != line.size())
    Stop();
}

bool PeerSession::ReadLine(std::string* line, int withinMs) {
  line->clear();
  if (!host_->running) return false;
  // One deadline for the whole line, looked at only while the pipe is empty.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(withinMs);
  for (;;) {
    DWORD avail = 0;
    // ReadFile would block on an empty pipe with no time limit, so the loop peeks first and reads
    // only what is there.
    if (!::PeekNamedPipe(host_->fromPeer, nullptr, 0, nullptr, &avail, nullptr)) return false;
    if (avail == 0) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      continue;
    }
    char b;
    DWORD got = 0;
    if (!::ReadFile(host_->fromPeer, &b, 1, &got, nullptr) || got != 1) return false;
    if (b == '\n') return true;
    // Text-mode line ends lose their carriage return: "5\r\n" is read as "5".
    if (b != '\r') *line += b;
  }
}

int PeerSession::Answer(int withinMs) {
  std::string answer;
  return ReadLine(&answer, withinMs) && !answer.empty() ? std::atoi(answer.c_str()) : -1;
}

int PeerSession::Stop() {
  if (host_->toPeer != INVALID_HANDLE_VALUE) ::CloseHandle(host_->toPeer);
  if (host_->fromPeer != INVALID_HANDLE_VALUE) ::CloseHandle(host_->fromPeer);
  host_->toPeer = host_->fromPeer = INVALID_HANDLE_VALUE;
  if (!host_->running) return -1;
  host_->running = false;
  // Stays -1 for a peer that had to be terminated; the 137 given to it is not passed on.
  int result = -1;
  if (::WaitForSingleObject(host_->pi.hProcess, 60000) != WAIT_OBJECT_0) {
    ::TerminateProcess(host_->pi.hProcess, 137);
    ::WaitForSingleObject(host_->pi.hProcess, INFINITE);
  } else {
    DWORD code = 0;
    if (::GetExitCodeProcess(host_->pi.hProcess, &code)) result = static_cast<int>(code);
  }
  ::CloseHandle(host_->pi.hProcess);
  ::CloseHandle(host_->pi.hThread);
  return result;
}

}  // namespace peertest
