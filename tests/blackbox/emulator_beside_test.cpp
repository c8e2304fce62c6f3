// tests/blackbox/emulator_beside_test.cpp: the programs beside a DOS emulator's lock tree.
//
// The three programs beside a DOS program in an emulator (the stand-in of
// zpeer dosemu, which keeps dosemu2's lock tree): a held file is waited for
// and never renamed or replaced under its holder; and the lock directory's
// own troubles (not a directory, a link, another user's).
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/blackbox/diag_lines.h"
#include "tests/blackbox/harness.h"
#include "tests/sweep/peer_session.h"

namespace {

using blackbox::Bin;
using blackbox::RunOptions;
using blackbox::RunResult;
using blackbox::ScratchDir;
using Clock = std::chrono::steady_clock;

std::string Root() { return peertest::EmulatorLockRoot(); }

RunResult RunIn(const ScratchDir& d, const std::string& program, const std::vector<std::string>& args,
                std::vector<std::pair<std::string, std::string>> env = {}) {
  RunOptions opt;
  opt.cwd = d.path();
  opt.env = std::move(env);
  opt.env.emplace_back("ZEMTRA_SHARE", "1");
  return blackbox::Run(Bin(program), args, opt);
}

ino_t Inode(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// A board at the step before `program`: a 2.27 user file for zmucvt6, a 3.00
// one for cvtzua, and ZMUSER.ZUA too for zuapack.
void Board(const ScratchDir& d, const std::string& program) {
  ASSERT_EQ(RunIn(d, "gensample", {d.path(), "40"}).status, 0);
  if (program == "zmucvt6") return;
  ASSERT_EQ(RunIn(d, "zmucvt6", {"ZMUSER.DAT"}).status, 0);
  if (program == "cvtzua") return;
  ASSERT_EQ(RunIn(d, "cvtzua", {"ZMUSER.DAT", "-Q"}).status, 0);
}

struct Scenario {
  const char* program;
  std::vector<std::string> args;
  const char* held;  // the file the DOS program holds
  unsigned mode;     // how it holds it
};

// The DOS program holds the file for a while; the program started meanwhile
// waits for it, touches nothing of it while it is held, and then does
// exactly what it does on a board nobody holds.
TEST(EmulatorBeside, HeldFilesAreWaitedForAndNeverTakenAway) {
  const Scenario scenarios[] = {
      {"cvtzua", {"ZMUSER.DAT", "-Q"}, "ZMUSER.ZUA", 0x22},  // deny-write: cvtzua may not write
      {"zuapack", {}, "ZMUSER.ZUA", 0x42},                   // as the mail program holds it
      // A compatibility-mode holder lets zmucvt6 read the file, not rename it.
      {"zmucvt6", {"ZMUSER.DAT"}, "ZMUSER.DAT", 0x02},
  };
  constexpr auto kHold = std::chrono::milliseconds(1500);
  for (const Scenario& s : scenarios) {
    SCOPED_TRACE(s.program);
    ScratchDir alone, held;
    Board(alone, s.program);
    Board(held, s.program);
    if (std::string(s.program) == "cvtzua") {
      // cvtzua creates ZMUSER.ZUA: the DOS program holds the one of a first run.
      ASSERT_EQ(RunIn(alone, "cvtzua", {"ZMUSER.DAT", "-Q"}).status, 0);
      ASSERT_EQ(RunIn(held, "cvtzua", {"ZMUSER.DAT", "-Q"}).status, 0);
    }
    const RunResult want = RunIn(alone, s.program, s.args);

    auto dos = peertest::PeerSession::Emulator(Root(), held.path());
    char mode[8];
    std::snprintf(mode, sizeof mode, "%02X", s.mode);
    ASSERT_EQ(dos->Ask("open 1 " + (held / s.held) + " " + mode), 0);
    const ino_t before = Inode(held / s.held);
    const std::string bytes = held.Read(s.held);
    const auto start = Clock::now();
    RunResult got;
    std::thread run([&] { got = RunIn(held, s.program, s.args); });
    std::this_thread::sleep_for(kHold);
    // Under the DOS program's handle the file is still the one it opened, as it was.
    EXPECT_EQ(Inode(held / s.held), before);
    EXPECT_EQ(held.Read(s.held), bytes);
    EXPECT_EQ(dos->Ask("close 1"), 0);
    run.join();
    EXPECT_GE(Clock::now() - start, kHold);
    EXPECT_EQ(dos->Stop(), 0);
    EXPECT_EQ(got.status, want.status);
    EXPECT_EQ(got.out, want.out);
    EXPECT_EQ(got.err, want.err);
    for (const std::string& name : alone.List()) EXPECT_EQ(held.Read(name), alone.Read(name)) << name;
    EXPECT_EQ(held.List(), alone.List());
  }
}

// The mail program's deny-none open refuses zmucvt6's compatibility-mode
// open of the user file at once, as DOS does: nothing is converted or renamed.
TEST(EmulatorBeside, AUserFileTheMailProgramHoldsIsNotConverted) {
  ScratchDir d;
  Board(d, "zmucvt6");
  const std::string before = d.Read("ZMUSER.DAT");
  auto dos = peertest::PeerSession::Emulator(Root(), d.path());
  ASSERT_EQ(dos->Ask("open 1 " + (d / "ZMUSER.DAT") + " 42"), 0);
  const RunResult r = RunIn(d, "zmucvt6", {"ZMUSER.DAT"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(blackbox::LastLine(r.out), "ERROR: ZEMTRA USER FILE ZMUSER.DAT NOT FOUND ");
  EXPECT_EQ(d.List(), (std::vector<std::string>{"ZMAREAS.ADX", "ZMUSER.DAT"}));
  EXPECT_EQ(d.Read("ZMUSER.DAT"), before);
  EXPECT_EQ(dos->Stop(), 0);
}

// The other way: a DOS program opening ZMUSER.ZUA while cvtzua holds it
// deny-write is refused with 20h, as under DOS with SHARE.
TEST(EmulatorBeside, ADosProgramIsRefusedWhileCvtzuaHoldsTheFile) {
  ScratchDir d;
  Board(d, "cvtzua");
  // A user file long enough for cvtzua to be seen at work.
  std::string users = d.Read("ZMUSER.DAT");
  for (int i = 0; i < 6; ++i) users += users;
  d.Write("ZMUSER.DAT", users);
  ASSERT_EQ(RunIn(d, "cvtzua", {"ZMUSER.DAT", "-Q"}).status, 0);  // the file to hold
  auto dos = peertest::PeerSession::Emulator(Root(), d.path());
  ASSERT_EQ(dos->Ask("sleep 0"), 0);  // running before cvtzua starts
  bool refused = false;
  // A loaded machine may let a run end before the DOS program got a try in:
  // a few runs at most.
  for (int run = 0; run < 5 && !refused; ++run) {
    RunResult r;
    std::atomic<bool> done{false};
    std::thread cvtzua([&] {
      r = RunIn(d, "cvtzua", {"ZMUSER.DAT", "-Q"}, {{"ZEMTRA_CVTZUA_ENGINE", "peruser"}});
      done = true;
    });
    while (!done && !refused) {
      const int e = dos->Ask("open 1 " + (d / "ZMUSER.ZUA") + " 42");
      if (e == 32) {
        refused = true;
      } else {
        EXPECT_EQ(e, 0);
        if (e == 0) {
          EXPECT_EQ(dos->Ask("close 1"), 0);
        }
      }
    }
    cvtzua.join();
    EXPECT_EQ(r.status, 0);
  }
  EXPECT_TRUE(refused) << "never refused while cvtzua ran";
  EXPECT_EQ(dos->Stop(), 0);
}

// An emulator stopped inside an open: the exclusive lock of the file's name
// in dosemu2_ex, flocked by a process that never lets go (here a child of
// the test, holding it until the test lets it go through a pipe).
class StuckEmulator {
 public:
  StuckEmulator(const std::string& dir, const std::string& name) {
    char real[PATH_MAX];
    if (::realpath(dir.c_str(), real) == nullptr) return;
    std::string key = std::string(real) + "/" + name;
    for (char& c : key)
      if (c == '/') c = '\\';
    const std::string ex = Root() + "/dosemu2_ex", lockDir = ex + "/" + key, lck = lockDir + "/LCK..99_stuck";
    int ready[2], stop[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) return;
    if (::pipe2(stop, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(stop[1]);  // else its own copy would keep the pipe from ending
      ::mkdir(Root().c_str(), 0755);
      ::mkdir(ex.c_str(), 0775);
      ::mkdir(lockDir.c_str(), 0770);
      const int l = ::open(lck.c_str(), O_RDWR | O_CREAT, 0600);
      const int d = ::open(lockDir.c_str(), O_RDONLY | O_DIRECTORY);
      const bool held = l >= 0 && d >= 0 && ::flock(l, LOCK_EX | LOCK_NB) == 0 && ::flock(d, LOCK_EX | LOCK_NB) == 0;
      (void)!::write(ready[1], held ? "h" : "x", 1);
      char c;
      (void)!::read(stop[0], &c, 1);  // until the test lets go
      ::unlink(lck.c_str());
      ::rmdir(lockDir.c_str());
      ::rmdir(ex.c_str());  // as its last holder, if it is
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(stop[0]);
    stop_ = stop[1];
    char c = 0;
    held_ = pid_ > 0 && ::read(ready[0], &c, 1) == 1 && c == 'h';
    ::close(ready[0]);
  }
  ~StuckEmulator() {
    if (stop_ >= 0) ::close(stop_);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }
  bool held() const { return held_; }

 private:
  pid_t pid_ = -1;
  int stop_ = -1;
  bool held_ = false;
};

// "kind n" lines of ZEMTRA_FAULT_COUNTS, as a map.
std::map<std::string, unsigned long> Counts(const std::string& file) {
  std::map<std::string, unsigned long> m;
  std::ifstream in(file);
  std::string k;
  unsigned long n;
  while (in >> k >> n) m[k] += n;
  return m;
}

size_t Occurrences(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Beside a stuck emulator each program waits what it announces and ends as
// documented, with the waiting line once; the short wait for the stuck lock
// is spent once a run, not once a try: the second user (or the give-up of
// a wait) pays only its own announced wait. The waits are cut to 4 s
// (ZEMTRA_FAULT_WAIT_MS) so that the 30 s is not waited out here.
TEST(EmulatorBeside, AStuckEmulatorIsWaitedForOnceAsAnnounced) {
  const std::string notice = "in use by another program; waiting up to 30 s for it";
  struct Case {
    const char* program;
    std::vector<std::string> args;
    const char* stuck;  // the name whose exclusive lock is stuck
  } const cases[] = {
      {"cvtzua", {"ZMUSER.DAT", "-Q"}, "ZMUSER.ZUA"},
      {"zuapack", {}, "ZMUSER.ZUA"},
      {"zmucvt6", {"ZMUSER.DAT"}, "ZMUSER.OLD"},  // the rename's new name
      {"zmucvt6", {"ZMUSER.DAT"}, "ZMUSER.DAT"},  // its one open: no wait
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.program) + " " + c.stuck);
    const std::string program = c.program;
    ScratchDir d;
    ASSERT_EQ(RunIn(d, "gensample", {d.path(), "2"}).status, 0);
    if (program != "zmucvt6") {
      ASSERT_EQ(RunIn(d, "zmucvt6", {"ZMUSER.DAT"}).status, 0);
      ASSERT_EQ(RunIn(d, "cvtzua", {"ZMUSER.DAT", "-Q"}).status, 0);  // ZMUSER.ZUA made
    }
    const std::vector<std::string> before = d.List();
    std::map<std::string, std::string> bytes;
    for (const std::string& n : before) bytes[n] = d.Read(n);

    StuckEmulator stuck(d.path(), c.stuck);
    ASSERT_TRUE(stuck.held());
    const std::string counts = d.path() + ".counts";
    ::unlink(counts.c_str());
    const RunResult r =
        RunIn(d, program, c.args, {{"ZEMTRA_FAULT_WAIT_MS", "4000"}, {"ZEMTRA_FAULT_COUNTS", counts}});
    EXPECT_FALSE(r.timedOut);
    const auto n = Counts(counts);
    ::unlink(counts.c_str());
    EXPECT_EQ(n.count("beside-held") != 0 ? n.at("beside-held") : 99, 1u) << "the short wait spent once a run";
    if (program == "cvtzua") {
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(Occurrences(r.out, " NOT UPDATED\r\n"), 2u) << r.out;
      EXPECT_EQ(r.err, blackbox::DiagLine("cvtzua", std::string("ZMUSER.ZUA: ") + notice) +
                           blackbox::DiagLine("cvtzua",
                                              "ZMUSER.ZUA: 2 of 2 users not updated, it could not be opened: in "
                                              "use by another program for 30 s; none is updated: stop the other "
                                              "program, then run cvtzua again"));
    } else if (program == "zuapack") {
      EXPECT_EQ(r.status, 103);
      EXPECT_EQ(Occurrences(r.err, notice), 1u) << r.err;
      EXPECT_EQ(blackbox::LastLine(r.err),
                "zuapack: ZMUSER.ZUA: could not be opened: in use by another program for 30 s (Runtime error 103 "
                "at 0008:0303); ZMUSER.ZUA is unchanged: stop the other program, then delete ZMUSER.NEW and run "
                "zuapack again");
    } else if (std::string(c.stuck) == "ZMUSER.OLD") {
      // The wait used up, the next backup name, as beside any holder.
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(Occurrences(r.err, notice), 1u) << r.err;
      EXPECT_NE(r.out.find("WARNING: FILE ZMUSER.OLD ALREADY EXIST. LETS TRY: ZMUSER.OL1\r\n"), std::string::npos)
          << r.out;
      EXPECT_TRUE(d.Exists("ZMUSER.OL1"));
      EXPECT_FALSE(d.Exists("ZMUSER.OLD"));
      continue;
    } else {
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(blackbox::LastLine(r.out), "ERROR: ZEMTRA USER FILE ZMUSER.DAT NOT FOUND ");
      EXPECT_EQ(Occurrences(r.err, notice), 0u) << r.err;
    }
    for (const std::string& name : before) EXPECT_EQ(d.Read(name), bytes[name]) << name;
  }
}

// A lock directory that cannot be used is one note on standard error; the
// run goes on with our markers alone and is otherwise what it always is.
TEST(EmulatorBeside, ALockDirectoryThatCannotBeUsedIsANoteAndNeverFollowed) {
  ScratchDir places;
  places.Write("a-file", "x");
  places.Mkdir("elsewhere");
  std::filesystem::create_directory_symlink(places / "elsewhere", places / "a-link");
  struct Case {
    std::string root;
    const char* why;
  } const cases[] = {{places / "a-file", "not a directory"},
                     {places / "a-link", "not a directory"},
                     // The same link, spelled so that the kernel would follow it.
                     {places / "a-link/", "not a directory"},
                     {places / "a-link/.", "not a directory"},
                     {places / "a-link/./", "not a directory"}};
  ScratchDir alone;
  Board(alone, "cvtzua");
  const RunResult want = RunIn(alone, "cvtzua", {"ZMUSER.DAT", "-Q"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.root);
    ScratchDir d;
    Board(d, "cvtzua");
    const RunResult r = RunIn(d, "cvtzua", {"ZMUSER.DAT", "-Q"}, {{"ZEMTRA_DOSEMU2_DIR", c.root}});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, want.out);
    EXPECT_EQ(r.err, "note: dosemu2 lock directory " + c.root + " not used (" + c.why +
                         "): DOS programs in dosemu2 do not see these opens, nor these programs theirs\n" +
                         blackbox::DiagLine("cvtzua", "created ZMUSER.ZUA, updated 39 users, 1 already right"));
    EXPECT_EQ(d.Read("ZMUSER.ZUA"), alone.Read("ZMUSER.ZUA"));
  }
  EXPECT_EQ(places.List("elsewhere"), std::vector<std::string>{}) << "followed the link";
  EXPECT_EQ(places.Read("a-file"), "x");
}

// Run as root beside an emulator of another user, in that user's directory:
// the entries we make belong to that user, so that its emulator can use them.
// Run as that user in root's directory: not used.
TEST(EmulatorBeside, AnotherUsersLockDirectory) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a directory of another user";
  constexpr uid_t kBbs = 4242;
  ScratchDir places;
  places.Mkdir("bbs");
  ASSERT_EQ(::chown((places / "bbs").c_str(), kBbs, kBbs), 0);
  ScratchDir d;
  Board(d, "cvtzua");
  ASSERT_EQ(RunIn(d, "cvtzua", {"ZMUSER.DAT", "-Q"}).status, 0);
  // While our peer holds ZMUSER.ZUA (through the tree of bbs), look at its entries.
  RunResult r;
  std::thread hold([&] {
    RunOptions opt;
    opt.cwd = d.path();
    opt.env = {{"ZEMTRA_SHARE", "1"}, {"ZEMTRA_DOSEMU2_DIR", places / "bbs"}};
    r = blackbox::Run(Bin("zpeer"), {"denywrite", "ZMUSER.ZUA", "1500"}, opt);
  });
  // The placed locks and their LCK files once the hold is taken. What is
  // in dosemu2_sh came there by a rename and is given away before it; a
  // temporary directory in the root is its taker's own until then.
  std::vector<std::string> owners;
  bool placed = false;
  for (int i = 0; i < 500 && !placed; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    owners.clear();
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(places / "bbs/dosemu2_sh", ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      struct stat st {};
      if (::lstat(it->path().c_str(), &st) != 0) continue;
      const std::string name = it->path().filename().string();
      owners.push_back(std::to_string(st.st_uid) + " " + name);
      if (name.rfind("LCK..", 0) == 0) placed = true;
    }
  }
  hold.join();
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  ASSERT_FALSE(owners.empty()) << "no entries seen in the other user's directory";
  for (const std::string& o : owners) EXPECT_EQ(o.rfind(std::to_string(kBbs) + " ", 0), 0u) << o;
  EXPECT_EQ(places.List("bbs"), std::vector<std::string>{}) << "entries left behind";

  // The user bbs, told to use root's directory, does not.
  places.Mkdir("root");
  ScratchDir b;
  Board(b, "cvtzua");
  ASSERT_EQ(::chmod(b.path().c_str(), 0777), 0);
  for (const std::string& n : b.List()) ASSERT_EQ(::chmod((b / n).c_str(), 0666), 0);
  RunOptions opt;
  opt.cwd = b.path();
  opt.env = {{"ZEMTRA_SHARE", "1"}, {"ZEMTRA_DOSEMU2_DIR", places / "root"}};
  const RunResult asBbs =
      blackbox::Run("/usr/bin/setpriv", {"--reuid=4242", "--regid=4242", "--clear-groups",
                                         Bin("cvtzua"), "ZMUSER.DAT", "-Q"}, opt);
  EXPECT_EQ(asBbs.status, 0) << asBbs.out;
  EXPECT_EQ(asBbs.err, "note: dosemu2 lock directory " + (places / "root") +
                           " not used (owned by another user): DOS programs in dosemu2 do not see "
                           "these opens, nor these programs theirs\n" +
                           blackbox::DiagLine("cvtzua", "created ZMUSER.ZUA, updated 39 users, 1 already right"));
  EXPECT_EQ(places.List("root"), std::vector<std::string>{});
}

}  // namespace
