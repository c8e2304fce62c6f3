// tests/blackbox/endings_test.cpp: the ending lines that say where the files
// are and what a run changed, a directory that refuses new files, and the
// line a break ends a run with.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/blackbox/diag_lines.h"
#include "tests/blackbox/harness.h"

#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "tests/sweep/peer_session.h"
#endif

namespace {

using blackbox::Bin;
using blackbox::DiagLine;
using blackbox::RunOptions;
using blackbox::RunResult;
using blackbox::ScratchDir;

RunResult RunIn(const std::string& cwd, const std::string& program, const std::vector<std::string>& args,
                std::vector<std::pair<std::string, std::string>> env = {}) {
  RunOptions opt;
  opt.cwd = cwd;
  opt.env = std::move(env);
  return blackbox::Run(Bin(program), args, opt);
}

std::string FreeRecords(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += blackbox::AreaRecord(0xFFFF, 0x12345678, 1);
  return s;
}

// Users updated are told from users already right, each engine on each of
// its paths (a small file in memory, one past 64 KB record by record): a
// new file, the same run again, one user's areas changed, one user's areas
// taken away (its records freed).
TEST(Endings, CvtzuaTellsUpdatedUsersFromThoseAlreadyRight) {
  const std::vector<std::string> names = {"ANN", "BOB", "CAROL", "DAN"};
  const auto userFile = [&](const std::vector<std::vector<int>>& areas) {
    std::string s;
    for (size_t i = 0; i < names.size(); ++i) s += blackbox::UserRecord300(names[i], areas[i], {});
    return s;
  };
  const std::vector<std::vector<int>> first = {{1, 2}, {3}, {}, {4, 5, 6}};
  struct Step {
    std::vector<std::vector<int>> areas;
    std::string ending;  // with a file of free records in front: never "created"
    std::string fresh;   // on a missing file
  } const steps[] = {
      {first, "ZMUSER.ZUA: updated 3 users, 1 already right", "created ZMUSER.ZUA, updated 3 users, 1 already right"},
      {first, "ZMUSER.ZUA: updated 0 users, 4 already right", ""},
      {{{1, 2}, {3, 7}, {}, {4, 5, 6}}, "ZMUSER.ZUA: updated 1 user, 3 already right", ""},
      {{{1, 2}, {3, 7}, {}, {}}, "ZMUSER.ZUA: updated 1 user, 3 already right", ""},
  };
  for (const char* engine : {"indexed", "peruser"}) {
    for (const size_t padding : {size_t{0}, size_t{4200}}) {
      SCOPED_TRACE(std::string(engine) + (padding == 0 ? ", in memory" : ", record by record"));
      ScratchDir d;
      if (padding != 0) d.Write("ZMUSER.ZUA", FreeRecords(padding));
      for (const Step& step : steps) {
        d.Write("ZMUSER.DAT", userFile(step.areas));
        const RunResult r = RunIn(d.path(), "cvtzua", {"ZMUSER.DAT", "-Q"}, {{"ZEMTRA_CVTZUA_ENGINE", engine}});
        EXPECT_EQ(r.status, 0);
        const std::string& want = padding == 0 && !step.fresh.empty() ? step.fresh : step.ending;
        EXPECT_EQ(r.err, DiagLine("cvtzua", want));
      }
    }
  }
}

#ifndef _WIN32

std::string RealPath(const std::string& path) {
  char real[PATH_MAX];
  return ::realpath(path.c_str(), real) != nullptr ? std::string(real) : path;
}

// Run from another directory, the programs make their files in the current
// one, and the ending says where; given the current directory by a path,
// the names stay plain.
TEST(Endings, FilesMadeElsewhereAreNamedWithTheirDirectory) {
  ScratchDir d;
  d.Mkdir("board");
  d.Mkdir("home");
  const std::string home = RealPath(d / "home");
  ASSERT_EQ(blackbox::Run(Bin("gensample"), {d / "board", "6"}, {}).status, 0);
  const std::string old = d.Read("board/ZMUSER.DAT");

  const RunResult converted = RunIn(d / "home", "zmucvt6", {"../board/ZMUSER.DAT"});
  EXPECT_EQ(converted.status, 0);
  EXPECT_EQ(converted.err,
            DiagLine("zmucvt6", "../board/ZMUSER.DAT: converted 6 users; the 2.27 file is " + home + "/ZMUSER.OLD"));
  EXPECT_EQ(d.List("home"), std::vector<std::string>{"ZMUSER.OLD"});
  EXPECT_EQ(d.Read("home/ZMUSER.OLD"), old);

  // gensample's sixth user selects no area.
  const RunResult built = RunIn(d / "home", "cvtzua", {"../board/ZMUSER.DAT", "-Q"});
  EXPECT_EQ(built.status, 0);
  EXPECT_EQ(built.err, DiagLine("cvtzua", "created " + home + "/ZMUSER.ZUA, updated 5 users, 1 already right"));
  const RunResult again = RunIn(d / "home", "cvtzua", {"../board/ZMUSER.DAT", "-Q"});
  EXPECT_EQ(again.err, DiagLine("cvtzua", home + "/ZMUSER.ZUA: updated 0 users, 6 already right"));
  EXPECT_EQ(d.List("home"), (std::vector<std::string>{"ZMUSER.OLD", "ZMUSER.ZUA"}));

  // The board's own directory, by a whole path and by ./
  ScratchDir b;
  ASSERT_EQ(blackbox::Run(Bin("gensample"), {b.path(), "6"}, {}).status, 0);
  EXPECT_EQ(RunIn(b.path(), "zmucvt6", {b / "ZMUSER.DAT"}).err,
            DiagLine("zmucvt6", b / "ZMUSER.DAT" + ": converted 6 users; the 2.27 file is ZMUSER.OLD"));
  EXPECT_EQ(RunIn(b.path(), "cvtzua", {"./ZMUSER.DAT", "-Q"}).err,
            DiagLine("cvtzua", "created ZMUSER.ZUA, updated 5 users, 1 already right"));
}

// As a user without rights in the board's directory (setpriv to another
// user id: root may write anywhere): the directory is named, with the
// remedy for the directory, and nothing changes.
TEST(Endings, ADirectoryThatRefusesNewFilesIsNamed) {
  if (::geteuid() != 0 || ::access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "needs root and setpriv";
  struct Case {
    const char* program;
    std::vector<std::string> args;
    const char* made;  // the file it could not create
    const char* state;
  } const cases[] = {
      {"zmucvt6", {"ZMUSER.DAT"}, "ZMUSER.NEW", "nothing was changed"},
      {"cvtzua", {"ZMUSER.MTH", "-Q"}, "ZMUSER.ZUA", "0 users are updated, user 1 perhaps in part"},
      {"zuapack", {}, "ZMUSER.NEW", "nothing was changed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    ScratchDir d;
    ASSERT_EQ(::chmod(d.path().c_str(), 0755), 0);
    ASSERT_EQ(blackbox::Run(Bin("gensample"), {d.path(), "4", "--month"}, {}).status, 0);
    if (std::string(c.program) == "zuapack") d.Write("ZMUSER.ZUA", FreeRecords(3));
    for (const std::string& name : d.List()) ASSERT_EQ(::chmod((d / name).c_str(), 0666), 0);
    const std::vector<std::string> before = d.List();
    const std::string dat = d.Read("ZMUSER.DAT");
    RunOptions opt;
    opt.cwd = d.path();
    opt.env = {{"ZEMTRA_DOSEMU2_DIR", ""}};
    std::vector<std::string> args = {"--reuid=4242", "--regid=4242", "--clear-groups", Bin(c.program)};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult r = blackbox::Run("/usr/bin/setpriv", args, opt);
    const std::string dir = RealPath(d.path());
    EXPECT_EQ(r.status, 5) << r.out << r.err;
    const std::string head = std::string(c.program) + ": " + dir + ": the directory may not be written, " + c.made +
                             " cannot be created in it (Runtime error 005 at 0002:";
    EXPECT_EQ(r.err.rfind(head, 0), 0u) << r.err;
    EXPECT_NE(r.err.find(std::string("); ") + c.state + ": let this user write to the directory (chmod u+w " + dir +
                         " as its owner), or run " + c.program + " as a user who may, then run " + c.program +
                         " again"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(d.List(), before);
    EXPECT_EQ(d.Read("ZMUSER.DAT"), dat);
  }
}

// zmucvt6 run beside a board whose directory it may not write: ZMUSER.NEW is
// made here, but the user file cannot be moved out of its directory. That
// directory is named, not the backup names.
TEST(Endings, ABoardDirectoryThatRefusesTheBackupIsNamed) {
  if (::geteuid() != 0 || ::access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "needs root and setpriv";
  ScratchDir d;
  ASSERT_EQ(::chmod(d.path().c_str(), 0755), 0);
  d.Mkdir("board");
  d.Mkdir("home");
  ASSERT_EQ(::chmod((d / "home").c_str(), 0777), 0);
  ASSERT_EQ(blackbox::Run(Bin("gensample"), {d / "board", "4"}, {}).status, 0);
  ASSERT_EQ(::chmod((d / "board/ZMUSER.DAT").c_str(), 0666), 0);
  const std::string dat = d.Read("board/ZMUSER.DAT");
  RunOptions opt;
  opt.cwd = d / "home";
  opt.env = {{"ZEMTRA_DOSEMU2_DIR", ""}};
  const RunResult r = blackbox::Run(
      "/usr/bin/setpriv", {"--reuid=4242", "--regid=4242", "--clear-groups", Bin("zmucvt6"), "../board/ZMUSER.DAT"},
      opt);
  const std::string board = RealPath(d / "board");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, DiagLine("zmucvt6", "../board/ZMUSER.DAT: it could not be moved to ZMUSER.OLD, its directory " +
                                           board + " may not be written; nothing was changed: let this user write "
                                           "to the directory (chmod u+w " + board + " as its owner), or run zmucvt6 "
                                           "as a user who may, then run zmucvt6 again"));
  EXPECT_EQ(d.Read("board/ZMUSER.DAT"), dat);
  EXPECT_EQ(d.List("home"), std::vector<std::string>{});
}

// ---------------------------------------------------------------- breaks

// A program started with standard output into a pipe that nobody reads
// (or into /dev/null), standard error into a file, ended by a signal at an
// event the test waits for.
class Running {
 public:
  Running(const std::string& cwd, const std::string& program, const std::vector<std::string>& args,
          const std::vector<std::pair<std::string, std::string>>& env, bool outToPipe) {
    errFd_ = blackbox::TempFile("zbb-break");
    int out[2] = {-1, -1};
    if (outToPipe && ::pipe(out) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setsid();
      // Breaks as a terminal's user sends them, whatever this process ignores.
      for (int sig : {SIGINT, SIGTERM, SIGHUP}) ::signal(sig, SIG_DFL);
      if (::chdir(cwd.c_str()) != 0) ::_exit(250);
      const int in = ::open("/dev/null", O_RDONLY);
      const int o = outToPipe ? out[1] : ::open("/dev/null", O_WRONLY);
      if (in < 0 || o < 0) ::_exit(251);
      ::dup2(in, 0);
      ::dup2(o, 1);
      ::dup2(errFd_, 2);
      for (const auto& [k, v] : env) ::setenv(k.c_str(), v.c_str(), 1);
      const std::string path = Bin(program);
      std::vector<char*> argv{const_cast<char*>(path.c_str())};
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      ::execv(path.c_str(), argv.data());
      ::_exit(252);
    }
    if (outToPipe) {
      ::close(out[1]);
      outRead_ = out[0];
    }
  }
  ~Running() {
    if (pid_ > 0 && !reaped_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (outRead_ >= 0) ::close(outRead_);
    if (errFd_ >= 0) ::close(errFd_);
  }
  Running(const Running&) = delete;
  Running& operator=(const Running&) = delete;

  // Waits until what() holds, bounded only against a hang; false when the
  // program ended first.
  template <typename Event>
  bool WaitFor(Event what) {
    const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < bound) {
      if (what()) return true;
      int st;
      if (::waitpid(pid_, &st, WNOHANG) == pid_) {
        reaped_ = true;
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
  // Blocked writing to standard output: the pipe is full.
  bool BlockedOnOutput() const {
    std::ifstream in("/proc/" + std::to_string(pid_) + "/syscall");
    long nr = -1;
    std::string fd;
    return static_cast<bool>(in >> nr >> fd) && nr == SYS_write && fd == "0x1";
  }
  // Sends sig and answers the status (128 + signal) and standard error.
  int Stop(int sig, std::string& err) {
    if (!reaped_) {
      ::kill(pid_, sig);
      int st = 0;
      ::waitpid(pid_, &st, 0);
      reaped_ = true;
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    }
    err.clear();
    char buf[4096];
    ssize_t n;
    for (off_t at = 0; (n = ::pread(errFd_, buf, sizeof buf, at)) > 0; at += n) err.append(buf, static_cast<size_t>(n));
    return status_;
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int outRead_ = -1;
  int errFd_ = -1;
  bool reaped_ = false;
  int status_ = -1;
};

bool TraceHas(const std::string& file, const std::string& kind) {
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(kind + " ", 0) == 0) return true;
  return false;
}

// zmucvt6 stopped while it writes ZMUSER.NEW: the user file is as it was,
// ZMUSER.NEW is left unfinished and may be deleted, as the line says; done
// so, the next run converts the board.
TEST(Breaks, Zmucvt6StoppedMidwaySaysTheWorkFileMayBeDeleted) {
  ScratchDir d;
  ASSERT_EQ(blackbox::Run(Bin("gensample"), {d.path(), "5000"}, {}).status, 0);
  const std::string dat = d.Read("ZMUSER.DAT");
  std::string err;
  {
    Running run(d.path(), "zmucvt6", {"ZMUSER.DAT"}, {}, true);
    ASSERT_TRUE(run.WaitFor([&] { return run.BlockedOnOutput(); }));
    EXPECT_EQ(run.Stop(SIGINT, err), 128 + SIGINT);
  }
  EXPECT_EQ(err, DiagLine("zmucvt6", "ZMUSER.DAT: stopped by Ctrl-C (SIGINT); ZMUSER.DAT is unchanged and ZMUSER.NEW "
                                     "is unfinished: delete ZMUSER.NEW and run zmucvt6 again"));
  EXPECT_EQ(d.Read("ZMUSER.DAT"), dat);
  EXPECT_EQ(d.List(), (std::vector<std::string>{"ZMAREAS.ADX", "ZMUSER.DAT", "ZMUSER.NEW"}));
  ASSERT_EQ(::unlink((d / "ZMUSER.NEW").c_str()), 0);
  EXPECT_EQ(RunIn(d.path(), "zmucvt6", {"ZMUSER.DAT"}).status, 0);
  EXPECT_EQ(d.Read("ZMUSER.OLD"), dat);
}

// cvtzua stopped between users: the line counts the users done and the one
// perhaps in part; run again as it says, ZMUSER.ZUA is what one whole run
// makes of it.
TEST(Breaks, CvtzuaStoppedMidwayCountsTheUsersDone) {
  ScratchDir d, whole;
  for (const ScratchDir* b : {&d, &whole})
    ASSERT_EQ(blackbox::Run(Bin("gensample"), {b->path(), "5000", "--month"}, {}).status, 0);
  ASSERT_EQ(RunIn(whole.path(), "cvtzua", {"ZMUSER.MTH", "-Q"}).status, 0);
  std::string err;
  {
    Running run(d.path(), "cvtzua", {"ZMUSER.MTH"}, {}, true);
    ASSERT_TRUE(run.WaitFor([&] { return run.BlockedOnOutput(); }));
    EXPECT_EQ(run.Stop(SIGTERM, err), 128 + SIGTERM);
  }
  std::smatch m;
  ASSERT_TRUE(std::regex_match(err, m,
                               std::regex("cvtzua: ZMUSER\\.ZUA: stopped by SIGTERM; ([0-9]+) users are updated"
                                          "(, (user ([0-9]+)|users ([0-9]+) to [0-9]+) perhaps in part)?: run "
                                          "cvtzua again over the whole user file\r\n")))
      << err;
  const unsigned long done = std::stoul(m[1]);
  // Stopped inside a user's update (or with changes not written yet): from
  // the next user on, perhaps in part.
  if (m[2].matched) {
    EXPECT_EQ(std::stoul(m[4].matched ? m[4].str() : m[5].str()), done + 1);
  }
  EXPECT_LT(done, 5000u);
  ASSERT_EQ(RunIn(d.path(), "cvtzua", {"ZMUSER.MTH", "-Q"}).status, 0);
  EXPECT_TRUE(d.Read("ZMUSER.ZUA") == whole.Read("ZMUSER.ZUA"));
}

// zuapack stopped while it waits for another program that holds ZMUSER.ZUA
// (the trace shows the wait's pauses): nothing was changed.
TEST(Breaks, ZuapackStoppedWhileItWaitsChangedNothing) {
  ScratchDir d;
  d.Write("ZMUSER.ZUA", FreeRecords(2) + blackbox::AreaRecord(0, 0x11111111, 3));
  d.Write("ZMAREAS.ADX", "");
  peertest::PeerSession peer(d.path());
  ASSERT_EQ(peer.Ask(peertest::OpenCommand(1, "ZMUSER.ZUA", 0x12)), 0);
  const std::string trace = d / "trace";
  std::string err;
  {
    Running run(d.path(), "zuapack", {}, {{"ZEMTRA_FAULT_TRACE", trace}}, false);
    if (!run.WaitFor([&] { return TraceHas(trace, "sleep"); })) GTEST_SKIP() << "no fault seam in this build";
    EXPECT_EQ(run.Stop(SIGHUP, err), 128 + SIGHUP);
  }
  EXPECT_EQ(err, DiagLine("zuapack", "stopped by SIGHUP, the terminal was closed; nothing was changed: run zuapack "
                                     "again"));
  EXPECT_EQ(d.Read("ZMUSER.ZUA"), FreeRecords(2) + blackbox::AreaRecord(0, 0x11111111, 3));
  EXPECT_FALSE(d.Exists("ZMUSER.NEW"));
  EXPECT_EQ(peer.Stop(), 0);
}

// A break while zmucvt6 renames (a step that breaks must not cut in half)
// waits for the step: here another program holds the user file, so no
// backup name can be had and the step removes ZMUSER.NEW; then the break
// ends the run, and its line tells the state after the step.
TEST(Breaks, ABreakDuringTheRenamesWaitsForTheStep) {
  ScratchDir d;
  ASSERT_EQ(blackbox::Run(Bin("gensample"), {d.path(), "20"}, {}).status, 0);
  const std::string dat = d.Read("ZMUSER.DAT");
  peertest::PeerSession peer(d.path());
  ASSERT_EQ(peer.Ask(peertest::OpenCommand(1, "ZMUSER.DAT", 0x02)), 0);
  const std::string trace = d / "trace";
  std::string err;
  {
    Running run(d.path(), "zmucvt6", {"ZMUSER.DAT"}, {{"ZEMTRA_FAULT_TRACE", trace}, {"ZEMTRA_FAULT_WAIT_MS", "3000"}},
                false);
    if (!run.WaitFor([&] { return TraceHas(trace, "sleep"); })) GTEST_SKIP() << "no fault seam in this build";
    EXPECT_EQ(run.Stop(SIGINT, err), 128 + SIGINT);
  }
  const std::string line = DiagLine("zmucvt6", "stopped by Ctrl-C (SIGINT); nothing was changed: run zmucvt6 again");
  ASSERT_GE(err.size(), line.size());
  EXPECT_EQ(err.substr(err.size() - line.size()), line) << err;
  EXPECT_EQ(err.find("no backup name"), std::string::npos) << err;
  EXPECT_EQ(peer.Stop(), 0);
  EXPECT_EQ(d.Read("ZMUSER.DAT"), dat);
  EXPECT_EQ(d.List(), (std::vector<std::string>{"ZMAREAS.ADX", "ZMUSER.DAT", "trace"}));
}

// ------------------------------------------------------------- the tree

// The emulator's lock directory is made for a run that shares its files
// and removed at its end when it made it and nothing is left in it; one
// that was there before stays.
TEST(Endings, TheEmulatorTreesRootGoesWhenThisRunMadeIt) {
  ScratchDir d, places;
  ASSERT_EQ(blackbox::Run(Bin("gensample"), {d.path(), "10", "--month"}, {}).status, 0);
  const std::string root = places / "tree";
  const std::vector<std::pair<std::string, std::string>> env = {{"ZEMTRA_DOSEMU2_DIR", root}};
  struct Case {
    const char* program;
    std::vector<std::string> args;
  } const cases[] = {{"cvtzua", {"ZMUSER.MTH", "-Q"}}, {"zuapack", {}}, {"zmucvt6", {"ZMUSER.DAT"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    EXPECT_EQ(RunIn(d.path(), c.program, c.args, env).status, 0);
    EXPECT_FALSE(places.Exists("tree"));
  }
  // Ended by a fatal report (standard output on a full disk): gone as well.
  RunOptions full;
  full.cwd = d.path();
  full.env = env;
  full.stdoutFile = "/dev/full";
  EXPECT_NE(blackbox::Run(Bin("cvtzua"), {"ZMUSER.MTH", "-Q"}, full).status, 0);
  EXPECT_FALSE(places.Exists("tree"));
  places.Mkdir("tree");
  EXPECT_EQ(RunIn(d.path(), "cvtzua", {"ZMUSER.MTH", "-Q"}, env).status, 0);
  EXPECT_TRUE(places.Exists("tree"));
  EXPECT_EQ(places.List("tree"), std::vector<std::string>{});
}

// Another run of ours that made the root removes it when it leaves it
// empty, even while this run has it open: this run's next open makes it
// again rather than fail for the rest of the run (seen as "W error : 162"
// user after user of a cvtzua beside zuapacks run again and again).
TEST(Endings, ARootAnotherRunRemovedIsMadeAgain) {
  ScratchDir d, places;
  const std::string root = places / "tree";
  d.Write("A.DAT", std::string(16, 'a'));
  d.Write("B.DAT", std::string(16, 'b'));
  const char* before = std::getenv("ZEMTRA_DOSEMU2_DIR");
  const std::string saved = before != nullptr ? before : "";
  ::setenv("ZEMTRA_DOSEMU2_DIR", root.c_str(), 1);
  {
    auto first = std::make_unique<peertest::PeerSession>(d.path());
    peertest::PeerSession second(d.path());
    ASSERT_EQ(first->Ask(peertest::OpenCommand(1, d / "A.DAT", 0x42)), 0);  // makes the root
    ASSERT_EQ(second.Ask(peertest::OpenCommand(1, d / "B.DAT", 0x42)), 0);
    ASSERT_EQ(second.Ask("close 1"), 0);
    ASSERT_EQ(first->Ask("close 1"), 0);
    EXPECT_EQ(first->Stop(), 0);
    first.reset();
    ASSERT_FALSE(places.Exists("tree")) << "the run that made it left it empty";
    EXPECT_EQ(second.Ask(peertest::OpenCommand(2, d / "B.DAT", 0x42)), 0);
    EXPECT_TRUE(places.Exists("tree")) << "made again for the open";
    EXPECT_EQ(second.Ask("close 2"), 0);
    EXPECT_EQ(second.Stop(), 0);
  }
  if (before != nullptr) ::setenv("ZEMTRA_DOSEMU2_DIR", saved.c_str(), 1);
  else ::unsetenv("ZEMTRA_DOSEMU2_DIR");
  EXPECT_FALSE(places.Exists("tree")) << "the run that made it again removes it";
}

#endif  // _WIN32

}  // namespace
