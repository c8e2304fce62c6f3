// tests/blackbox/dosboxx_beside_test.cpp: the programs beside a DOS program in DOSBox-X.
//
// The three programs beside a DOS program in DOSBox-X (the stand-in of zpeer
// dosboxx, which takes and tests its share byte as DOSBox-X does): a file it
// holds with a sharing mode, or holds with write access in a mode that shows
// nothing, is waited for and never written, renamed or replaced under it;
// and a DOS program is refused what DOS refuses beside the programs' opens.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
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

// A board at the step before `program`, as the dosemu2 tests make it; for
// cvtzua with the ZMUSER.ZUA of a first run, a month ago.
void Board(const ScratchDir& d, const std::string& program, const std::string& users = "40") {
  ASSERT_EQ(RunIn(d, "gensample", {d.path(), users}).status, 0);
  if (program == "zmucvt6") return;
  ASSERT_EQ(RunIn(d, "zmucvt6", {"ZMUSER.DAT"}).status, 0);
  ASSERT_EQ(RunIn(d, "cvtzua", {"ZMUSER.DAT", "-Q"}).status, 0);
}

struct Scenario {
  const char* program;
  std::vector<std::string> args;
  const char* held;  // the file the DOS program holds
  unsigned mode;     // how it holds it
  bool noted;        // a holder that shows nothing: one note names it
};

// The DOS program holds the file for a while; the program started meanwhile
// waits for it, touches nothing of it while it is held, and then does
// exactly what it does on a board nobody holds. cvtzua beside 22h was
// DOSBox-X's seen fault: the month's changes written into the held file at once.
TEST(DosboxxBeside, HeldFilesAreWaitedForAndNeverTakenAway) {
  const Scenario scenarios[] = {
      {"cvtzua", {"ZMUSER.DAT", "-Q"}, "ZMUSER.ZUA", 0x22, false},  // its share byte says deny-write
      {"zuapack", {}, "ZMUSER.ZUA", 0x42, true},
      {"zuapack", {}, "ZMUSER.ZUA", 0x20, false},
  };
  constexpr auto kHold = std::chrono::milliseconds(1500);
  for (const Scenario& s : scenarios) {
    SCOPED_TRACE(std::string(s.program) + " beside " + std::to_string(s.mode));
    ScratchDir alone, held;
    Board(alone, s.program);
    Board(held, s.program);
    if (std::string(s.program) == "cvtzua") {
      // A month later: half the users' records are to be written again.
      const std::string zua = alone.Read("ZMUSER.ZUA");
      alone.Write("ZMUSER.ZUA", zua.substr(0, zua.size() / 32 * 16));
      held.Write("ZMUSER.ZUA", zua.substr(0, zua.size() / 32 * 16));
    }
    const RunResult want = RunIn(alone, s.program, s.args);

    auto dos = peertest::PeerSession::Dosboxx(held.path());
    ASSERT_EQ(dos->Ask(peertest::OpenCommand(1, held / s.held, s.mode)), 0);
    const ino_t before = Inode(held / s.held);
    const std::string bytes = held.Read(s.held);
    const auto start = Clock::now();
    RunResult got;
    std::thread run([&] { got = RunIn(held, s.program, s.args); });
    std::this_thread::sleep_for(kHold);
    EXPECT_EQ(Inode(held / s.held), before);
    EXPECT_EQ(held.Read(s.held), bytes);
    EXPECT_EQ(dos->Ask("close 1"), 0);
    run.join();
    EXPECT_GE(Clock::now() - start, kHold);
    EXPECT_EQ(dos->Stop(), 0);
    EXPECT_EQ(got.status, want.status);
    EXPECT_EQ(got.out, want.out);
    // The note names the stand-in's process; its id is the session's.
    if (s.noted) {
      const std::string prefix = "note: " + std::string(s.held) + " is open for writing in process ";
      EXPECT_EQ(got.err.compare(0, prefix.size(), prefix), 0) << got.err;
      const size_t end = got.err.find('\n');
      ASSERT_NE(end, std::string::npos);
      EXPECT_EQ(got.err.substr(end + 1), want.err);
    } else {
      EXPECT_EQ(got.err, want.err);
    }
    for (const std::string& name : alone.List()) EXPECT_EQ(held.Read(name), alone.Read(name)) << name;
    EXPECT_EQ(held.List(), alone.List());
  }
}

// The mail program's own open (42h: read/write, deny none) lets cvtzua work
// beside it, as DOS lets a deny-none open in: cvtzua ends while the DOS
// program still holds the file, without a wait, and leaves what it leaves
// alone, record by record (a board past 65535 bytes goes so alone too).
TEST(DosboxxBeside, CvtzuaWorksBesideTheMailProgramsOpen) {
  ScratchDir alone, held;
  Board(alone, "cvtzua", "400");
  Board(held, "cvtzua", "400");
  const std::string zua = alone.Read("ZMUSER.ZUA");
  ASSERT_GT(zua.size() / 2, 65535u);
  alone.Write("ZMUSER.ZUA", zua.substr(0, zua.size() / 32 * 16));
  held.Write("ZMUSER.ZUA", zua.substr(0, zua.size() / 32 * 16));
  const RunResult want = RunIn(alone, "cvtzua", {"ZMUSER.DAT", "-Q"});

  auto dos = peertest::PeerSession::Dosboxx(held.path());
  ASSERT_EQ(dos->Ask(peertest::OpenCommand(1, held / "ZMUSER.ZUA", 0x42)), 0);
  const RunResult got = RunIn(held, "cvtzua", {"ZMUSER.DAT", "-Q"});
  EXPECT_EQ(dos->Ask("close 1"), 0) << "the DOS program held the file all along";
  EXPECT_EQ(dos->Stop(), 0);
  EXPECT_EQ(got.status, want.status);
  EXPECT_EQ(got.out, want.out);
  EXPECT_EQ(got.err.find("waiting"), std::string::npos) << got.err;
  EXPECT_TRUE(held.Read("ZMUSER.ZUA") == alone.Read("ZMUSER.ZUA")) << "not the file cvtzua leaves alone";
}

// A DOS program that has the user file open read/write deny-none (and
// writes into it) keeps zmucvt6's compatibility open out, as DOS does:
// nothing is converted or renamed. DOSBox-X's seen fault: the file was
// converted, and the DOS program's write was left in ZMUSER.OLD.
TEST(DosboxxBeside, AUserFileADosProgramWritesIsNotConverted) {
  ScratchDir d;
  Board(d, "zmucvt6");
  auto dos = peertest::PeerSession::Dosboxx(d.path());
  ASSERT_EQ(dos->Ask(peertest::OpenCommand(1, d / "ZMUSER.DAT", 0x42)), 0);
  ASSERT_EQ(dos->Ask("write 1 0 XXXXXXXXXXXXXXXX"), 0);
  const std::string before = d.Read("ZMUSER.DAT");
  const RunResult r = RunIn(d, "zmucvt6", {"ZMUSER.DAT"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(blackbox::LastLine(r.out), "ERROR: ZEMTRA USER FILE ZMUSER.DAT NOT FOUND ");
  const std::string prefix = "note: ZMUSER.DAT is open for writing in process ";
  EXPECT_EQ(r.err.compare(0, prefix.size(), prefix), 0) << r.err;
  EXPECT_EQ(d.List(), (std::vector<std::string>{"ZMAREAS.ADX", "ZMUSER.DAT"}));
  EXPECT_EQ(d.Read("ZMUSER.DAT"), before);
  EXPECT_EQ(dos->Stop(), 0);
}

// A DOS program that only reads the user file lets zmucvt6 convert it, and
// holds the rename off until it closes it.
TEST(DosboxxBeside, AReaderOfTheUserFileHoldsOnlyTheRenameOff) {
  ScratchDir alone, d;
  Board(alone, "zmucvt6");
  Board(d, "zmucvt6");
  const RunResult want = RunIn(alone, "zmucvt6", {"ZMUSER.DAT"});
  auto dos = peertest::PeerSession::Dosboxx(d.path());
  ASSERT_EQ(dos->Ask(peertest::OpenCommand(1, d / "ZMUSER.DAT", 0x40)), 0);
  const ino_t input = Inode(d / "ZMUSER.DAT");
  RunResult got;
  std::atomic<bool> done{false};
  std::thread run([&] {
    got = RunIn(d, "zmucvt6", {"ZMUSER.DAT"});
    done = true;
  });
  // The work file complete, the input not yet renamed: zmucvt6 waits at the rename.
  const auto until = Clock::now() + std::chrono::seconds(20);
  while (!done && Clock::now() < until && !(d.Exists("ZMUSER.NEW") && d.Read("ZMUSER.NEW").size() == 40 * 616u))
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_FALSE(done) << "zmucvt6 ended under the reader";
  EXPECT_EQ(Inode(d / "ZMUSER.DAT"), input);
  EXPECT_EQ(dos->Ask("close 1"), 0);
  run.join();
  EXPECT_EQ(dos->Stop(), 0);
  EXPECT_EQ(got.status, want.status);
  EXPECT_EQ(got.out, want.out);
  for (const std::string& name : alone.List()) EXPECT_EQ(d.Read(name), alone.Read(name)) << name;
}

// The other way: while one of ours holds ZMUSER.ZUA deny-write, a DOS
// program's read/write open is refused with 5 (DOSBox-X's one answer), and
// granted again once ours has let go. DOSBox-X's seen fault: granted, and
// its write landed in the held file.
TEST(DosboxxBeside, ADosProgramIsRefusedBesideOurDenyWriteOpen) {
  ScratchDir d;
  Board(d, "cvtzua");
  peertest::PeerSession ours(d.path());
  ASSERT_EQ(ours.Ask(peertest::OpenCommand(1, "ZMUSER.ZUA", 0x22)), 0);
  auto dos = peertest::PeerSession::Dosboxx(d.path());
  EXPECT_EQ(dos->Ask(peertest::OpenCommand(1, d / "ZMUSER.ZUA", 0x42)), 5);
  EXPECT_EQ(dos->Ask(peertest::OpenCommand(1, d / "ZMUSER.ZUA", 0x40)), 0);  // a reader: DOS grants it
  EXPECT_EQ(dos->Ask("close 1"), 0);
  EXPECT_EQ(ours.Ask("close 1"), 0);
  EXPECT_EQ(dos->Ask(peertest::OpenCommand(1, d / "ZMUSER.ZUA", 0x42)), 0);
  EXPECT_EQ(dos->Stop(), 0);
  EXPECT_EQ(ours.Stop(), 0);
}

// And while cvtzua runs: its deny-write hold refuses the DOS program's 42h.
TEST(DosboxxBeside, ADosProgramIsRefusedWhileCvtzuaHoldsTheFile) {
  ScratchDir d;
  Board(d, "cvtzua");
  std::string users = d.Read("ZMUSER.DAT");
  for (int i = 0; i < 6; ++i) users += users;
  d.Write("ZMUSER.DAT", users);
  ASSERT_EQ(RunIn(d, "cvtzua", {"ZMUSER.DAT", "-Q"}).status, 0);
  auto dos = peertest::PeerSession::Dosboxx(d.path());
  ASSERT_EQ(dos->Ask("sleep 0"), 0);
  bool refused = false;
  for (int run = 0; run < 5 && !refused; ++run) {
    RunResult r;
    std::atomic<bool> done{false};
    std::thread cvtzua([&] {
      r = RunIn(d, "cvtzua", {"ZMUSER.DAT", "-Q"}, {{"ZEMTRA_CVTZUA_ENGINE", "peruser"}});
      done = true;
    });
    while (!done && !refused) {
      const int e = dos->Ask(peertest::OpenCommand(1, d / "ZMUSER.ZUA", 0x42));
      if (e == 5) {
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

}  // namespace
