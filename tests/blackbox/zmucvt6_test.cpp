// tests/blackbox/zmucvt6_test.cpp: black-box tests of zmucvt6.
//
// zmucvt6 run as the operator runs it: in a scratch directory, comparing
// every byte of standard output, the exit status and the files left behind.
// Above all: the 2.27 data always survives whole, under the input name or
// under the backup name.
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/userrec.h"
#include "dos/file.h"
#include "dos/share.h"
#include "tests/blackbox/diag_lines.h"
#include "tests/blackbox/harness.h"
#include "tests/blackbox/io_report.h"
#include "tests/blackbox/work_name_cases.h"
#include "tests/fault_gate.h"
#include "tests/sweep/peer_session.h"

namespace {

using blackbox::IoReportLine;
using common::IoOp;

using blackbox::Bin;
using blackbox::Run;
using blackbox::RunOptions;
using blackbox::RunResult;
using blackbox::ScratchDir;

constexpr size_t kOld = 649;
constexpr size_t kNew = 616;

// --- expected console lines, written out here rather than taken from the program

const std::string kBanner =
    "ZMUCVT6 - Convert 2.27 User file to 3.00 user file\r\n"
    "Copyright (C) 2026 the Zemtra migration tools authors\r\n";
const std::string kStart =
    "\r\n"
    " \xFE Converting Version 2.27 Zemtra User file to Version 3.00\r\n";

std::string R1(const std::string& name) { return " \xFE " + name + ".....\r\n"; }

std::string E1(const std::string& input) {
  return "ERROR: ZEMTRA USER FILE " + input + " NOT FOUND \r\n";
}

std::string E2E3(const std::string& input) {
  return "ERROR: READING VERSION 2.27 ZEMTRA USER " + input + "\r\n" +
         "       PLEASE DOUBLE CHECK THIS FILE\r\n";
}

std::string E4(const std::string& input) {
  return "ERROR: " + input + " ALREADY IN VERSION 3.00 FORMAT.\r\n";
}

std::string W1(const std::string& tried, const std::string& next) {
  return "WARNING: FILE " + tried + " ALREADY EXIST. LETS TRY: " + next + "\r\n";
}

std::string Success(const std::string& input, const std::string& backup) {
  return "SUCCESSFUL CONVERSION\r\n"
         "OLD FILE " + input + " RENAMED TO " + backup + "\r\n" +
         "NEW FILE " + input + " IS THE NEW VERSION 3.00 ZEMTRA USER FILE\r\n";
}

// --- fixtures

// A 2.27 record: the name's length byte and characters at offset 3, every
// other byte junk that the conversion must sort out.
std::string OldRecord(const std::string& chars, int lenByte = -1, uint8_t seed = 1) {
  std::string r(kOld, '\0');
  for (size_t i = 0; i < kOld; ++i) r[i] = static_cast<char>(seed + i * 7);
  r[0] = 0x01;  // never the 3.00 mark by accident
  r[3] = static_cast<char>(lenByte < 0 ? chars.size() : static_cast<size_t>(lenByte));
  r.replace(4, chars.size(), chars);
  return r;
}

std::string Convert(const std::string& old) {
  common::UserRec227Bytes in;
  std::memcpy(in.data(), old.data(), kOld);
  const common::UserRec300Bytes out = common::ConvertUserRecord(in);
  return std::string(reinterpret_cast<const char*>(out.data()), out.size());
}

std::string ConvertAll(const std::string& file) {
  std::string out;
  for (size_t at = 0; at + kOld <= file.size(); at += kOld) out += Convert(file.substr(at, kOld));
  return out;
}

// The R1 lines of a whole 2.27 file, as the converted names.
std::vector<std::string> R1Lines(const std::string& file) {
  std::vector<std::string> lines;
  for (size_t at = 0; at + kOld <= file.size(); at += kOld) {
    common::UserRec227Bytes in;
    std::memcpy(in.data(), file.data() + at, kOld);
    lines.push_back(R1(common::UserName300(common::ConvertUserRecord(in))));
  }
  return lines;
}

std::string Join(const std::vector<std::string>& lines, size_t n) {
  std::string s;
  for (size_t i = 0; i < n && i < lines.size(); ++i) s += lines[i];
  return s;
}

// A 3.00 record as another program would have written it.
std::string V300Record(const std::string& name) {
  std::string r(kNew, '\0');
  r[0] = 0x3F;
  r[1] = 0x3F;
  r[6] = static_cast<char>(name.size());
  r.replace(7, name.size(), name);
  return r;
}

std::string Sample(const ScratchDir& dir, unsigned users) {
  ScratchDir gen;
  RunResult g = Run(Bin("gensample"), {gen.path(), std::to_string(users)}, {});
  EXPECT_EQ(g.status, 0) << g.err;
  std::string data = gen.Read("ZMUSER.DAT");
  EXPECT_EQ(data.size(), users * kOld);
  dir.Write("ZMUSER.DAT", data);
  return data;
}

RunResult Zmucvt6(const ScratchDir& dir, const std::vector<std::string>& args,
                  RunOptions opt = {}) {
  opt.cwd = dir.path();
  return Run(Bin("zmucvt6"), args, opt);
}

using Names = std::vector<std::string>;

RunOptions Fault(const std::string& plan) {
  RunOptions opt;
  opt.env = {{"ZEMTRA_FAULT", plan}};
  return opt;
}

// --- usage and a plain run

TEST(Zmucvt6Test, NoArgumentPrintsUsageAndTouchesNothing) {
  ScratchDir dir;
  RunResult r = Zmucvt6(dir, {});
  EXPECT_EQ(r.out, kBanner +
                       "usage> ZmUcvt6 <Zmuser.dat file name>\r\n"
                       "\r\n"
                       "example; ZmUCvt6 zmuser.dat\r\n"
                       "Notes: record size of old : 649\r\n"
                       "       record size of new : 616\r\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, blackbox::DiagLine("zmucvt6", "no user file named; nothing to do: name it, as in zmucvt6 ZMUSER.DAT"));
  EXPECT_EQ(dir.List(), Names{});
}

TEST(Zmucvt6Test, ConvertsEveryRecordAndKeepsTheOldFile) {
  ScratchDir dir;
  // An empty name, a name whose length byte claims 80 characters, and a
  // record that starts like the 3.00 mark but is not one: 3F 3F 00 01, the
  // last byte being the name's length.
  const std::string overlong = "Bartholomew Featherstonehaugh-Smyth and more";
  std::string markLike = OldRecord("Xaver", 1, 3);
  markLike.replace(0, 3, std::string("\x3F\x3F\x00", 3));
  const std::string input =
      OldRecord("", 0, 1) + OldRecord(overlong, 80, 2) + markLike + OldRecord("Ute Gro\xE1", -1, 4);
  dir.Write("ZMUSER.DAT", input);

  RunResult r = Zmucvt6(dir, {"ZMUSER.DAT"});
  EXPECT_EQ(r.out, kBanner + kStart + " \xFE .....\r\n" + R1(overlong.substr(0, 35)) + R1("X") +
                       R1("Ute Gro\xE1") + Success("ZMUSER.DAT", "ZMUSER.OLD"));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(dir.List(), (Names{"ZMUSER.DAT", "ZMUSER.OLD"}));
  EXPECT_EQ(dir.Read("ZMUSER.OLD"), input);
  const std::string result = dir.Read("ZMUSER.DAT");
  ASSERT_EQ(result.size(), 4 * kNew);
  EXPECT_EQ(result, ConvertAll(input));
}

// One record checked against bytes worked out by hand, so that the file
// written is known to be the conversion and not merely what the library says.
TEST(Zmucvt6Test, WritesTheConvertedRecordByteForByte) {
  ScratchDir dir;
  std::string old(kOld, '\xEE');
  old[0] = 0x11;
  old[1] = '\xFF';                          // Flags1: bits 2 and 7 go
  old[2] = 0x00;                            // Flags2, with Byte639 set below
  old.replace(3, 6, std::string("\x05" "Ann L", 6));
  old.replace(39, 9, "\x0C" "ABCDEFGH");  // length byte above 8
  old[48] = 0x30;
  old[49] = 0x31;
  old.replace(50, 4, "\x01\x02\x03\x04");
  for (int i = 0; i < 32; ++i) old[54 + i] = static_cast<char>(i);
  for (int i = 0; i < 32; ++i) old[86 + i] = static_cast<char>(0xF0 ^ i);
  old[118] = 21;                            // more entries than 3.00 holds
  for (int i = 1; i <= 20; ++i)
    old.replace(102 + 17 * i, 17, "\x10" + std::string(16, static_cast<char>('a' + i)));
  old.replace(629, 4, "\xC1\xC2\xC3\xC4");
  old.replace(633, 2, "\xD1\xD2");
  old.replace(637, 2, "\xE1\xE2");
  old[639] = '\x80';
  old[642] = 0x42;
  old.replace(643, 3, "\x02" "DE");

  std::string want(kNew, '\0');
  want.replace(0, 6, std::string("\x3F\x3F\x00\x00\x00\x11", 6));
  want.replace(6, 6, std::string("\x05" "Ann L", 6));
  want[87] = 0x7B;
  want[88] = 0x20;
  want.replace(92, 9, "\x08" "ABCDEFGH");
  want.replace(119, 3, "\x30\x31\x42");
  want.replace(122, 8, "\x01\x02\x03\x04\xC1\xC2\xC3\xC4");
  want.replace(130, 64, old.substr(54, 64));
  want.replace(194, 4, "\xD1\xD2\xE1\xE2");
  want[198] = 20;
  for (int i = 1; i <= 20; ++i)
    want.replace(183 + 16 * i, 16, "\x0F" + std::string(15, static_cast<char>('a' + i)));
  want.replace(520, 3, "\x02" "DE");

  dir.Write("ZMUSER.DAT", old);
  RunResult r = Zmucvt6(dir, {"ZMUSER.DAT"});
  EXPECT_EQ(r.out, kBanner + kStart + R1("Ann L") + Success("ZMUSER.DAT", "ZMUSER.OLD"));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(dir.Read("ZMUSER.DAT"), want);
}

TEST(Zmucvt6Test, EmptyInputBecomesAnEmptyResult) {
  ScratchDir dir;
  dir.Write("ZMUSER.DAT", "");
  RunResult r = Zmucvt6(dir, {"ZMUSER.DAT"});
  EXPECT_EQ(r.out, kBanner + kStart + Success("ZMUSER.DAT", "ZMUSER.OLD"));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(dir.List(), (Names{"ZMUSER.DAT", "ZMUSER.OLD"}));
  EXPECT_EQ(dir.Read("ZMUSER.DAT"), "");
  EXPECT_EQ(dir.Read("ZMUSER.OLD"), "");
}

TEST(Zmucvt6Test, GeneratedFileConvertsWhole) {
  ScratchDir dir;
  const std::string input = Sample(dir, 300);
  RunResult r = Zmucvt6(dir, {"ZMUSER.DAT"});
  const auto lines = R1Lines(input);
  EXPECT_EQ(r.out, kBanner + kStart + Join(lines, lines.size()) +
                       Success("ZMUSER.DAT", "ZMUSER.OLD"));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(dir.Read("ZMUSER.OLD"), input);
  EXPECT_EQ(dir.Read("ZMUSER.DAT"), ConvertAll(input));
}

// A work file from an earlier run is emptied and replaced.
TEST(Zmucvt6Test, LeftoverWorkFileIsReplaced) {
  ScratchDir dir;
  const std::string input = OldRecord("Hans", -1, 4);
  dir.Write("ZMUSER.DAT", input);
  dir.Write("ZMUSER.NEW", std::string(5000, 'x'));
  RunResult r = Zmucvt6(dir, {"ZMUSER.DAT"});
  EXPECT_EQ(r.out, kBanner + kStart + R1("Hans") + Success("ZMUSER.DAT", "ZMUSER.OLD"));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(dir.List(), (Names{"ZMUSER.DAT", "ZMUSER.OLD"}));
  EXPECT_EQ(dir.Read("ZMUSER.DAT"), Convert(input));
}

// --- the name as typed

// The backup lands in the current directory; the new file at the input's
// path. Names keep their spelling in messages, and DOS matching finds the
// files whatever their case.
TEST(Zmucvt6Test, InputInASubdirectory) {
  ScratchDir dir;
  dir.Mkdir("DATA");
  const std::string input = OldRecord("Klaus", -1, 5) + OldRecord("Dagmar", -1, 6);
  dir.Write("DATA/ZMUSER.DAT", input);
  const std::string typed = "data\\zmuser.dat";
  RunResult r = Zmucvt6(dir, {typed});
  EXPECT_EQ(r.out, kBanner + kStart + R1("Klaus") + R1("Dagmar") + Success(typed, "ZMUSER.OLD"));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(dir.List(), (Names{"DATA", "ZMUSER.OLD"}));
  EXPECT_EQ(dir.List("DATA"), Names{"ZMUSER.DAT"});
  EXPECT_EQ(dir.Read("ZMUSER.OLD"), input);
  EXPECT_EQ(dir.Read("DATA/ZMUSER.DAT"), ConvertAll(input));
}

// Only the first 75 characters of the argument count, for the open and in
// every message; a second argument is ignored.
TEST(Zmucvt6Test, LongArgumentIsCutTo75Characters) {
  ScratchDir dir;
  const std::string typed = std::string(70, 'U') + ".DATA" + "12345";  // 80 characters
  const std::string name = typed.substr(0, 75);
  const std::string input = OldRecord("Ingrid", -1, 7);
  dir.Write(name, input);
  RunResult r = Zmucvt6(dir, {typed, "ZMUSER.DAT"});
  EXPECT_EQ(r.out, kBanner + kStart + R1("Ingrid") + Success(name, "ZMUSER.OLD"));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(dir.Read("ZMUSER.OLD"), input);
  EXPECT_EQ(dir.Read(name), Convert(input));
}

// The command tail is split on blanks whatever the quoting, so blanks never
// reach the name: a quoted "ZMUSER.DAT  X" is ZMUSER.DAT followed by X.
TEST(Zmucvt6Test, BlanksInAnArgumentSplitIt) {
  ScratchDir dir;
  const std::string input = OldRecord("Ann", -1, 21);
  dir.Write("ZMUSER.DAT", input);
  RunResult r = Zmucvt6(dir, {"  ZMUSER.DAT  X "});
  EXPECT_EQ(r.out, kBanner + kStart + R1("Ann") + Success("ZMUSER.DAT", "ZMUSER.OLD"));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(dir.Read("ZMUSER.OLD"), input);
}

// --- inputs that are refused before anything is created

struct NotFoundCase {
  const char* label;
  std::string arg;    // as typed
  std::string shown;  // the input name in E1
};

TEST(Zmucvt6Test, InputThatCannotBeOpenedLeavesEverythingAsItWas) {
  const std::string data = OldRecord("Sven", -1, 8);
  const std::vector<NotFoundCase> cases = {
      {"missing file", "NOSUCH.DAT", "NOSUCH.DAT"},
      {"missing directory", "NODIR\\ZMUSER.DAT", "NODIR\\ZMUSER.DAT"},
      {"read-only file", "RDONLY.DAT", "RDONLY.DAT"},
      {"no permissions at all", "LOCKED.DAT", "LOCKED.DAT"},
      {"a directory", "SUBDIR", "SUBDIR"},
#if ZEMTRA_POSIX_HOST
      // Windows drops a trailing dot, as DOS does: there it names ZMUSER.DAT.
      {"trailing dot", "ZMUSER.DAT.", "ZMUSER.DAT."},
#endif
      {"300 characters", std::string(300, 'A'), std::string(75, 'A')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ScratchDir dir;
    dir.Write("ZMUSER.DAT", data);
    dir.Write("RDONLY.DAT", data, 0444);
    dir.Write("LOCKED.DAT", data, 0000);
    dir.Mkdir("SUBDIR");
    const Names before = dir.List();
    RunResult r = Zmucvt6(dir, {c.arg});
    EXPECT_EQ(r.out, kBanner + E1(c.shown));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(dir.List(), before);
    EXPECT_EQ(dir.Read("ZMUSER.DAT"), data);
    EXPECT_EQ(dir.Read("RDONLY.DAT"), data);
  }
}

// A separator behind a file name names no file: refused at the open, before
// the input could be moved to a backup name.
TEST(Zmucvt6Test, TrailingSeparatorIsNotFound) {
  ScratchDir dir;
  const std::string data = OldRecord("Sven", -1, 8);
  dir.Write("ZMUSER.DAT", data);
  RunResult r = Zmucvt6(dir, {"ZMUSER.DAT\\"});
  EXPECT_EQ(r.out, kBanner + E1("ZMUSER.DAT\\"));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(dir.List(), Names{"ZMUSER.DAT"});
  EXPECT_EQ(dir.Read("ZMUSER.DAT"), data);
}

// The mail program holding the user file in a sharing mode refuses the
// converter's compatibility open.
TEST(Zmucvt6Test, InputHeldByAnotherProgramIsNotFound) {
  ScratchDir dir;
  const std::string data = OldRecord("Wolfgang", -1, 9);
  dir.Write("ZMUSER.DAT", data);
  dos::File held;
  ASSERT_EQ(dos::Open(held, dir / "ZMUSER.DAT", dos::kModeReadWriteDenyNone, kOld), dos::kOk);
  RunResult r = Zmucvt6(dir, {"ZMUSER.DAT"});
  dos::Ignore(dos::Close(held));
  EXPECT_EQ(r.out, kBanner + E1("ZMUSER.DAT"));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(dir.List(), Names{"ZMUSER.DAT"});
  EXPECT_EQ(dir.Read("ZMUSER.DAT"), data);
}

// Another converter on the same board holds ZMUSER.NEW: this one neither
// empties it nor writes into it, and says why it did not convert.
TEST(Zmucvt6Test, WorkFileHeldByAnotherConverterIsLeftAlone) {
  ScratchDir dir;
  const std::string data = OldRecord("Wolfgang", -1, 9);
  dir.Write("ZMUSER.DAT", data);
  dir.Write("ZMUSER.NEW", "the other run's records");
  dos::File held;
  ASSERT_EQ(dos::Open(held, dir / "ZMUSER.NEW", dos::kModeReadWriteDenyWrite, kNew), dos::kOk);
  RunResult r = Zmucvt6(dir, {"ZMUSER.DAT"});
  dos::Ignore(dos::Close(held));
  EXPECT_EQ(r.out, kBanner + kStart +
                       "ERROR: ZMUSER.NEW IS IN USE BY ANOTHER PROGRAM, ZMUSER.DAT NOT CONVERTED\r\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(dir.List(), (Names{"ZMUSER.DAT", "ZMUSER.NEW"}));
  EXPECT_EQ(dir.Read("ZMUSER.DAT"), data);
  EXPECT_EQ(dir.Read("ZMUSER.NEW"), "the other run's records");
}

// Converting ZMUSER.NEW itself would empty it at the create.
TEST(Zmucvt6Test, WorkFileAsInputIsRefused) {
  const std::string data = OldRecord("Bo", -1, 10);
  for (const std::string typed : {"ZMUSER.NEW", "zmuser.new", ".\\ZMUSER.NEW", "LINK.DAT"}) {
    SCOPED_TRACE(typed);
    ScratchDir dir;
    dir.Write("ZMUSER.NEW", data);
    std::filesystem::create_hard_link(dir / "ZMUSER.NEW", dir / "LINK.DAT");
    RunResult r = Zmucvt6(dir, {typed});
    EXPECT_EQ(r.out, kBanner + "ERROR: " + typed + " IS THE WORK FILE ZMUSER.NEW\r\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(dir.List(), (Names{"LINK.DAT", "ZMUSER.NEW"}));
    EXPECT_EQ(dir.Read("ZMUSER.NEW"), data);
  }
}

// The test is by identity: a ZMUSER.NEW in another directory is an
// ordinary input.
TEST(Zmucvt6Test, WorkFileNameElsewhereIsAnOrdinaryInput) {
  ScratchDir dir;
  dir.Mkdir("SUB");
  const std::string data = OldRecord("Ed", -1, 11);
  dir.Write("SUB/ZMUSER.NEW", data);
  RunResult r = Zmucvt6(dir, {"SUB/ZMUSER.NEW"});
  EXPECT_EQ(r.out, kBanner + kStart + R1("Ed") + Success("SUB/ZMUSER.NEW", "ZMUSER.OLD"));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(dir.Read("ZMUSER.OLD"), data);
  EXPECT_EQ(dir.Read("SUB/ZMUSER.NEW"), Convert(data));
  EXPECT_EQ(dir.List(), (Names{"SUB", "ZMUSER.OLD"}));
}

// --- abandoned runs: the input stays, ZMUSER.NEW goes

struct AbandonCase {
  const char* label;
  std::string input;
  std::string tail;  // console output after C0 and C1
};

TEST(Zmucvt6Test, AbandonedRunLeavesOnlyTheInput) {
  const std::string a = OldRecord("Mary Smith", -1, 12), b = OldRecord("Peter Lee", -1, 13);
  std::string third = OldRecord("Already Converted", -1, 14);
  third.replace(0, 4, std::string("\x3F\x3F\x00\x00", 4));
  const std::vector<AbandonCase> cases = {
      {"partial last record", a + b + std::string(100, 'z'),
       R1("Mary Smith") + R1("Peter Lee") + E2E3("ZMUSER.DAT")},
      {"shorter than one record", a.substr(0, 648), E2E3("ZMUSER.DAT")},
      {"3.00 file", V300Record("Mary Smith") + V300Record("Peter Lee"), E4("ZMUSER.DAT")},
      {"3.00 file of one record", V300Record("Mary Smith"), E2E3("ZMUSER.DAT")},
      {"3.00 record in third place", a + b + third + a,
       R1("Mary Smith") + R1("Peter Lee") + E4("ZMUSER.DAT")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ScratchDir dir;
    dir.Write("ZMUSER.DAT", c.input);
    dir.Write("ZMUSER.NEW", "stale");
    RunResult r = Zmucvt6(dir, {"ZMUSER.DAT"});
    EXPECT_EQ(r.out, kBanner + kStart + c.tail);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(dir.List(), Names{"ZMUSER.DAT"});
    EXPECT_EQ(dir.Read("ZMUSER.DAT"), c.input);
  }
}

// --- backup names

struct BackupCase {
  const char* label;
  Names present;
  std::string warnings;
  std::string backup;
};

TEST(Zmucvt6Test, BackupNameInUseTriesTheNext) {
  const std::vector<BackupCase> cases = {
      {"ZMUSER.OLD", {"ZMUSER.OLD"}, W1("ZMUSER.OLD", "ZMUSER.OL1"), "ZMUSER.OL1"},
      {"ZMUSER.OLD and ZMUSER.OL1", {"ZMUSER.OLD", "ZMUSER.OL1"},
       W1("ZMUSER.OLD", "ZMUSER.OL1") + W1("ZMUSER.OL1", "ZMUSER.OL2"), "ZMUSER.OL2"},
      {"another case", {"zmuser.old"}, W1("ZMUSER.OLD", "ZMUSER.OL1"), "ZMUSER.OL1"},
      {"a gap", {"ZMUSER.OLD", "ZMUSER.OL2"}, W1("ZMUSER.OLD", "ZMUSER.OL1"), "ZMUSER.OL1"},
  };
  const std::string input = OldRecord("Linda", -1, 15);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ScratchDir dir;
    dir.Write("ZMUSER.DAT", input);
    for (const auto& n : c.present) dir.Write(n, "older backup " + n);
    RunResult r = Zmucvt6(dir, {"ZMUSER.DAT"});
    EXPECT_EQ(r.out, kBanner + kStart + R1("Linda") + c.warnings + Success("ZMUSER.DAT", c.backup));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(dir.Read(c.backup), input);
    EXPECT_EQ(dir.Read("ZMUSER.DAT"), Convert(input));
    for (const auto& n : c.present) EXPECT_EQ(dir.Read(n), "older backup " + n);
    EXPECT_FALSE(dir.Exists("ZMUSER.NEW"));
  }
}

TEST(Zmucvt6Test, NoFreeBackupNameAbandonsTheRun) {
  ScratchDir dir;
  const std::string input = OldRecord("Robert", -1, 16);
  dir.Write("ZMUSER.DAT", input);
  Names backups = {"ZMUSER.OLD"};
  for (char c = '1'; c <= '9'; ++c) backups.push_back(std::string("ZMUSER.OL") + c);
  for (const auto& n : backups) dir.Write(n, "kept " + n);

  RunResult r = Zmucvt6(dir, {"ZMUSER.DAT"});
  std::string warnings;
  for (size_t i = 0; i + 1 < backups.size(); ++i) warnings += W1(backups[i], backups[i + 1]);
  EXPECT_EQ(r.out, kBanner + kStart + R1("Robert") + warnings +
                       "ERROR: NO FREE BACKUP NAME, ZMUSER.DAT NOT CONVERTED\r\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(dir.Read("ZMUSER.DAT"), input);
  EXPECT_FALSE(dir.Exists("ZMUSER.NEW"));
  for (const auto& n : backups) EXPECT_EQ(dir.Read(n), "kept " + n);
}

// --- faults: the I/O report, and the 2.27 data still whole somewhere

#if ZEMTRA_POSIX_HOST
std::string ReportLine(const std::string& out) {
  const size_t at = out.rfind("Runtime error ");
  return at == std::string::npos ? "" : out.substr(at);
}

// A full disk while ZMUSER.NEW is written: the input stays under its name,
// ZMUSER.NEW holds what fitted, and no backup is made.
TEST(Zmucvt6Test, DiskFullEndsWithTheIoReport) {
  struct Case {
    unsigned users;
    long limit;
    std::string report;
  };
  // The limit falls inside the first records, or only the flush of
  // ZMUSER.NEW at the end finds the disk full.
  const std::vector<Case> cases = {
      {300, 100000, IoReportLine(101, IoOp::Write, zmucvt6::site::kAppend)},
      {5, 1000, IoReportLine(101, IoOp::Commit, zmucvt6::site::kCommitWork)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.users);
    ScratchDir dir;
    const std::string input = Sample(dir, c.users);
    RunOptions opt;
    opt.fileSizeLimit = c.limit;
    RunResult r = Zmucvt6(dir, {"ZMUSER.DAT"}, opt);
    EXPECT_EQ(r.status, 101);
    EXPECT_EQ(ReportLine(r.out), c.report);
    EXPECT_EQ(dir.List(), (Names{"ZMUSER.DAT", "ZMUSER.NEW"}));
    EXPECT_EQ(dir.Read("ZMUSER.DAT"), input);
    const std::string partial = dir.Read("ZMUSER.NEW");
    // Whole records only: the piece of a record cut by the limit is taken back.
    EXPECT_EQ(partial.size(), static_cast<size_t>(c.limit - c.limit % kNew));
    EXPECT_EQ(partial, ConvertAll(input).substr(0, partial.size()));
    // Every record that reached the disk whole was listed; listing may run
    // ahead of the disk by what was still gathered for writing.
    const auto lines = R1Lines(input);
    const std::string listed = r.out.substr(0, r.out.size() - c.report.size());
    ASSERT_GE(listed.size(), kBanner.size() + kStart.size());
    const std::string names = listed.substr(kBanner.size() + kStart.size());
    EXPECT_EQ(listed.substr(0, kBanner.size() + kStart.size()), kBanner + kStart);
    size_t n = 0;
    while (n < lines.size() && Join(lines, n + 1).size() <= names.size()) ++n;
    EXPECT_EQ(names, Join(lines, n));
    EXPECT_GE(n, partial.size() / kNew);
  }
}
#endif

// ZMUSER.NEW that cannot be created (read-only here) stops the run after
// C1, before any record is read; the old ZMUSER.NEW is not emptied.
TEST(Zmucvt6Test, WorkFileThatCannotBeCreatedEndsWithTheIoReport) {
  ScratchDir dir;
  const std::string input = OldRecord("Karen", -1, 17);
  dir.Write("ZMUSER.DAT", input);
  dir.Write("ZMUSER.NEW", "someone else's", 0444);
  RunResult r = Zmucvt6(dir, {"ZMUSER.DAT"});
  EXPECT_EQ(r.out, kBanner + kStart + IoReportLine(5, IoOp::Create, zmucvt6::site::kCreate));
  EXPECT_EQ(r.status, 5);
  EXPECT_EQ(dir.Read("ZMUSER.DAT"), input);
  EXPECT_EQ(dir.Read("ZMUSER.NEW"), "someone else's");
  EXPECT_EQ(dir.List(), (Names{"ZMUSER.DAT", "ZMUSER.NEW"}));
}

// A ZMUSER.NEW that leads to another file (a symbolic link, dangling or not,
// a second name of a file), a directory or a FIFO is refused as the
// read-only one is, and nothing is written through it: every entry of the
// board keeps its bytes and stays what it was, and a dangling link's target
// is not made. The input is never the link's target (that is refused
// earlier, as the work file itself).
// Symbolic links and FIFOs on POSIX hosts only, where the runs are made as
// nobody too when the test is root.
TEST(Zmucvt6Test, WorkFileNameThatLeadsElsewhereIsRefusedAsAReadOnlyOne) {
  using blackbox::WorkName;
  struct Case {
    blackbox::WorkNameCase name;
    const char* input;
  } cases[] = {
      {{"read-only", WorkName::ReadOnly, ""}, "ZMUSER.DAT"},
      {{"hard link to ZMUSER.OLD", WorkName::HardLink, "ZMUSER.OLD"}, "ZMUSER.DAT"},
      {{"directory", WorkName::Directory, ""}, "ZMUSER.DAT"},
#if ZEMTRA_POSIX_HOST
      {{"symlink to the user file", WorkName::Symlink, "ZMUSER.DAT"}, "OTHER.DAT"},
      {{"symlink to ZMAREAS.ADX", WorkName::Symlink, "ZMAREAS.ADX"}, "ZMUSER.DAT"},
      {{"symlink to ZMUSER.OLD", WorkName::Symlink, "ZMUSER.OLD"}, "ZMUSER.DAT"},
      {{"dangling symlink", WorkName::Symlink, "NOWHERE.DAT"}, "ZMUSER.DAT"},
      {{"FIFO", WorkName::Fifo, ""}, "ZMUSER.DAT"},
#endif
  };
  for (const blackbox::RunAs& as : blackbox::UsersToRunAs()) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name.what) + ", as " + as.who);
      ScratchDir dir;
      blackbox::OpenToEveryone(dir);
      dir.Write("ZMUSER.DAT", OldRecord("Ingrid", -1, 31) + OldRecord("Pavel", -1, 32), 0666);
      dir.Write("OTHER.DAT", OldRecord("Otto", -1, 33), 0666);
      dir.Write("ZMUSER.OLD", OldRecord("Backup", -1, 34), 0666);
      dir.Write("ZMAREAS.ADX", std::string("areas\0\x01\xFF", 8), 0666);
      blackbox::MakeWorkName(dir, "ZMUSER.NEW", c.name);
      const auto before = blackbox::DescribeBoard(dir);
      RunOptions opt;
      opt.cwd = dir.path();
      const RunResult r = blackbox::RunAsUser(as, Bin("zmucvt6"), {c.input}, opt);
      EXPECT_EQ(r.out, kBanner + kStart + IoReportLine(5, IoOp::Create, zmucvt6::site::kCreate));
      EXPECT_EQ(r.status, 5);
      EXPECT_EQ(blackbox::DescribeBoard(dir), before);
    }
  }
}

// ZMUSER.NEW must reach the disk before the input is moved: a failed flush
// ends the run with the input under its own name and no backup made. After
// the renames, a directory that cannot be flushed at all (EINVAL) is no
// error; any other failure is reported, the files as the renames left them.
TEST(Zmucvt6Test, FlushesBeforeAndAfterTheRenames) {
  REQUIRE_FLUSHES();
  const std::string input = OldRecord("Vera", -1, 21);
  struct Case {
    const char* fault;
    std::string tail;
    int status;
    const char* holder;  // where the 2.27 data is
  } cases[] = {
      {"flush:1:EIO", IoReportLine(162, IoOp::Commit, zmucvt6::site::kCommitWork), 162, "ZMUSER.DAT"},
      {"flush:1:ENOSPC", IoReportLine(101, IoOp::Commit, zmucvt6::site::kCommitWork), 101, "ZMUSER.DAT"},
      {"dirflush:1:EINVAL", Success("ZMUSER.DAT", "ZMUSER.OLD"), 0, "ZMUSER.OLD"},
      {"dirflush:1:EIO", IoReportLine(162, IoOp::Commit, zmucvt6::site::kCommitDirectory), 162, "ZMUSER.OLD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    ScratchDir dir;
    dir.Write("ZMUSER.DAT", input);
    RunResult r = Zmucvt6(dir, {"ZMUSER.DAT"}, Fault(c.fault));
    EXPECT_EQ(r.out, kBanner + kStart + R1("Vera") + c.tail);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(dir.Read(c.holder), input);
    if (std::string(c.holder) == "ZMUSER.DAT") {
      EXPECT_EQ(dir.List(), (Names{"ZMUSER.DAT", "ZMUSER.NEW"}));
    } else {
      EXPECT_EQ(dir.List(), (Names{"ZMUSER.DAT", "ZMUSER.OLD"}));
      EXPECT_EQ(dir.Read("ZMUSER.DAT"), ConvertAll(input));
    }
  }
}

// The fault for the occurrence-th call of kind on name in a clean run over input.
std::string FaultInCleanRun(const std::string& input, const std::string& kind, const std::string& name,
                            unsigned occurrence, const std::string& action) {
  ScratchDir clean;
  clean.Write("ZMUSER.DAT", input);
  RunOptions opt;
  opt.cwd = clean.path();
  return blackbox::FaultAt(blackbox::TraceCalls(Bin("zmucvt6"), {"ZMUSER.DAT"}, opt), kind, name,
                           occurrence, action);
}

// A disk error reading the input is a read error like a short record.
TEST(Zmucvt6Test, UnreadableInputIsAbandoned) {
  REQUIRE_FAULT_SEAM();
  ScratchDir dir;
  const std::string input = OldRecord("Michael", -1, 18) + OldRecord("Susan", -1, 19);
  dir.Write("ZMUSER.DAT", input);
  RunResult r = Zmucvt6(dir, {"ZMUSER.DAT"}, Fault(FaultInCleanRun(input, "read", "", 1, "EIO")));
  EXPECT_EQ(r.out, kBanner + kStart + E2E3("ZMUSER.DAT"));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(dir.List(), Names{"ZMUSER.DAT"});
  EXPECT_EQ(dir.Read("ZMUSER.DAT"), input);
}

// The input is already under its backup name when the last rename fails:
// both the 2.27 file and the complete new file are kept.
TEST(Zmucvt6Test, FailedFinalRenameKeepsBothFiles) {
  REQUIRE_FAULT_SEAM();
  ScratchDir dir;
  const std::string input = OldRecord("Jos\x82", -1, 20);
  dir.Write("ZMUSER.DAT", input);
  // The rename of ZMUSER.NEW to the input's name, after the input's to ZMUSER.OLD.
  RunResult r = Zmucvt6(dir, {"ZMUSER.DAT"}, Fault(FaultInCleanRun(input, "rename", "ZMUSER.NEW", 1, "EIO")));
  EXPECT_EQ(r.out, kBanner + kStart + R1("Jos\x82") + IoReportLine(162, IoOp::Rename, zmucvt6::site::kFinalRename));
  EXPECT_EQ(r.status, 162);
  EXPECT_EQ(dir.List(), (Names{"ZMUSER.NEW", "ZMUSER.OLD"}));
  EXPECT_EQ(dir.Read("ZMUSER.OLD"), input);
  EXPECT_EQ(dir.Read("ZMUSER.NEW"), Convert(input));
}

// Deleting ZMUSER.NEW after an abandoned run is checked like any other
// operation; the input is still whole.
TEST(Zmucvt6Test, FailedDeleteOfTheWorkFileEndsWithTheIoReport) {
  REQUIRE_FAULT_SEAM();
  ScratchDir dir;
  const std::string input = V300Record("A") + V300Record("B");
  dir.Write("ZMUSER.DAT", input);
  RunResult r = Zmucvt6(dir, {"ZMUSER.DAT"}, Fault(FaultInCleanRun(input, "delete", "ZMUSER.NEW", 1, "EIO")));
  EXPECT_EQ(r.out, kBanner + kStart + E4("ZMUSER.DAT") + IoReportLine(162, IoOp::Delete, zmucvt6::site::kAbandonDelete));
  EXPECT_EQ(r.status, 162);
  EXPECT_EQ(dir.Read("ZMUSER.DAT"), input);
}

// --- --help and --version

const std::string kHelpText =
    "Usage: zmucvt6 USERFILE\r\n"
    "Converts the Zemtra 2.27 user file USERFILE (usually ZMUSER.DAT) to the\r\n"
    "3.00 layout. The new file is built as ZMUSER.NEW in the current directory\r\n"
    "and takes the name USERFILE; the 2.27 file is kept there as ZMUSER.OLD\r\n"
    "(ZMUSER.OL1 to ZMUSER.OL9 when that name is taken). Run it in the board's\r\n"
    "data directory with the mail program stopped. Only the first argument\r\n"
    "counts; without one, zmucvt6 shows its usage example.\r\n"
    "\r\n"
    "  --help     show this text\r\n"
    "  --version  show the version\r\n"
    "\r\n"
    "Environment: ZEMTRA_SHARE=0 runs without the DOS file sharing;\r\n"
    "ZEMTRA_DOSEMU2_DIR names the lock directory of dosemu2 (empty: none);\r\n"
    "LC_ALL, LC_CTYPE, LANG tell whether a terminal takes UTF-8.\r\n"
    "The manual page: man zmucvt6\r\n";
const std::string kVersionLine =
    std::string("zmucvt6 (") + ZEMTRA_PACKAGE + ") " + ZEMTRA_VERSION + "\r\n";

// A board where the two words are also 2.27 user files, so that taking
// either for a file name would convert it.
struct WordsBoard {
  ScratchDir dir;
  const std::string help = OldRecord("Ann", -1, 31);
  const std::string version = OldRecord("Bob", -1, 32);
  const std::string users = OldRecord("Cid", -1, 33);
  WordsBoard() {
    dir.Write("--help", help);
    dir.Write("--version", version);
    dir.Write("ZMUSER.DAT", users);
  }
  bool Untouched() const {
    return dir.List() == Names{"--help", "--version", "ZMUSER.DAT"} && dir.Read("--help") == help &&
           dir.Read("--version") == version && dir.Read("ZMUSER.DAT") == users;
  }
};

// The one word of the command tail, however the shell passed it.
TEST(Zmucvt6Words, HelpOrVersionAloneAnswersAndTouchesNothing) {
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
    RunResult r = Zmucvt6(b.dir, c.args);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(b.Untouched());
  }
}

// Anything else is a file name as before: the first word is converted when
// it names a file (without regard to case), else not found.
TEST(Zmucvt6Words, OtherTailsKeepTheirMeaning) {
  const struct {
    std::vector<std::string> args;
    std::string convertedFrom;  // the fixture file converted, "" for none
    std::string shown;          // the input's name in the messages
  } cases[] = {
      {{"--HELP"}, "--help", "--HELP"},
      {{"--help", "x"}, "--help", "--help"},
      {{"--help x"}, "--help", "--help"},
      {{"--version", "--help"}, "--version", "--version"},
      {{"-h"}, "", "-h"},
      {{"-?"}, "", "-?"},
      {{"/?"}, "", "/?"},
      {{"?"}, "", "?"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    WordsBoard b;
    RunResult r = Zmucvt6(b.dir, c.args);
    if (c.convertedFrom.empty()) {
      EXPECT_EQ(r.err, blackbox::DiagLine("zmucvt6", c.shown + ": not found; nothing was changed: check the name, "
                                                               "and run zmucvt6 in the board's directory"));
      EXPECT_EQ(r.out, kBanner + E1(c.shown));
      EXPECT_EQ(r.status, 1);
      EXPECT_TRUE(b.Untouched());
      continue;
    }
    const std::string& old = c.convertedFrom == "--help" ? b.help : b.version;
    EXPECT_EQ(r.out, kBanner + kStart + R1Lines(old)[0] + Success(c.shown, "ZMUSER.OLD"));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(b.dir.Read("ZMUSER.OLD"), old);
  }
}

#if ZEMTRA_POSIX_HOST
// An answer that cannot be written is a failed write like any other, not a
// silent status 0.
TEST(Zmucvt6Words, AnswerIntoAFullDiskEndsWithError101) {
  for (const char* word : {"--help", "--version"}) {
    SCOPED_TRACE(word);
    WordsBoard b;
    RunOptions opt;
    opt.stdoutFile = "/dev/full";
    RunResult r = Zmucvt6(b.dir, {word}, opt);
    EXPECT_EQ(r.status, 101);
    EXPECT_TRUE(b.Untouched());
  }
}
#endif

// The user file that cannot be opened says only "NOT FOUND" on standard
// output, as ever; standard error says which of the causes it was, and that
// nothing was changed. A finished run says how many users it converted.
TEST(Zmucvt6Diagnostics, EachEndingSaysWhatHappenedOnStandardError) {
  const auto line = [](const std::string& text) { return blackbox::DiagLine("zmucvt6", text); };
  enum class Make { Missing, ReadOnly, Directory, HeldByAPeer, Plain };
  const struct {
    const char* what;
    Make make;
    int status;
    std::string err;
  } cases[] = {
      {"missing", Make::Missing, 1,
       line("ZMUSER.DAT: not found; nothing was changed: check the name, and run zmucvt6 in the board's directory")},
      {"read-only", Make::ReadOnly, 1,
       line("ZMUSER.DAT: read-only, or not a plain file; nothing was changed: make it writable with chmod u+w "
            "ZMUSER.DAT and run zmucvt6 again")},
      {"a directory", Make::Directory, 1,
       line("ZMUSER.DAT: read-only, or not a plain file; nothing was changed: make it writable with chmod u+w "
            "ZMUSER.DAT and run zmucvt6 again")},
      {"held deny-write by another process", Make::HeldByAPeer, 1,
       line("ZMUSER.DAT: in use by another program; nothing was changed: run zmucvt6 again when the mail "
            "program is stopped")},
      {"converted", Make::Plain, 0, line("ZMUSER.DAT: converted 3 users; the 2.27 file is ZMUSER.OLD")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir d;
    std::string data;
    if (c.make == Make::Directory) d.Mkdir("ZMUSER.DAT");
    else if (c.make != Make::Missing) data = Sample(d, 3);
    if (c.make == Make::ReadOnly) d.Write("ZMUSER.DAT", data, 0444);
    std::unique_ptr<peertest::PeerSession> holder;
    RunOptions opt;
    if (c.make == Make::HeldByAPeer) {
      if (!dos::ShareInstalled()) GTEST_SKIP() << "no file sharing on this host";
      holder = std::make_unique<peertest::PeerSession>(d.path());
      ASSERT_EQ(holder->Ask(peertest::OpenCommand(1, "ZMUSER.DAT", 0x22)), 0);
      opt.env.emplace_back("ZEMTRA_SHARE", "1");
    }
    const RunResult r = Zmucvt6(d, {"ZMUSER.DAT"}, opt);
    if (holder) {
      EXPECT_EQ(holder->Stop(), 0);
    }
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
    if (c.status == 1) {
      EXPECT_EQ(r.out, kBanner + E1("ZMUSER.DAT"));
      if (c.make != Make::Missing && c.make != Make::Directory) {
        EXPECT_TRUE(d.Read("ZMUSER.DAT") == data);
      }
      EXPECT_FALSE(d.Exists("ZMUSER.NEW"));
    } else {
      EXPECT_TRUE(d.Read("ZMUSER.OLD") == data);
    }
  }
}

#if ZEMTRA_POSIX_HOST  // needs a file size limit
// A disk that fills up while ZMUSER.NEW is written: the report, and a line
// that says the input is unchanged and what to delete.
TEST(Zmucvt6Diagnostics, DiskFullNamesTheWorkFileAndWhatToDo) {
  ScratchDir d;
  const std::string data = Sample(d, 200);
  RunOptions opt;
  opt.fileSizeLimit = 50000;
  opt.stdoutFile = "/dev/null";
  const RunResult r = Zmucvt6(d, {"ZMUSER.DAT"}, opt);
  EXPECT_EQ(r.status, 101);
  EXPECT_TRUE(r.err == blackbox::DiagLine("zmucvt6",
                                          "ZMUSER.NEW: write failed: the disk is full (Runtime error 101 at "
                                          "0004:020E); ZMUSER.DAT is unchanged: make room on the disk, then "
                                          "delete ZMUSER.NEW and run zmucvt6 again") ||
              r.err == blackbox::DiagLine("zmucvt6",
                                          "ZMUSER.NEW: writing out to the disk failed: the disk is full (Runtime "
                                          "error 101 at 000F:0221); ZMUSER.DAT is unchanged: make room on the "
                                          "disk, then delete ZMUSER.NEW and run zmucvt6 again"))
      << r.err;
  EXPECT_TRUE(d.Read("ZMUSER.DAT") == data);
}
#endif

}  // namespace
