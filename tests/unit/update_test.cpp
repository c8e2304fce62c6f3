// tests/unit/update_test.cpp: both updates of ZMUSER.ZUA, run in a scratch
// directory: the worked cases through the in-memory and the record-by-record
// path, the choice between them, agreement on random files, damaged files, and
// other processes that hold the file or lock its records.
#include "common/diagnose.h"
#include "cvtzua/area_image.h"
#include "cvtzua/engine.h"
#include "cvtzua/rules.h"
#include "cvtzua/selection.h"
#include "cvtzua/update_indexed.h"
#include "cvtzua/per_user.h"
#include "cvtzua/update_record.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/areafile.h"
#include "common/arearec.h"
#include "dos/console.h"
#include "dos/delay.h"
#include "dos/file.h"
#include "dos/share.h"
#include "host_test_support.h"
#include "tests/blackbox/io_report.h"
#include "tests/sweep/peer_session.h"

namespace {

namespace fs = std::filesystem;
using cvtzua::UpdateUserAreas;
using cvtzua::UpdateUserAreasByRecord;

constexpr uint32_t kUser = 0x5C7CFCB7;
constexpr uint32_t kOther = 0x11111111;
constexpr uint32_t kOther2 = 0x22222222;
constexpr uint32_t kPadOwner = 0x0BADF00D;
constexpr uint16_t kPadWord8 = 0x7777;
constexpr uint16_t kFree = 0xFFFF;
constexpr size_t kRec = 16;
constexpr char kZua[] = "ZMUSER.ZUA";

struct R {
  uint16_t status;
  uint32_t crc;
  uint16_t area;
  uint16_t word8;
  uint16_t flags;
  uint32_t long12;
  bool operator==(const R&) const = default;
};

std::ostream& operator<<(std::ostream& os, const R& r) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "{%04X %08X area %u w8 %04X fl %04X l12 %08X}", r.status, r.crc,
                r.area, r.word8, r.flags, r.long12);
  return os << buf;
}

std::string Encode(const std::vector<R>& recs) {
  std::string s(recs.size() * kRec, '\0');
  for (size_t i = 0; i < recs.size(); ++i) {
    const R& r = recs[i];
    common::EncodeAreaRec({r.status, r.crc, r.area, r.word8, r.flags, r.long12},
                          reinterpret_cast<uint8_t*>(s.data()) + i * kRec);
  }
  return s;
}

std::vector<R> Decode(const std::string& s) {
  std::vector<R> recs;
  for (size_t at = 0; at + kRec <= s.size(); at += kRec) {
    const common::UserAreaRec u = common::DecodeAreaRec(reinterpret_cast<const uint8_t*>(s.data()) + at);
    recs.push_back({u.status, u.nameCrc, u.areaNumber, u.word8, u.areaFlags, u.long12});
  }
  return recs;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// The sets of the user being updated; Sel() hands them over with a checksum.
cvtzua::UserSelection gSets;

void SetUserAreas(const std::vector<int>& selected, const std::vector<int>& flagged) {
  gSets = {};
  for (int a : selected) gSets.selected[a / 8] |= static_cast<uint8_t>(1u << (a % 8));
  for (int a : flagged) gSets.flagged[a / 8] |= static_cast<uint8_t>(1u << (a % 8));
}

cvtzua::UserSelection Sel(uint32_t crc, const std::string& name = "USER") {
  cvtzua::UserSelection u = gSets;
  u.crc = crc;
  u.storedName = name;
  return u;
}

std::vector<R> Padding(size_t n) {
  std::vector<R> pad;
  for (size_t i = 0; i < n; ++i)
    pad.push_back({0, kPadOwner, static_cast<uint16_t>(i % 256), kPadWord8, 0, 0});
  return pad;
}

using peertest::OpenCommand;
using peertest::PeerSession;

// A record as the peer's write command takes it: 32 hex digits.
std::string HexOf(const R& r) {
  const std::string bytes = Encode({r});
  std::string hex;
  char two[3];
  for (char c : bytes) {
    std::snprintf(two, sizeof two, "%02X", static_cast<unsigned>(static_cast<uint8_t>(c)));
    hex += two;
  }
  return hex;
}

struct Outcome {
  int status = -1;
  std::string out;
};

// Runs fn in a child with standard output caught, so that an update that
// ends the program can be watched from outside.
Outcome InChild(const std::function<int()>& fn) {
  const hosttest::Captured c = hosttest::RunCaptured(fn);
  return {c.exitCode, c.out};
}

class UpdateTest : public hosttest::HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    SetUserAreas({}, {});
  }
  static bool Share() { return dos::ShareInstalled(); }
  void ShortOpenRetries() {
    settings_.open.tries = 5;
    settings_.open.delayMs = 2;
  }
  void ShortLockRetries() {
    settings_.locks.tries = 3;
    settings_.locks.delayMs = 1;
  }
  // The settings of this test's updates, with sharing as asked.
  cvtzua::UpdateSettings Settings(bool share) const {
    cvtzua::UpdateSettings s = settings_;
    s.share = share;
    return s;
  }

  cvtzua::UpdateSettings settings_;
};

// ---------------------------------------------------------------------------
// Worked cases. Each runs in memory (the file as given), record by record
// through a direct call, and record by record because the file has grown past
// 65535 bytes (4096 records of another owner in front). Every byte counts.

struct Want {
  R rec;
  int word8ByRecord = -1;  // the Word8 an appended record gets on the record-by-record path
};

struct WorkedCase {
  const char* what;
  uint32_t crc;
  std::vector<R> file;
  std::vector<int> selected, flagged;
  std::vector<Want> want;
};

const std::vector<WorkedCase>& WorkedCases() {
  static const std::vector<WorkedCase> cases = {
      {"empty file: one record per area, appended in ascending order",
       kUser, {}, {0, 3, 255}, {3, 255},
       {{{0, kUser, 0, 0, 0, 0}}, {{0, kUser, 3, 0, 1, 0}}, {{0, kUser, 255, 0, 1, 0}}}},
      {"[user:1][other][other][user:5], {2,5,9}",
       kUser,
       {{0, kUser, 1, 0x1111, 1, 0xAAAA}, {0, kOther, 7, 0x2222, 0, 5}, {0, kOther, 8, 0x3333, 1, 6},
        {0, kUser, 5, 0x5555, 0, 7}},
       {2, 5, 9}, {5},
       {{{0, kUser, 2, 0x1111, 0, 0}}, {{0, kOther, 7, 0x2222, 0, 5}}, {{0, kOther, 8, 0x3333, 1, 6}},
        {{0, kUser, 5, 0x5555, 1, 0}}, {{0, kUser, 9, 0, 0, 0}, 0}}},
      {"[user:1][other], {2,9}: the record-by-record append carries the Word8 last read",
       kUser, {{0, kUser, 1, 0x1111, 0, 0}, {0, kOther, 4, 0x2222, 0, 0}}, {2, 9}, {9},
       {{{0, kUser, 2, 0x1111, 0, 0}}, {{0, kOther, 4, 0x2222, 0, 0}}, {{0, kUser, 9, 0, 1, 0}, 0x2222}}},
      {"[user:1][user:2][user:3], {7}: the leftovers freed, nothing else changed",
       kUser,
       {{0, kUser, 1, 0x0101, 1, 11}, {0, kUser, 2, 0x0202, 1, 22}, {0, kUser, 3, 0x0303, 0, 33}},
       {7}, {},
       {{{0, kUser, 7, 0x0101, 0, 0}}, {{kFree, kUser, 2, 0x0202, 1, 22}}, {{kFree, kUser, 3, 0x0303, 0, 33}}}},
      {"[other][free][other], {3}: a free record of any owner is taken over",
       kUser,
       {{0, kOther, 1, 1, 0, 0}, {kFree, kOther2, 40, 0x4444, 1, 99}, {0xFFFE, kOther, 2, 2, 0, 0}},
       {3}, {},
       {{{0, kOther, 1, 1, 0, 0}}, {{0, kUser, 3, 0x4444, 0, 0}}, {{0xFFFE, kOther, 2, 2, 0, 0}}}},
      {"empty set: the user's records in use freed, a free one left alone, status 1 is in use",
       kUser,
       {{0, kUser, 1, 1, 1, 1}, {0, kOther, 1, 2, 0, 0}, {kFree, kUser, 4, 3, 1, 3}, {1, kUser, 6, 4, 0, 4}},
       {}, {},
       {{{kFree, kUser, 1, 1, 1, 1}}, {{0, kOther, 1, 2, 0, 0}}, {{kFree, kUser, 4, 3, 1, 3}},
        {{kFree, kUser, 6, 4, 0, 4}}}},
      {"a free record of the user's own is taken over like any free record",
       kUser, {{kFree, kUser, 9, 0x9999, 1, 5}, {0, kOther, 4, 0, 0, 0}}, {4}, {4},
       {{{0, kUser, 4, 0x9999, 1, 0}}, {{0, kOther, 4, 0, 0, 0}}}},
      {"the user's records between placed ones are reused, those behind the last freed",
       kUser,
       {{0, kUser, 1, 1, 0, 0}, {0, kOther, 1, 2, 0, 0}, {0, kUser, 2, 3, 0, 0}, {0, kUser, 3, 4, 0, 0},
        {0, kOther, 2, 5, 0, 0}, {0, kUser, 4, 6, 0, 0}},
       {10, 11}, {11},
       {{{0, kUser, 10, 1, 0, 0}}, {{0, kOther, 1, 2, 0, 0}}, {{0, kUser, 11, 3, 1, 0}},
        {{kFree, kUser, 3, 4, 0, 0}}, {{0, kOther, 2, 5, 0, 0}}, {{kFree, kUser, 4, 6, 0, 0}}}},
      {"areas beyond the last usable slot appended in ascending order",
       kUser, {{0, kUser, 1, 0x1111, 0, 0}}, {1, 2, 3}, {2},
       {{{0, kUser, 1, 0x1111, 0, 0}}, {{0, kUser, 2, 0, 1, 0}}, {{0, kUser, 3, 0, 0, 0}}}},
      {"checksum 0: only records read from the file are the user's",
       0,
       {{0, kOther, 1, 0xAAAA, 0, 0}, {0, 0, 5, 0xBBBB, 0, 0}, {0, kOther2, 2, 0xCCCC, 0, 0}},
       {1, 2}, {},
       {{{0, kOther, 1, 0xAAAA, 0, 0}}, {{0, 0, 1, 0xBBBB, 0, 0}}, {{0, kOther2, 2, 0xCCCC, 0, 0}},
        {{0, 0, 2, 0, 0, 0}, 0xCCCC}}},
      {"checksum 0 without a record of its own: nothing of the others is touched",
       0, {{0, kOther, 1, 0x0101, 0, 0}, {0, kOther2, 2, 0x0202, 0, 0}}, {1}, {},
       {{{0, kOther, 1, 0x0101, 0, 0}}, {{0, kOther2, 2, 0x0202, 0, 0}}, {{0, 0, 1, 0, 0, 0}, 0x0202}}},
  };
  return cases;
}

// Lists the records that differ (a whole file is too long to print).
std::string Differences(const std::vector<R>& got, const std::vector<R>& want) {
  std::ostringstream os;
  if (got.size() != want.size()) os << got.size() << " records, want " << want.size() << "\n";
  int shown = 0;
  for (size_t i = 0; i < std::min(got.size(), want.size()) && shown < 8; ++i) {
    if (got[i] == want[i]) continue;
    os << "record " << i << ": " << got[i] << ", want " << want[i] << "\n";
    ++shown;
  }
  return os.str();
}

// ZMUSER.ZUA after a worked case: the padding, then the case's records, with
// the Word8 of the record-by-record path where that path was taken.
void ExpectWorkedResult(const std::vector<R>& pad, const WorkedCase& c, bool inMemory) {
  std::vector<R> want = pad;
  for (const Want& w : c.want) {
    R r = w.rec;
    if (!inMemory && w.word8ByRecord >= 0) r.word8 = static_cast<uint16_t>(w.word8ByRecord);
    want.push_back(r);
  }
  const std::string got = ReadFile(kZua);
  EXPECT_EQ(Differences(Decode(got), want), "");
  EXPECT_TRUE(got == Encode(want));
}

// The file as given picks its path by its size (empty: record by record);
// the large file has 4096 records of another owner in front of it.
enum class Path { AsGiven, ByRecordDirect, ByRecordLarge };

TEST_F(UpdateTest, WorkedCasesThroughBothPaths) {
  for (const WorkedCase& c : WorkedCases()) {
    for (Path path : {Path::AsGiven, Path::ByRecordDirect, Path::ByRecordLarge}) {
      // Padding an empty file would make another case of it.
      if (c.file.empty() && path == Path::ByRecordLarge) continue;
      const bool inMemory = path == Path::AsGiven && !c.file.empty();
      for (bool share : {false, true}) {
        if (share && !Share()) continue;
        SCOPED_TRACE(std::string(c.what) + (inMemory                       ? " / in memory"
                                            : path == Path::ByRecordLarge  ? " / by record, large file"
                                                                           : " / by record") +
                     (share ? " / share" : ""));
        const std::vector<R> pad = path == Path::ByRecordLarge ? Padding(4096) : std::vector<R>{};
        std::vector<R> file = pad;
        file.insert(file.end(), c.file.begin(), c.file.end());
        WriteFile(kZua, Encode(file));
        SetUserAreas(c.selected, c.flagged);
        if (path == Path::ByRecordDirect) {
          UpdateUserAreasByRecord("zmuser.zua", Sel(c.crc), Settings(share));
        } else {
          EXPECT_TRUE(UpdateUserAreas("zmuser.zua", Sel(c.crc, "USER"), Settings(share)));
        }
        ExpectWorkedResult(pad, c, inMemory);
      }
    }
  }
}

// The same table through every engine of the builder: the file as given and
// grown past 65535 bytes, each run as one user of a run; the indexed engine
// in batches and user by user.
TEST_F(UpdateTest, WorkedCasesThroughEveryEngine) {
  for (const auto& [engine, gather] : {std::pair{cvtzua::EngineKind::PerUser, false},
                                       std::pair{cvtzua::EngineKind::Indexed, true},
                                       std::pair{cvtzua::EngineKind::Indexed, false}}) {
    settings_.indexed.batches =
        gather ? cvtzua::IndexedPolicy::Batches::Always : cvtzua::IndexedPolicy::Batches::Never;
    for (const WorkedCase& c : WorkedCases()) {
      for (bool large : {false, true}) {
        if (c.file.empty() && large) continue;
        for (bool share : {false, true}) {
          if (share && !Share()) continue;
          SCOPED_TRACE(std::string(cvtzua::EngineName(engine)) + (gather ? " in batches" : "") + " / " + c.what +
                       (large ? " / large file" : "") + (share ? " / share" : ""));
          const std::vector<R> pad = large ? Padding(4096) : std::vector<R>{};
          std::vector<R> file = pad;
          file.insert(file.end(), c.file.begin(), c.file.end());
          WriteFile(kZua, Encode(file));
          SetUserAreas(c.selected, c.flagged);
          const auto updater = cvtzua::MakeUpdater(engine, "zmuser.zua", Settings(share));
          const cvtzua::EngineListeners listeners(*updater);
          EXPECT_TRUE(updater->Update(Sel(c.crc)));
          updater->Finish();
          ExpectWorkedResult(pad, c, !large && !c.file.empty());
        }
      }
    }
  }
}

// The Word8 rule of appended records, case by case. The callers pass 0 for
// a scan that read no record.
TEST(AppendedWord8, FollowsThePathAndWhatTheScanRead) {
  using cvtzua::UpdatePath;
  struct Case {
    UpdatePath path;
    uint16_t lastRead;
    uint16_t want;
  } cases[] = {
      {UpdatePath::InMemory, 0x0000, 0},       // in memory: built from zero
      {UpdatePath::InMemory, 0x1234, 0},       // whatever was searched
      {UpdatePath::ByRecord, 0x1234, 0x1234},  // the last record the scan read
      {UpdatePath::ByRecord, 0xFFFF, 0xFFFF},
      {UpdatePath::ByRecord, 0x0000, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(cvtzua::AppendedWord8(c.path, c.lastRead), c.want)
        << (c.path == UpdatePath::InMemory ? "in memory" : "by record") << " last read " << c.lastRead;
}

// Which path a file takes shows in the Word8 of an appended record: 0 in
// memory, the Word8 of the last record read on the record-by-record path.
TEST_F(UpdateTest, FileSizeAndMemoryChooseThePath) {
  struct Case {
    size_t records;
    bool memoryShort;
    uint16_t appendedWord8;
  } cases[] = {
      {1, false, 0},              // 16 bytes: in memory
      {4095, false, 0},           // 65520 bytes: in memory
      {4096, false, kPadWord8},   // 65536 bytes: record by record
      {4097, false, kPadWord8},
      {1, true, kPadWord8},       // no buffer to be had: record by record
      {4095, true, kPadWord8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.records) + (c.memoryShort ? " records, memory short" : " records"));
    settings_.allocator = c.memoryShort ? +[](size_t) -> uint8_t* { return nullptr; } : nullptr;
    std::vector<R> file = Padding(c.records);
    WriteFile(kZua, Encode(file));
    SetUserAreas({42}, {});
    EXPECT_TRUE(UpdateUserAreas("zmuser.zua", Sel(kUser, "USER"), Settings(Share())));
    file.push_back({0, kUser, 42, c.appendedWord8, 0, 0});
    const std::string got = ReadFile(kZua);
    EXPECT_EQ(Differences(Decode(got), file), "");
    EXPECT_TRUE(got == Encode(file));
  }
}

TEST_F(UpdateTest, FileNameIsMatchedWithoutCaseAndCreatedWhenMissing) {
  SetUserAreas({5}, {});
  // Missing: created (DOS stores the name in upper case) and filled.
  EXPECT_TRUE(UpdateUserAreas("zmuser.zua", Sel(kUser, "USER"), Settings(Share())));
  EXPECT_EQ(ReadFile(kZua), Encode({{0, kUser, 5, 0, 0, 0}}));
#if ZEMTRA_POSIX_HOST  // Wine keeps the case of a name on a rename that changes only the case
  // An existing file under another case and another extension is the same file.
  fs::rename(kZua, "zmuser.zua");
  EXPECT_TRUE(UpdateUserAreas("ZMUSER.DAT", Sel(kUser, "USER"), Settings(Share())));
  EXPECT_EQ(fs::directory_iterator(".")->path().filename(), "zmuser.zua");
  EXPECT_EQ(ReadFile("zmuser.zua"), Encode({{0, kUser, 5, 0, 0, 0}}));
#endif
}

// ---------------------------------------------------------------------------
// Both paths leave the same records on random files, except the Word8 of
// records they append; and what they leave is what an update promises.

TEST_F(UpdateTest, PathsAgreeOnRandomFiles) {
  std::mt19937 rng(20240611);
  auto below = [&](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
  const uint32_t owners[] = {kUser, kOther, kOther2, 0};
  for (int trial = 0; trial < 300; ++trial) {
    const uint32_t crc = below(6) == 0 ? 0 : kUser;
    std::vector<R> file(below(48) + 1);
    for (R& r : file) {
      const uint32_t s = below(10);
      r.status = s < 3 ? kFree : s == 3 ? static_cast<uint16_t>(1 + below(0xFFFE)) : 0;
      r.crc = owners[below(4)];
      r.area = static_cast<uint16_t>(below(300));
      r.word8 = static_cast<uint16_t>(rng());
      r.flags = static_cast<uint16_t>(rng());
      r.long12 = rng();
    }
    std::vector<int> selected, flagged;
    const uint32_t density = below(4) == 0 ? 0 : below(100);
    for (int a = 0; a < 256; ++a) {
      if (below(100) < density / 4) selected.push_back(a);
      if (below(2) == 0) flagged.push_back(a);
    }
    const bool share = Share() && below(2) == 0;
    SCOPED_TRACE("trial " + std::to_string(trial));
    SetUserAreas(selected, flagged);

    WriteFile(kZua, Encode(file));
    ASSERT_TRUE(UpdateUserAreas("zmuser.zua", Sel(crc, "USER"), Settings(share)));
    const std::vector<R> inMemory = Decode(ReadFile(kZua));
    WriteFile(kZua, Encode(file));
    UpdateUserAreasByRecord("zmuser.zua", Sel(crc), Settings(share));
    const std::vector<R> byRecord = Decode(ReadFile(kZua));

    ASSERT_EQ(inMemory.size(), byRecord.size());
    for (size_t i = 0; i < inMemory.size(); ++i) {
      R a = inMemory[i], b = byRecord[i];
      if (i >= file.size()) {
        EXPECT_EQ(a.word8, 0) << "record " << i;
        a.word8 = b.word8;
      }
      EXPECT_EQ(a, b) << "record " << i;
    }
    // One record in use per selected area, in ascending order by position;
    // every record of another owner in use is as it was.
    std::vector<int> placed;
    for (size_t i = 0; i < inMemory.size(); ++i) {
      const R& r = inMemory[i];
      if (r.status != kFree && r.crc == crc) {
        placed.push_back(r.area);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.long12, 0u);
        EXPECT_EQ(r.flags, std::count(flagged.begin(), flagged.end(), r.area) ? 1 : 0);
      }
      if (i < file.size() && file[i].status != kFree && file[i].crc != crc) {
        EXPECT_EQ(r, file[i]) << "record " << i;
      }
    }
    EXPECT_EQ(placed, selected);
  }
}

// ---------------------------------------------------------------------------
// Damaged files and failed opens.

TEST_F(UpdateTest, FileOffTheRecordGridEndsWithError100BeforeAnyWrite) {
  struct Case {
    size_t bytes;
    bool direct;
  } cases[] = {{1, false}, {33, false}, {65535, false}, {65537, false}, {33, true}, {65551, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.bytes) + (c.direct ? " bytes, by record" : " bytes"));
    std::string bytes = Encode(Padding(c.bytes / kRec + 1)).substr(0, c.bytes);
    // The user's own record first: a careless update would rewrite it.
    const std::string own = Encode({{0, kUser, 1, 0, 0, 0}});
    bytes.replace(0, std::min(bytes.size(), kRec), own.substr(0, std::min(bytes.size(), kRec)));
    WriteFile(kZua, bytes);
    SetUserAreas({7}, {});
    const Outcome o = InChild([&] {
      if (c.direct) UpdateUserAreasByRecord("zmuser.zua", Sel(kUser), Settings(Share()));
      else UpdateUserAreas("zmuser.zua", Sel(kUser, "USER"), Settings(Share()));
      return 0;
    });
    EXPECT_EQ(o.status, 100);
    const common::Site site = c.direct ? cvtzua::site::kRecordDamaged
                                       : cvtzua::site::kMemoryDamaged;
    EXPECT_EQ(o.out, blackbox::IoReportLine(100, common::IoOp::Read, site));
    EXPECT_TRUE(ReadFile(kZua) == bytes);
  }
}

TEST_F(UpdateTest, ReadOnlyFileGivesUpWithMessageAndLeavesFileAlone) {
  ShortOpenRetries();
  const std::string bytes = Encode({{0, kUser, 1, 0, 0, 0}});
  WriteFile(kZua, bytes);
  ASSERT_TRUE(hosttest::SetReadOnly(kZua));
  SetUserAreas({2}, {});
  for (bool share : {false, true}) {
    const Outcome o = InChild([&] { return UpdateUserAreas("zmuser.zua", Sel(kUser, "Joe Bloggs"), Settings(share)) ? 0 : 7; });
    EXPECT_EQ(o.status, 7);
    EXPECT_EQ(o.out, "ERROR: CANNOT OPEN ZMUSER.ZUA, USER Joe Bloggs NOT UPDATED\r\n");
    EXPECT_EQ(ReadFile(kZua), bytes);
  }
}

#if ZEMTRA_POSIX_HOST  // a link to itself
TEST_F(UpdateTest, OtherOpenErrorsAreReportedAndRetriedABoundedNumberOfTimes) {
  // A link to itself: the open fails with 3 (path not found), again and again.
  fs::create_symlink(kZua, kZua);
  SetUserAreas({2}, {});
  const Outcome o = InChild([&] { return UpdateUserAreas("zmuser.zua", Sel(kUser, "Ann"), Settings(Share())) ? 0 : 7; });
  EXPECT_EQ(o.status, 7);
  std::string want;
  for (unsigned i = 0; i <= settings_.open.otherErrorRetries; ++i) want += "W error : 3\r\n";
  want += "ERROR: CANNOT OPEN ZMUSER.ZUA, USER Ann NOT UPDATED\r\n";
  EXPECT_EQ(o.out, want);
}
#endif

// ---------------------------------------------------------------------------
// Other processes.

// The in-memory update holds the file deny-write while it works, and the
// record-by-record one deny-none: which opens of another process keep them out.
TEST_F(UpdateTest, SharingModesAgainstAPeerHoldingTheFile) {
  if (!Share()) GTEST_SKIP() << "no file sharing on this host";
  ShortOpenRetries();
  struct Case {
    const char* what;
    bool direct;
    bool share;
    uint8_t peerMode;
    int status;  // 0 updated, 7 gave up, 103 the record-by-record open gave up
  } cases[] = {
      {"in memory, peer reads deny-none", false, true, dos::kModeReadDenyNone, 0},
      // Beside a writer that denies nothing: record by record at once.
      {"in memory, peer writes deny-none", false, true, dos::kModeReadWriteDenyNone, 0},
      {"in memory, peer writes deny-write", false, true, dos::kModeReadWriteDenyWrite, 7},
      {"in memory, peer reads deny-write", false, true, 0x20, 7},
      {"in memory, peer in compatibility mode", false, true, dos::kModeReadWriteCompat, 7},
      {"in memory without sharing, peer in compatibility mode", false, false, dos::kModeReadWriteCompat, 0},
      {"by record, peer writes deny-none", true, true, dos::kModeReadWriteDenyNone, 0},
      {"by record, peer writes deny-write", true, true, dos::kModeReadWriteDenyWrite, 103},
  };
  const std::string before = Encode({{0, kOther, 1, 0, 0, 0}, {kFree, kOther, 2, 0, 0, 0}});
  const std::string after = Encode({{0, kOther, 1, 0, 0, 0}, {0, kUser, 3, 0, 0, 0}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(kZua, before);
    SetUserAreas({3}, {});
    PeerSession peer;
    ASSERT_EQ(peer.Ask(OpenCommand(1, kZua, c.peerMode)), 0);
    const Outcome o = InChild([&] {
      if (c.direct) {
        UpdateUserAreasByRecord("zmuser.zua", Sel(kUser), Settings(c.share));
        return 0;
      }
      return UpdateUserAreas("zmuser.zua", Sel(kUser, "USER"), Settings(c.share)) ? 0 : 7;
    });
    EXPECT_EQ(o.status, c.status) << o.out;
    EXPECT_EQ(ReadFile(kZua), c.status == 0 ? after : before);
  }
}

// The peer leaves a mark just before it lets go; an update that returns
// while the mark is missing did not wait for it.
TEST_F(UpdateTest, InMemoryUpdateWaitsForAPeerHoldingDenyWrite) {
  if (!Share()) GTEST_SKIP() << "no file sharing on this host";
  WriteFile(kZua, Encode({{0, kUser, 1, 0x1111, 0, 0}, {0, kOther, 2, 0, 0, 0}}));
  SetUserAreas({4, 5}, {});
  PeerSession peer;
  ASSERT_EQ(peer.Ask(OpenCommand(1, kZua, dos::kModeReadWriteDenyWrite)), 0);
  peer.Send("sleep 300");
  peer.Send("mark RELEASED");
  peer.Send("close 1");
  EXPECT_TRUE(UpdateUserAreas("zmuser.zua", Sel(kUser, "USER"), Settings(true)));
  EXPECT_TRUE(fs::exists("RELEASED"));
  EXPECT_EQ(ReadFile(kZua), Encode({{0, kUser, 4, 0x1111, 0, 0}, {0, kOther, 2, 0, 0, 0}, {0, kUser, 5, 0, 0, 0}}));
}

TEST_F(UpdateTest, RecordByRecordUpdateWaitsForAPeerLockingTheSlot) {
  if (!Share()) GTEST_SKIP() << "no file sharing on this host";
  // Record 20 is the slot: its bytes 320 to 335 are locked for 300 ms.
  std::vector<R> file(21, R{0, kOther, 1, 0, 0, 0});
  file[20] = {kFree, kOther2, 9, 0x2020, 0, 0};
  WriteFile(kZua, Encode(file));
  SetUserAreas({6}, {});
  PeerSession peer;
  ASSERT_EQ(peer.Ask(OpenCommand(1, kZua, dos::kModeReadWriteDenyNone)), 0);
  ASSERT_EQ(peer.Ask("lock 1 320 16"), 0);
  peer.Send("sleep 300");
  peer.Send("mark RELEASED");
  peer.Send("close 1");
  UpdateUserAreasByRecord("zmuser.zua", Sel(kUser), Settings(true));
  EXPECT_TRUE(fs::exists("RELEASED"));
  file[20] = {0, kUser, 6, 0x2020, 0, 0};
  EXPECT_EQ(ReadFile(kZua), Encode(file));
}

// The lock covers exactly the 16 bytes of the record being written: a peer
// lock anywhere else does not hold the update up; one inside it does until the
// bounded retries end the program with error 33.
TEST_F(UpdateTest, RecordLockCoversExactlyThePlacedRecord) {
  if (!Share()) GTEST_SKIP() << "no file sharing on this host";
  ShortLockRetries();
  // Area 1 takes record 3 (bytes 48-63); area 2 is appended as record 5 (80-95).
  const std::vector<R> file = {{0, kOther, 1, 0, 0, 0}, {0, kOther, 2, 0, 0, 0}, {0, kOther, 3, 0, 0, 0},
                               {kFree, kOther, 4, 0, 0, 0}, {0, kOther, 5, 0, 0, 0}};
  std::vector<R> done = file;
  done[3] = {0, kUser, 1, 0, 0, 0};
  done.push_back({0, kUser, 2, 0, 0, 0});
  struct Case {
    uint32_t offset, length;
    int status;
  } cases[] = {{48, 16, 33}, {48, 1, 33}, {63, 1, 33}, {80, 16, 33}, {95, 1, 33},
               {0, 48, 0},   {47, 1, 0},  {64, 16, 0}, {96, 16, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE("peer locks " + std::to_string(c.length) + " bytes at " + std::to_string(c.offset));
    WriteFile(kZua, Encode(file));
    SetUserAreas({1, 2}, {});
    PeerSession peer;
    ASSERT_EQ(peer.Ask(OpenCommand(1, kZua, dos::kModeReadWriteDenyNone)), 0);
    ASSERT_EQ(peer.Ask("lock 1 " + std::to_string(c.offset) + " " + std::to_string(c.length)), 0);
    const Outcome o = InChild([&] {
      UpdateUserAreasByRecord("zmuser.zua", Sel(kUser), Settings(true));
      return 0;
    });
    EXPECT_EQ(o.status, c.status) << o.out;
    if (c.status == 33) {
      EXPECT_EQ(o.out, blackbox::IoReportLine(33, common::IoOp::Lock, cvtzua::site::kRecordLock));
      // Nothing written under a refused lock.
      std::vector<R> partial = c.offset >= 80 ? std::vector<R>(done.begin(), done.end() - 1) : file;
      EXPECT_EQ(ReadFile(kZua), Encode(partial));
    } else {
      EXPECT_EQ(ReadFile(kZua), Encode(done));
    }
  }
}

// A reader (read-only, which the indexed engine's deny-write open allows)
// locks a record that the update writes, above 65535 bytes. The indexed
// engine, which lets the file go for every try, gives up where the record
// update does: after the same number of tries, with error 33 and the records
// before the refused one written; a lock lifted within the tries is waited
// out with the same file.
TEST_F(UpdateTest, IndexedEngineGivesUpALockWhereTheRecordUpdateDoes) {
  if (!Share()) GTEST_SKIP() << "no file sharing on this host";
  // Areas 1, 2 and 3 take records 4096, 4097 and 4099; area 4 is appended as 4101.
  std::vector<R> file = Padding(4096);
  for (const R& r : std::vector<R>{{kFree, kOther, 1, 0x0101, 0, 0}, {kFree, kOther, 2, 0x0202, 0, 0},
                                    {0, kOther, 3, 0, 0, 0}, {kFree, kOther, 4, 0x0404, 0, 0},
                                    {0, kOther2, 5, 0x0505, 0, 0}})
    file.push_back(r);
  struct Case {
    int record;
    int holdMs;  // -1: for good
  } cases[] = {{4097, -1}, {4099, -1}, {4101, -1}, {4099, 150}, {4101, 150}};
  for (const Case& c : cases) {
    SCOPED_TRACE("lock on record " + std::to_string(c.record) + (c.holdMs < 0 ? " for good" : " for a while"));
    std::string want;
    for (cvtzua::EngineKind engine : cvtzua::kAllEngines) {
      SCOPED_TRACE(cvtzua::EngineName(engine));
      WriteFile(kZua, Encode(file));
      SetUserAreas({1, 2, 3, 4}, {3});
      PeerSession peer;
      ASSERT_EQ(peer.Ask(OpenCommand(1, kZua, dos::kModeReadDenyNone)), 0);
      ASSERT_EQ(peer.Ask("lock 1 " + std::to_string(c.record * 16) + " 16"), 0);
      if (c.holdMs >= 0) {
        // Ended by the peer's close: the 60 s are only against a hang.
        settings_.locks.tries = 60000;
        settings_.locks.delayMs = 1;
        peer.Send("sleep " + std::to_string(c.holdMs));
        peer.Send("close 1");
      } else {
        settings_.locks.tries = 5;
        settings_.locks.delayMs = 1;
      }
      const Outcome o = InChild([&, engine] {
        const auto updater = cvtzua::MakeUpdater(engine, "zmuser.zua", Settings(true));
        const cvtzua::EngineListeners listeners(*updater);
        const bool ok = updater->Update(Sel(kUser));
        updater->Finish();
        return ok ? 0 : 7;
      });
      if (c.holdMs < 0) {
        EXPECT_EQ(o.status, 33);
        EXPECT_EQ(o.out, blackbox::IoReportLine(33, common::IoOp::Lock, cvtzua::site::kRecordLock));
      } else {
        EXPECT_EQ(o.status, 0) << o.out;
      }
      const std::string got = ReadFile(kZua);
      if (want.empty()) want = got;
      EXPECT_TRUE(got == want) << "the engines differ";
    }
  }
}

// A peer holds the lock on the slot the update waits for and meanwhile fills
// it and another free slot with its own records, and takes over a record of
// the user that the update read ahead as its own. The update reads each slot
// again before writing it, so nothing of the peer's is lost.
TEST_F(UpdateTest, PeerRecordsWrittenWhileTheUpdateWaitsAreKept) {
  if (!Share()) GTEST_SKIP() << "no file sharing on this host";
  const R peerRec{0, kOther2, 77, 0x7070, 1, 0x70};
  std::vector<R> file(10, R{0, kOther, 3, 0, 0, 0});
  file[0] = {kFree, kOther, 1, 0, 0, 0};  // awaited slot, filled under the peer's lock
  file[5] = {kFree, kOther, 2, 0, 0, 0};  // filled while the update waits
  WriteFile(kZua, Encode(file));
  SetUserAreas({1, 2}, {});
  PeerSession peer;
  ASSERT_EQ(peer.Ask(OpenCommand(1, kZua, dos::kModeReadWriteDenyNone)), 0);
  ASSERT_EQ(peer.Ask("lock 1 0 16"), 0);
  ASSERT_EQ(peer.Ask(OpenCommand(2, kZua, dos::kModeReadWriteDenyNone)), 0);
  peer.Send("sleep 150");  // the update has read ahead and waits for slot 0
  // Slot 5 first: whenever the update gets past slot 0 (its scan starts
  // again there after each refused try), slot 5 is the peer's already, as
  // on a slow machine the update may not wait at all.
  peer.Send("write 2 5 " + HexOf(peerRec));
  peer.Send("write 2 0 " + HexOf(peerRec));
  peer.Send("sleep 50");
  peer.Send("close 1");
  UpdateUserAreasByRecord("zmuser.zua", Sel(kUser), Settings(true));
  std::vector<R> want = file;
  want[0] = want[5] = peerRec;
  want.push_back({0, kUser, 1, 0, 0, 0});
  want.push_back({0, kUser, 2, 0, 0, 0});
  EXPECT_EQ(Decode(ReadFile(kZua)), want);
}

TEST_F(UpdateTest, FreeingDoesNotWriteBackARecordAPeerTookMeanwhile) {
  if (!Share()) GTEST_SKIP() << "no file sharing on this host";
  const R peerRec{0, kOther2, 77, 0x7070, 1, 0x70};
  std::vector<R> file(8, R{0, kOther, 3, 0, 0, 0});
  file[0] = {kFree, kOther, 1, 0, 0, 0};
  file[6] = {0, kUser, 9, 0x0909, 0, 0};  // a leftover of the user, to be freed
  WriteFile(kZua, Encode(file));
  SetUserAreas({1}, {});
  PeerSession peer;
  ASSERT_EQ(peer.Ask(OpenCommand(1, kZua, dos::kModeReadWriteDenyNone)), 0);
  ASSERT_EQ(peer.Ask("lock 1 0 16"), 0);
  ASSERT_EQ(peer.Ask(OpenCommand(2, kZua, dos::kModeReadWriteDenyNone)), 0);
  peer.Send("sleep 150");
  peer.Send("write 2 6 " + HexOf(peerRec));
  peer.Send("sleep 50");
  peer.Send("close 1");
  UpdateUserAreasByRecord("zmuser.zua", Sel(kUser), Settings(true));
  std::vector<R> want = file;
  want[0] = {0, kUser, 1, 0, 0, 0};
  want[6] = peerRec;
  EXPECT_EQ(Decode(ReadFile(kZua)), want);
}

#if ZEMTRA_POSIX_HOST  // standard error caught beside standard output
// Another program cuts the file between two holds of the indexed engine, to
// a length off the grid below what the run saw: error 100 as for a damaged
// file, and the line on standard error says what happened. A file that is
// off the grid from the start is still called damaged.
TEST_F(UpdateTest, AFileCutByAnotherProgramIsToldFromADamagedOne) {
  const std::string start = Encode(Padding(40));
  struct Case {
    const char* what;
    size_t cutTo;  // 0: off the grid from the start
    std::string line;
  } const cases[] = {
      {"cut", 40 * kRec - 8,
       "cvtzua: ZMUSER.ZUA: read failed: another program shortened ZMUSER.ZUA while cvtzua ran "
       "(Runtime error 100 at 0003:0425); stop the program that changes it without file sharing\r\n"},
      {"damaged", 0,
       "cvtzua: ZMUSER.ZUA: read failed: a record came back short: the file is damaged "
       "(Runtime error 100 at 0003:0425); restore the file from the backup\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(kZua, c.cutTo == 0 ? start.substr(0, start.size() - 8) : start);
    SetUserAreas({1, 2}, {});
    cvtzua::UpdateSettings settings = Settings(Share());
    settings.indexed.holdMs = settings.indexed.gapMs = 0;  // a hold a user
    const Outcome o = InChild([&] {
      ::dup2(1, 2);
      common::diag::SetProgram("cvtzua");
      common::diag::SetSiteDescriber([](common::Site, common::IoOp) {
        common::diag::SiteView v;
        v.file = "ZMUSER.ZUA";
        return v;
      });
      const auto updater = cvtzua::MakeUpdater(cvtzua::EngineKind::Indexed, "zmuser.zua", settings);
      const cvtzua::EngineListeners listeners(*updater);
      EXPECT_TRUE(updater->Update(Sel(kUser)));
      fs::resize_file(kZua, c.cutTo);
      EXPECT_TRUE(updater->Update(Sel(kOther)));
      return 0;
    });
    EXPECT_EQ(o.status, 100);
    EXPECT_EQ(o.out, blackbox::IoReportLine(100, common::IoOp::Read, cvtzua::site::kMemoryDamaged) + c.line);
  }
}
#endif

// A user file's length may claim any number of users (a sparse file of a
// terabyte, say): the room the image keeps for the run's appends stays
// within what a DOS file can hold, and the run goes on (under the
// sanitizers a reservation of terabytes ends the process).
TEST_F(UpdateTest, TheImageKeepsNoMoreRoomThanAFileCanHold) {
  WriteFile(kZua, Encode(Padding(4)));
  dos::File f;
  ASSERT_EQ(dos::Open(f, kZua, dos::kModeReadWriteCompat, 1), 0);
  for (const uint64_t users : {uint64_t{0}, uint64_t{1} << 20, uint64_t{1} << 40}) {
    cvtzua::AreaImage image;
    image.ExpectUsers(users);
    const cvtzua::AreaImage::TakeUp t = image.TakeUpFile(f, 4 * kRec, SIZE_MAX);
    EXPECT_TRUE(t.current) << users;
    EXPECT_LE(image.Capacity(), uint64_t{1} << 32) << users;
    EXPECT_GE(image.Capacity(), 4 * kRec) << users;
  }
  EXPECT_EQ(dos::Close(f), 0);
}

// A reader locks a record of a file the in-memory update would take whole
// (up to 65535 bytes). DOS refuses a write over locked bytes: every engine
// takes the record-by-record way then, as the record update leaves it: a
// lock on a record it writes is waited out (given up with error 33, the
// records in front of it written), one elsewhere in the file delays
// nothing, and the file is the record update's, byte for byte (a refused
// append carries no Word8: its scan starts again at the end).
TEST_F(UpdateTest, ASmallFileWithAnotherProgramsLockGoesRecordByRecord) {
  if (!Share()) GTEST_SKIP() << "no file sharing on this host";
  // Areas 1 and 2 take records 1 and 3; area 4 is appended as record 6,
  // with record 5's Word8 record by record (0 in memory).
  const std::vector<R> file = {{0, kOther, 9, 0, 0, 0},        {kFree, kOther, 1, 0x0101, 0, 0},
                               {0, kOther2, 5, 0x0505, 0, 0},  {0, kUser, 7, 0x0707, 0, 0},
                               {0, kOther, 3, 0, 0, 0},        {0, kOther2, 6, 0x0606, 0, 0}};
  WriteFile(kZua, Encode(file));
  SetUserAreas({1, 2, 4}, {2});
  UpdateUserAreasByRecord("zmuser.zua", Sel(kUser), Settings(true));
  const std::string byRecord = ReadFile(kZua);
  WriteFile(kZua, Encode(file));
  ASSERT_TRUE(UpdateUserAreas("zmuser.zua", Sel(kUser), Settings(true)));
  ASSERT_NE(ReadFile(kZua), byRecord) << "the two ways must differ for the test to tell them apart";
  struct Case {
    int record;  // locked by the reader
    int holdMs;  // -1: for good
  } const cases[] = {{0, -1}, {3, -1}, {3, 150}, {6, -1}, {6, 150}};
  for (const Case& c : cases) {
    SCOPED_TRACE("lock on record " + std::to_string(c.record) + (c.holdMs < 0 ? " for good" : " for a while"));
    std::vector<R> first;  // the first engine's file
    for (cvtzua::EngineKind engine : cvtzua::kAllEngines) {
      SCOPED_TRACE(cvtzua::EngineName(engine));
      WriteFile(kZua, Encode(file));
      PeerSession peer;
      ASSERT_EQ(peer.Ask(OpenCommand(1, kZua, dos::kModeReadDenyNone)), 0);
      ASSERT_EQ(peer.Ask("lock 1 " + std::to_string(c.record * 16) + " 16"), 0);
      // Ended by the peer's close: the 60 s are only against a hang.
      settings_.locks = c.holdMs < 0 ? cvtzua::LockRetryPolicy{5, 1} : cvtzua::LockRetryPolicy{60000, 1};
      if (c.holdMs >= 0) {
        peer.Send("sleep " + std::to_string(c.holdMs));
        peer.Send("close 1");
      }
      const Outcome o = InChild([&, engine] {
        const auto updater = cvtzua::MakeUpdater(engine, "zmuser.zua", Settings(true));
        const cvtzua::EngineListeners listeners(*updater);
        const bool ok = updater->Update(Sel(kUser));
        updater->Finish();
        return ok ? 0 : 7;
      });
      const bool givesUp = c.holdMs < 0 && c.record != 0;
      std::vector<R> want = Decode(byRecord);
      if (givesUp) {
        EXPECT_EQ(o.status, 33);
        EXPECT_EQ(o.out, blackbox::IoReportLine(33, common::IoOp::Lock, cvtzua::site::kRecordLock));
        // The records in front of the refused one placed; nothing behind it.
        want.resize(static_cast<size_t>(c.record));
        want.insert(want.end(), file.begin() + c.record, file.end());
      } else {
        EXPECT_EQ(o.status, 0) << o.out;
        if (c.record == 6) want[6].word8 = 0;
      }
      const std::vector<R> got = Decode(ReadFile(kZua));
      if (first.empty()) first = got;
      EXPECT_EQ(got, first) << "the engines differ";
#if !ZEMTRA_POSIX_HOST
      // Where locks are mandatory (Windows), a read over the locked record
      // waits as well: what the scans read, and so an append's Word8, then
      // depends on when the lock goes. The engines still agree.
      if (c.holdMs >= 0) continue;
#endif
      EXPECT_EQ(got, want) << "not the record update's file";
    }
  }
}

}  // namespace
