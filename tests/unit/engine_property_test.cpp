// tests/unit/engine_property_test.cpp: every update engine against the per-user
// updates on thousands of seeded random boards: the same ZMUSER.ZUA byte for
// byte, the same standard output and the same exit status. The whole builder
// runs in a child process per engine, so that runs ending with an I/O report
// are compared too.
#include <gtest/gtest.h>
#if ZEMTRA_POSIX_HOST
#include <unistd.h>
#endif

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "cvtzua/builder.h"
#include "cvtzua/engine.h"
#include "cvtzua/namecrc.h"
#include "cvtzua/rules.h"
#include "cvtzua/sites.h"
#include "cvtzua/update_indexed.h"
#include "common/arearec.h"
#include "common/ioreport.h"
#include "dos/console.h"
#include "dos/share.h"
#include "host_test_support.h"
#include "tests/common/read_file.h"

namespace {

namespace fs = std::filesystem;
using cvtzua::EngineKind;

constexpr char kZua[] = "ZMUSER.ZUA";

// One random board: the user file, the ZMUSER.ZUA it starts from (or none),
// and how the run is made.
struct Board {
  std::string users;
  bool zuaExists = true;
  std::string zua;
  bool share = false;
  bool quiet = false;
  bool memoryShort = false;  // no buffer for the in-memory image
  bool holdEveryUser = false;  // the indexed engine lets go after each user
  bool indexNoMemory = false;  // the indexed engine gets no memory for its index
  bool mayEnd = false;         // a damaged file: the run may end with an I/O report
  bool holder = false;         // another program keeps ZMUSER.ZUA open deny-none all along
};

struct Result {
  int status = -1;
  std::string out;
  bool zuaExists = false;
  std::string zua;
};

void WriteAll(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

std::string UserRecord(const std::string& name, const std::vector<int>& selected,
                       const std::vector<int>& flagged) {
  std::string r(616, '\0');
  r[0] = r[1] = '\x3F';
  r[6] = static_cast<char>(name.size());
  r.replace(7, name.size(), name);
  for (int a : selected) r[130 + a / 8] = static_cast<char>(r[130 + a / 8] | (1 << (a % 8)));
  for (int a : flagged) r[162 + a / 8] = static_cast<char>(r[162 + a / 8] | (1 << (a % 8)));
  return r;
}

std::string AreaRecord(uint16_t status, uint32_t crc, uint16_t area, uint16_t word8, uint16_t flags,
                       uint32_t long12) {
  std::string s(16, '\0');
  common::EncodeAreaRec({status, crc, area, word8, flags, long12}, reinterpret_cast<uint8_t*>(s.data()));
  return s;
}

Board RandomBoard(std::mt19937& rng) {
  auto below = [&](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
  // Names that differ only in case are one owner to ZMUSER.ZUA.
  static const std::vector<std::string> names = {"Ann Lee", "ANN LEE", "ann lee", "Bob", "bob", "Carol King",
                                                 "", "Dave", "Eve Moss", "EVE MOSS", "Frank", "Gus"};
  Board b;
  const uint32_t start = below(40);
  // Boards of their own kind: every user with one name (one owner with every
  // record), a file of free records only, a file that crosses 65535 bytes
  // at the first user, and a file as an earlier run over other selections
  // of these users left it (every user's selection changes).
  const uint32_t kind = below(10);
  const bool sameName = kind == 0;
  const bool allFree = kind == 1;
  const bool crossAtFirst = kind == 2;
  const bool earlierRun = kind == 3;
  // Few users on the large files: the per-user reference reads all of it per user.
  const bool large = (start >= 2 && start < 10) || crossAtFirst;
  const uint32_t users = below(8) == 0 ? 0 : 1 + below(large ? 10 : below(4) == 0 ? 40 : 8);
  std::vector<uint32_t> crcs;
  for (const std::string& n : names) crcs.push_back(cvtzua::NameCrc(n));
  crcs.push_back(0);
  crcs.push_back(0x11111111);
  crcs.push_back(0x22222222);
  for (uint32_t u = 0; u < users; ++u) {
    std::vector<int> selected, flagged;
    const uint32_t kind = below(6);
    const uint32_t density = kind == 0 ? 0 : kind == 1 ? 90 : 1 + below(25);
    for (int a = 0; a < 256; ++a) {
      if (below(100) < density) selected.push_back(a);
      if (below(3) == 0) flagged.push_back(a);
    }
    b.users += UserRecord(sameName ? names[0] : names[below(static_cast<uint32_t>(names.size()))], selected, flagged);
  }
  if (below(25) == 0 && !b.users.empty()) b.users.resize(b.users.size() - 1 - below(615));  // cut short

  size_t records = 0;
  if (crossAtFirst) {
    // 65520 to 65535 bytes, nearly all in use: the first user's appends cross.
    for (size_t i = 0; i < 4095; ++i)
      b.zua += AreaRecord(below(200) == 0 ? 0xFFFF : 0, 0x33333333, static_cast<uint16_t>(below(300)),
                          static_cast<uint16_t>(rng()), 0, 0);
  } else if (earlierRun) {
    // Each user's records together, in the order of the user file, areas
    // ascending, some freed by later changes.
    for (size_t at = 0; at + 616 <= b.users.size(); at += 616) {
      const uint32_t crc = cvtzua::NameCrc(std::string(b.users, at + 7, static_cast<uint8_t>(b.users[at + 6])));
      for (int a = 0; a < 256; ++a)
        if (below(8) == 0)
          b.zua += AreaRecord(below(6) == 0 ? 0xFFFF : 0, crc, static_cast<uint16_t>(a), static_cast<uint16_t>(rng()),
                              below(4) == 0 ? 1 : 0, 0);
    }
  } else if (start == 0) b.zuaExists = false;
  else if (start == 1) records = 0;
  else if (start < 6) records = 4080 + below(30);  // crosses 65535 bytes during the run
  else if (start < 8) records = 4096 + below(120);
  else if (start < 10) records = 4093 + below(4);  // 65488 to 65536 bytes: the limit itself
  else records = below(70);
  // At the limit nearly all in use, so that users append there.
  const bool full = start >= 8 && start < 10;
  if (crossAtFirst || earlierRun) records = 0;
  for (size_t i = 0; i < records; ++i) {
    const uint32_t s = allFree ? 0 : full && below(500) != 0 ? 9 : below(10);
    const uint16_t status = s < 3 ? 0xFFFF : s == 3 ? static_cast<uint16_t>(1 + below(0xFFFE)) : 0;
    // Long runs of one foreign owner, as a large board has, and a mix near them.
    const uint32_t crc = records > 1000 && below(4) != 0 ? 0x33333333 : crcs[below(static_cast<uint32_t>(crcs.size()))];
    b.zua += AreaRecord(status, crc, static_cast<uint16_t>(below(300)), static_cast<uint16_t>(rng()),
                        static_cast<uint16_t>(rng()), rng());
  }
  if (b.zuaExists && below(30) == 0) b.zua.resize(b.zua.size() + 1 + below(15));  // damaged length
  b.mayEnd = b.users.size() % 616 != 0 || b.zua.size() % 16 != 0;
  b.share = dos::ShareInstalled() && below(2) == 0;
  b.quiet = below(2) == 0;
  b.memoryShort = below(15) == 0;
  b.holdEveryUser = below(4) == 0;
  b.indexNoMemory = below(20) == 0;
  return b;
}

// The run's settings, in the process that runs the builder.
void Arrange(const Board& b, EngineKind engine, bool gather, cvtzua::BuilderRun& run) {
  hosttest::SetEnv(cvtzua::kEngineVariable, cvtzua::EngineName(engine));
  hosttest::SetEnv("ZEMTRA_SHARE", b.share ? "1" : "0");
  dos::ResetShareInstalled();
  cvtzua::UpdateSettings& s = run.settings;
  if (b.memoryShort) s.allocator = [](size_t) -> uint8_t* { return nullptr; };
  if (b.holdEveryUser) s.indexed.holdMs = s.indexed.gapMs = 0;
  if (b.indexNoMemory) s.indexed.memoryLimit = 0;
  s.indexed.batches = gather ? cvtzua::IndexedPolicy::Batches::Always : cvtzua::IndexedPolicy::Batches::Never;
  common::SetMessageChannel(common::Channel::Stdout);
}

std::vector<std::string> Args(const Board& b) {
  std::vector<std::string> args = {"ZMUSER.DAT"};
  if (b.quiet) args.push_back("-q");
  return args;
}

// Runs in the process itself where a run cannot end the program: a child
// per run would cost more than the runs. Windows has no way here to catch
// standard output in the process, so there every run is in a child.
constexpr bool kRunsInProcess = ZEMTRA_POSIX_HOST;

// Runs the builder over the board with one engine: in a child process when
// the run may end the program, here otherwise.
Result RunBoard(const Board& b, EngineKind engine, bool gather = true) {
  WriteAll("ZMUSER.DAT", b.users);
  std::error_code ec;
  fs::remove(kZua, ec);
  if (b.zuaExists) WriteAll(kZua, b.zua);
  // A mail program's open, read/write deny-none, from before the run to its end.
  dos::File holder;
  if (b.holder && b.zuaExists) {
    hosttest::SetEnv("ZEMTRA_SHARE", "1");
    dos::ResetShareInstalled();
    EXPECT_EQ(dos::Open(holder, kZua, dos::kModeReadWriteDenyNone, 16), dos::kOk);
  }
  Result r;
  if (b.mayEnd || !kRunsInProcess) {
    const hosttest::Captured c = hosttest::RunCaptured([&]() -> int {
      cvtzua::BuilderRun run;
      Arrange(b, engine, gather, run);
      common::EndProgram(cvtzua::RunBuilder(Args(b), run), cvtzua::site::kEnd);
    });
    EXPECT_NE(c.exitCode, -1) << "the run was killed or overstayed";
    r.status = c.exitCode;
    r.out = c.out;
  } else {
#if ZEMTRA_POSIX_HOST
    char path[] = "/tmp/zemtra-prop-XXXXXX";
    const int fd = ::mkstemp(path);
    std::fflush(stdout);
    const int saved = ::dup(1);
    ::dup2(fd, 1);
    {
      cvtzua::BuilderRun run;
      Arrange(b, engine, gather, run);
      r.status = cvtzua::RunBuilder(Args(b), run);
    }
    const dos::Error flushed = dos::StdoutFlush();
    ::dup2(saved, 1);
    ::close(saved);
    hosttest::UnsetEnv(cvtzua::kEngineVariable);
    hosttest::UnsetEnv("ZEMTRA_SHARE");
    dos::ResetShareInstalled();
    EXPECT_EQ(flushed, dos::kOk);
    ::close(fd);
    r.out = testfiles::ReadFileBytes(path);
    ::unlink(path);
#endif
  }
  if (dos::IsOpen(holder)) {
    EXPECT_EQ(dos::Close(holder), dos::kOk);
  }
  r.zuaExists = fs::exists(kZua);
  if (r.zuaExists) r.zua = testfiles::ReadFileBytes(kZua);
  return r;
}

// The first record where two files differ, for the failure message.
std::string FirstDifference(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return std::to_string(a.size()) + " bytes against " + std::to_string(b.size());
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i]) return "first difference in record " + std::to_string(i / 16);
  return "";
}

class EngineProperty : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    saved_ = fs::current_path();
    std::random_device seed;
    for (int tries = 0; dir_.empty() && tries < 100; ++tries) {
      const fs::path d = fs::temp_directory_path() / ("zemtra-engines-" + std::to_string(seed()));
      std::error_code ec;
      if (fs::create_directory(d, ec)) dir_ = d;
    }
    ASSERT_FALSE(dir_.empty());
    fs::current_path(dir_);
  }
  void TearDown() override {
    fs::current_path(saved_);
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  fs::path saved_, dir_;
};

constexpr int kShards = 8;
// Fewer on Windows, where each run starts a process (about 40 ms under Wine).
constexpr int kBoardsPerShard = ZEMTRA_POSIX_HOST ? 260 : 24;

TEST_P(EngineProperty, EveryEngineLeavesWhatThePerUserUpdatesLeave) {
  std::mt19937 rng(7100 + static_cast<unsigned>(GetParam()));
  for (int n = 0; n < kBoardsPerShard; ++n) {
    const Board b = RandomBoard(rng);
    SCOPED_TRACE("shard " + std::to_string(GetParam()) + " board " + std::to_string(n) +
                 (b.share ? " share" : "") + (b.memoryShort ? " memory short" : "") +
                 (b.holdEveryUser ? " hold per user" : "") + (b.indexNoMemory ? " no index memory" : ""));
    const Result want = RunBoard(b, EngineKind::PerUser);
    for (EngineKind engine : cvtzua::kAllEngines) {
      if (engine == EngineKind::PerUser) continue;
      // The indexed engine in batches of users (standard output a file, as
      // here) and user by user (as beside a terminal).
      for (const bool gather : {true, false}) {
        SCOPED_TRACE(std::string(cvtzua::EngineName(engine)) + (gather ? ", in batches" : ", user by user"));
        const Result got = RunBoard(b, engine, gather);
        ASSERT_EQ(got.status, want.status) << got.out;
        ASSERT_EQ(got.out, want.out);
        ASSERT_EQ(got.zuaExists, want.zuaExists);
        ASSERT_TRUE(got.zua == want.zua) << FirstDifference(got.zua, want.zua);
      }
    }
  }
}

// Beside a mail program that keeps the file open for writing without
// denying it (a node always logged in), every engine takes each user record
// by record, the file beside it as the per-user record update leaves it
// alone, and no user goes without an update.
TEST_P(EngineProperty, BesideADenyNoneHolderEveryEngineLeavesWhatTheRecordUpdateLeaves) {
  if (!dos::ShareInstalled()) GTEST_SKIP() << "no file sharing on this host";
  std::mt19937 rng(9300 + static_cast<unsigned>(GetParam()));
  for (int n = 0; n < kBoardsPerShard / 4; ++n) {
    Board b = RandomBoard(rng);
    b.share = true;
    SCOPED_TRACE("shard " + std::to_string(GetParam()) + " board " + std::to_string(n) +
                 (b.memoryShort ? " memory short" : "") + (b.holdEveryUser ? " hold per user" : "") +
                 (b.indexNoMemory ? " no index memory" : ""));
    Board alone = b;
    alone.memoryShort = true;  // the per-user engine record by record whatever the length
    const Result want = RunBoard(alone, EngineKind::PerUser);
    b.holder = true;
    for (EngineKind engine : cvtzua::kAllEngines)
      for (const bool gather : {true, false}) {
        if (engine == EngineKind::PerUser && !gather) continue;
        SCOPED_TRACE(std::string(cvtzua::EngineName(engine)) + (gather ? ", in batches" : ", user by user"));
        const Result got = RunBoard(b, engine, gather);
        ASSERT_EQ(got.status, want.status) << got.out;
        ASSERT_EQ(got.out, want.out);
        ASSERT_EQ(got.out.find("NOT UPDATED"), std::string::npos);
        ASSERT_EQ(got.zuaExists, want.zuaExists);
        ASSERT_TRUE(got.zua == want.zua) << FirstDifference(got.zua, want.zua);
      }
  }
}

INSTANTIATE_TEST_SUITE_P(Boards, EngineProperty, ::testing::Range(0, kShards));

}  // namespace
