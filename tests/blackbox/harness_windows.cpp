// tests/blackbox/harness_windows.cpp: the black-box harness on Windows.
//
// Running the built programs on Windows. Programs start
// without a console, with their standard handles on files and pipes, and get
// their command line as the words joined with single blanks: quotes mean
// nothing to them, as in DOS. Signals (RunOptions::signal) are POSIX only.
#include "tests/blackbox/harness.h"

#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cwchar>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <thread>

#include "dos/cp437.h"

namespace blackbox {

namespace {

namespace fs = std::filesystem;

std::wstring WideUtf8(const std::string& s) {
  if (s.empty()) return {};
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

// An argument's bytes are code page 437, as the program is to read them back.
std::wstring WideCp437(const std::string& s) {
  std::wstring w;
  for (char c : s) {
    const auto b = static_cast<unsigned char>(c);
    w += b < 0x80 ? static_cast<wchar_t>(b) : static_cast<wchar_t>(dos::Cp437ToUnicode(b));
  }
  return w;
}

std::wstring CommandLine(const std::string& program, const std::vector<std::string>& args) {
  std::wstring line = L"\"" + WideUtf8(program) + L"\"";
  for (const auto& a : args) line += L" " + WideCp437(a);
  return line;
}

// This process's environment with the given names added or replaced (names
// without regard to case, as Windows has them).
std::wstring Environment(const std::vector<std::pair<std::string, std::string>>& changes) {
  struct NoCase {
    bool operator()(const std::wstring& a, const std::wstring& b) const {
      return _wcsicmp(a.c_str(), b.c_str()) < 0;
    }
  };
  std::map<std::wstring, std::wstring, NoCase> vars;
  wchar_t* block = ::GetEnvironmentStringsW();
  for (const wchar_t* p = block; *p != L'\0'; p += std::wcslen(p) + 1) {
    std::wstring entry = p;
    const size_t eq = entry.find(L'=', 1);
    if (eq == std::wstring::npos) continue;
    vars[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  ::FreeEnvironmentStringsW(block);
  for (const auto& [k, v] : changes) vars[WideUtf8(k)] = WideUtf8(v);
  std::wstring out;
  for (const auto& [k, v] : vars) out += k + L"=" + v + L'\0';
  out += L'\0';
  return out;
}

HANDLE Inheritable(const std::wstring& path, DWORD access, DWORD disposition) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  return ::CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       &sa, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

std::wstring TempName(const wchar_t* prefix) {
  wchar_t dir[MAX_PATH], name[MAX_PATH];
  ::GetTempPathW(MAX_PATH, dir);
  ::GetTempFileNameW(dir, prefix, 0, name);
  return name;
}

struct Started {
  PROCESS_INFORMATION pi{};
  bool ok = false;
  DWORD error = 0;
};

Started Start(const std::string& program, const std::vector<std::string>& args,
              const std::string& cwd, const std::vector<std::pair<std::string, std::string>>& env,
              HANDLE in, HANDLE out, HANDLE err) {
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = in;
  si.hStdOutput = out;
  si.hStdError = err;
  std::wstring line = CommandLine(program, args);
  std::wstring block = Environment(env);
  const std::wstring dir = WideUtf8(cwd);
  Started s;
  // Wine under load now and then fails a start that works a moment later.
  for (int tries = 0; !s.ok && tries < 5; ++tries) {
    if (tries > 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    s.ok = ::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE,
                            CREATE_UNICODE_ENVIRONMENT | DETACHED_PROCESS, block.data(),
                            dir.empty() ? nullptr : dir.c_str(), &si, &s.pi) != 0;
    if (!s.ok) s.error = ::GetLastError();
  }
  return s;
}

// The directory of the running test program.
fs::path OwnDirectory() {
  wchar_t self[MAX_PATH];
  ::GetModuleFileNameW(nullptr, self, MAX_PATH);
  return fs::path(self).parent_path();
}

}  // namespace

std::string Bin(const std::string& name) {
  // The programs lie one level above the tests in the build directory.
  return (OwnDirectory().parent_path() / (name + ".exe")).string();
}

RunResult Run(const std::string& program, const std::vector<std::string>& args,
              const RunOptions& opt) {
  if (opt.signal != 0 && opt.signal != kSignalKill)
    throw std::runtime_error("no signal but the kill on Windows");
  const std::wstring outName = TempName(L"zbo"), errName = TempName(L"zbe");
  HANDLE out = Inheritable(outName, GENERIC_WRITE, CREATE_ALWAYS);
  HANDLE err = Inheritable(errName, GENERIC_WRITE, CREATE_ALWAYS);
  if (out == INVALID_HANDLE_VALUE || err == INVALID_HANDLE_VALUE) throw std::runtime_error("temp file");
  HANDLE in = INVALID_HANDLE_VALUE, feed = INVALID_HANDLE_VALUE;
  const bool usePipe = opt.stdinFile.empty() && !opt.stdinData.empty();
  if (usePipe) {
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    if (!::CreatePipe(&in, &feed, &sa, 0)) throw std::runtime_error("pipe");
    ::SetHandleInformation(feed, HANDLE_FLAG_INHERIT, 0);
  } else {
    in = Inheritable(opt.stdinFile.empty() ? L"NUL" : WideUtf8(opt.stdinFile), GENERIC_READ,
                     OPEN_EXISTING);
  }
  HANDLE stdoutTo = out;
  if (!opt.stdoutFile.empty())
    stdoutTo = Inheritable(WideUtf8(opt.stdoutFile), GENERIC_WRITE, OPEN_EXISTING);
  Started s = Start(program, args, opt.cwd, opt.env, opt.closeStdin ? nullptr : in,
                    opt.closeStdout ? nullptr : stdoutTo, err);
  const auto started = std::chrono::steady_clock::now();
  ::CloseHandle(in);
  if (stdoutTo != out) ::CloseHandle(stdoutTo);
  ::CloseHandle(out);
  ::CloseHandle(err);
  RunResult r;
  if (!s.ok) {
    if (feed != INVALID_HANDLE_VALUE) ::CloseHandle(feed);
    ::DeleteFileW(outName.c_str());
    ::DeleteFileW(errName.c_str());
    r.status = 252;
    r.err = "cannot start " + program + ": error " + std::to_string(s.error);
    return r;
  }
  std::thread feeder;
  if (usePipe) {
    // The child may stop reading early; a broken pipe is not our failure.
    feeder = std::thread([feed, &opt] {
      const char* p = opt.stdinData.data();
      size_t left = opt.stdinData.size();
      while (left > 0) {
        DWORD w = 0;
        const DWORD ask = left > 65536 ? 65536 : static_cast<DWORD>(left);
        if (!::WriteFile(feed, p, ask, &w, nullptr) || w == 0) break;
        p += w;
        left -= w;
      }
      ::CloseHandle(feed);
    });
  }
  if (opt.signal != 0) {
    // The kill at its moment, unless the program is done by then.
    const auto at = started + std::chrono::microseconds(opt.signalAfterUs);
    while (std::chrono::steady_clock::now() < at && ::WaitForSingleObject(s.pi.hProcess, 0) == WAIT_TIMEOUT)
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    ::TerminateProcess(s.pi.hProcess, 128 + kSignalKill);
  }
  if (::WaitForSingleObject(s.pi.hProcess, static_cast<DWORD>(opt.timeoutSeconds) * 1000) !=
      WAIT_OBJECT_0) {
    ::TerminateProcess(s.pi.hProcess, 137);
    ::WaitForSingleObject(s.pi.hProcess, INFINITE);
    r.timedOut = true;
  }
  if (feeder.joinable()) feeder.join();
  DWORD code = 0;
  ::GetExitCodeProcess(s.pi.hProcess, &code);
  r.status = static_cast<int>(code);
  ::CloseHandle(s.pi.hProcess);
  ::CloseHandle(s.pi.hThread);
  r.out = ReadFileBytes(fs::path(outName).string());
  r.err = ReadFileBytes(fs::path(errName).string());
  ::DeleteFileW(outName.c_str());
  ::DeleteFileW(errName.c_str());
  return r;
}

}  // namespace blackbox
