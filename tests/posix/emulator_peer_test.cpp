// tests/posix/emulator_peer_test.cpp: the DOS emulator's stand-in checked against itself.
//
// The stand-in for the DOS emulator (zpeer dosemu) against itself: two
// stand-in processes keep the emulator's sharing rules, its lock tree looks
// on disk as the emulator's does, and its record locks meet other
// descriptions' locks. The tests of our programs against it rely on this.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/sweep/peer_session.h"
#include "tests/unit/host_test_support.h"

namespace {

using hosttest::Exists;
using hosttest::Listing;
using hosttest::ReadFileBytes;
using hosttest::WriteBytes;
using peertest::PeerSession;
namespace fs = std::filesystem;

class EmulatorPeer : public hosttest::HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    root_ = dir_ + "/root";  // missing: the first session makes it
  }

  std::unique_ptr<PeerSession> Emulator() { return PeerSession::Emulator(root_, dir_); }

  // The name the emulator gives the file: its absolute path, '/' as '\'.
  std::string Key(const std::string& name) const {
    std::string k = fs::current_path().string() + "/" + name;
    for (char& c : k)
      if (c == '/') c = '\\';
    return k;
  }

  std::string Sh() const { return root_ + "/dosemu2_sh"; }

  // The pid of each LCK file in a lock directory.
  static std::vector<std::string> Holders(const std::string& lockDir) {
    std::vector<std::string> pids;
    for (const std::string& n : Listing(lockDir)) {
      EXPECT_EQ(n.rfind("LCK..", 0), 0u) << lockDir << ": " << n;
      const size_t us = n.find('_');
      EXPECT_NE(us, std::string::npos) << n;
      EXPECT_EQ(n.size() - us - 1, 6u) << n << ": mkstemp's six characters";
      pids.push_back(n.substr(5, us - 5));
    }
    return pids;
  }

  std::string root_;
};

// Holder's mode down, opener's across; G granted, R refused. The modes:
// compatibility read, write, read/write; deny-all rw; deny-write r and rw;
// deny-read r; deny-none r, w, rw; then a create (3Ch).
constexpr unsigned kModes[] = {0x00, 0x01, 0x02, 0x12, 0x20, 0x22, 0x30, 0x40, 0x41, 0x42};
// clang-format off
constexpr const char* kTable[] = {
    //        00 01 02 12 20 22 30 40 41 42 create
    /* 00 */ "G  G  G  R  G  R  R  G  R  R  G",  // 20, 40: read-only beside compat, nobody writing
    /* 01 */ "G  G  G  R  R  R  R  R  R  R  G",
    /* 02 */ "G  G  G  R  R  R  R  R  R  R  G",
    /* 12 */ "R  R  R  R  R  R  R  R  R  R  R",
    /* 20 */ "G  R  R  R  G  R  R  G  R  R  R",  // 00: compat read-only, nobody denying read or writing
    /* 22 */ "R  R  R  R  R  R  R  G  R  R  R",
    /* 30 */ "R  R  R  R  R  R  R  R  G  R  R",
    /* 40 */ "G  R  R  R  G  G  R  G  G  G  R",
    /* 41 */ "R  R  R  R  R  R  G  G  G  G  R",
    /* 42 */ "R  R  R  R  R  R  R  G  G  G  R",
};
// clang-format on

TEST_F(EmulatorPeer, SharingTableBetweenTwoEmulators) {
  auto holder = Emulator();
  auto opener = Emulator();
  int n = 0;
  for (size_t h = 0; h < std::size(kModes); ++h) {
    for (size_t o = 0; o <= std::size(kModes); ++o) {
      const bool create = o == std::size(kModes);
      const bool granted = kTable[h][3 * o] == 'G';
      const std::string name = "F" + std::to_string(n++) + ".DAT";
      WriteBytes(name, "0123456789abcdef");
      char what[64];
      std::snprintf(what, sizeof what, "holder %02X, opener %s", kModes[h],
                    create ? "create" : (std::to_string(kModes[o] >> 4) + std::to_string(kModes[o] & 15)).c_str());
      SCOPED_TRACE(what);
      ASSERT_EQ(holder->Ask(peertest::OpenCommand(0, name, kModes[h])), 0);
      const int got = opener->Ask(create ? "create 1 " + name : peertest::OpenCommand(1, name, kModes[o]));
      // A refused create answers 5, as the emulator's redirector does.
      EXPECT_EQ(got, granted ? 0 : create ? 5 : 32);
      if (got == 0) {
        EXPECT_EQ(opener->Ask("close 1"), 0);
      }
      EXPECT_EQ(holder->Ask("close 0"), 0);
      EXPECT_TRUE(Listing(root_).empty()) << "the tree is left with " << Listing(root_).front();
    }
  }
}

TEST_F(EmulatorPeer, RefusedCreateTruncatesAndRemovesTheFile) {
  // The emulator opens with O_TRUNC before it checks, and unlinks what it
  // could not claim: a holder in a sharing mode loses the file's name and data.
  WriteBytes("F.DAT", "data");
  auto holder = Emulator();
  auto creator = Emulator();
  ASSERT_EQ(holder->Ask("open 0 F.DAT 40"), 0);
  EXPECT_EQ(creator->Ask("create 0 F.DAT"), 5);
  EXPECT_FALSE(Exists("F.DAT"));
}

TEST_F(EmulatorPeer, ReadOnlyOpenLetInBesideCompatHoldsOnlyTheKey) {
  WriteBytes("F.DAT", "data");
  auto a = Emulator();
  auto b = Emulator();
  ASSERT_EQ(a->Ask("open 0 F.DAT 00"), 0);
  ASSERT_EQ(b->Ask("open 0 F.DAT 40"), 0);  // let in by the read-only exception
  const std::string k = Key("F.DAT");
  EXPECT_EQ(Holders(Sh() + "/" + k).size(), 2u);
  EXPECT_FALSE(fs::exists(Sh() + "/" + k + ".noncompat")) << "the exception claims no suffix locks";
  EXPECT_EQ(Holders(Sh() + "/" + k + ".R").size(), 1u);
  // So a deny-read opener after it is not stopped by its read.
  ASSERT_EQ(a->Ask("close 0"), 0);
  auto c = Emulator();
  EXPECT_EQ(c->Ask("open 0 F.DAT 30"), 0);
}

TEST_F(EmulatorPeer, TreeWhileHeldAndEmptyAfter) {
  WriteBytes("F.DAT", "data");
  mode_t mask = ::umask(0);
  ::umask(mask);
  auto a = Emulator();
  auto b = Emulator();
  ASSERT_EQ(a->Ask("open 0 F.DAT 22"), 0);  // deny-write read/write
  ASSERT_EQ(b->Ask("open 0 F.DAT 40"), 0);  // deny-none read
  struct stat st;
  ASSERT_EQ(::stat(root_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755 & ~mask) << "the root is made as the emulator makes it";
  EXPECT_EQ(Listing(root_), std::vector<std::string>{"dosemu2_sh"}) << "no exclusive lock outlives a call";

  const std::string k = Key("F.DAT");
  const std::vector<std::string> want = {k, k + ".R", k + ".W", k + ".denyW", k + ".noncompat"};
  EXPECT_EQ(Listing(Sh()), want);
  std::map<std::string, std::set<std::string>> pids;
  for (const std::string& d : want) {
    for (const std::string& p : Holders(Sh() + "/" + d)) EXPECT_TRUE(pids[d].insert(p).second) << d;
    // Each holder keeps its LCK file flocked exclusively, the directory shared.
    for (const std::string& f : Listing(Sh() + "/" + d)) {
      const int fd = ::open((Sh() + "/" + d + "/" + f).c_str(), O_RDONLY);
      ASSERT_GE(fd, 0);
      EXPECT_NE(::flock(fd, LOCK_SH | LOCK_NB), 0) << d << "/" << f;
      ::close(fd);
    }
    const int dfd = ::open((Sh() + "/" + d).c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(dfd, 0);
    EXPECT_NE(::flock(dfd, LOCK_EX | LOCK_NB), 0) << d << " is held";
    EXPECT_EQ(::flock(dfd, LOCK_SH | LOCK_NB), 0) << d << " is held shared only";
    ::close(dfd);
  }
  ASSERT_EQ(pids[k].size(), 2u);
  EXPECT_EQ(pids[k + ".noncompat"], pids[k]);
  EXPECT_EQ(pids[k + ".R"], pids[k]);
  ASSERT_EQ(pids[k + ".W"].size(), 1u) << "the writer alone";
  EXPECT_EQ(pids[k + ".denyW"], pids[k + ".W"]);
  EXPECT_TRUE(pids[k].count(*pids[k + ".W"].begin()));

  ASSERT_EQ(a->Ask("close 0"), 0);
  EXPECT_EQ(Listing(Sh()), (std::vector<std::string>{k, k + ".R", k + ".noncompat"}));
  EXPECT_EQ(Holders(Sh() + "/" + k).size(), 1u);
  // The end of the session closes what it holds.
  EXPECT_EQ(b->Stop(), 0);
  EXPECT_TRUE(Listing(root_).empty()) << "dosemu2_sh goes with its last lock";
}

TEST_F(EmulatorPeer, StaleLockFilesOfAKilledHolderAreCollected) {
  WriteBytes("F.DAT", "data");
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::close(out[0]);
    ::close(out[1]);
    const std::string peer = std::string(ZEMTRA_BIN_DIR) + "/zpeer";
    ::execl(peer.c_str(), "zpeer", "dosemu-hold", root_.c_str(), "F.DAT", "22", "60000",
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(out[1]);
  std::string said;
  while (said.find('\n') == std::string::npos) {
    const auto b = hosttest::ReadByteWithin(out[0], hosttest::kWaitMs);
    if (!b) break;
    said += static_cast<char>(*b);
  }
  ::close(out[0]);
  ASSERT_EQ(said, "held\n");
  auto other = Emulator();
  EXPECT_EQ(other->Ask("open 0 F.DAT 22"), 32) << "while it lives";
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);

  const std::string k = Key("F.DAT");
  const std::string dead = std::to_string(pid);
  ASSERT_EQ(Holders(Sh() + "/" + k), std::vector<std::string>{dead}) << "left behind";
  ASSERT_EQ(other->Ask("open 0 F.DAT 22"), 0) << "nobody flocks the dead holder's files";
  for (const std::string& d : Listing(Sh())) {
    const std::vector<std::string> h = Holders(Sh() + "/" + d);
    EXPECT_EQ(std::count(h.begin(), h.end(), dead), 0) << d;
    EXPECT_EQ(h.size(), 1u) << d;
  }
  EXPECT_EQ(other->Ask("close 0"), 0);
  EXPECT_TRUE(Listing(root_).empty());
}

TEST_F(EmulatorPeer, DeleteAndRenameOfAHeldFile) {
  WriteBytes("F.DAT", "data");
  WriteBytes("OTHER.DAT", "x");
  auto a = Emulator();
  auto b = Emulator();
  EXPECT_EQ(b->Ask("delete NONE.DAT"), 2);
  EXPECT_EQ(b->Ask("rename NONE.DAT N.DAT"), 2);
  EXPECT_EQ(b->Ask("rename F.DAT OTHER.DAT"), 5) << "never onto an existing name";

  ASSERT_EQ(a->Ask("open 0 F.DAT 42"), 0);
  EXPECT_EQ(b->Ask("delete F.DAT"), 5);
  EXPECT_EQ(b->Ask("rename F.DAT G.DAT"), 5);
  EXPECT_EQ(a->Ask("delete F.DAT"), 5) << "its own open in a sharing mode";
  ASSERT_EQ(a->Ask("close 0"), 0);

  ASSERT_EQ(a->Ask("open 0 F.DAT 02"), 0);
  EXPECT_EQ(b->Ask("delete F.DAT"), 5);
  EXPECT_EQ(a->Ask("rename F.DAT G.DAT"), 0) << "its own compatibility open";
  EXPECT_EQ(ReadFileBytes("G.DAT"), "data");
  ASSERT_EQ(a->Ask("close 0"), 0);

  // The owner of a compatibility open deletes even while another
  // emulator holds the file in compatibility mode too.
  ASSERT_EQ(a->Ask("open 0 G.DAT 02"), 0);
  ASSERT_EQ(b->Ask("open 0 G.DAT 02"), 0);
  EXPECT_EQ(a->Ask("delete G.DAT"), 0);
  EXPECT_FALSE(Exists("G.DAT"));
  ASSERT_EQ(a->Ask("close 0"), 0);
  ASSERT_EQ(b->Ask("close 0"), 0);
  EXPECT_EQ(b->Ask("rename OTHER.DAT G.DAT"), 0) << "free once closed";
  EXPECT_EQ(b->Ask("delete G.DAT"), 0);
  EXPECT_TRUE(Listing(root_).empty());
}

TEST_F(EmulatorPeer, RecordLocksBetweenEmulators) {
  WriteBytes("F.DAT", std::string(64, '.'));
  auto a = Emulator();
  auto b = Emulator();
  ASSERT_EQ(a->Ask("open 0 F.DAT 42"), 0);
  ASSERT_EQ(b->Ask("open 0 F.DAT 42"), 0);
  ASSERT_EQ(a->Ask("lock 0 16 16"), 0);
  struct Step {
    PeerSession* who;
    std::string command;
    int want;
    const char* why;
  } const steps[] = {
      {b.get(), "lock 0 8 16", 33, "overlaps the other's lock"},
      {b.get(), "lock 0 0 16", 0, "ends where the other's begins"},
      {b.get(), "write 0 16 X", 5, "inside the other's lock"},
      {b.get(), "write 0 20 X", 5, ""},
      {b.get(), "read 0 16 16", 5, ""},
      {b.get(), "read 0 31 4", 5, "its last byte"},
      {b.get(), "read 0 32 16", 0, "past it"},
      {b.get(), "write 0 0 Y", 0, "in its own lock"},
      {a.get(), "write 0 16 A", 0, "in its own lock"},
      {a.get(), "read 0 0 16", 5, "in the other's lock"},
      {b.get(), "unlock 0 0 16", 0, ""},
      {a.get(), "read 0 0 16", 0, "unlocked"},
      // A transfer that starts before another's lock goes up to it.
      {b.get(), "write 0 12 BBBBBBBB", 0, "partly, as the emulator allows"},
      {a.get(), "unlock 0 16 16", 0, ""},
      {b.get(), "write 0 16 X", 0, "unlocked"},
      {b.get(), "lock 0 4294967290 16", 5, "past 4 GiB"},
  };
  for (const Step& s : steps)
    EXPECT_EQ(s.who->Ask(s.command), s.want) << (s.who == a.get() ? "A " : "B ") << s.command << ": " << s.why;
  EXPECT_EQ(ReadFileBytes("F.DAT"), "Y" + std::string(11, '.') + "BBBBX" + std::string(47, '.'));
}

TEST_F(EmulatorPeer, ReadOnlyHandleTakesAReadLock) {
  WriteBytes("F.DAT", std::string(32, '.'));
  auto r = Emulator();
  auto w = Emulator();
  ASSERT_EQ(r->Ask("open 0 F.DAT 40"), 0);
  ASSERT_EQ(r->Ask("open 1 F.DAT 40"), 0);
  ASSERT_EQ(w->Ask("open 0 F.DAT 42"), 0);
  ASSERT_EQ(r->Ask("lock 0 0 16"), 0);
  EXPECT_EQ(r->Ask("lock 1 0 16"), 0) << "read locks share";
  EXPECT_EQ(w->Ask("lock 0 0 16"), 33);
  EXPECT_EQ(w->Ask("read 0 0 4"), 5) << "an unowned read tests as a writer";
  EXPECT_EQ(r->Ask("read 0 0 16"), 0) << "a range it owns is not tested";
  // Seen from outside: F_RDLCK on exactly the bytes.
  const int fd = ::open("F.DAT", O_RDWR);
  ASSERT_GE(fd, 0);
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = 32;
  ASSERT_EQ(::fcntl(fd, F_OFD_GETLK, &fl), 0);
  EXPECT_EQ(fl.l_type, F_RDLCK);
  EXPECT_EQ(fl.l_start, 0);
  EXPECT_EQ(fl.l_len, 16);
  ::close(fd);
}

TEST_F(EmulatorPeer, AnotherProgramsLocksAndFlock) {
  WriteBytes("F.DAT", std::string(32, '.'));
  auto e = Emulator();
  ASSERT_EQ(e->Ask("open 0 F.DAT 42"), 0);
  const int fd = ::open("F.DAT", O_RDWR);
  ASSERT_GE(fd, 0);
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = 16;
  ASSERT_EQ(::fcntl(fd, F_OFD_SETLK, &fl), 0);
  EXPECT_EQ(e->Ask("write 0 0 X"), 5);
  EXPECT_EQ(e->Ask("read 0 8 4"), 5);
  EXPECT_EQ(e->Ask("lock 0 15 1"), 33);
  EXPECT_EQ(e->Ask("lock 0 16 16"), 0);
  fl.l_start = 16;
  EXPECT_NE(::fcntl(fd, F_OFD_SETLK, &fl), 0) << "its lock refuses ours";
  // Every transfer waits for an exclusive flock of the data file.
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  e->Send("write 0 40 X");  // a range it does not own: tested
  EXPECT_EQ(e->Answer(300), -1) << "it waits on the flock";
  ASSERT_EQ(::flock(fd, LOCK_UN), 0);
  EXPECT_EQ(e->Answer(), 0);
  ::close(fd);
}

}  // namespace
