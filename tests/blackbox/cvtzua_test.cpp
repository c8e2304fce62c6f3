// tests/blackbox/cvtzua_test.cpp: cvtzua as a user runs it: exact standard
// output, exit status and the ZMUSER.ZUA it leaves, for good and bad user
// files and selected-areas files. Checksums and set dumps are written out as
// the mail program has them, not computed with the program's own code.
#if ZEMTRA_POSIX_HOST
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "dos/file.h"
#include "tests/blackbox/diag_lines.h"
#include "tests/blackbox/harness.h"
#include "tests/blackbox/work_name_cases.h"
#include "tests/blackbox/io_report.h"
#include "tests/fault_gate.h"
#include "tests/sweep/peer_session.h"

namespace {

using blackbox::Bin;
using blackbox::IoReportLine;
using common::IoOp;
using blackbox::AreaRecord;
using blackbox::Run;
using blackbox::RunOptions;
using blackbox::RunResult;
using blackbox::ScratchDir;

constexpr size_t kUserRecSize = 616;
constexpr size_t kSelectedAt = 130;
constexpr size_t kFlaggedAt = 162;

// crc is the user line's checksum; sel and flg are the leading digits of the
// two set dumps (the rest are zeros).
struct User {
  std::string name;
  std::vector<int> selected, flagged;
  std::string crc, sel, flg;
};

std::string UserRecord(const User& u) { return blackbox::UserRecord300(u.name, u.selected, u.flagged); }

std::string UserFile(const std::vector<User>& users) {
  std::string s;
  for (const User& u : users) s += UserRecord(u);
  return s;
}

// A set dump line: the leading digits given, zeros to 64 digits.
std::string Dump(const std::string& lead) { return lead + std::string(64 - lead.size(), '0') + "\r\n"; }

// What the builder prints for one user whose update went through.
std::string UserLines(const User& u, bool quiet, const std::string& updateLines = "") {
  const std::string s = "USER CRC : " + u.crc + " NAME : " + u.name + "\r\n";
  const std::string dumps = quiet ? "" : Dump(u.sel) + Dump(u.flg);
  return s + dumps + updateLines + dumps;
}

// The name checksum for names too many to write out: CRC-32 one bit at a
// time over the name in upper case, without the final complement.
uint32_t ReferenceNameCrc(const std::string& name) {
  uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char c : name) {
    crc ^= c >= 'a' && c <= 'z' ? c - 32u : c;
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return crc;
}

std::string Hex8(uint32_t v) {
  char buf[9];
  std::snprintf(buf, sizeof buf, "%08X", v);
  return buf;
}

std::string Help() {
  return "CVTZUA.EXE will take the users selected area stored in the old format\r\n"
         "and convert it into the new 3.00 ZMUSER.ZUA file.\r\n"
         "\r\n"
         "SYNTAX: CVTZUA.EXE ZMUSER.DAT\r\n";
}


RunResult Cvtzua(const ScratchDir& dir, const std::vector<std::string>& args, RunOptions opt = {}) {
  opt.cwd = dir.path();
  return Run(Bin("cvtzua"), args, opt);
}

// A board of a few users, worked by hand: ABC first fills an empty file record
// by record, the next ones go in memory, and abc (the same checksum as ABC)
// takes ABC's first record and frees the other two.
const std::vector<User>& Board() {
  static const std::vector<User> users = {
      {"ABC", {0, 7, 8}, {7}, "5C7CFCB7", "8101", "80"},
      {"joe", {1, 2}, {}, "0CE4C82E", "06", ""},
      {"J\x81rgen Gro\xE1", {255}, {255}, "FD13CAFB", std::string(62, '0') + "80", std::string(62, '0') + "80"},
      {"", {}, {}, "FFFFFFFF", "", ""},
      {"abc", {8}, {}, "5C7CFCB7", "0001", ""},
  };
  return users;
}

std::string BoardZua() {
  const uint32_t abc = 0x5C7CFCB7, joe = 0x0CE4C82E, jurgen = 0xFD13CAFB;
  return AreaRecord(0, abc, 8, 0, 0) + AreaRecord(0xFFFF, abc, 7, 0, 1) + AreaRecord(0xFFFF, abc, 8, 0, 0) +
         AreaRecord(0, joe, 1, 0, 0) + AreaRecord(0, joe, 2, 0, 0) + AreaRecord(0, jurgen, 255, 0, 1);
}

TEST(Cvtzua, WholeBoardExactOutputAndFile) {
  for (const char* share : {"1", "0"}) {
    for (bool quiet : {false, true}) {
      SCOPED_TRACE(std::string("share ") + share + (quiet ? ", quiet" : ""));
      ScratchDir dir;
      dir.Write("ZMUSER.DAT", UserFile(Board()));
      RunOptions opt;
      opt.env = {{"ZEMTRA_SHARE", share}};
      std::vector<std::string> args = {"ZMUSER.DAT"};
      if (quiet) args.push_back("-q");
      const RunResult r = Cvtzua(dir, args, opt);
      std::string want;
      for (const User& u : Board()) want += UserLines(u, quiet);
      EXPECT_EQ(r.out, want);
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(dir.Read("ZMUSER.ZUA"), BoardZua());
      EXPECT_EQ(dir.Read("ZMUSER.DAT"), UserFile(Board()));
    }
  }
}

TEST(Cvtzua, UserLineShowsTheNameAsStoredAndTheChecksumOfItInUpperCase) {
  ScratchDir dir;
  dir.Write("U.DAT", UserFile({{"ABC", {}, {}, "5C7CFCB7", "", ""}, {"abc", {}, {}, "5C7CFCB7", "", ""}, {"", {}, {}, "FFFFFFFF", "", ""}}));
  const RunResult r = Cvtzua(dir, {"U.DAT", "-Q"});
  EXPECT_EQ(r.out,
            "USER CRC : 5C7CFCB7 NAME : ABC\r\n"
            "USER CRC : 5C7CFCB7 NAME : abc\r\n"
            "USER CRC : FFFFFFFF NAME : \r\n");
  EXPECT_EQ(r.status, 0);
}

TEST(Cvtzua, HelpWithoutArgumentsThenStandardInput) {
  const std::string users = UserFile({Board()[0], Board()[1]});
  const std::string processed = UserLines(Board()[0], false) + UserLines(Board()[1], false);
  struct Case {
    const char* what;
    bool pipe, file;
    std::string out;
  } cases[] = {
      {"empty standard input", false, false, Help()},
      {"a pipe read to its end", true, false, Help() + processed},
      {"a redirected file", false, true, Help() + processed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    RunOptions opt;
    if (c.pipe) opt.stdinData = users;
    if (c.file) {
      dir.Write("IN.DAT", users);
      opt.stdinFile = dir / "IN.DAT";
    }
    const RunResult r = Cvtzua(dir, {}, opt);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(dir.Exists("ZMUSER.ZUA"), c.pipe || c.file);
  }
}

#if ZEMTRA_POSIX_HOST
TEST(Cvtzua, TerminalAsStandardInputCountsAsEmpty) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  ScratchDir dir;
  RunOptions opt;
  opt.stdinFile = ::ptsname(master);
  opt.timeoutSeconds = 20;
  const RunResult r = Cvtzua(dir, {}, opt);
  ::close(master);
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.out, Help());
  EXPECT_EQ(r.status, 0);
  EXPECT_FALSE(dir.Exists("ZMUSER.ZUA"));
}
#endif

TEST(Cvtzua, QuietSwitchAnywhereAsAWholeArgumentInAnyCase) {
  const User u = Board()[0];
  struct Case {
    std::vector<std::string> args;
    bool quiet;
  } cases[] = {
      {{"U.DAT"}, false},        {{"U.DAT", "-Q"}, true},  {{"U.DAT", "-q"}, true},
      {{"U.DAT", "x", "-q"}, true}, {{"U.DAT", "-QX"}, false}, {{"U.DAT", "/Q"}, false},
      {{"U.DAT", "Q"}, false},
  };
  for (const Case& c : cases) {
    std::string what;
    for (const auto& a : c.args) what += a + " ";
    SCOPED_TRACE(what);
    ScratchDir dir;
    dir.Write("U.DAT", UserRecord(u));
    const RunResult r = Cvtzua(dir, c.args);
    EXPECT_EQ(r.out, UserLines(u, c.quiet));
    EXPECT_EQ(r.status, 0);
  }
}

TEST(Cvtzua, UserFileThatCannotBeOpened) {
  const std::string longName(85, 'N');
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string printedName;
    const char* share;
  } cases[] = {
      {"missing", {"NOSUCH.DAT"}, "NOSUCH.DAT", "1"},
      {"a directory", {"SUB"}, "SUB", "1"},
      {"read-only, asked for read/write without sharing", {"RO.DAT"}, "RO.DAT", "0"},
      {"the switch taken as the file name", {"-Q", "U.DAT"}, "-Q", "1"},
      {"a name cut to 79 characters", {longName}, longName.substr(0, 79), "1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    dir.Mkdir("SUB");
    dir.Write("RO.DAT", UserRecord(Board()[0]), 0444);
    dir.Write("U.DAT", UserRecord(Board()[0]));
    dir.Write(longName, UserRecord(Board()[0]));
    RunOptions opt;
    opt.env = {{"ZEMTRA_SHARE", c.share}};
    const RunResult r = Cvtzua(dir, c.args, opt);
    EXPECT_EQ(r.out, "ERROR: CANNOT OPEN USER FILE " + c.printedName + "\r\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(dir.Exists("ZMUSER.ZUA"));
  }
}

TEST(Cvtzua, UserFileNamesThatOpen) {
  const std::string longName(85, 'N');
  struct Case {
    const char* what;
    std::string arg, file;
    mode_t mode;
  } cases[] = {
      {"read-only, read with sharing", "RO.DAT", "RO.DAT", 0444},
      {"matched without regard to case", "zmuser.dat", "ZMUSER.DAT", 0644},
      {"cut to its first 79 characters", longName, longName.substr(0, 79), 0644},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    dir.Write(c.file, UserRecord(Board()[1]), c.mode);
    const RunResult r = Cvtzua(dir, {c.arg, "-Q"});
    EXPECT_EQ(r.out, UserLines(Board()[1], true));
    EXPECT_EQ(r.status, 0);
  }
}

TEST(Cvtzua, PartialLastUserRecordEndsWithError100AfterTheUsersBeforeIt) {
  for (size_t tail : {size_t{1}, size_t{100}, kUserRecSize - 1}) {
    SCOPED_TRACE(tail);
    ScratchDir dir;
    const std::vector<User> users = {Board()[0], Board()[1]};
    dir.Write("U.DAT", UserFile(users) + std::string(tail, '\x3F'));
    const RunResult r = Cvtzua(dir, {"U.DAT", "-Q"});
    const std::string before = UserLines(users[0], true) + UserLines(users[1], true);
    ASSERT_EQ(r.out.substr(0, before.size()), before);
    const std::string rest = r.out.substr(before.size());
    EXPECT_EQ(rest, IoReportLine(100, IoOp::Read, cvtzua::site::kBuilderRead));
    EXPECT_EQ(r.status, 100);
    EXPECT_EQ(dir.Read("ZMUSER.ZUA"), AreaRecord(0, 0x5C7CFCB7, 0, 0, 0) + AreaRecord(0, 0x5C7CFCB7, 7, 0, 1) +
                                          AreaRecord(0, 0x5C7CFCB7, 8, 0, 0) +
                                          AreaRecord(0, 0x0CE4C82E, 1, 0, 0) +
                                          AreaRecord(0, 0x0CE4C82E, 2, 0, 0));
  }
}

// One 2.27 user record (649 bytes): the name at offset 3, area 1 selected.
std::string UserRecord227(const std::string& name) {
  std::string r(649, '\0');
  r[0] = '\x01';
  r[3] = static_cast<char>(name.size());
  r.replace(4, name.size(), name);
  r[54] = '\x02';
  return r;
}

std::string Repeat(const std::string& rec, size_t times) {
  std::string s;
  for (size_t i = 0; i < times; ++i) s += rec;
  return s;
}

// A 2.27 user file is refused before ZMUSER.ZUA is opened: whole 649-byte
// records whose first record lacks the 3.00 mark. 56 of them are whole
// 616-byte records too (36,344 bytes), as are 59 3.00 records: there the
// mark alone tells them apart. A pipe shows no length and is read as before.
TEST(Cvtzua, VersionTwoUserFileIsRefusedBeforeTheAreasFile) {
  const std::string one227 = UserRecord227("ANN");
  const std::string many300 = Repeat(UserRecord(Board()[1]), 59);
  const std::string refused = "ERROR: U.DAT IS A VERSION 2.27 USER FILE, CONVERT IT WITH ZMUCVT6 FIRST\r\n";
  struct Case {
    const char* what;
    std::string users;
    enum { kNamed, kRedirected, kPipe } how;
    bool withZua;     // a ZMUSER.ZUA there before the run
    int status;
    std::string out;  // "" when only the status and the areas file are checked
  } cases[] = {
      {"one 2.27 user", one227, Case::kNamed, false, 1, refused},
      {"56 2.27 users, also whole 616-byte records", Repeat(one227, 56), Case::kNamed, true, 1, refused},
      {"2.27 records redirected to standard input", Repeat(one227, 3), Case::kRedirected, false, 1,
       Help() + "ERROR: STANDARD INPUT IS A VERSION 2.27 USER FILE, CONVERT IT WITH ZMUCVT6 FIRST\r\n"},
      {"59 3.00 users, also whole 649-byte records", many300, Case::kNamed, true, 0, ""},
      {"59 3.00 users redirected to standard input", many300, Case::kRedirected, false, 0, ""},
      {"a 3.00 user and 33 bytes of damage", UserRecord(Board()[1]) + std::string(33, '\x3F'), Case::kNamed,
       false, 100, UserLines(Board()[1], true) + IoReportLine(100, IoOp::Read, cvtzua::site::kBuilderRead)},
      {"an empty user file", "", Case::kNamed, false, 0, ""},
      {"2.27 records through a pipe", one227, Case::kPipe, false, 100, ""},
  };
  const std::string zua = AreaRecord(0, 0x11111111, 3, 0, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    dir.Write("U.DAT", c.users);
    if (c.withZua) dir.Write("ZMUSER.ZUA", zua);
    RunOptions opt;
    opt.cwd = dir.path();
    std::vector<std::string> args = {"U.DAT", "-Q"};
    if (c.how != Case::kNamed) args.clear();
    if (c.how == Case::kRedirected) opt.stdinFile = dir / "U.DAT";
    if (c.how == Case::kPipe) opt.stdinData = c.users;
    const RunResult r = Cvtzua(dir, args, opt);
    EXPECT_EQ(r.status, c.status) << r.out;
    if (!c.out.empty()) {
      EXPECT_EQ(r.out, c.out);
    }
    EXPECT_EQ(dir.Read("U.DAT"), c.users);
    if (c.status == 1) {
      EXPECT_EQ(dir.Exists("ZMUSER.ZUA"), c.withZua);
      if (c.withZua) {
        EXPECT_EQ(dir.Read("ZMUSER.ZUA"), zua);
      }
      // Not even opened: no host call names it.
      if (dos::faults::kFaultSeam) {
        if (c.withZua) dir.Write("ZMUSER.ZUA", zua);
        for (const blackbox::TracedCall& call : blackbox::TraceCalls(Bin("cvtzua"), args, opt))
          EXPECT_EQ(call.name.find("ZMUSER.ZUA"), std::string::npos) << call.kind << " " << call.name;
      }
    } else if (c.users.size() == many300.size()) {
      EXPECT_EQ(dir.Read("ZMUSER.ZUA").size(), (c.withZua ? 3u : 2u) * 16) << "joe's areas 1 and 2";
    } else if (c.how == Case::kPipe) {
      EXPECT_EQ(blackbox::LastLine(r.out) + "\r\n", IoReportLine(100, IoOp::Read, cvtzua::site::kBuilderRead));
    }
    if (c.users.empty()) {
      EXPECT_EQ(r.out, "");
      EXPECT_FALSE(dir.Exists("ZMUSER.ZUA"));
    }
  }
}

// The way the README gives: a sample 2.27 board refused as it is, converted
// by zmucvt6, then taken.
TEST(Cvtzua, SampleBoardIsRefusedUntilConverted) {
  for (const char* users : {"56", "300"}) {
    SCOPED_TRACE(users);
    ScratchDir dir;
    RunOptions opt;
    opt.cwd = dir.path();
    ASSERT_EQ(blackbox::Run(Bin("gensample"), {dir.path(), users}, opt).status, 0);
    const std::string old227 = dir.Read("ZMUSER.DAT");
    RunResult r = Cvtzua(dir, {"ZMUSER.DAT", "-Q"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "ERROR: ZMUSER.DAT IS A VERSION 2.27 USER FILE, CONVERT IT WITH ZMUCVT6 FIRST\r\n");
    EXPECT_EQ(dir.Read("ZMUSER.DAT"), old227);
    EXPECT_FALSE(dir.Exists("ZMUSER.ZUA"));
    ASSERT_EQ(blackbox::Run(Bin("zmucvt6"), {"ZMUSER.DAT"}, opt).status, 0);
    r = Cvtzua(dir, {"ZMUSER.DAT", "-Q"});
    EXPECT_EQ(r.status, 0) << blackbox::LastLine(r.out);
    EXPECT_TRUE(dir.Exists("ZMUSER.ZUA"));
  }
}

// Every 616 bytes are a user, whatever they hold: names of any length byte
// and bytes, sets of every size. The run ends with error 100 on the last 232
// bytes, and every user ends up with exactly its last selected set.
TEST(Cvtzua, MillionBytesOfRandomData) {
  std::mt19937 rng(616);
  std::string data(1000000, '\0');
  for (char& c : data) c = static_cast<char>(rng());
  ScratchDir dir;
  dir.Write("RANDOM.DAT", data);
  RunOptions opt;
  opt.timeoutSeconds = 240;
  const RunResult r = Cvtzua(dir, {"RANDOM.DAT", "-Q"}, opt);
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(r.status, 100);

  const size_t users = data.size() / kUserRecSize;
  std::string want;
  std::map<uint32_t, std::vector<int>> lastSet;
  for (size_t i = 0; i < users; ++i) {
    const std::string rec = data.substr(i * kUserRecSize, kUserRecSize);
    const std::string name = rec.substr(7, static_cast<uint8_t>(rec[6]));
    const uint32_t crc = ReferenceNameCrc(name);
    want += "USER CRC : " + Hex8(crc) + " NAME : " + name + "\r\n";
    std::vector<int>& set = lastSet[crc];
    set.clear();
    for (int a = 0; a < 256; ++a)
      if (static_cast<uint8_t>(rec[kSelectedAt + a / 8]) & (1 << (a % 8))) set.push_back(a);
  }
  ASSERT_EQ(r.out.substr(0, want.size()), want);
  EXPECT_TRUE(blackbox::IsIoReportLine(r.out.substr(want.size()))) << r.out.substr(want.size());

  const std::string zua = dir.Read("ZMUSER.ZUA");
  ASSERT_EQ(zua.size() % 16, 0u);
  std::map<uint32_t, std::vector<int>> inUse;
  for (size_t at = 0; at < zua.size(); at += 16) {
    const auto b = [&](size_t k) { return static_cast<uint32_t>(static_cast<uint8_t>(zua[at + k])); };
    const uint32_t status = b(0) | b(1) << 8;
    const uint32_t crc = b(2) | b(3) << 8 | b(4) << 16 | b(5) << 24;
    if (status != 0xFFFF) inUse[crc].push_back(static_cast<int>(b(6) | b(7) << 8));
  }
  for (const auto& [crc, set] : lastSet) {
    const auto it = inUse.find(crc);
    EXPECT_EQ(it == inUse.end() ? std::vector<int>{} : it->second, set) << Hex8(crc);
  }
  EXPECT_LE(inUse.size(), lastSet.size());
}

TEST(Cvtzua, DamagedSelectedAreasFileEndsWithError100AndIsLeftAlone) {
  const User u = Board()[0];
  for (size_t bytes : {size_t{33}, size_t{65535}, size_t{65536 + 7}}) {
    SCOPED_TRACE(bytes);
    ScratchDir dir;
    dir.Write("U.DAT", UserRecord(u));
    std::string zua;
    while (zua.size() < bytes) zua += AreaRecord(0xFFFF, 0x5C7CFCB7, 1, 2, 3);
    zua.resize(bytes);
    dir.Write("ZMUSER.ZUA", zua);
    const RunResult r = Cvtzua(dir, {"U.DAT"});
    const std::string head = "USER CRC : 5C7CFCB7 NAME : ABC\r\n" + Dump("8101") + Dump("80");
    ASSERT_EQ(r.out.substr(0, head.size()), head);
    const std::string rest = r.out.substr(head.size());
    EXPECT_EQ(rest, IoReportLine(100, IoOp::Read, cvtzua::site::kMemoryDamaged));
    EXPECT_EQ(r.status, 100);
    EXPECT_TRUE(dir.Read("ZMUSER.ZUA") == zua);
  }
}

// A refusal no waiting can change is not waited out (30 seconds a user):
// the user is reported at once, not updated, and the run goes on to its end
// with status 1.
TEST(Cvtzua, ReadOnlySelectedAreasFileGivesUpAtOnce) {
  const User u = Board()[0];
  ScratchDir dir;
  dir.Write("U.DAT", UserRecord(u));
  const std::string zua = AreaRecord(0, 0x5C7CFCB7, 3, 0, 0);
  dir.Write("ZMUSER.ZUA", zua, 0444);
  const auto t0 = std::chrono::steady_clock::now();
  const RunResult r = Cvtzua(dir, {"U.DAT"});
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
  EXPECT_EQ(r.out, UserLines(u, false, "ERROR: CANNOT OPEN ZMUSER.ZUA, USER ABC NOT UPDATED\r\n"));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(dir.Read("ZMUSER.ZUA"), zua);
}

// A run in which no open of ZMUSER.ZUA succeeded has nothing of its own to
// write out at its end: it ends after the lines of its users, status 1, also
// where this user may not even read the file (which the flush at the end
// would open).
TEST(Cvtzua, ARunWithoutOneOpenEndsAsItsUpdatesSaid) {
  for (const blackbox::RunAs& as : blackbox::UsersToRunAs()) {
    for (const unsigned mode : {0444u, 0000u}) {
      SCOPED_TRACE(std::string(as.who) + ", mode " + std::to_string(mode));
      ScratchDir dir;
      blackbox::OpenToEveryone(dir);
      const std::string zua = AreaRecord(0, 0x5C7CFCB7, 3, 0, 0);
      dir.Write("U.DAT", UserRecord(Board()[0]) + UserRecord(Board()[1]));
      dir.Write("ZMUSER.ZUA", zua, mode);
      RunOptions opt;
      opt.cwd = dir.path();
      const RunResult r = blackbox::RunAsUser(as, Bin("cvtzua"), {"U.DAT", "-Q"}, opt);
      EXPECT_EQ(r.out, UserLines(Board()[0], true, "ERROR: CANNOT OPEN ZMUSER.ZUA, USER ABC NOT UPDATED\r\n") +
                           UserLines(Board()[1], true,
                                     "ERROR: CANNOT OPEN ZMUSER.ZUA, USER " + Board()[1].name + " NOT UPDATED\r\n"));
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(dir.Read("ZMUSER.ZUA"), zua);
    }
  }
}

// Another program holds a byte lock on the record the update is to write;
// cvtzua waits for it, then writes the record.
TEST(Cvtzua, WaitsForAnotherProgramsRecordLock) {
  ScratchDir dir;
  const User u{"ABC", {3}, {}, "5C7CFCB7", "08", ""};
  dir.Write("U.DAT", UserRecord(u));
  std::string zua;
  for (int i = 0; i < 4096; ++i) zua += AreaRecord(0, 0x11111111, 1, 0x4242, 0);
  zua += AreaRecord(0xFFFF, 0x22222222, 9, 0x5151, 1);  // record 4096, bytes 65536-65551
  dir.Write("ZMUSER.ZUA", zua);
  peertest::PeerSession peer(dir.path());
  ASSERT_EQ(peer.Ask("open 1 ZMUSER.ZUA 42"), 0);
  ASSERT_EQ(peer.Ask("lock 1 65536 16"), 0);
  peer.Send("sleep 600");
  peer.Send("mark RELEASED");  // just before the lock goes with the close
  peer.Send("close 1");
  const RunResult r = Cvtzua(dir, {"U.DAT", "-Q"});
  EXPECT_TRUE(dir.Exists("RELEASED")) << "cvtzua ended while the lock was still held";
  EXPECT_EQ(peer.Stop(), 0);
  EXPECT_EQ(r.out, UserLines(u, true));
  EXPECT_EQ(r.status, 0);
  const std::string got = dir.Read("ZMUSER.ZUA");
  ASSERT_EQ(got.size(), zua.size());
  EXPECT_TRUE(got.substr(0, 65536) == zua.substr(0, 65536));
  EXPECT_EQ(got.substr(65536), AreaRecord(0, 0x5C7CFCB7, 3, 0x5151, 0));
}

// How many calls of a kind a clean run makes (the fault seam counts them).
unsigned long CallsOfKind(const ScratchDir& dir, const std::vector<std::string>& args, const std::string& kind) {
  RunOptions opt;
  opt.env = {{"ZEMTRA_FAULT_COUNTS", "counts"}};  // in the program's directory
  Cvtzua(dir, args, opt);
  const std::string counts = dir.Read("counts");
  const std::regex line("(^|\\n)" + kind + " (\\d+)");
  std::smatch m;
  return std::regex_search(counts, m, line) ? std::stoul(m[2]) : 0;
}

// Failures of the image transfer in memory. The run's last read is that of
// the image; its last write but two is the write-back (then the output
// itself, written at the end, and the ending line on standard error). A failed read leaves the file alone.
// (Partial transfers do not show here: the host layer carries a short read
// or write on to the end, or to the error that stopped it.)
TEST(Cvtzua, InMemoryImageTransferFailureEndsTheRun) {
  REQUIRE_FAULT_SEAM();
  const User u{"ABC", {2}, {}, "5C7CFCB7", "04", ""};
  const std::string zua = AreaRecord(0, 0x5C7CFCB7, 1, 0, 0) + AreaRecord(0, 0x11111111, 1, 0, 0);
  struct Case {
    const char* kind;
    int fromEnd;  // 0: the last call of the kind, 1: the one before it
    const char* action;
    const char* error;
    IoOp op;
    common::Site site;
  } cases[] = {
      {"read", 0, "EIO", "162", IoOp::Read, cvtzua::site::kMemoryRead},
      // The user's line goes out before the update, quiet leaves nothing after
      // it on standard output: the last write but one is the image.
      {"write", 1, "ENOSPC", "101", IoOp::Write, cvtzua::site::kMemoryWriteBack},
      {"write", 1, "EIO", "162", IoOp::Write, cvtzua::site::kMemoryWriteBack},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.kind) + " " + c.action);
    ScratchDir dir;
    dir.Write("U.DAT", UserRecord(u));
    dir.Write("ZMUSER.ZUA", zua);
    const unsigned long n = CallsOfKind(dir, {"U.DAT", "-Q"}, c.kind) - c.fromEnd;
    ASSERT_NE(dir.Read("ZMUSER.ZUA"), zua) << "the clean run updates";
    dir.Write("ZMUSER.ZUA", zua);
    RunOptions opt;
    opt.env = {{"ZEMTRA_FAULT", std::string(c.kind) + ":" + std::to_string(n) + ":" + c.action}};
    const RunResult r = Cvtzua(dir, {"U.DAT", "-Q"}, opt);
    const std::string head = UserLines(u, true);
    ASSERT_EQ(r.out.substr(0, head.size()), head);
    const std::string rest = r.out.substr(head.size());
    EXPECT_EQ(rest, IoReportLine(std::stoul(c.error), c.op, c.site));
    EXPECT_EQ(r.status, std::stoi(c.error));
    EXPECT_EQ(dir.Read("ZMUSER.ZUA"), zua);
    EXPECT_TRUE(blackbox::IsFatalDiagLine(r.err, "cvtzua", rest)) << r.err;
  }
}

// The run flushes ZMUSER.ZUA once at its end, and a ZMUSER.ZUA it creates,
// with its directory entry, once: a failure of either is the I/O report,
// EINVAL of the directory flush none. The updates already made stay.
TEST(Cvtzua, FlushFailuresAreReported) {
  REQUIRE_FLUSHES();
  const User u{"ABC", {2}, {}, "5C7CFCB7", "04", ""};
  const std::string updated = AreaRecord(0, 0x5C7CFCB7, 2, 0, 0);
  struct Case {
    const char* fault;
    bool create;
    std::string tail;
    int status;
  } cases[] = {
      {"flush:1:EIO", false, IoReportLine(162, IoOp::Commit, cvtzua::site::kBuilderCommit), 162},
      {"flush:1:EIO", true, IoReportLine(162, IoOp::Commit, common::site::kAreaFileCommitCreated), 162},
      {"dirflush:1:EIO", true, IoReportLine(162, IoOp::Commit, common::site::kAreaFileCommitDirectory), 162},
      {"dirflush:1:EINVAL", true, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.fault) + (c.create ? ", creating ZMUSER.ZUA" : ""));
    ScratchDir dir;
    dir.Write("U.DAT", UserRecord(u));
    if (!c.create) dir.Write("ZMUSER.ZUA", AreaRecord(0, 0x5C7CFCB7, 1, 0, 0));
    RunOptions opt;
    opt.env = {{"ZEMTRA_FAULT", c.fault}};
    const RunResult r = Cvtzua(dir, {"U.DAT", "-Q"}, opt);
    EXPECT_EQ(r.out, UserLines(u, true) + c.tail);
    EXPECT_EQ(r.status, c.status);
    // Created and flushed: the update goes on only after both flushes.
    EXPECT_EQ(dir.Read("ZMUSER.ZUA"), c.create && c.status != 0 ? "" : updated);
  }
}

// A disk that fills up on an appended record, on both paths: refused at once
// (ENOSPC), or after half the record (the file size limit).
TEST(Cvtzua, DiskFullOnAnAppendEndsWithError101) {
  for (bool half : {true, false}) {
#if !ZEMTRA_POSIX_HOST
    if (half) continue;  // needs a file size limit
#endif
    if (!half) REQUIRE_FAULT_SEAM();  // an injected ENOSPC
    for (bool large : {false, true}) {
      SCOPED_TRACE(std::string(large ? "record by record" : "in memory") + (half ? ", half written" : ""));
      const User u{"ABC", {4}, {}, "5C7CFCB7", "10", ""};
      ScratchDir dir;
      dir.Write("U.DAT", UserRecord(u));
      std::string zua;
      // The size limit holds for standard output too: keep the file longer than that.
      for (int i = 0; i < (large ? 4096 : 100); ++i) zua += AreaRecord(0, 0x11111111, 1, 0, 0);
      dir.Write("ZMUSER.ZUA", zua);
      RunOptions opt;
      opt.cwd = dir.path();
      if (half) {
        opt.fileSizeLimit = static_cast<long>(zua.size() + 8);
      } else {
        // The first write to ZMUSER.ZUA is the user's one record.
        const std::string fault = blackbox::FaultAt(
            blackbox::TraceCalls(Bin("cvtzua"), {"U.DAT", "-Q"}, opt), "write", "ZMUSER.ZUA", 1, "ENOSPC");
        ASSERT_FALSE(fault.empty());
        dir.Write("ZMUSER.ZUA", zua);
        opt.env = {{"ZEMTRA_FAULT", fault}};
      }
      const RunResult r = Cvtzua(dir, {"U.DAT", "-Q"}, opt);
      const std::string head = UserLines(u, true);
      ASSERT_EQ(r.out.substr(0, head.size()), head);
      const std::string rest = r.out.substr(head.size());
      EXPECT_EQ(rest, IoReportLine(101, IoOp::Write,
                                   large ? cvtzua::site::kRecordPlace : cvtzua::site::kMemoryAppend));
      EXPECT_EQ(r.status, 101);
      // The torn half of the record is taken back: the file stays whole
      // records, and nothing before it changes.
      EXPECT_EQ(dir.Read("ZMUSER.ZUA"), zua);
    }
  }
}

#if ZEMTRA_POSIX_HOST  // a file size limit
// A disk that fills up in the middle of a user's appends: both engines keep
// the records that fit, end with the same report and leave the same file.
TEST(Cvtzua, DiskFullAmongAUsersAppendsLeavesTheSameWithEitherEngine) {
  for (bool large : {false, true}) {
    SCOPED_TRACE(large ? "record by record" : "in memory");
    const User u{"ABC", {1, 2, 3, 4, 5}, {3}, "5C7CFCB7", "3E", "08"};
    std::string zua;
    for (int i = 0; i < (large ? 4096 : 100); ++i) zua += AreaRecord(0, 0x11111111, 1, 0x0101, 0);
    std::string want;
    RunResult first;
    for (const char* engine : {"peruser", "indexed"}) {
      SCOPED_TRACE(engine);
      ScratchDir dir;
      dir.Write("U.DAT", UserRecord(u));
      dir.Write("ZMUSER.ZUA", zua);
      RunOptions opt;
      opt.fileSizeLimit = static_cast<long>(zua.size() + 40);  // two records and a half
      opt.env = {{"ZEMTRA_CVTZUA_ENGINE", engine}};
      const RunResult r = Cvtzua(dir, {"U.DAT", "-Q"}, opt);
      EXPECT_EQ(r.status, 101);
      const std::string got = dir.Read("ZMUSER.ZUA");
      EXPECT_EQ(got.size(), zua.size() + 32);
      if (want.empty()) {
        want = got;
        first = r;
      } else {
        EXPECT_EQ(r.out, first.out);
        EXPECT_TRUE(got == want);
      }
    }
  }
}
#endif

// --help and --version.

const std::string kHelpText =
    "Usage: cvtzua USERFILE [-Q]\r\n"
    "       cvtzua < USERFILE\r\n"
    "Writes the selected areas of every user in the Zemtra 3.00 user file\r\n"
    "USERFILE (usually ZMUSER.DAT, after zmucvt6) into ZMUSER.ZUA in the current\r\n"
    "directory, one line per user. -Q, in any case and anywhere after USERFILE,\r\n"
    "leaves out the lists of areas. Without arguments cvtzua shows its help\r\n"
    "text and reads the user file from standard input.\r\n"
    "\r\n"
    "  --help     show this text\r\n"
    "  --version  show the version\r\n"
    "\r\n"
    "Environment: ZEMTRA_SHARE=0 runs without the DOS file sharing;\r\n"
    "ZEMTRA_DOSEMU2_DIR names the lock directory of dosemu2 (empty: none);\r\n"
    "ZEMTRA_CVTZUA_ENGINE=peruser picks the slower per-user updates;\r\n"
    "LC_ALL, LC_CTYPE, LANG tell whether a terminal takes UTF-8.\r\n"
    "The manual page: man cvtzua\r\n";
const std::string kVersionLine =
    std::string("cvtzua (") + ZEMTRA_PACKAGE + ") " + ZEMTRA_VERSION + "\r\n";

// A board where the two words are also 3.00 user files and ZMUSER.ZUA is
// missing, so that taking either for the user file would create it.
struct WordsBoard {
  ScratchDir dir;
  const User& helpUser = Board()[0];
  const User& versionUser = Board()[1];
  const std::string users = UserFile(Board());
  WordsBoard() {
    dir.Write("--help", UserFile({helpUser}));
    dir.Write("--version", UserFile({versionUser}));
    dir.Write("ZMUSER.DAT", users);
  }
  bool Untouched() const {
    return dir.List() == std::vector<std::string>{"--help", "--version", "ZMUSER.DAT"} &&
           dir.Read("--help") == UserFile({helpUser}) &&
           dir.Read("--version") == UserFile({versionUser}) && dir.Read("ZMUSER.DAT") == users;
  }
};

// The one word of the command tail, however the shell passed it; standard
// input holds a user file that must not be read either.
TEST(CvtzuaWords, HelpOrVersionAloneAnswersAndTouchesNothing) {
  const struct {
    std::vector<std::string> args;
    const std::string& out;
  } cases[] = {
      {{"--help"}, kHelpText},
      {{"--version"}, kVersionLine},
      {{" --help "}, kHelpText},
      {{"\t--version"}, kVersionLine},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    WordsBoard b;
    RunOptions opt;
    opt.stdinData = b.users;
    RunResult r = Cvtzua(b.dir, c.args, opt);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(b.Untouched());
  }
}

// Anything else is as before: the first word is the user file (matched
// without regard to case), -Q counts after it, the rest is ignored.
TEST(CvtzuaWords, OtherTailsKeepTheirMeaning) {
  const User* help = &Board()[0];
  const User* version = &Board()[1];
  const struct {
    std::vector<std::string> args;
    const User* user;  // whose file is read; nullptr: none opens
    bool quiet;
  } cases[] = {
      {{"--HELP"}, help, false},
      {{"--help", "x"}, help, false},
      {{"--help -q"}, help, true},
      {{"--version", "--help"}, version, false},
      {{"-h"}, nullptr, false},
      {{"-?"}, nullptr, false},
      {{"/?"}, nullptr, false},
      {{"?"}, nullptr, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    WordsBoard b;
    RunResult r = Cvtzua(b.dir, c.args);
    if (c.user == nullptr) {
      EXPECT_EQ(r.err, blackbox::DiagLine("cvtzua", c.args[0] +
                                                        ": cannot be opened, not found; ZMUSER.ZUA was not "
                                                        "touched: check the name, and run cvtzua in the board's "
                                                        "directory"));
      EXPECT_EQ(r.out, "ERROR: CANNOT OPEN USER FILE " + c.args[0] + "\r\n");
      EXPECT_EQ(r.status, 1);
      EXPECT_TRUE(b.Untouched());
      continue;
    }
    EXPECT_EQ(r.out, UserLines(*c.user, c.quiet));
    EXPECT_EQ(r.err, blackbox::DiagLine("cvtzua", "created ZMUSER.ZUA, updated 1 user, 0 already right"));
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(b.dir.Exists("ZMUSER.ZUA"));
  }
}

// Users whose names share a checksum share their records: each run warns on
// standard error, once per checksum, and changes nothing else.

// Two different names with one checksum, found by brute force and checked
// here against the bitwise reference.
const std::string kPairA = "XUEW BGJJ";
const std::string kPairB = "YJBDSB ZBBRT";

// A user with no areas, as -Q shows it.
User Plain(const std::string& name) { return {name, {}, {}, Hex8(ReferenceNameCrc(name)), "", ""}; }

std::string AllLines(const std::vector<User>& users, bool quiet = true) {
  std::string s;
  for (const User& u : users) s += UserLines(u, quiet);
  return s;
}

TEST(CvtzuaSharedNames, TheCollidingPairHasOneChecksum) {
  EXPECT_NE(kPairA, kPairB);
  EXPECT_EQ(ReferenceNameCrc(kPairA), 0xD394BCFAu);
  EXPECT_EQ(ReferenceNameCrc(kPairB), 0xD394BCFAu);
}

// The hand-worked board has ABC and abc: its output and file stay exactly
// those the other tests expect, with either engine.
TEST(CvtzuaSharedNames, WorkedBoardWarnsAndKeepsItsOutputAndFile) {
  for (const char* engine : {"indexed", "peruser"}) {
    SCOPED_TRACE(engine);
    ScratchDir dir;
    dir.Write("ZMUSER.DAT", UserFile(Board()));
    RunOptions opt;
    opt.env = {{"ZEMTRA_CVTZUA_ENGINE", engine}};
    const RunResult r = Cvtzua(dir, {"ZMUSER.DAT"}, opt);
    std::string want;
    for (const User& u : Board()) want += UserLines(u, false);
    EXPECT_EQ(r.out, want);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(dir.Read("ZMUSER.ZUA"), BoardZua());
    EXPECT_EQ(r.err,
              "cvtzua: ZMUSER.DAT: users 1 and 5 (numbered from 1), \"ABC\" and \"abc\", share one name "
              "written in different cases: they share their selected areas; give each a name of its own\r\n"
              "cvtzua: created ZMUSER.ZUA, updated " + std::to_string(Board().size() - 1) +
                  " users, 1 already right\r\n");  // one user selects no area
  }
}

TEST(CvtzuaSharedNames, OneLinePerSharedChecksum) {
  const std::string pairLine =
      "have names with one checksum (D394BCFA): they share their selected areas; rename one of them\r\n";
  const std::string own = ": they share their selected areas; give each a name of its own\r\n";
  std::vector<User> many;  // 25 names twice each
  for (int i = 0; i < 25; ++i) many.push_back(Plain("USER " + std::to_string(i)));
  for (int i = 0; i < 25; ++i) many.push_back(Plain("USER " + std::to_string(i)));
  std::string manyErr;
  for (int i = 0; i < 20; ++i)
    manyErr += "cvtzua: M.DAT: users " + std::to_string(i + 1) + " and " + std::to_string(i + 26) +
               " (numbered from 1) share the name \"USER " + std::to_string(i) + "\"" + own;
  manyErr += "cvtzua: M.DAT: 5 more name checksums are shared by several users: they share their selected "
             "areas; look for repeated USER CRC values in the output\r\n";
  std::vector<User> eight(8, Plain("ANNA LEE"));
  std::vector<User> lateOther(6, Plain(kPairA));
  lateOther.push_back(Plain(kPairB));
  lateOther.push_back(Plain(kPairA));
  const struct {
    const char* what;
    std::string file;  // empty: standard input
    std::vector<User> users;
    std::string err;
  } cases[] = {
      {"no name shared", "U.DAT", {Plain("ANNA LEE"), Plain("anna lea"), Plain("BOB KRAUS")}, ""},
      {"one name twice",
       "U.DAT",
       {Plain("JOHN SMITH"), Plain("ANNA LEE"), Plain("JOHN SMITH")},
       "cvtzua: U.DAT: users 1 and 3 (numbered from 1) share the name \"JOHN SMITH\"" + own},
      {"one name three times, once in another case",
       "U.DAT",
       {Plain("x"), Plain("John Smith"), Plain("JOHN SMITH"), Plain("John Smith")},
       "cvtzua: U.DAT: users 2, 3 and 4 (numbered from 1), \"John Smith\", \"JOHN SMITH\" and \"John Smith\", "
       "share one name written in different cases" + own},
      {"two names, one checksum",
       "U.DAT",
       {Plain(kPairA), Plain("ANNA LEE"), Plain(kPairB)},
       "cvtzua: U.DAT: users 1 and 3 (numbered from 1), \"XUEW BGJJ\" and \"YJBDSB ZBBRT\", " + pairLine},
      {"the pair in other cases, from standard input",
       "",
       {Plain("Xuew Bgjj"), Plain("yjbdsb zbbrt")},
       "cvtzua: standard input: users 1 and 2 (numbered from 1), \"Xuew Bgjj\" and \"yjbdsb zbbrt\", " +
           pairLine},
      {"two shared checksums, in the order of their first users",
       "U.DAT",
       {Plain(kPairB), Plain("BOB"), Plain("bob"), Plain(kPairA)},
       "cvtzua: U.DAT: users 1 and 4 (numbered from 1), \"YJBDSB ZBBRT\" and \"XUEW BGJJ\", " + pairLine +
           "cvtzua: U.DAT: users 2 and 3 (numbered from 1), \"BOB\" and \"bob\", share one name written in "
           "different cases" + own},
      {"a name eight times: five numbers, the rest counted",
       "U.DAT",
       eight,
       "cvtzua: U.DAT: users 1, 2, 3, 4, 5 and 3 others (numbered from 1) share the name \"ANNA LEE\"" + own},
      {"the one other name comes late: it is among those shown",
       "U.DAT",
       lateOther,
       "cvtzua: U.DAT: users 1, 2, 3, 4, 7 and 3 others (numbered from 1), \"XUEW BGJJ\", \"XUEW BGJJ\", "
       "\"XUEW BGJJ\", \"XUEW BGJJ\", \"YJBDSB ZBBRT\" and others, " + pairLine},
      {"twenty lines at most", "M.DAT", many, manyErr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RunResult first;
    std::string firstZua;
    for (const char* engine : {"indexed", "peruser"}) {
      SCOPED_TRACE(engine);
      ScratchDir dir;
      RunOptions opt;
      opt.env = {{"ZEMTRA_CVTZUA_ENGINE", engine}};
      std::vector<std::string> args = {c.file, "-Q"};
      if (c.file.empty()) {
        opt.stdinData = UserFile(c.users);
        args.clear();
      } else {
        dir.Write(c.file, UserFile(c.users));
      }
      const RunResult r = Cvtzua(dir, args, opt);
      // Standard input comes without -Q: the help text and the sets too.
      EXPECT_EQ(r.out, c.file.empty() ? Help() + AllLines(c.users, false) : AllLines(c.users));
      // The warnings, then the line of the finished run.
      // These users select no areas: the new file needs nothing of them.
      EXPECT_EQ(r.err, c.err + blackbox::DiagLine("cvtzua", "created ZMUSER.ZUA, updated 0 users, " +
                                                                std::to_string(c.users.size()) + " already right"));
      EXPECT_EQ(r.status, 0);
      const std::string zua = dir.Read("ZMUSER.ZUA");
      if (firstZua.empty()) {
        firstZua = zua;
      } else {
        EXPECT_TRUE(zua == firstZua);
      }
    }
  }
}

// What the warning is about: the second name of the pair takes the first
// one's records, as the first name given twice would.
TEST(CvtzuaSharedNames, ThePairSharesRecordsAsOneNameTwice) {
  const auto zuaOf = [](const std::string& second) {
    ScratchDir dir;
    dir.Write("U.DAT", UserFile({{kPairA, {1, 2, 3}, {2}, "", "", ""}, {second, {4}, {}, "", "", ""}}));
    EXPECT_EQ(Cvtzua(dir, {"U.DAT", "-Q"}).status, 0);
    return dir.Read("ZMUSER.ZUA");
  };
  const std::string pair = zuaOf(kPairB);
  EXPECT_EQ(pair, zuaOf(kPairA));
  EXPECT_NE(pair, zuaOf("ANNA LEE"));
}

// A run that ends on a fatal error warns of nothing: its one line explains
// the report.
TEST(CvtzuaSharedNames, NoWarningAfterAFatalError) {
  ScratchDir dir;
  const std::vector<User> users = {Plain("JOHN SMITH"), Plain("JOHN SMITH")};
  dir.Write("U.DAT", UserFile(users) + std::string(100, '\x3F'));
  const RunResult r = Cvtzua(dir, {"U.DAT", "-Q"});
  EXPECT_EQ(r.out, AllLines(users) + IoReportLine(100, IoOp::Read, cvtzua::site::kBuilderRead));
  EXPECT_EQ(r.status, 100);
  EXPECT_EQ(r.err, blackbox::DiagLine("cvtzua",
                                      "U.DAT: read failed: a record came back short: the file is damaged (Runtime "
                                      "error 100 at 0003:0444); 2 users are updated: "
                                      "restore the file from the backup, then run cvtzua again over the whole user "
                                      "file"));
}

// Users not updated are counted in one line that says why the file could
// not be opened; a read-only ZMUSER.ZUA gives up at once, no waiting.
TEST(CvtzuaDiagnostics, UsersNotUpdatedAreCountedWithTheCause) {
  ScratchDir dir;
  const std::vector<User> users = {Plain("ANNA LEE"), Plain("BOB KRAUS")};
  dir.Write("U.DAT", UserFile(users));
  const std::string zua = AreaRecord(0, 0x11111111, 1);
  dir.Write("ZMUSER.ZUA", zua, 0444);
  const RunResult r = Cvtzua(dir, {"U.DAT", "-Q"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, blackbox::DiagLine("cvtzua",
                                      "ZMUSER.ZUA: 2 of 2 users not updated, it could not be opened: read-only, or "
                                      "not a plain file; none is updated: make it writable with chmod u+w "
                                      "ZMUSER.ZUA, then run cvtzua again"));
  EXPECT_EQ(dir.Read("ZMUSER.ZUA"), zua);
}

// ZMUSER.ZUA held by another program longer than the 30 s an open waits:
// told once on standard error after 2 s, the user not updated, and the run
// ends as its updates said (nothing of its own to write out at the end).
TEST(CvtzuaDiagnostics, AFileHeldLongerThanTheWaitIsToldAndEndsTheRunWithStatus1) {
  ScratchDir dir;
  const User u = Board()[0];
  dir.Write("U.DAT", UserRecord(u));
  const std::string zua = AreaRecord(0, 0x11111111, 1);
  dir.Write("ZMUSER.ZUA", zua);
  peertest::PeerSession peer(dir.path());
  // Read/write deny-write: no other program may write beside it.
  ASSERT_EQ(peer.Ask("open 1 ZMUSER.ZUA 22"), 0);  // held until the run has ended
  const RunResult r = Cvtzua(dir, {"U.DAT", "-Q"});
  EXPECT_EQ(peer.Ask("close 1"), 0);
  EXPECT_EQ(peer.Stop(), 0);
  EXPECT_EQ(r.out, UserLines(u, true, "ERROR: CANNOT OPEN ZMUSER.ZUA, USER ABC NOT UPDATED\r\n"));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, blackbox::DiagLine("cvtzua", "ZMUSER.ZUA: in use by another program; waiting up to 30 s for it") +
                       blackbox::DiagLine("cvtzua",
                                          "ZMUSER.ZUA: 1 of 1 user not updated, it could not be opened: in use by "
                                          "another program for 30 s; none is updated: stop the other program, then "
                                          "run cvtzua again"));
  EXPECT_EQ(dir.Read("ZMUSER.ZUA"), zua);
}

}  // namespace
