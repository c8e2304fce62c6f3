// tests/sweep/engine_beside_test.cpp: the indexed engine beside other programs.
//
// The indexed engine beside other programs, with real second processes
// (zpeer): a writer holding the file when the run starts, a reader's record
// lock on a record the engine writes, another program changing the file
// between two holds, a program waiting its turn during a long run, and one
// trying to open the file while the engine waits for a lock or for its
// standard output. Each case is set against the per-user updates under the
// same conditions.
#include <gtest/gtest.h>
#include <unistd.h>
#if ZEMTRA_POSIX_HOST
#include <fcntl.h>
#include <sys/stat.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "cvtzua/engine.h"
#include "cvtzua/namecrc.h"
#include "cvtzua/update_indexed.h"
#include "common/areafile.h"
#include "common/arearec.h"
#include "dos/share.h"
#include "tests/blackbox/harness.h"
#include "tests/sweep/peer_session.h"

namespace {

using cvtzua::EngineKind;
using blackbox::RunOptions;
using blackbox::RunResult;
using blackbox::ScratchDir;

constexpr uint32_t kPeerCrc = 0x50454552;  // the peer's own records

struct User {
  std::string name;
  std::vector<int> selected, flagged;
};

std::vector<User> RandomUsers(std::mt19937& rng, int count) {
  std::vector<User> users;
  for (int i = 0; i < count; ++i) {
    User u{"Beside User " + std::to_string(i), {}, {}};
    for (int a = 0; a < 256; ++a)
      if (rng() % 12 == 0) {
        u.selected.push_back(a);
        if (rng() % 3 == 0) u.flagged.push_back(a);
      }
    users.push_back(u);
  }
  return users;
}

std::string UserFile(const std::vector<User>& users) {
  std::string s;
  for (const User& u : users) s += blackbox::UserRecord300(u.name, u.selected, u.flagged);
  return s;
}

// Other owners' records in use, every fourth record free.
std::string OthersFile(std::mt19937& rng, int records) {
  std::string zua;
  for (int i = 0; i < records; ++i)
    zua += i % 4 == 3 ? blackbox::AreaRecord(0xFFFF, static_cast<uint32_t>(rng() % 1000), 1, static_cast<uint16_t>(i))
                      : blackbox::AreaRecord(0, 0x0BADF00D + rng() % 50, static_cast<uint16_t>(rng() % 256),
                                             static_cast<uint16_t>(i), 0, static_cast<uint32_t>(i));
  return zua;
}

RunResult Cvtzua(const ScratchDir& dir, EngineKind engine) {
  RunOptions opt;
  opt.cwd = dir.path();
  opt.env = {{"ZEMTRA_SHARE", "1"}, {cvtzua::kEngineVariable, cvtzua::EngineName(engine)}};
  return blackbox::Run(blackbox::Bin("cvtzua"), {"ZMUSER.DAT", "-Q"}, opt);
}

// A zpeer started in the background, once it says it holds what it was told.
// Started directly, not through a shell: under Wine a command line through
// cmd was seen not to start on a busy machine.
class HoldingPeer {
 public:
  explicit HoldingPeer(const std::vector<std::string>& args) : peer_(args, "") {
    std::string line;
    held_ = peer_.ReadLine(&line) && line == "held";
  }
  bool held() const { return held_; }

 private:
  peertest::PeerSession peer_;
  bool held_ = false;
};

// A zpeer that opens the file deny-none read/write over and over for a
// while, and tells the longest stretch in which it was refused.
class ProbingPeer {
 public:
  ProbingPeer(const std::string& file, int ms) : peer_({"refusals", file, std::to_string(ms)}, "") {
    std::string line;
    started_ = peer_.ReadLine(&line) && line == "probing";
  }
  bool started() const { return started_; }
  // The longest refused stretch in ms; -1 when the peer did not say.
  long LongestRefusedMs(int* opened = nullptr) {
    std::string line;
    long longest = -1;
    int n = 0;
    if (peer_.ReadLine(&line) && std::sscanf(line.c_str(), "longest %ld opened %d", &longest, &n) != 2)
      longest = -1;
    if (opened != nullptr) *opened = n;
    return longest;
  }

 private:
  peertest::PeerSession peer_;
  bool started_ = false;
};

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

class EngineBeside : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!dos::ShareInstalled()) GTEST_SKIP() << "no file sharing on this host";
  }
};

// A writer holds the file deny-write when the run starts: the engine's open,
// the same as every per-user update's, waits it out, and the run ends as the
// per-user updates end it without the writer.
TEST_F(EngineBeside, WriterHoldingTheFileAtTheStartIsWaitedOut) {
  std::mt19937 rng(11);
  ScratchDir dir;
  const std::string users = UserFile(RandomUsers(rng, 30));
  const std::string zua = OthersFile(rng, 5000);
  dir.Write("ZMUSER.DAT", users);
  dir.Write("ZMUSER.ZUA", zua);
  const RunResult want = Cvtzua(dir, EngineKind::PerUser);
  const std::string wantZua = dir.Read("ZMUSER.ZUA");
  dir.Write("ZMUSER.ZUA", zua);
  HoldingPeer peer({"denywrite", dir / "ZMUSER.ZUA", "400"});
  ASSERT_TRUE(peer.held());
  const auto t0 = std::chrono::steady_clock::now();
  const RunResult got = Cvtzua(dir, EngineKind::Indexed);
  EXPECT_GE(Seconds(t0), 0.3) << "did not wait for the writer";
  EXPECT_EQ(got.status, want.status);
  EXPECT_EQ(got.out, want.out);
  EXPECT_TRUE(dir.Read("ZMUSER.ZUA") == wantZua);
}

// A mail program keeps the file open read/write deny-none for the whole
// run (and after it): neither engine waits for it; each user goes record
// by record beside it, the file as the per-user record update leaves it
// alone (the board is past 65535 bytes: record by record there too).
TEST_F(EngineBeside, WriterKeepingTheFileOpenDenyNoneIsWorkedBeside) {
  std::mt19937 rng(12);
  ScratchDir dir;
  dir.Write("ZMUSER.DAT", UserFile(RandomUsers(rng, 30)));
  const std::string zua = OthersFile(rng, 5000);
  dir.Write("ZMUSER.ZUA", zua);
  const RunResult want = Cvtzua(dir, EngineKind::PerUser);
  const std::string wantZua = dir.Read("ZMUSER.ZUA");
  for (EngineKind engine : cvtzua::kAllEngines) {
    SCOPED_TRACE(cvtzua::EngineName(engine));
    dir.Write("ZMUSER.ZUA", zua);
    peertest::PeerSession peer(dir.path());
    ASSERT_EQ(peer.Ask("open 1 ZMUSER.ZUA 42"), 0);  // held until the run has ended
    const RunResult got = Cvtzua(dir, engine);
    EXPECT_EQ(peer.Ask("close 1"), 0);
    EXPECT_EQ(got.status, 0);
    EXPECT_EQ(got.out, want.out);
    EXPECT_EQ(got.out.find("NOT UPDATED"), std::string::npos);
    EXPECT_TRUE(dir.Read("ZMUSER.ZUA") == wantZua);
  }
}

// A reader locks one record through a read-only open, which a deny-write
// open allows. Both engines wait for a lock on a record they write and not
// for one on a record they leave alone, and leave the same file; a lock on
// the first appended record makes both build it from zero.
TEST_F(EngineBeside, ReaderRecordLockIsWaitedForWhereTheRecordIsWritten) {
  // 4096 records of another owner, then [free][other]: one user, areas 3 and 9.
  std::string zua;
  for (int i = 0; i < 4096; ++i) zua += blackbox::AreaRecord(0, 0x11111111, 1, 0x4242, 0);
  zua += blackbox::AreaRecord(0xFFFF, 0x22222222, 9, 0x5151, 1);  // record 4096: area 3
  zua += blackbox::AreaRecord(0, 0x22222222, 7, 0x6161, 1);       // record 4097, last
  const User u{"ABC", {3, 9}, {9}};                                 // area 9 appended: record 4098
  struct Case {
    int record;
    bool waits;
    uint16_t appendedWord8;
  } cases[] = {
      {4096, true, 0x6161},  // the slot taken over
      {4098, true, 0},       // the first appended record: built again from zero
      {10, false, 0x6161},   // a record nobody writes
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("lock on record " + std::to_string(c.record));
    std::string want;
    for (EngineKind engine : cvtzua::kAllEngines) {
      SCOPED_TRACE(cvtzua::EngineName(engine));
      ScratchDir dir;
      dir.Write("ZMUSER.DAT", UserFile({u}));
      dir.Write("ZMUSER.ZUA", zua);
      RunResult r;
      if (c.waits) {
        HoldingPeer peer({"readlock", dir / "ZMUSER.ZUA", std::to_string(c.record), "500"});
        ASSERT_TRUE(peer.held());
        const auto t0 = std::chrono::steady_clock::now();
        r = Cvtzua(dir, engine);
        EXPECT_GE(Seconds(t0), 0.4) << "wrote under another program's lock";
      } else {
        // Held until the run has ended: a run that waited for it would give
        // the user up.
        peertest::PeerSession peer(dir.path());
        ASSERT_EQ(peer.Ask("open 1 ZMUSER.ZUA 40"), 0);
        ASSERT_EQ(peer.Ask("lock 1 " + std::to_string(c.record * 16) + " 16"), 0);
        r = Cvtzua(dir, engine);
        EXPECT_EQ(peer.Ask("close 1"), 0);
        EXPECT_EQ(r.out.find("NOT UPDATED"), std::string::npos) << "waited for a lock on a record it does not write";
      }
      EXPECT_EQ(r.status, 0) << r.out;
      const std::string got = dir.Read("ZMUSER.ZUA");
      ASSERT_EQ(got.size(), zua.size() + 16);
      EXPECT_EQ(got.substr(4096 * 16, 16), blackbox::AreaRecord(0, cvtzua::NameCrc("ABC"), 3, 0x5151, 0));
      EXPECT_EQ(got.substr(4098 * 16), blackbox::AreaRecord(0, cvtzua::NameCrc("ABC"), 9, c.appendedWord8, 1));
      if (want.empty()) want = got;
      EXPECT_TRUE(got == want) << "the engines differ";
    }
  }
}

// While the engine waits for a reader's lock on a record it writes (above
// 65535 bytes, record by record), it lets the file go: another program's
// deny-none open is refused for at most one hold, not for the whole wait, as
// with the per-user updates. The file and the output stay theirs.
TEST_F(EngineBeside, ALockWaitLetsTheFileGo) {
  std::string zua;
  for (int i = 0; i < 4096; ++i) zua += blackbox::AreaRecord(0, 0x11111111, 1, 0x4242, 0);
  zua += blackbox::AreaRecord(0xFFFF, 0x22222222, 9, 0x5151, 1);  // record 4096: area 3
  zua += blackbox::AreaRecord(0, 0x22222222, 7, 0x6161, 1);
  const User u{"ABC", {3, 9}, {9}};
  struct Case {
    int record;
    const char* what;
  } cases[] = {{4096, "the slot taken over"}, {4098, "the first appended record"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string wantZua, wantOut;
    for (EngineKind engine : cvtzua::kAllEngines) {
      SCOPED_TRACE(cvtzua::EngineName(engine));
      ScratchDir dir;
      dir.Write("ZMUSER.DAT", UserFile({u}));
      dir.Write("ZMUSER.ZUA", zua);
      HoldingPeer locker({"readlock", dir / "ZMUSER.ZUA", std::to_string(c.record), "2500"});
      ASSERT_TRUE(locker.held());
      ProbingPeer probe(dir / "ZMUSER.ZUA", 3000);
      ASSERT_TRUE(probe.started());
      const auto t0 = std::chrono::steady_clock::now();
      const RunResult r = Cvtzua(dir, engine);
      EXPECT_GE(Seconds(t0), 2.0) << "did not wait for the lock";
      int opened = 0;
      const long longest = probe.LongestRefusedMs(&opened);
      EXPECT_GE(longest, 0);
      EXPECT_LT(longest, 1000) << "another program's open was refused while the engine waited";
      EXPECT_GT(opened, 0);
      EXPECT_EQ(r.status, 0) << r.out;
      const std::string got = dir.Read("ZMUSER.ZUA");
      ASSERT_EQ(got.size(), zua.size() + 16);
      EXPECT_EQ(got.substr(4096 * 16, 16), blackbox::AreaRecord(0, cvtzua::NameCrc("ABC"), 3, 0x5151, 0));
      if (wantZua.empty()) {
        wantZua = got;
        wantOut = r.out;
      }
      EXPECT_TRUE(got == wantZua) << "the engines differ";
      EXPECT_EQ(r.out, wantOut);
    }
  }
}

#if ZEMTRA_POSIX_HOST
// Standard output that nobody reads for a while (a full pipe) holds the
// program up in a write: the engine lets the file go before that write, so
// another program's open is refused for at most one hold meanwhile. The
// output, read late, and the file are the per-user updates' own.
TEST_F(EngineBeside, AStalledStandardOutputLetsTheFileGo) {
  std::mt19937 rng(14);
  const std::string users = UserFile(RandomUsers(rng, 700));  // far more output than a pipe holds
  const std::string zua = OthersFile(rng, 5000);
  std::string wantZua, wantOut;
  for (EngineKind engine : cvtzua::kAllEngines) {
    SCOPED_TRACE(cvtzua::EngineName(engine));
    ScratchDir dir;
    dir.Write("ZMUSER.DAT", users);
    dir.Write("ZMUSER.ZUA", zua);
    const std::string fifo = dir / "out.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    ProbingPeer probe(dir / "ZMUSER.ZUA", 2500);
    ASSERT_TRUE(probe.started());
    RunResult r;
    std::thread run([&] {
      RunOptions opt;
      opt.cwd = dir.path();
      opt.env = {{"ZEMTRA_SHARE", "1"}, {cvtzua::kEngineVariable, cvtzua::EngineName(engine)}};
      opt.stdoutFile = fifo;
      r = blackbox::Run(blackbox::Bin("cvtzua"), {"ZMUSER.DAT"}, opt);
    });
    const int fd = ::open(fifo.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // the pipe fills up
    std::string out;
    char buf[65536];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
    ::close(fd);
    run.join();
    const long longest = probe.LongestRefusedMs();
    EXPECT_GE(longest, 0);
    EXPECT_LT(longest, 1000) << "another program's open was refused while the output was stalled";
    EXPECT_EQ(r.status, 0);
    EXPECT_GT(out.size(), 150000u);
    if (wantZua.empty()) {
      wantZua = dir.Read("ZMUSER.ZUA");
      wantOut = out;
    }
    EXPECT_TRUE(dir.Read("ZMUSER.ZUA") == wantZua) << "the engines differ";
    EXPECT_TRUE(out == wantOut) << "the output differs";
  }
}

// The same beside a DOS program in an emulator (the stand-in of zpeer
// dosemu): one emulator process keeps a record the engine must write locked
// for a while, another (the mail program) keeps opening the file deny-none.
// Its opens are refused for at most one hold while the engine waits.
TEST_F(EngineBeside, AnEmulatorsRecordLockLetsTheFileGo) {
  const std::string root = peertest::EmulatorLockRoot();
  std::string zua;
  for (int i = 0; i < 4096; ++i) zua += blackbox::AreaRecord(0, 0x11111111, 1, 0x4242, 0);
  zua += blackbox::AreaRecord(0xFFFF, 0x22222222, 9, 0x5151, 1);  // record 4096: area 3
  const User u{"ABC", {3}, {}};
  for (EngineKind engine : cvtzua::kAllEngines) {
    SCOPED_TRACE(cvtzua::EngineName(engine));
    ScratchDir dir;
    dir.Write("ZMUSER.DAT", UserFile({u}));
    dir.Write("ZMUSER.ZUA", zua);
    const std::string path = dir / "ZMUSER.ZUA";
    auto locker = peertest::PeerSession::Emulator(root, dir.path());
    ASSERT_EQ(locker->Ask("open 1 " + path + " 40"), 0);  // a reader: cvtzua may open it
    ASSERT_EQ(locker->Ask("lock 1 65536 16"), 0);
    locker->Send("sleep 2500");
    locker->Send("unlock 1 65536 16");
    RunResult r;
    std::atomic<bool> done{false};
    const auto t0 = std::chrono::steady_clock::now();
    std::thread run([&] {
      r = Cvtzua(dir, engine);
      done = true;
    });
    auto mail = peertest::PeerSession::Emulator(root, dir.path());
    long longest = 0;
    int opened = 0;
    auto refusedSince = std::chrono::steady_clock::now();
    bool refusing = false;
    while (!done) {
      const int e = mail->Ask("open 2 " + path + " 42");
      const auto now = std::chrono::steady_clock::now();
      if (e == 0) {
        ++opened;
        refusing = false;
        EXPECT_EQ(mail->Ask("close 2"), 0);
      } else {
        EXPECT_EQ(e, 32);
        if (!refusing) refusedSince = now;
        refusing = true;
        longest = std::max<long>(
            longest, std::chrono::duration_cast<std::chrono::milliseconds>(now - refusedSince).count());
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    run.join();
    EXPECT_GE(Seconds(t0), 2.0) << "did not wait for the lock";
    EXPECT_LT(longest, 1000) << "the mail program's open was refused while the engine waited";
    EXPECT_GT(opened, 0);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(dir.Read("ZMUSER.ZUA").substr(4096 * 16, 16),
              blackbox::AreaRecord(0, cvtzua::NameCrc("ABC"), 3, 0x5151, 0));
    EXPECT_EQ(mail->Stop(), 0);
    EXPECT_EQ(locker->Stop(), 0);
  }
}
#endif

// In-process runs of an updater over users, with a step between users.
std::string RunUsers(EngineKind engine, const std::vector<User>& users, const std::string& start,
                     const std::function<void(size_t)>& between, cvtzua::IndexedStats* stats = nullptr,
                     cvtzua::IndexedPolicy policy = {}) {
  ScratchDir dir;
  dir.Write("ZMUSER.ZUA", start);
  char here[4096];
  if (::getcwd(here, sizeof here) == nullptr) return "";
  if (::chdir(dir.path().c_str()) != 0) return "";
  cvtzua::UpdateSettings settings;
  settings.share = true;
  settings.indexed = policy;
  const auto updater = cvtzua::MakeUpdater(engine, "zmuser.zua", settings);
  const cvtzua::EngineListeners listeners(*updater);
  for (size_t i = 0; i < users.size(); ++i) {
    cvtzua::UserSelection sel;
    sel.storedName = users[i].name;
    sel.crc = cvtzua::NameCrc(users[i].name);
    for (int a : users[i].selected) sel.selected[a / 8] |= static_cast<uint8_t>(1u << (a % 8));
    for (int a : users[i].flagged) sel.flagged[a / 8] |= static_cast<uint8_t>(1u << (a % 8));
    EXPECT_TRUE(updater->Update(sel));
    between(i);
  }
  updater->Finish();
  if (stats != nullptr) *stats = static_cast<cvtzua::IndexedUpdater&>(*updater).stats();
  if (::chdir(here) != 0) return "";
  return dir.Read("ZMUSER.ZUA");
}

std::vector<size_t> PeerRecords(const std::string& zua) {
  std::vector<size_t> at;
  for (size_t i = 0; i + 16 <= zua.size(); i += 16) {
    const auto r = common::DecodeAreaRec(reinterpret_cast<const uint8_t*>(zua.data() + i));
    if (r.status != common::kStatusFree && r.nameCrc == kPeerCrc) at.push_back(i / 16);
  }
  return at;
}

// Another program takes free records while the engine lets go of the file
// between users: the engine reads the file again and leaves exactly what the
// per-user updates leave, the other program's records included.
TEST_F(EngineBeside, ChangesBetweenTwoHoldsAreSeen) {
  std::mt19937 rng(12);
  const std::vector<User> users = RandomUsers(rng, 8);
  for (bool large : {false, true}) {
    SCOPED_TRACE(large ? "large file" : "small file");
    const std::string start = OthersFile(rng, large ? 4200 : 800);
    cvtzua::IndexedPolicy policy;
    policy.holdMs = 0;  // let go after every user
    policy.gapMs = 0;
    std::string results[2];
    cvtzua::IndexedStats stats;
    for (EngineKind engine : cvtzua::kAllEngines) {
      const auto between = [&](size_t i) {
        if (i != 1 && i != 3) return;
        RunOptions opt;
        opt.cwd = std::filesystem::current_path().string();
        opt.env = {{"ZEMTRA_SHARE", "1"}};
        const RunResult r = blackbox::Run(blackbox::Bin("zpeer"),
                                          {"takefree", "ZMUSER.ZUA", "50454552", "7"}, opt);
        EXPECT_EQ(r.out, "took 7\n") << r.err;
      };
      results[engine == EngineKind::PerUser ? 0 : 1] =
          RunUsers(engine, users, start, between, engine == EngineKind::Indexed ? &stats : nullptr, policy);
    }
    EXPECT_EQ(PeerRecords(results[1]).size(), 14u);
    EXPECT_TRUE(results[0] == results[1]) << "the engines differ";
    // Read whole once; at the other holds the file is taken up as it was,
    // but after the other program's two changes, which are compared and
    // indexed record by record (where a watch tells; elsewhere every hold
    // compares).
    EXPECT_EQ(stats.opens, users.size());
    EXPECT_EQ(stats.loads, 1u);
#ifdef __linux__
    EXPECT_EQ(stats.compares, 2u);
    EXPECT_EQ(stats.recordsRefreshed, 14u);
#else
    EXPECT_EQ(stats.compares, users.size() - 1);
#endif
  }
}

// A program waiting for the file (retrying its open every 10 ms) gets its
// turn during a long run: the engine closes the file when its hold time is
// up and keeps it closed for a moment.
TEST_F(EngineBeside, AWaitingProgramGetsItsTurnDuringALongRun) {
  std::mt19937 rng(13);
  const std::vector<User> users = RandomUsers(rng, 120);
  const std::string start = OthersFile(rng, 3000);
  cvtzua::IndexedPolicy policy;
  policy.holdMs = 60;
  RunResult peer;
  std::atomic<bool> peerDone{false};
  std::thread peerThread;
  cvtzua::IndexedStats stats;
  const std::string end = RunUsers(
      EngineKind::Indexed, users, start,
      [&](size_t i) {
        if (i == 0) {
          // The engine holds the file now: the peer has to wait for a gap.
          const std::string cwd = std::filesystem::current_path().string();
          peerThread = std::thread([&peer, &peerDone, cwd] {
            RunOptions opt;
            opt.cwd = cwd;
            opt.env = {{"ZEMTRA_SHARE", "1"}};
            peer = blackbox::Run(blackbox::Bin("zpeer"), {"takefree", "ZMUSER.ZUA", "50454552", "5"}, opt);
            peerDone = true;
          });
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(4));  // a slow console
        if (i + 1 == users.size()) {
          EXPECT_TRUE(peerDone) << "the waiting program did not get in during the run";
          peerThread.join();
        }
      },
      &stats, policy);
  EXPECT_EQ(peer.out, "took 5\n") << peer.err;
  EXPECT_EQ(PeerRecords(end).size(), 5u);
  EXPECT_GE(stats.opens, 2u);
  EXPECT_EQ(stats.usersIndexed, users.size());
  // Every user has exactly its areas.
  for (const User& u : users) {
    std::vector<std::pair<int, int>> got, want;
    for (int a : u.selected)
      want.push_back({a, std::find(u.flagged.begin(), u.flagged.end(), a) != u.flagged.end() ? 1 : 0});
    for (size_t i = 0; i + 16 <= end.size(); i += 16) {
      const auto r = common::DecodeAreaRec(reinterpret_cast<const uint8_t*>(end.data() + i));
      if (r.status != common::kStatusFree && r.nameCrc == cvtzua::NameCrc(u.name))
        got.push_back({r.areaNumber, r.areaFlags});
    }
    EXPECT_EQ(got, want) << u.name;
  }
}

}  // namespace

namespace {

std::string Hex(const std::string& bytes) {
  std::string s;
  char b[3];
  for (unsigned char c : bytes) {
    std::snprintf(b, sizeof b, "%02X", c);
    s += b;
  }
  return s;
}

struct BesideRun {
  std::string zua;
  cvtzua::IndexedStats stats;
};

// An in-process run beside a program that keeps the file open read/write
// deny-none the whole run (the peer, handed to `last` once every user is
// planned: a batch not yet written); batches whatever standard output is.
BesideRun RunBesideHolder(EngineKind engine, const std::vector<User>& users, const std::string& start,
                          const std::function<void(peertest::PeerSession&)>& last) {
  BesideRun r;
  ScratchDir dir;
  dir.Write("ZMUSER.ZUA", start);
  char here[4096];
  if (::getcwd(here, sizeof here) == nullptr || ::chdir(dir.path().c_str()) != 0) return r;
  {
    peertest::PeerSession peer(dir.path());
    EXPECT_EQ(peer.Ask("open 1 ZMUSER.ZUA 42"), 0);
    cvtzua::UpdateSettings settings;
    settings.share = true;
    settings.indexed.batches = cvtzua::IndexedPolicy::Batches::Always;
    settings.indexed.holdMs = 600000;  // one hold, one batch
    const auto updater = cvtzua::MakeUpdater(engine, "zmuser.zua", settings);
    const cvtzua::EngineListeners listeners(*updater);
    for (const User& u : users) {
      cvtzua::UserSelection sel;
      sel.storedName = u.name;
      sel.crc = cvtzua::NameCrc(u.name);
      for (int a : u.selected) sel.selected[a / 8] |= static_cast<uint8_t>(1u << (a % 8));
      for (int a : u.flagged) sel.flagged[a / 8] |= static_cast<uint8_t>(1u << (a % 8));
      EXPECT_TRUE(updater->Update(sel));
    }
    if (last) last(peer);
    updater->Finish();
    if (engine == EngineKind::Indexed) r.stats = static_cast<cvtzua::IndexedUpdater&>(*updater).stats();
    EXPECT_EQ(peer.Ask("close 1"), 0);
  }
  r.zua = dir.Read("ZMUSER.ZUA");
  if (::chdir(here) != 0) r.zua.clear();
  return r;
}

}  // namespace

// Beside a writer the engine gathers users into a batch, and writes it only
// when every record it writes is still as the batch found it, under its
// lock. Another program's write into a free record the batch took, its
// append where the batch appends, or its lock on a record of the batch, and
// nothing of the batch is written: it is planned again on the file as it is
// then. The file is the per-user updates' on the file with the other
// program's write made first.
TEST_F(EngineBeside, ABatchBesideAWriterIsPlannedAgainWhenItMeetsAnotherProgramsWrite) {
  std::string start;
  for (int i = 0; i < 40; ++i)
    start += i % 4 == 1 ? blackbox::AreaRecord(0xFFFF, 0x22222222, 9, static_cast<uint16_t>(i))
                        : blackbox::AreaRecord(0, 0x11111111, static_cast<uint16_t>(i), static_cast<uint16_t>(i));
  // The first user takes record 1, the first free one; all together more
  // areas than there are free records: the batch appends too.
  std::vector<User> users;
  for (int u = 0; u < 6; ++u) {
    User user{"Batch user " + std::to_string(u), {}, {}};
    for (int a = 0; a < 5; ++a) user.selected.push_back(u * 10 + a);
    user.flagged.push_back(u * 10);
    users.push_back(user);
  }
  const std::string peerRec = blackbox::AreaRecord(0, kPeerCrc, 77, 0x7070, 1, 0x70);
  struct Case {
    const char* what;
    std::string written;  // the other program's write, by offset, made first in the reference
    uint64_t at;
    bool lock;  // a lock held for a while instead
  } cases[] = {
      {"a free record the batch took", peerRec, 1 * 16, false},
      {"a record appended where the batch appends", peerRec, 40 * 16, false},
      {"a lock on a free record the batch took", "", 1 * 16, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string first = start;
    if (!c.lock && c.at < first.size()) first.replace(c.at, 16, c.written);
    if (!c.lock && c.at == first.size()) first += c.written;
    const BesideRun want = RunBesideHolder(EngineKind::PerUser, users, first, nullptr);
    std::chrono::steady_clock::time_point locked;
    const BesideRun got = RunBesideHolder(EngineKind::Indexed, users, start, [&](peertest::PeerSession& peer) {
      if (c.lock) {
        locked = std::chrono::steady_clock::now();
        ASSERT_EQ(peer.Ask("lock 1 " + std::to_string(c.at) + " 16"), 0);
        // Held while the batch is written and tried again (the engine waits
        // up to 30 s for it), let go a while later.
        peer.Send("sleep 1500");
        peer.Send("unlock 1 " + std::to_string(c.at) + " 16");
      } else {
        ASSERT_EQ(peer.Ask("write 1 " + std::to_string(c.at / 16) + " " + Hex(c.written)), 0);
      }
    });
    EXPECT_TRUE(got.zua == want.zua) << "not the per-user updates' file";
    if (c.lock) {
      // A lower bound only: a busy machine makes the run longer, never shorter.
      EXPECT_GE(Seconds(locked), 1.4) << "the batch was written under another program's lock";
    } else {
      EXPECT_GE(got.stats.changedMeanwhile, 1u) << "the batch never met the other program's write";
      EXPECT_EQ(got.zua.substr(c.at, 16), c.written) << "the other program's write is gone";
    }
    EXPECT_EQ(got.stats.usersIndexed, users.size());
  }
}
