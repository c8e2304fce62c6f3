// tests/sweep/beside_test.cpp: the programs beside each other and the mail program.
//
// The programs beside each other and beside a program that behaves like the
// mail program, with real processes: several cvtzua creating ZMUSER.ZUA at
// once, zuapack again and again during a long build, zuapack stopped at any
// moment, a mail program rewriting and appending its records while cvtzua
// runs, two zmucvt6 on one user file. Whatever the interleaving,
// no record in use is lost and every run that says it is done is done.
#include <gtest/gtest.h>

#if ZEMTRA_POSIX_HOST
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#else
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

#include <atomic>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cvtzua/namecrc.h"
#include "common/arearec.h"
#include "common/userrec.h"
#include "tests/blackbox/harness.h"
#include "tests/blackbox/io_report.h"

namespace {

using blackbox::RunOptions;
using blackbox::RunResult;
using blackbox::ScratchDir;

struct BoardUser {
  std::string name;
  std::set<uint16_t> selected, flagged;
  uint32_t crc() const { return cvtzua::NameCrc(name); }
};

using Areas = std::multiset<std::pair<uint16_t, uint16_t>>;  // (area, flags) of records in use

std::vector<BoardUser> RandomUsers(std::mt19937& rng, const std::string& prefix, int count,
                                   int maxAreas) {
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  std::vector<BoardUser> users;
  for (int i = 0; i < count; ++i) {
    BoardUser u{prefix + " " + std::to_string(i), {}, {}};
    for (int n = pick(0, maxAreas); n > 0; --n) u.selected.insert(static_cast<uint16_t>(pick(0, 255)));
    for (uint16_t a : u.selected)
      if (pick(0, 3) == 0) u.flagged.insert(a);
    users.push_back(u);
  }
  return users;
}

std::string UserFile(const std::vector<BoardUser>& users) {
  std::string file;
  for (const auto& u : users)
    file += blackbox::UserRecord300(u.name, {u.selected.begin(), u.selected.end()},
                                    {u.flagged.begin(), u.flagged.end()});
  return file;
}

// Records in use by owner.
std::map<uint32_t, Areas> InUse(const std::string& zua) {
  std::map<uint32_t, Areas> by;
  for (size_t at = 0; at + 16 <= zua.size(); at += 16) {
    const auto r = common::DecodeAreaRec(reinterpret_cast<const uint8_t*>(zua.data() + at));
    if (r.status != common::kStatusFree) by[r.nameCrc].insert({r.areaNumber, r.areaFlags});
  }
  return by;
}

// Whole records in use that belong to none of users (nor to also), as a
// multiset of their bytes: what no update of these users may touch.
std::multiset<std::string> OthersLive(const std::string& zua, const std::vector<BoardUser>& users,
                                      std::set<uint32_t> also = {}) {
  for (const auto& u : users) also.insert(u.crc());
  std::multiset<std::string> live;
  for (size_t at = 0; at + 16 <= zua.size(); at += 16) {
    const auto r = common::DecodeAreaRec(reinterpret_cast<const uint8_t*>(zua.data() + at));
    if (r.status != common::kStatusFree && also.count(r.nameCrc) == 0) live.insert(zua.substr(at, 16));
  }
  return live;
}

void ExpectUsersDone(const std::string& zua, const std::vector<BoardUser>& users) {
  const auto got = InUse(zua);
  for (const auto& u : users) {
    Areas want;
    for (uint16_t a : u.selected) want.insert({a, u.flagged.count(a) ? 1 : 0});
    const auto it = got.find(u.crc());
    EXPECT_EQ(it == got.end() ? Areas{} : it->second, want) << u.name;
  }
}

// A start file of other owners' records in use and free records of anyone.
std::string OthersFile(std::mt19937& rng, int records) {
  std::string zua;
  for (int i = 0; i < records; ++i)
    zua += rng() % 4 == 0 ? blackbox::AreaRecord(0xFFFF, static_cast<uint32_t>(rng() % 1000), 1)
                          : blackbox::AreaRecord(0, 0x0BADF00D + rng() % 50,
                                                 static_cast<uint16_t>(rng() % 256), 0, 0,
                                                 static_cast<uint32_t>(i));
  return zua;
}

RunOptions Shared(const ScratchDir& dir) {
  RunOptions opt;
  opt.cwd = dir.path();
  opt.env = {{"ZEMTRA_SHARE", "1"}};
  opt.timeoutSeconds = 240;
  return opt;
}

#if ZEMTRA_POSIX_HOST
// A FIFO for a program's standard output whose buffer the test keeps full:
// the program stops at its first flush (cvtzua flushes its user line right
// before it opens ZMUSER.ZUA) until Release drains it, so that several
// programs can be let go at the same moment.
class OutputGate {
 public:
  explicit OutputGate(std::string path) : path_(std::move(path)) {
    if (::mkfifo(path_.c_str(), 0644) != 0) return;
    fd_ = ::open(path_.c_str(), O_RDWR | O_NONBLOCK);  // reader and writer: never blocks
    if (fd_ < 0) return;
    ::fcntl(fd_, F_SETPIPE_SZ, 4096);
    const std::string fill(4096, 'x');
    while (::write(fd_, fill.data(), fill.size()) > 0) {
    }
  }
  ~OutputGate() {
    Stop();
    if (fd_ >= 0) ::close(fd_);
  }
  const std::string& path() const { return path_; }
  bool ok() const { return fd_ >= 0; }

  // Drains the FIFO from now on, until Stop.
  void Release() {
    drain_ = std::thread([this] {
      char buf[65536];
      while (!stop_) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 5) > 0) {
          while (::read(fd_, buf, sizeof buf) > 0) {
          }
        }
      }
    });
  }
  void Stop() {
    stop_ = true;
    if (drain_.joinable()) drain_.join();
  }

 private:
  std::string path_;
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::thread drain_;
};

#else
// On Windows a named pipe with no buffer in place of the FIFO: a write waits
// for the test's read, which begins at Release. The name is the pipe's own,
// whatever path was asked for.
class OutputGate {
 public:
  explicit OutputGate(const std::string&) {
    static std::atomic<int> made{0};
    path_ = "\\\\.\\pipe\\zemtra-gate-" + std::to_string(::GetCurrentProcessId()) + "-" +
            std::to_string(made++);
    pipe_ = ::CreateNamedPipeA(path_.c_str(), PIPE_ACCESS_INBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 0, 0, 0,
                               nullptr);
  }
  ~OutputGate() {
    Stop();
    if (ok()) ::CloseHandle(pipe_);
  }
  const std::string& path() const { return path_; }
  bool ok() const { return pipe_ != INVALID_HANDLE_VALUE; }

  // Reads the pipe from now on, until the program is gone.
  void Release() {
    drain_ = std::thread([this] {
      char buf[65536];
      DWORD got = 0;
      while (::ReadFile(pipe_, buf, sizeof buf, &got, nullptr)) {
      }
    });
  }
  void Stop() {
    if (drain_.joinable()) drain_.join();
  }

 private:
  std::string path_;
  HANDLE pipe_ = INVALID_HANDLE_VALUE;
  std::thread drain_;
};
#endif

// ---------------------------------------------------------------------------

// Several builders find no ZMUSER.ZUA and all create it at the same moment:
// the ones that come second open what the first made and never empty it.
TEST(BesideEachOther, BuildersCreatingTheFileAtOnce) {
  constexpr int kRounds = 20, kProcesses = 6;
  std::mt19937 rng(20261222);
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ScratchDir dir;
    std::vector<std::vector<BoardUser>> users;
    for (int p = 0; p < kProcesses; ++p) {
      users.push_back(RandomUsers(rng, "Racer " + std::to_string(p), 3, 20));
      dir.Write("U" + std::to_string(p) + ".DAT", UserFile(users.back()));
    }
    std::vector<RunResult> results(kProcesses);
    std::vector<std::unique_ptr<OutputGate>> gates;
    gates.reserve(kProcesses);  // the runs read gates[p] while later gates are added
    std::vector<std::thread> runs;
    for (int p = 0; p < kProcesses; ++p) {
      gates.push_back(std::make_unique<OutputGate>(dir / ("gate" + std::to_string(p))));
      ASSERT_TRUE(gates.back()->ok());
      // Not gates[p] in the thread: the next push_back may move the vector.
      const std::string gate = gates.back()->path();
      runs.emplace_back([&, p, gate] {
        RunOptions opt = Shared(dir);
        opt.stdoutFile = gate;
        opt.env.emplace_back("ZEMTRA_CVTZUA_ENGINE", round % 2 == 0 ? "peruser" : "indexed");
        results[p] = blackbox::Run(blackbox::Bin("cvtzua"), {"U" + std::to_string(p) + ".DAT", "-Q"}, opt);
      });
    }
    // Every builder is at its first flush by now, right before its open.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    for (auto& g : gates) g->Release();
    for (auto& t : runs) t.join();
    for (auto& g : gates) g->Stop();
    for (int p = 0; p < kProcesses; ++p) EXPECT_EQ(results[p].status, 0) << "builder " << p;
    const std::string zua = dir.Read("ZMUSER.ZUA");
    ASSERT_EQ(zua.size() % 16, 0u);
    for (const auto& g : users) ExpectUsersDone(zua, g);
    if (::testing::Test::HasFailure()) return;
  }
  std::printf("create race: %d rounds of %d builders let go at once\n", kRounds, kProcesses);
}

// A sysop compacts ZMUSER.ZUA again and again while a long build runs: the
// build finishes every user, and no record in use is lost, whoever waits for
// whom.
TEST(BesideEachOther, ZuapackAgainAndAgainBesideALongBuild) {
  // The per-user updates take one hold a user; the indexed engine holds the
  // file up to 250 ms at a time, so its board is larger to last as long.
  for (const auto& [engine, count] : {std::pair<std::string, int>{"peruser", 500}, {"indexed", 20000}}) {
    SCOPED_TRACE(engine);
    std::mt19937 rng(8086);
    ScratchDir dir;
    const auto users = RandomUsers(rng, "Long build", count, 40);
    dir.Write("ZMUSER.DAT", UserFile(users));
    const std::string start = OthersFile(rng, 1500);
    dir.Write("ZMUSER.ZUA", start);
    dir.Write("ZMAREAS.ADX", "");

    std::atomic<bool> building{true};
    std::atomic<unsigned> packs{0};
    RunResult build;
    std::thread builder([&, engine = engine] {
      RunOptions opt = Shared(dir);
      opt.env.emplace_back("ZEMTRA_CVTZUA_ENGINE", engine);
      // Where a pack takes longer to start than the build to run (Wine), the
      // build runs again over its own result until packs have met it.
      for (int round = 0; round < 5; ++round) {
        build = blackbox::Run(blackbox::Bin("cvtzua"), {"ZMUSER.DAT", "-Q"}, opt);
        if (build.status != 0 || packs > 1) break;
      }
      building = false;
    });
    unsigned refused = 0;
    while (building) {
      const RunResult r = blackbox::Run(blackbox::Bin("zuapack"), {}, Shared(dir));
      ++packs;
      if (r.status != 0) {
        ++refused;
        // A refusal is said, never silent.
        EXPECT_TRUE(blackbox::IsIoReportLine(r.out)) << r.status << " " << r.out;
      }
      EXPECT_TRUE(dir.Exists("ZMUSER.ZUA")) << "the name ZMUSER.ZUA was missing";
    }
    builder.join();
    EXPECT_EQ(build.status, 0) << build.out;
    EXPECT_FALSE(build.timedOut);
    const std::string end = dir.Read("ZMUSER.ZUA");
    ASSERT_EQ(end.size() % 16, 0u);
    EXPECT_EQ(OthersLive(end, users), OthersLive(start, users)) << "other owners' records lost";
    ExpectUsersDone(end, users);
    EXPECT_GT(packs.load(), 1u) << "the build was over before a pack could meet it";
    std::printf("zuapack beside cvtzua (%s engine): %u packs during a %zu-user build, %u refused\n",
                engine.c_str(), packs.load(), users.size(), refused);
  }
}

// zuapack stopped by Ctrl-C or killed at any moment: ZMUSER.ZUA is always
// there with every record in use, and the next runs finish the work. Windows
// has no Ctrl-C for a program without a console: there every stop is a kill.
TEST(BesideEachOther, ZuapackStoppedAtAnyMoment) {
  std::mt19937 rng(1979);
  ScratchDir dir;
  std::string start = OthersFile(rng, 10000);
  const auto users = RandomUsers(rng, "After the stop", 20, 30);
  dir.Write("ZMUSER.ZUA", start);
  dir.Write("ZMAREAS.ADX", "");
  dir.Write("ZMUSER.DAT", UserFile(users));
  const auto live = OthersLive(start, users);

  // How long a whole run takes here, so that the signals fall all over it.
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_EQ(blackbox::Run(blackbox::Bin("zuapack"), {}, Shared(dir)).status, 0);
  const long runUs = std::max<long>(
      1000, std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0).count());
  dir.Write("ZMUSER.ZUA", start);

  std::map<int, unsigned> outcomes;
  for (int n = 0; n < 60; ++n) {
    RunOptions opt = Shared(dir);
#if ZEMTRA_POSIX_HOST
    opt.signal = n % 2 == 0 ? SIGINT : blackbox::kSignalKill;
#else
    opt.signal = blackbox::kSignalKill;
#endif
    opt.signalAfterUs = static_cast<long>(rng() % static_cast<unsigned long>(runUs * 3 / 2));
    const RunResult r = blackbox::Run(blackbox::Bin("zuapack"), {}, opt);
    ++outcomes[r.status];
    ASSERT_TRUE(dir.Exists("ZMUSER.ZUA")) << "signal " << opt.signal << " after " << opt.signalAfterUs << " us";
    const std::string now = dir.Read("ZMUSER.ZUA");
    ASSERT_EQ(now.size() % 16, 0u);
    ASSERT_EQ(OthersLive(now, users), live) << "signal " << opt.signal << " after " << opt.signalAfterUs << " us";
    if (n % 10 == 9) dir.Write("ZMUSER.ZUA", start);  // free records to pack again
  }
  EXPECT_EQ(blackbox::Run(blackbox::Bin("cvtzua"), {"ZMUSER.DAT", "-Q"}, Shared(dir)).status, 0);
  EXPECT_EQ(blackbox::Run(blackbox::Bin("zuapack"), {}, Shared(dir)).status, 0);
  const std::string end = dir.Read("ZMUSER.ZUA");
  EXPECT_EQ(OthersLive(end, users), live);
  ExpectUsersDone(end, users);
  std::string seen;
  for (const auto& [status, count] : outcomes) seen += " " + std::to_string(status) + ":" + std::to_string(count);
  std::printf("zuapack stopped 60 times (run %ld us); exit statuses:%s\n", runUs, seen.c_str());
}

// The mail program rewrites and appends records of its own users, each under
// a lock of that one record, while cvtzua builds: on the in-memory path
// (small file) and record by record (large file). Every record the mail
// program wrote is there as it last wrote it.
TEST(BesideEachOther, MailProgramBesideTheBuilder) {
  for (int run = 0; run < 4; ++run) {
    const bool large = run % 2 == 1;
    const std::string engine = run < 2 ? "peruser" : "indexed";
    SCOPED_TRACE(engine + (large ? ", record by record" : ", in memory"));
    std::mt19937 rng(large ? 4004 : 3003);
    ScratchDir dir;
    constexpr uint32_t kMail = 0x4D41494C;
    const auto users = RandomUsers(rng, "Beside mail", 60, 30);
    std::string start = OthersFile(rng, large ? 4200 : 200);
    for (int i = 0; i < 20; ++i)
      start += blackbox::AreaRecord(0, kMail, static_cast<uint16_t>(i), 0, 0, static_cast<uint32_t>(i));
    dir.Write("ZMUSER.ZUA", start);
    dir.Write("ZMUSER.DAT", UserFile(users));

    RunResult mail;
    std::thread peer([&] {
      mail = blackbox::Run(blackbox::Bin("zpeer"), {"mail", "ZMUSER.ZUA", "4D41494C", "150", "5"},
                           Shared(dir));
    });
    std::vector<RunResult> builds;
    RunOptions opt = Shared(dir);
    opt.env.emplace_back("ZEMTRA_CVTZUA_ENGINE", engine);
    for (int round = 0; round < 3; ++round)
      builds.push_back(blackbox::Run(blackbox::Bin("cvtzua"), {"ZMUSER.DAT", "-Q"}, opt));
    peer.join();
    for (const auto& b : builds) EXPECT_EQ(b.status, 0) << b.out;
    ASSERT_EQ(mail.status, 0) << mail.out;

    const std::string end = dir.Read("ZMUSER.ZUA");
    ASSERT_EQ(end.size() % 16, 0u);
    // The mail program's records: exactly those it says it wrote, where it wrote them.
    std::istringstream lines(mail.out);
    std::string tag, hex;
    size_t at = 0, mine = 0;
    while (lines >> tag >> at >> hex) {
      ASSERT_EQ(tag, "R");
      std::string bytes;
      for (size_t i = 0; i < hex.size(); i += 2)
        bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
      ASSERT_LE(at + 16, end.size());
      EXPECT_EQ(end.substr(at, 16), bytes) << "mail record at " << at;
      ++mine;
    }
    EXPECT_EQ(InUse(end)[kMail].size(), mine) << "records of the mail program's own";
    EXPECT_GE(mine, 20u);
    // Everybody else's as at the start, and the users built.
    EXPECT_EQ(OthersLive(end, users, {kMail}), OthersLive(start, users, {kMail}));
    ExpectUsersDone(end, users);
    std::printf("mail program beside cvtzua (%s engine, %s file): %zu records of its own at the end\n",
                engine.c_str(), large ? "large" : "small", mine);
  }
}

// Two zmucvt6 started at once on one user file: at most one converts, the
// other says why it did not, and the 2.27 data is whole under its own name or
// a backup name; a ZMUSER.DAT that is not the 2.27 data is the complete
// conversion.
TEST(BesideEachOther, TwoConvertersOnOneUserFile) {
  std::string file227;
  for (int i = 0; i < 3000; ++i) {  // long enough for the two runs to overlap
    std::string rec(common::kUserRec227Size, '\0');
    const std::string name = "Converted user " + std::to_string(i);
    rec[common::kUserName227Offset] = static_cast<char>(name.size());
    rec.replace(common::kUserName227Offset + 1, name.size(), name);
    file227 += rec;
  }
  std::string file300;
  for (size_t at = 0; at < file227.size(); at += common::kUserRec227Size) {
    common::UserRec227Bytes old;
    std::copy_n(file227.begin() + static_cast<long>(at), old.size(), old.begin());
    const auto rec = common::ConvertUserRecord(old);
    file300.append(reinterpret_cast<const char*>(rec.data()), rec.size());
  }
  std::map<std::string, unsigned> outcomes;
  for (int round = 0; round < 30; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ScratchDir dir;
    dir.Write("ZMUSER.DAT", file227);
    RunResult r[2];
    std::thread a([&] { r[0] = blackbox::Run(blackbox::Bin("zmucvt6"), {"ZMUSER.DAT"}, Shared(dir)); });
    std::thread b([&] { r[1] = blackbox::Run(blackbox::Bin("zmucvt6"), {"ZMUSER.DAT"}, Shared(dir)); });
    a.join();
    b.join();
    int converted = 0;
    for (const auto& x : r) {
      const bool done = x.out.find("SUCCESSFUL CONVERSION") != std::string::npos;
      converted += done;
      if (done) {
        EXPECT_EQ(x.status, 0);
      } else {
        EXPECT_NE(x.status, 0) << x.out;
        const std::string last = blackbox::LastLine(x.out);
        EXPECT_EQ(last.rfind("ERROR: ", 0), 0u) << x.out;
        ++outcomes[last.substr(0, 40)];
      }
    }
    EXPECT_LE(converted, 1);
    const auto names = dir.List();
    bool whole227 = false;
    for (const auto& n : names)
      if (n != "ZMUSER.NEW" && dir.Read(n) == file227) whole227 = true;
    EXPECT_TRUE(whole227) << "the 2.27 data is gone";
    if (dir.Exists("ZMUSER.DAT") && dir.Read("ZMUSER.DAT") != file227) {
      EXPECT_EQ(dir.Read("ZMUSER.DAT"), file300);
    }
    EXPECT_EQ(converted == 1, dir.Exists("ZMUSER.DAT") && dir.Read("ZMUSER.DAT") == file300);
    if (::testing::Test::HasFailure()) return;
  }
  std::string seen;
  for (const auto& [line, count] : outcomes) seen += " [" + line + "]:" + std::to_string(count);
  std::printf("two zmucvt6 at once, 30 rounds; the other one said:%s\n", seen.c_str());
}

}  // namespace
