// tests/sweep/output_states.cpp: runs with failing standard outputs, and their promises.
#include "tests/sweep/output_states.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <set>
#include <stdexcept>

#include <gtest/gtest.h>

#include "common/userrec.h"

namespace sweep {

namespace {

using blackbox::ScratchDir;

// The statuses of the README's table; anything else is a fault.
const std::set<int> kDocumentedStatus = {0, 1, 2, 3, 4, 5, 17, 33, 100, 101, 103, 150, 152, 162, 167};

void CloseOnExec(int fd) {
  if (fd >= 0) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
}

std::string SlurpFd(int fd) {
  std::string s;
  char buf[65536];
  ::lseek(fd, 0, SEEK_SET);
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) s.append(buf, static_cast<size_t>(n));
  return s;
}

// One standard handle of the child: what it gets, and the test's end of it.
struct Side {
  Output state = Output::Good;
  int childFd = -1;   // dup2'ed onto the handle (-1: closed)
  int captureFd = -1;  // Good: the scratch file
  int readFd = -1;     // PipeCut: the reader's end, open until the first bytes
  std::string got;
};

void Prepare(Side& s) {
  switch (s.state) {
    case Output::Good:
      s.captureFd = blackbox::TempFile("zout");
      CloseOnExec(s.captureFd);
      s.childFd = s.captureFd;
      break;
    case Output::Closed: break;
    case Output::PipeClosed:
    case Output::PipeCut: {
      int p[2];
      if (::pipe2(p, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
      s.childFd = p[1];
      if (s.state == Output::PipeClosed) ::close(p[0]);
      else s.readFd = p[0];
      break;
    }
    case Output::Full: s.childFd = ::open("/dev/full", O_WRONLY | O_CLOEXEC); break;
    case Output::HungUp: {
      // The terminal's side the program writes to, its other side closed:
      // what a dropped line or a closed terminal window leaves.
      const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
      if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) throw std::runtime_error("pty");
      s.childFd = ::open(::ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
      ::close(master);
      break;
    }
  }
  if (s.state != Output::Closed && s.childFd < 0) throw std::runtime_error("cannot make the output state");
}

std::string WithLogPath(const char* variable, const std::string& path) {
  const char* old = std::getenv(variable);
  std::string v = old != nullptr && *old != '\0' ? std::string(old) + ":" : std::string();
  return v + "log_path=" + path;
}

bool SameNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto up = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 0x20) : c; };
           return up(x) == up(y);
         });
}

// Whether standard error carried lines of the program's own console (zuapack
// without a terminal) beside its plain-words lines.
bool HasConsoleLines(const std::string& program, const std::string& err) {
  if (program != "zuapack") return false;
  for (size_t at = 0; at < err.size();) {
    const size_t end = err.find('\n', at);
    const std::string line = err.substr(at, end == std::string::npos ? std::string::npos : end - at);
    if (!line.empty() && line.rfind(program + ": ", 0) != 0) return true;
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return false;
}

// zmucvt6's and zuapack's work file, which a run may leave behind.
bool IsWorkName(std::string_view name) { return SameNoCase(name, "ZMUSER.NEW"); }

Files WithoutWork(Files f) {
  std::erase_if(f, [](const auto& e) { return IsWorkName(e.first); });
  return f;
}

std::string Describe(const Files& f) {
  std::string s;
  for (const auto& [name, bytes] : f) s += " " + name + "(" + std::to_string(bytes.size()) + ")";
  return s.empty() ? " nothing" : s;
}

}  // namespace

std::string_view OutputName(Output o) {
  switch (o) {
    case Output::Good: return "good";
    case Output::Closed: return "closed";
    case Output::PipeClosed: return "pipe-closed";
    case Output::PipeCut: return "pipe-cut";
    case Output::Full: return "full";
    case Output::HungUp: return "hung-up";
  }
  return "?";
}

bool FailsAtOnce(Output o) { return o == Output::PipeClosed || o == Output::Full || o == Output::HungUp; }

int ErrorOf(Output o) { return o == Output::Full ? 101 : 162; }

OutputRun RunWithOutputs(const std::string& program, const std::vector<std::string>& args,
                         const OutputRunOptions& opt) {
  // The sanitizers write here, whatever standard error is.
  const ScratchDir logs;
  Side sides[2];
  sides[0].state = opt.out;
  sides[1].state = opt.err;
  for (Side& s : sides) Prepare(s);

  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    ::setsid();  // no controlling terminal: zuapack's console is standard error
    if (!opt.cwd.empty() && ::chdir(opt.cwd.c_str()) != 0) ::_exit(250);
    const int in = ::open(opt.stdinFile.empty() ? "/dev/null" : opt.stdinFile.c_str(), O_RDONLY);
    if (in < 0 || ::dup2(in, 0) < 0) ::_exit(251);
    for (int fd = 1; fd <= 2; ++fd) {
      const Side& s = sides[fd - 1];
      if (s.state == Output::Closed) ::close(fd);
      else if (::dup2(s.childFd, fd) < 0) ::_exit(253);
    }
    for (const auto& [k, v] : opt.env) ::setenv(k.c_str(), v.c_str(), 1);
    ::setenv("ASAN_OPTIONS", WithLogPath("ASAN_OPTIONS", logs / "asan").c_str(), 1);
    ::setenv("UBSAN_OPTIONS", WithLogPath("UBSAN_OPTIONS", logs / "ubsan").c_str(), 1);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    ::_exit(252);
  }
  for (Side& s : sides)
    if (s.captureFd < 0 && s.childFd >= 0) ::close(s.childFd);

  // Waits for the child's end and the cut readers' first bytes, as events.
  OutputRun r;
  const int pidFd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(opt.timeoutSeconds);
  for (bool ended = false; !ended;) {
    std::vector<pollfd> fds;
    if (pidFd >= 0) fds.push_back({pidFd, POLLIN, 0});
    for (Side& s : sides)
      if (s.readFd >= 0) fds.push_back({s.readFd, POLLIN, 0});
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      ::kill(pid, SIGKILL);
      r.timedOut = true;
      break;
    }
    // Without a process descriptor (an old kernel) the end is looked for every 5 ms.
    const int wait = pidFd >= 0 ? static_cast<int>(left.count()) : 5;
    if (::poll(fds.data(), fds.size(), wait) < 0 && errno != EINTR) throw std::runtime_error("poll");
    for (const pollfd& p : fds) {
      if (p.revents == 0) continue;
      if (p.fd == pidFd) {
        ended = true;
        continue;
      }
      for (Side& s : sides) {
        if (s.readFd != p.fd) continue;
        char buf[65536];
        const ssize_t n = ::read(s.readFd, buf, sizeof buf);
        if (n > 0) s.got.append(buf, static_cast<size_t>(n));
        ::close(s.readFd);
        s.readFd = -1;
      }
    }
    if (pidFd < 0) {
      siginfo_t info{};
      ended = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
    }
  }
  int st = 0;
  ::waitpid(pid, &st, 0);
  if (pidFd >= 0) ::close(pidFd);
  if (WIFEXITED(st)) r.status = WEXITSTATUS(st);
  else r.signal = WTERMSIG(st);
  for (Side& s : sides) {
    if (s.readFd >= 0) ::close(s.readFd);
    if (s.captureFd >= 0) {
      s.got = SlurpFd(s.captureFd);
      ::close(s.captureFd);
    }
  }
  r.out = sides[0].got;
  r.err = sides[1].got;
  for (const std::string& name : logs.List()) r.sanitizer += logs.Read(name);
  return r;
}

// ---------------------------------------------------------------- expectations

Expectations::Expectations(BoardRun board) : board_(std::move(board)) {
  if (!board_.userFile.empty()) {
    const size_t users = board_.files.at(board_.userFile).size() / common::kUserRec300Size;
    prefixes_.resize(users);
    prefixAgain_.resize(users);
  }
}

OutputRun Expectations::RunIn(const ScratchDir& d, const Files& files) const {
  for (const auto& [name, bytes] : files) d.Write(name, bytes);
  OutputRunOptions opt;
  opt.cwd = d.path();
  opt.env = board_.env;
  if (!board_.stdinName.empty()) opt.stdinFile = d / board_.stdinName;
  return RunWithOutputs(blackbox::Bin(board_.program), board_.args, opt);
}

Outcome Expectations::RunGood(const Files& files) const {
  ScratchDir d;
  const OutputRun r = RunIn(d, files);
  EXPECT_TRUE(r.signal == 0 && !r.timedOut && r.sanitizer.empty())
      << "a run with good outputs failed: signal " << r.signal << "\n" << r.sanitizer;
  return Outcome{Snapshot(d), r.status, r.out, r.err};
}

const Outcome& Expectations::Clean() {
  if (!clean_) clean_ = RunGood(board_.files);
  return *clean_;
}

const Outcome* Expectations::Prefix(size_t k) {
  if (k == 0 || k >= prefixes_.size()) return nullptr;
  if (!prefixes_[k]) {
    Files files = board_.files;
    files[board_.userFile].resize(k * common::kUserRec300Size);
    Outcome o = RunGood(files);
    o.files[board_.userFile] = board_.files.at(board_.userFile);
    prefixes_[k] = std::move(o);
  }
  return &*prefixes_[k];
}

std::vector<std::string> Expectations::Check(const OutputRun& run, Output out, Output err, const Files& end) {
  std::vector<std::string> broken;
  if (run.timedOut) {
    broken.push_back("no end within the time bound: hung");
    return broken;
  }
  if (run.signal != 0) broken.push_back("ended by signal " + std::to_string(run.signal));
  if (!run.sanitizer.empty()) broken.push_back("a sanitizer report:\n" + run.sanitizer.substr(0, 4000));
  if (run.signal == 0 && !kDocumentedStatus.count(run.status))
    broken.push_back("exit status " + std::to_string(run.status) + " is none of the documented ones");

  // The status: the error of a channel the program's messages go to and that
  // fails at once, else the clean run's (or a report where a reader went).
  const Outcome& clean = Clean();
  std::vector<std::pair<Output, bool>> channels = {{out, !clean.out.empty()},
                                                   {err, HasConsoleLines(board_.program, clean.err)}};
  std::set<int> wanted;
  bool cut = false;
  for (const auto& [state, carries] : channels) {
    if (carries && FailsAtOnce(state)) wanted.insert(ErrorOf(state));
    if (carries && state == Output::PipeCut) cut = true;
  }
  const bool failedAtOnce = !wanted.empty();
  // A fatal report of the run's own (a damaged file) may come before any
  // message would have failed: the first error is the status.
  if (!failedAtOnce || clean.status > 1) wanted.insert(clean.status);
  if (cut) wanted.insert(ErrorOf(Output::PipeCut));
  if (run.signal == 0 && !wanted.count(run.status)) {
    std::string w;
    for (int s : wanted) w += " " + std::to_string(s);
    broken.push_back("exit status " + std::to_string(run.status) + ", expected one of" + w);
  }

  // A work file left behind is empty, or bytes a clean run leaves (its whole
  // copy, or the work file a clean run leaves too); the states are compared
  // without it.
  bool leftover = false;
  for (const auto& [name, bytes] : end) {
    if (!IsWorkName(name)) continue;
    if (const std::string* before = Find(board_.files, name); before != nullptr && *before == bytes) continue;
    leftover = true;
    if (!bytes.empty() && std::none_of(clean.files.begin(), clean.files.end(),
                                       [&](const auto& f) { return f.second == bytes; }))
      broken.push_back("the work file " + name + " is left half written (" + std::to_string(bytes.size()) +
                       " bytes)");
  }
  const Files left = WithoutWork(end);

  // The user's files: as they were, as the clean run leaves them, or (cvtzua)
  // as a clean run over the first users leaves them.
  const Outcome* next = nullptr;  // the state's own clean run is what the next run must leave
  const Outcome* from = nullptr;
  if (left == WithoutWork(board_.files)) {
    if (!leftover) return broken;
    next = &clean;
  } else if (left == WithoutWork(clean.files)) {
    if (!again_) again_ = RunGood(clean.files);
    next = &*again_;
  } else {
    for (size_t k = 1; k < prefixes_.size() && from == nullptr; ++k)
      if (const Outcome* p = Prefix(k); p != nullptr && WithoutWork(p->files) == left) {
        from = p;
        if (!prefixAgain_[k]) prefixAgain_[k] = RunGood(p->files);
        next = &*prefixAgain_[k];
      }
    if (from == nullptr) {
      broken.push_back("the files are no state a clean run leaves:" + Describe(left) + "; the clean run leaves" +
                       Describe(clean.files));
      return broken;
    }
  }
  if (failedAtOnce && left != WithoutWork(board_.files))
    broken.push_back("a message that could not be written was followed by changes to the files");

  // The next run with good outputs.
  ScratchDir d;
  const OutputRun again = RunIn(d, end);
  const Files after = Snapshot(d);
  if (again.signal != 0 || again.timedOut || !again.sanitizer.empty())
    broken.push_back("the next run failed: signal " + std::to_string(again.signal) + "\n" + again.sanitizer);
  if (after != next->files)
    broken.push_back("the next run leaves" + Describe(after) + ", a clean run" + Describe(next->files));
  if (again.status != next->status || again.out != next->out)
    broken.push_back("the next run ends with status " + std::to_string(again.status) + " and output\n" + again.out +
                     "\nwhere a clean run ends with " + std::to_string(next->status) + " and\n" + next->out);
  return broken;
}

}  // namespace sweep
