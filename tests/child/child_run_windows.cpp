// tests/child/child_run_windows.cpp: a test's code run in a second process, on Windows.
//
// Child runs on Windows, which has no fork. RunTestAgain starts this test
// program on the current test alone in a fresh process. RunCaptured does the
// same and tells the child through the environment which of the test's
// RunCaptured calls it is to carry out. The child runs the test from its start, so it makes the same state on its way;
// the calls before that one answer nothing, and at that one the child moves
// into the parent's directory, runs fn with its standard output on the
// capture file and leaves with fn's answer. A mark file beside the capture
// tells the parent that the child came that far.
#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "dos/console.h"
#include "tests/unit/host_test_support.h"

namespace hosttest {

namespace {

namespace fs = std::filesystem;

constexpr wchar_t kCallVariable[] = L"ZEMTRA_CAPTURE_CALL";  // "Suite.Name#2"
constexpr wchar_t kDirVariable[] = L"ZEMTRA_CAPTURE_DIR";    // the parent's directory
constexpr wchar_t kOutVariable[] = L"ZEMTRA_CAPTURE_OUT";    // the capture file

std::wstring Variable(const wchar_t* name) {
  wchar_t value[4096];
  const DWORD n = ::GetEnvironmentVariableW(name, value, static_cast<DWORD>(std::size(value)));
  return n > 0 && n < std::size(value) ? std::wstring(value, n) : std::wstring();
}

std::string CurrentTest() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  return info ? std::string(info->test_suite_name()) + "." + info->name() : std::string();
}

// This call's place among the current test's calls, from 1.
int NextCall(const std::string& test) {
  static std::string last;
  static int calls = 0;
  if (test != last) {
    last = test;
    calls = 0;
  }
  return ++calls;
}

std::wstring Wide(const std::string& s) { return fs::path(s).wstring(); }

// Runs this test program on test alone in dir ("" for here), with null (NUL)
// as standard input and error and out as standard output; answers its exit
// status, -1 when it was killed or overstayed.
int RunSelf(const std::string& test, HANDLE null, HANDLE out, const std::wstring& dir, bool& started) {
  wchar_t self[MAX_PATH];
  ::GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring line = L"\"" + std::wstring(self) + L"\" --gtest_filter=" + Wide(test);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = null;
  si.hStdOutput = out;
  si.hStdError = null;
  PROCESS_INFORMATION pi{};
  std::fflush(nullptr);
  // Wine under load now and then refuses a start for a moment: a few tries.
  DWORD error = 0;
  for (int tries = 0; tries < 5; ++tries) {
    started = ::CreateProcessW(self, line.data(), nullptr, nullptr, TRUE, DETACHED_PROCESS, nullptr,
                               dir.empty() ? nullptr : dir.c_str(), &si, &pi) != 0;
    if (started) break;
    error = ::GetLastError();
    ::Sleep(200);
  }
  if (!started) {
    ADD_FAILURE() << "cannot start " << fs::path(self).string() << " (error " << error << ")";
    return -1;
  }
  int status = -1;
  DWORD code = 0;
  if (::WaitForSingleObject(pi.hProcess, kChildMs) != WAIT_OBJECT_0) {
    ::TerminateProcess(pi.hProcess, 137);
    ::WaitForSingleObject(pi.hProcess, INFINITE);
  } else if (::GetExitCodeProcess(pi.hProcess, &code)) {
    status = static_cast<int>(code);
  }
  ::CloseHandle(pi.hThread);
  ::CloseHandle(pi.hProcess);
  return status;
}

HANDLE OpenNul() {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  return ::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                       OPEN_EXISTING, 0, nullptr);
}

[[noreturn]] void RunHere(const std::function<int()>& fn, const fs::path& dir, const fs::path& out) {
  std::error_code ec;
  const fs::path own = fs::current_path(ec);
  fs::current_path(dir, ec);
  if (ec) ::_exit(95);
  if (!own.empty() && own != dir) fs::remove_all(own, ec);  // the child's own scratch directory
  std::ofstream(fs::path(out).concat(L".ran")).put('1');
  // What the test framework printed so far is not fn's.
  std::fflush(nullptr);
  const HANDLE h = ::GetStdHandle(STD_OUTPUT_HANDLE);
  const LARGE_INTEGER zero{};
  if (!::SetFilePointerEx(h, zero, nullptr, FILE_BEGIN) || !::SetEndOfFile(h)) ::_exit(92);
  dos::StdoutDiscard();
  const int r = fn();
  dos::Ignore(dos::StdoutFlush());
  ::_exit(r);
}

Captured RunChild(const std::string& call) {
  Captured c;
  wchar_t temp[MAX_PATH + 1];
  const DWORD n = ::GetTempPathW(MAX_PATH + 1, temp);
  const fs::path out = fs::path(std::wstring(temp, n)) /
                       (L"zemtra-captured-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                        std::to_wstring(::GetTickCount64()) + L".out");
  const fs::path ran = fs::path(out).concat(L".ran");
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  const HANDLE file = ::CreateFileW(out.c_str(), GENERIC_READ | GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &sa,
                                    CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  const HANDLE null = OpenNul();
  if (file == INVALID_HANDLE_VALUE || null == INVALID_HANDLE_VALUE) {
    ADD_FAILURE() << "no capture file " << out.string();
    if (file != INVALID_HANDLE_VALUE) ::CloseHandle(file);
    if (null != INVALID_HANDLE_VALUE) ::CloseHandle(null);
    return c;
  }
  const std::string test = call.substr(0, call.rfind('#'));
  ::SetEnvironmentVariableW(kCallVariable, Wide(call).c_str());
  ::SetEnvironmentVariableW(kDirVariable, fs::current_path().c_str());
  ::SetEnvironmentVariableW(kOutVariable, out.c_str());
  bool started = false;
  c.exitCode = RunSelf(test, null, file, L"", started);
  ::SetEnvironmentVariableW(kCallVariable, nullptr);
  ::SetEnvironmentVariableW(kDirVariable, nullptr);
  ::SetEnvironmentVariableW(kOutVariable, nullptr);
  ::CloseHandle(file);
  ::CloseHandle(null);
  std::error_code ec;
  if (started && !fs::exists(ran, ec)) {
    ADD_FAILURE() << "the child run of " << test << " did not come to its call " << call.substr(test.size() + 1);
    c.exitCode = -1;
  } else {
    c.out = ReadFileBytes(out);
  }
  fs::remove(out, ec);
  fs::remove(ran, ec);
  return c;
}

}  // namespace

int RunTestAgain(const std::string& dir, const char* variable) {
  const HANDLE null = OpenNul();
  if (null == INVALID_HANDLE_VALUE) {
    ADD_FAILURE() << "cannot open NUL";
    return -1;
  }
  const std::wstring name = Wide(variable);
  ::SetEnvironmentVariableW(name.c_str(), L"1");
  bool started = false;
  const int status = RunSelf(CurrentTest(), null, null, fs::path(dir).wstring(), started);
  ::SetEnvironmentVariableW(name.c_str(), nullptr);
  ::CloseHandle(null);
  return status;
}

Captured RunCaptured(const std::function<int()>& fn) {
  const std::string test = CurrentTest();
  const std::string call = test + "#" + std::to_string(NextCall(test));
  const std::wstring wanted = Variable(kCallVariable);
  if (wanted.empty()) return RunChild(call);
  if (wanted == Wide(call)) RunHere(fn, Variable(kDirVariable), Variable(kOutVariable));
  return {};  // a call before the one this child is for
}

}  // namespace hosttest
