// tests/blackbox/malformed_test.cpp: each program on malformed input.
//
// Malformed input for each program, one table: truncated files, random bytes,
// the wrong layout, over-long fields. Each ends with its message or the I/O
// report and its exit status, and leaves the user's data as it was.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "common/userrec.h"
#include "tests/blackbox/harness.h"
#include "tests/blackbox/io_report.h"

namespace {

using common::IoOp;

using blackbox::RunOptions;
using blackbox::RunResult;
using blackbox::ScratchDir;

std::string RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng() & 0xFF);
  return s;
}

// Random records that never carry the 3.00 mark, which would refuse the file.
std::string Random227(size_t records, uint32_t seed) {
  std::string s = RandomBytes(records * common::kUserRec227Size, seed);
  for (size_t at = 0; at < s.size(); at += common::kUserRec227Size) s[at] = 'x';
  return s;
}

// A 3.00 user with areas 1 and 2 selected.
std::string Record300(const std::string& name) { return blackbox::UserRecord300(name, {1, 2}, {}); }

// The report line without its line end, as LastLine gives it.
std::string Report(unsigned err, IoOp op, common::Site site) {
  const std::string line = blackbox::IoReportLine(err, op, site);
  return line.substr(0, line.size() - 2);
}

struct Case {
  const char* what;
  const char* program;
  std::vector<std::string> args;
  std::map<std::string, std::string> files;  // written before the run
  int status;
  std::string lastLine;  // the start of the last line of standard output
  // Files that must still hold exactly what they held, or their new content.
  std::map<std::string, std::string> after;
};

TEST(MalformedInput, EachProgramRefusesOrCopesAndKeepsTheData) {
  const std::string twoAndAHalf = Random227(2, 1) + RandomBytes(300, 2);
  const std::string v300 = Record300("ann") + Record300("bob");
  const std::string randomZua = RandomBytes(16 * 50, 3);
  const std::string partialUsers = Record300("ann") + RandomBytes(100, 4);
  const std::string shortZua = RandomBytes(16 * 3 + 5, 5);

  const std::vector<Case> cases = {
      {"zmucvt6: random bytes ending in part of a record", "zmucvt6", {"ZMUSER.DAT"},
       {{"ZMUSER.DAT", twoAndAHalf}}, 1, "       PLEASE DOUBLE CHECK THIS FILE",
       {{"ZMUSER.DAT", twoAndAHalf}}},
      {"zmucvt6: a file already in the 3.00 layout", "zmucvt6", {"ZMUSER.DAT"},
       {{"ZMUSER.DAT", v300 + v300}}, 1, "ERROR: ZMUSER.DAT ALREADY IN VERSION 3.00 FORMAT.",
       {{"ZMUSER.DAT", v300 + v300}}},
      {"zmucvt6: fewer bytes than one record", "zmucvt6", {"ZMUSER.DAT"},
       {{"ZMUSER.DAT", RandomBytes(10, 6)}}, 1, "       PLEASE DOUBLE CHECK THIS FILE",
       {{"ZMUSER.DAT", RandomBytes(10, 6)}}},
      {"cvtzua: a user file of 2.27 records", "cvtzua", {"ZMUSER.DAT", "-Q"},
       {{"ZMUSER.DAT", Random227(1, 7)}, {"ZMUSER.ZUA", ""}}, 1,
       "ERROR: ZMUSER.DAT IS A VERSION 2.27 USER FILE, CONVERT IT WITH ZMUCVT6 FIRST",
       {{"ZMUSER.DAT", Random227(1, 7)}, {"ZMUSER.ZUA", ""}}},
      {"cvtzua: a user file cut inside its second record", "cvtzua", {"ZMUSER.DAT", "-Q"},
       {{"ZMUSER.DAT", partialUsers}}, 100, Report(100, IoOp::Read, cvtzua::site::kBuilderRead),
       {{"ZMUSER.DAT", partialUsers}}},
      {"cvtzua: a ZMUSER.ZUA cut inside a record", "cvtzua", {"ZMUSER.DAT", "-Q"},
       {{"ZMUSER.DAT", v300}, {"ZMUSER.ZUA", shortZua}}, 100,
       Report(100, IoOp::Read, cvtzua::site::kMemoryDamaged),
       {{"ZMUSER.ZUA", shortZua}}},
      {"zuapack: a ZMUSER.ZUA cut inside a record", "zuapack", {},
       {{"ZMUSER.ZUA", shortZua}, {"ZMAREAS.ADX", ""}}, 100,
       Report(100, IoOp::Read, zuapack::site::kRead),
       {{"ZMUSER.ZUA", shortZua}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    for (const auto& [name, bytes] : c.files) dir.Write(name, bytes);
    RunOptions opt;
    opt.cwd = dir.path();
    const RunResult r = blackbox::Run(blackbox::Bin(c.program), c.args, opt);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, c.status) << r.out;
    EXPECT_EQ(blackbox::LastLine(r.out).substr(0, c.lastLine.size()), c.lastLine) << r.out;
    for (const auto& [name, bytes] : c.after) EXPECT_EQ(dir.Read(name), bytes) << name;
  }
}

// Random bytes that happen to be whole records are just records to the
// programs: other owners' records in ZMUSER.ZUA stay exactly as they were,
// and packing keeps every record whose status is not FFFFh, in order.
TEST(MalformedInput, RandomRecordsAreKeptAsOtherOwnersRecords) {
  const std::string zua = RandomBytes(16 * 200, 11);
  {
    ScratchDir dir;
    dir.Write("ZMUSER.DAT", Record300("ann"));
    dir.Write("ZMUSER.ZUA", zua);
    RunOptions opt;
    opt.cwd = dir.path();
    const RunResult r = blackbox::Run(blackbox::Bin("cvtzua"), {"ZMUSER.DAT", "-Q"}, opt);
    EXPECT_EQ(r.status, 0) << r.out;
    const std::string got = dir.Read("ZMUSER.ZUA");
    ASSERT_EQ(got.size(), zua.size() + 32) << "areas 1 and 2 appended behind the records";
    for (size_t at = 0; at < zua.size(); at += 16) {
      const bool free = zua[at] == '\xFF' && zua[at + 1] == '\xFF';
      if (!free) {
        EXPECT_EQ(got.substr(at, 16), zua.substr(at, 16)) << "record at " << at;
      }
    }
  }
  {
    ScratchDir dir;
    std::string withFree = zua;
    for (size_t at = 0; at < withFree.size(); at += 16 * 3) withFree[at] = withFree[at + 1] = '\xFF';
    std::string kept;
    for (size_t at = 0; at < withFree.size(); at += 16)
      if (!(withFree[at] == '\xFF' && withFree[at + 1] == '\xFF')) kept += withFree.substr(at, 16);
    dir.Write("ZMUSER.ZUA", withFree);
    dir.Write("ZMAREAS.ADX", "");
    RunOptions opt;
    opt.cwd = dir.path();
    const RunResult r = blackbox::Run(blackbox::Bin("zuapack"), {}, opt);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(dir.Read("ZMUSER.ZUA"), kept);
  }
}

// Names that lead to a pipe, a device or a second name of the input are no
// user files: refused at once, never waited on, never emptied.
TEST(MalformedInput, PipesDevicesAndLinkedWorkFiles) {
#if ZEMTRA_POSIX_HOST
  {
    ScratchDir dir;
    ASSERT_EQ(::mkfifo((dir / "ZMUSER.DAT").c_str(), 0644), 0);
    RunOptions opt;
    opt.cwd = dir.path();
    opt.timeoutSeconds = 20;
    RunResult r = blackbox::Run(blackbox::Bin("zmucvt6"), {"ZMUSER.DAT"}, opt);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(blackbox::LastLine(r.out), "ERROR: ZEMTRA USER FILE ZMUSER.DAT NOT FOUND ");
    r = blackbox::Run(blackbox::Bin("zmucvt6"), {"/dev/null"}, opt);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(blackbox::LastLine(r.out), "ERROR: ZEMTRA USER FILE /dev/null NOT FOUND ");
    r = blackbox::Run(blackbox::Bin("cvtzua"), {"ZMUSER.DAT"}, opt);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "ERROR: CANNOT OPEN USER FILE ZMUSER.DAT\r\n");
    EXPECT_EQ(dir.List(), std::vector<std::string>{"ZMUSER.DAT"});
  }
#endif
  {
    ScratchDir dir;
    const std::string zua = blackbox::AreaRecord(0, 1, 2) + blackbox::AreaRecord(0xFFFF, 3, 4);
    dir.Write("ZMUSER.ZUA", zua);
    dir.Write("ZMAREAS.ADX", "");
    std::filesystem::create_hard_link(dir / "ZMUSER.ZUA", dir / "ZMUSER.NEW");
    RunOptions opt;
    opt.cwd = dir.path();
    const RunResult r = blackbox::Run(blackbox::Bin("zuapack"), {}, opt);
    EXPECT_EQ(r.status, 5);
    EXPECT_EQ(r.out, blackbox::IoReportLine(5, IoOp::Create, zuapack::site::kOutputIsInput));
    EXPECT_EQ(dir.Read("ZMUSER.ZUA"), zua);
  }
}

}  // namespace
