// tests/blackbox/console_test.cpp: the programs' console channel, on a real terminal.
//
// The console channel: the controlling terminal, which redirecting standard
// output does not capture; standard error without one. Each line goes out at
// once, and a UTF-8 terminal sees code page 437 as Unicode.
//
// The terminal is a real pseudo-terminal whose slave is the child's
// controlling terminal. Output post-processing is off on it, so the bytes read
// from the master are the bytes the program wrote.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/userrec.h"
#include "dos/console.h"
#include "tests/blackbox/harness.h"
#include "tests/blackbox/io_report.h"
#include "tests/fault_gate.h"
#include "tests/blackbox/zuapack_texts.h"

namespace {

using blackbox::IoReportLine;
using common::IoOp;

using blackbox::Bin;
using blackbox::ScratchDir;

const std::string& kProgress = blackbox::kZuapackProgress;
const std::string& kHelp = blackbox::kZuapackHelp;

std::string Slurp(int fd) {
  std::string s;
  char buf[4096];
  ::lseek(fd, 0, SEEK_SET);
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) s.append(buf, static_cast<size_t>(n));
  return s;
}

int TempFile() { return blackbox::TempFile("zcon"); }

// Reads what arrives on fd until the text ends with want, fd closes, or the
// deadline passes.
void ReadUntil(int fd, std::string& got, const std::string& want, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (!want.empty() && got.size() >= want.size() &&
        got.compare(got.size() - want.size(), want.size(), want) == 0)
      return;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    char buf[4096];
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) return;  // EIO on the master: the slave side is closed
    got.append(buf, static_cast<size_t>(n));
  }
}

struct TtyRun {
  std::string tty, out, err;
  int status = -1;
};

// Runs child in a new session whose controlling terminal is a pseudo-terminal,
// with standard output and standard error redirected to files. child returns
// the exit status (or execs).
TtyRun InTerminal(const std::function<int()>& child) {
  TtyRun r;
  const int outFd = TempFile(), errFd = TempFile();
  termios raw{};
  cfmakeraw(&raw);
  int master = -1;
  pid_t pid = ::forkpty(&master, nullptr, &raw, nullptr);
  if (pid == 0) {
    ::dup2(outFd, 1);
    ::dup2(errFd, 2);
    ::_exit(child());
  }
  if (pid < 0) {
    ADD_FAILURE() << "forkpty failed";
    return r;
  }
  ReadUntil(master, r.tty, "", std::chrono::seconds(60));
  int st = 0;
  ::waitpid(pid, &st, 0);
  ::close(master);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  r.out = Slurp(outFd);
  r.err = Slurp(errFd);
  ::close(outFd);
  ::close(errFd);
  return r;
}

int ExecZuapack(const std::string& dir, const std::vector<std::string>& args,
                const char* fault = nullptr) {
  if (::chdir(dir.c_str()) != 0) return 250;
  ::setenv("LC_ALL", "C", 1);
  if (fault != nullptr) ::setenv("ZEMTRA_FAULT", fault, 1);
  const std::string prog = Bin("zuapack");
  std::vector<char*> argv{const_cast<char*>(prog.c_str())};
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  ::execv(prog.c_str(), argv.data());
  return 251;
}

std::string Rec(uint16_t status, char fill) {
  std::string r(16, fill);
  blackbox::PutLe16(r, 0, status);
  return r;
}

// ---------------------------------------------------------------------------

TEST(ConsoleZuapack, LinesGoToTheTerminalNotToRedirectedOutput) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string zua;  // empty: no ZMUSER.ZUA
    const char* fault;
    std::string tty, out;
    int status;
    std::string err;  // the plain-words line: standard error is no console here
  };
  // The open of ZMUSER.ZUA, found in the calls of a clean run.
  std::string openFault;
  {
    ScratchDir clean;
    clean.Write("ZMUSER.ZUA", Rec(0, 'a'));
    clean.Write("ZMAREAS.ADX", "");
    blackbox::RunOptions opt;
    opt.cwd = clean.path();
    openFault = blackbox::FaultAt(blackbox::TraceCalls(Bin("zuapack"), {}, opt), "open", "ZMUSER.ZUA", 1, "EIO");
  }
  const std::vector<Case> cases = {
      {"help", {"?"}, "", nullptr, kHelp, "", 0, ""},
      {"pack", {}, Rec(0, 'a') + Rec(0xFFFF, 'b'), nullptr, kProgress, "", 0,
       "zuapack: ZMUSER.ZUA: dropped 1 free record, kept 1\r\n"},
      // The I/O error report alone goes to standard output.
      {"partial record", {}, Rec(0, 'a') + "\x01", nullptr, kProgress,
       IoReportLine(100, IoOp::Read, zuapack::site::kRead), 100,
       "zuapack: ZMUSER.ZUA: read failed: a record came back short: the file is damaged (Runtime error 100 at "
       "0003:0304); ZMUSER.ZUA is unchanged: restore the file from the backup, then delete ZMUSER.NEW and run "
       "zuapack again\r\n"},
      {"no ZMUSER.ZUA", {}, "", nullptr, "", "", 0, "zuapack: no ZMUSER.ZUA here; nothing to do\r\n"},
      // The area file open's error line takes zuapack's channel (last: it
      // needs the fault seam).
      {"open error", {}, Rec(0, 'a'), openFault.c_str(), "ZUAFILE ERROR : 162\r\n" + kProgress, "", 0,
       "zuapack: ZMUSER.ZUA: dropped 0 free records, kept 1\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.fault != nullptr) REQUIRE_FAULT_SEAM();
    ScratchDir d;
    if (!c.zua.empty()) {
      d.Write("ZMUSER.ZUA", c.zua);
      d.Write("ZMAREAS.ADX", "");
    }
    TtyRun r = InTerminal([&] { return ExecZuapack(d.path(), c.args, c.fault); });
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.tty, c.tty);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
}

TEST(ConsoleChannel, Cp437ShownAsUnicodeOnlyOnUtf8Terminal) {
  const std::string line = "\xFE Cafe\x82 \xC9\xCD\xBB \xB0 A\x80\xFF";
  const std::string unicode = "\u25A0 Cafe\u00E9 \u2554\u2550\u2557 \u2591 A\u00C7\u00A0\r\n";
  const std::string raw = line + "\r\n";
  struct Case {
    const char* lcAll;
    const char* lang;
    std::string want;
  };
  const std::vector<Case> cases = {
      {nullptr, "en_US.UTF-8", unicode},
      {nullptr, "C.utf8", unicode},
      {"C", "en_US.UTF-8", raw},  // LC_ALL wins over LANG
      {nullptr, "C", raw},
      {nullptr, nullptr, raw},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.lcAll ? c.lcAll : "-") + " / " + (c.lang ? c.lang : "-"));
    TtyRun r = InTerminal([&] {
      ::unsetenv("LC_ALL");
      ::unsetenv("LC_CTYPE");
      ::unsetenv("LANG");
      if (c.lcAll) ::setenv("LC_ALL", c.lcAll, 1);
      if (c.lang) ::setenv("LANG", c.lang, 1);
      return dos::ConsoleWriteLine(line);
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.tty, c.want);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
  }
}

// Without a controlling terminal the lines go to standard error, bytes
// unchanged even under a UTF-8 locale, since nobody reads them as a screen.
TEST(ConsoleChannel, NoTerminalMeansStandardErrorUntranslated) {
  int errPipe[2];
  ASSERT_EQ(::pipe(errPipe), 0);
  const int outFd = TempFile();
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::setsid();
    ::dup2(outFd, 1);
    ::dup2(errPipe[1], 2);
    ::close(errPipe[0]);
    ::setenv("LC_ALL", "en_US.UTF-8", 1);
    ::_exit(dos::ConsoleWriteLine("\xFE one") || dos::ConsoleWriteLine("two"));
  }
  ::close(errPipe[1]);
  std::string err;
  ReadUntil(errPipe[0], err, "", std::chrono::seconds(30));
  int st = 0;
  ::waitpid(pid, &st, 0);
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
  EXPECT_EQ(err, "\xFE one\r\ntwo\r\n");
  EXPECT_EQ(Slurp(outFd), "");
  ::close(errPipe[0]);
  ::close(outFd);
}

// The child writes a line, then stops until it is told to go on: the line must
// already be readable on the other side, not held in a buffer.
TEST(ConsoleChannel, EachLineWrittenAtOnce) {
  for (bool terminal : {true, false}) {
    SCOPED_TRACE(terminal ? "terminal" : "standard error");
    int go[2], errPipe[2];
    ASSERT_EQ(::pipe(go), 0);
    ASSERT_EQ(::pipe(errPipe), 0);
    auto child = [&] {
      ::close(go[1]);
      ::setenv("LC_ALL", "C", 1);
      if (dos::ConsoleWriteLine("first") != 0) return 1;
      char c;
      if (::read(go[0], &c, 1) != 1) return 2;
      return dos::ConsoleWriteLine("second") != 0 ? 3 : 0;
    };
    int reader = -1;
    pid_t pid;
    if (terminal) {
      termios raw{};
      cfmakeraw(&raw);
      pid = ::forkpty(&reader, nullptr, &raw, nullptr);
      if (pid == 0) ::_exit(child());
      ::close(errPipe[0]);
      ::close(errPipe[1]);
    } else {
      pid = ::fork();
      if (pid == 0) {
        ::setsid();
        ::dup2(errPipe[1], 2);
        ::_exit(child());
      }
      ::close(errPipe[1]);
      reader = errPipe[0];
    }
    ASSERT_GE(pid, 0);
    ::close(go[0]);
    std::string got;
    ReadUntil(reader, got, "first\r\n", std::chrono::seconds(20));
    EXPECT_EQ(got, "first\r\n");
    EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), 0) << "the child should still be waiting";
    EXPECT_EQ(::write(go[1], "g", 1), 1);
    ReadUntil(reader, got, "second\r\n", std::chrono::seconds(20));
    EXPECT_EQ(got, "first\r\nsecond\r\n");
    int st = 0;
    ::waitpid(pid, &st, 0);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
    ::close(go[1]);
    ::close(reader);
  }
}

// A console line that cannot be written is an I/O error like any other: the
// report goes to standard output with the write's error.
TEST(ConsoleZuapack, FailedConsoleWriteIsAnIoError) {
  ScratchDir d;
  const int outFd = TempFile();
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::setsid();
    int full = ::open("/dev/full", O_WRONLY);
    if (full < 0) ::_exit(249);
    ::dup2(full, 2);
    ::dup2(outFd, 1);
    ::_exit(ExecZuapack(d.path(), {"?"}));
  }
  int st = 0;
  ::waitpid(pid, &st, 0);
  ASSERT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 101);
  EXPECT_EQ(Slurp(outFd), IoReportLine(101, IoOp::Console, zuapack::site::kHelp));
  ::close(outFd);
}

// A user name that holds terminal commands (clear the screen, set the
// window title) reaches a terminal as characters, never as commands, from
// both programs that print names; redirected output keeps the exact bytes.
TEST(ConsoleNames, ControlBytesInNamesNeverCommandTheTerminal) {
  const std::string name = "\x1B[2J\x1B]0;owned\x07" "Eve";
  std::string rec227(common::kUserRec227Size, '\0');
  rec227[common::kUserName227Offset] = static_cast<char>(name.size());
  rec227.replace(common::kUserName227Offset + 1, name.size(), name);
  struct Case {
    const char* program;
    const char* lang;
    std::string shown;
  };
  const std::vector<Case> cases = {
      {"zmucvt6", "C", "?[2J?]0;owned?Eve"},
      {"zmucvt6", "en_US.UTF-8", "\u2190[2J\u2190]0;owned\u2022Eve"},
      {"cvtzua", "C", "?[2J?]0;owned?Eve"},
      {"cvtzua", "en_US.UTF-8", "\u2190[2J\u2190]0;owned\u2022Eve"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.program) + " " + c.lang);
    ScratchDir d;
    const bool convert = std::string(c.program) == "zmucvt6";
    d.Write("ZMUSER.DAT", convert ? rec227 : blackbox::UserRecord300(name, {1}, {}));
    TtyRun r = InTerminal([&] {
      if (::chdir(d.path().c_str()) != 0) return 250;
      // Standard output is the terminal itself this time.
      const int tty = ::open("/dev/tty", O_WRONLY);
      if (tty < 0 || ::dup2(tty, 1) < 0) return 249;
      ::setenv("LC_ALL", c.lang, 1);
      const std::string prog = Bin(c.program);
      std::vector<char*> argv{const_cast<char*>(prog.c_str()), const_cast<char*>("ZMUSER.DAT"),
                              const_cast<char*>("-Q"), nullptr};
      ::execv(prog.c_str(), argv.data());
      return 251;
    });
    EXPECT_EQ(r.status, 0) << r.tty;
    EXPECT_NE(r.tty.find(c.shown), std::string::npos) << r.tty;
    EXPECT_EQ(r.tty.find('\x1B'), std::string::npos);
    EXPECT_EQ(r.tty.find('\x07'), std::string::npos);
    // Each line still ends as the program ended it.
    EXPECT_EQ(r.tty.substr(r.tty.size() - 2), "\r\n");

    ScratchDir again;
    again.Write("ZMUSER.DAT", convert ? rec227 : blackbox::UserRecord300(name, {1}, {}));
    blackbox::RunOptions opt;
    opt.cwd = again.path();
    opt.env = {{"LC_ALL", c.lang}};
    const auto redirected = blackbox::Run(Bin(c.program), {"ZMUSER.DAT", "-Q"}, opt);
    EXPECT_NE(redirected.out.find(name), std::string::npos) << "redirected bytes changed";
  }
}

}  // namespace
