// tests/blackbox/zuapack_test.cpp: black-box tests of zuapack.
//
// zuapack run as a user runs it: in a scratch directory, exact bytes of its
// console lines (standard error here, as the harness gives it no terminal),
// of standard output and of the files left behind.
#if ZEMTRA_POSIX_HOST
#include <sys/inotify.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "dos/faults.h"
#include "dos/file.h"
#include "dos/share.h"
#include "tests/blackbox/diag_lines.h"
#include "tests/blackbox/harness.h"
#include "tests/blackbox/io_report.h"
#include "tests/blackbox/work_name_cases.h"
#include "tests/blackbox/zuapack_texts.h"
#include "tests/common/read_file.h"
#include "tests/fault_gate.h"
#include "tests/sweep/peer_session.h"

namespace {

using blackbox::IoReportLine;
using common::IoOp;

using blackbox::Bin;
using blackbox::PutLe16;
using blackbox::RunOptions;
using blackbox::RunResult;
using blackbox::ScratchDir;

const std::string& kProgress = blackbox::kZuapackProgress;
const std::string& kHelp = blackbox::kZuapackHelp;

// One record: the status word, then 14 bytes of fill that must come through.
std::string Rec(uint16_t status, char fill) {
  std::string r(16, fill);
  PutLe16(r, 0, status);
  return r;
}

// A mixed file and what packing it must leave: 0000h, FFFEh and the statuses
// that have only one FFh byte are in use; FFFFh goes whatever follows it.
std::pair<std::string, std::string> MixedFile() {
  const std::string in = Rec(0x0000, 'a') + Rec(0xFFFF, 'b') + Rec(0xFFFE, 'c') +
                         Rec(0xFFFF, '\0') + Rec(0x00FF, 'd') + Rec(0xFF00, 'e') +
                         Rec(0x0001, 'f') + Rec(0xFFFF, '\xFF');
  const std::string out = Rec(0x0000, 'a') + Rec(0xFFFE, 'c') + Rec(0x00FF, 'd') +
                          Rec(0xFF00, 'e') + Rec(0x0001, 'f');
  return {in, out};
}

// The line of a finished pack on standard error.
std::string PackedLine(size_t dropped, size_t kept) {
  return blackbox::DiagLine("zuapack", "ZMUSER.ZUA: dropped " + std::to_string(dropped) +
                                           (dropped == 1 ? " free record" : " free records") + ", kept " +
                                           std::to_string(kept));
}
// MixedFile packed: the console's line, then the pack's.
const std::string kMixedPacked = kProgress + PackedLine(3, 5);

// Standard error of a fatal run: the console's bytes (before), then one line
// that explains the report on standard output.
void ExpectFatalErr(const RunResult& r, const std::string& before) {
  ASSERT_EQ(r.err.compare(0, before.size(), before), 0) << r.err;
  EXPECT_TRUE(blackbox::IsFatalDiagLine(r.err.substr(before.size()), "zuapack", r.out)) << r.err;
}

RunResult Pack(const ScratchDir& d, const std::vector<std::string>& args = {},
               RunOptions opt = {}) {
  opt.cwd = d.path();
  opt.env.emplace_back("LC_ALL", "C");
  return blackbox::Run(Bin("zuapack"), args, opt);
}

#if ZEMTRA_POSIX_HOST
// Everything the kernel reports about the entries of a directory while it is
// watched: a pure attribute query leaves no trace, an open or a change does.
class DirWatch {
 public:
  explicit DirWatch(const std::string& dir) {
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ >= 0 && ::inotify_add_watch(fd_, dir.c_str(), IN_ALL_EVENTS) < 0) {
      ::close(fd_);
      fd_ = -1;
    }
    EXPECT_GE(fd_, 0) << "cannot watch " << dir;
  }
  ~DirWatch() {
    if (fd_ >= 0) ::close(fd_);
  }
  DirWatch(const DirWatch&) = delete;
  DirWatch& operator=(const DirWatch&) = delete;

  // Names of the entries that were opened, read or changed (the directory
  // itself, read by the case-blind name lookup, is left out).
  std::vector<std::string> Touched() {
    std::vector<std::string> names;
    alignas(inotify_event) char buf[8192];
    for (;;) {
      ssize_t n = ::read(fd_, buf, sizeof buf);
      if (n <= 0) break;
      for (char* p = buf; p < buf + n;) {
        auto* ev = reinterpret_cast<inotify_event*>(p);
        if (ev->len > 0) names.emplace_back(ev->name);
        p += sizeof(inotify_event) + ev->len;
      }
    }
    return names;
  }

 private:
  int fd_ = -1;
};
#endif

std::map<std::string, std::string> Snapshot(const ScratchDir& d) {
  std::map<std::string, std::string> files;
  for (const auto& n : d.List()) {
    std::error_code ec;
    files[n] = std::filesystem::is_directory(std::filesystem::symlink_status(d / n, ec)) ? "<dir>"
                                                                                      : d.Read(n);
  }
  return files;
}

// ---------------------------------------------------------------------------
// The first argument.

TEST(ZuapackHelp, QuestionMarkAloneShowsHelpAndTouchesNothing) {
  const std::vector<std::vector<std::string>> argsCases = {
      {"?"}, {"?", "x"}, {"?", "?"}, {"\t?"}, {"? /Q"}};
  for (bool filesPresent : {false, true}) {
    for (const auto& args : argsCases) {
      SCOPED_TRACE(::testing::PrintToString(args) + (filesPresent ? " with files" : " empty dir"));
      ScratchDir d;
      if (filesPresent) {
        d.Write("ZMUSER.ZUA", MixedFile().first);
        d.Write("ZMAREAS.ADX", "");
        d.Write("zmuser.new", "leftover");
      }
      const auto before = Snapshot(d);
#if ZEMTRA_POSIX_HOST
      DirWatch watch(d.path());
#endif
      RunResult r = Pack(d, args);
#if ZEMTRA_POSIX_HOST
      EXPECT_EQ(watch.Touched(), std::vector<std::string>{});
#endif
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.err, kHelp);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(Snapshot(d), before);
    }
  }
}

TEST(ZuapackHelp, AnythingElseFirstPacks) {
  const std::vector<std::vector<std::string>> argsCases = {
      {}, {"/?"}, {"-?"}, {"??"}, {"?x"}, {"x", "?"}, {"HELP"}};
  for (const auto& args : argsCases) {
    SCOPED_TRACE(::testing::PrintToString(args));
    ScratchDir d;
    const auto [in, packed] = MixedFile();
    d.Write("ZMUSER.ZUA", in);
    d.Write("ZMAREAS.ADX", "");
    RunResult r = Pack(d, args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, kMixedPacked);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(d.Read("ZMUSER.ZUA"), packed);
  }
}

// ---------------------------------------------------------------------------
// The existence tests.

TEST(ZuapackExistence, MissingRequiredFileEndsSilently) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> files;  // "<dir>" makes a directory
    const char* missing;
  };
  const std::string rec = Rec(0xFFFF, 'x') + Rec(0, 'y');
  const std::vector<Case> cases = {
      {"neither file", {}, "ZMUSER.ZUA"},
      {"no ZMAREAS.ADX", {{"ZMUSER.ZUA", rec}}, "ZMAREAS.ADX"},
      {"no ZMUSER.ZUA", {{"ZMAREAS.ADX", "index"}}, "ZMUSER.ZUA"},
      {"ZMUSER.ZUA a directory", {{"ZMUSER.ZUA", "<dir>"}, {"ZMAREAS.ADX", "index"}}, "ZMUSER.ZUA"},
      {"ZMAREAS.ADX a directory", {{"ZMUSER.ZUA", rec}, {"ZMAREAS.ADX", "<dir>"}}, "ZMAREAS.ADX"},
      {"zmuser.zua, but ZMAREAS.ADX only under another name",
       {{"zmuser.zua", rec}, {"ZMAREAS.AD", "index"}, {"zmuser.new", "old"}}, "ZMAREAS.ADX"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir d;
    for (const auto& [name, bytes] : c.files) {
      if (bytes == "<dir>") d.Mkdir(name);
      else d.Write(name, bytes);
    }
    const auto before = Snapshot(d);
#if ZEMTRA_POSIX_HOST
    DirWatch watch(d.path());
#endif
    RunResult r = Pack(d);
#if ZEMTRA_POSIX_HOST
    // Neither file is opened, not even a ZMAREAS.ADX standing alone.
    EXPECT_EQ(watch.Touched(), std::vector<std::string>{});
#endif
    EXPECT_EQ(r.status, 0);
    // Nothing on the console; one line says why nothing was done.
    EXPECT_EQ(r.err, blackbox::DiagLine("zuapack", std::string("no ") + c.missing + " here; nothing to do"));
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(Snapshot(d), before);
  }
}

TEST(ZuapackExistence, ReadOnlyZmareasCountsAndIsNeverOpened) {
  ScratchDir d;
  const auto [in, packed] = MixedFile();
  d.Write("ZMUSER.ZUA", in);
  d.Write("ZMAREAS.ADX", "area index", 0444);
#if ZEMTRA_POSIX_HOST
  DirWatch watch(d.path());
#endif
  RunResult r = Pack(d);
#if ZEMTRA_POSIX_HOST
  for (const auto& n : watch.Touched()) EXPECT_NE(n, "ZMAREAS.ADX");
#endif
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, kMixedPacked);
  EXPECT_EQ(d.Read("ZMUSER.ZUA"), packed);
  EXPECT_EQ(d.Read("ZMAREAS.ADX"), "area index");
}

// ---------------------------------------------------------------------------
// Packing.

TEST(ZuapackPack, KeepsEveryRecordNotFreeInOrder) {
  struct Case {
    const char* what;
    std::string in, out;
  };
  std::string noneFree, allFree, interleaved, interleavedOut;
  for (int i = 0; i < 300; ++i) {
    noneFree += Rec(static_cast<uint16_t>(i * 221), static_cast<char>(i));
    allFree += Rec(0xFFFF, static_cast<char>(i));
    // Every tenth free, across more than one 64 KB piece of the file.
  }
  for (int i = 0; i < 9000; ++i) {
    std::string r = Rec(i % 10 == 3 ? 0xFFFF : static_cast<uint16_t>(i), static_cast<char>(i * 7));
    blackbox::PutLe32(r, 2, static_cast<uint32_t>(i));
    interleaved += r;
    if (i % 10 != 3) interleavedOut += r;
  }
  const auto [mixedIn, mixedOut] = MixedFile();
  const std::vector<Case> cases = {
      {"empty file", "", ""},
      {"all free", allFree, ""},
      {"none free: byte-identical", noneFree, noneFree},
      {"FFFFh dropped whatever follows, 0000h, FFFEh, 00FFh, FF00h kept", mixedIn, mixedOut},
      {"one free record", Rec(0xFFFF, 'z'), ""},
      {"one record in use", Rec(0, 'z'), Rec(0, 'z')},
      {"a tenth free in a 144000-byte file", interleaved, interleavedOut},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir d;
    d.Write("ZMUSER.ZUA", c.in);
    d.Write("ZMAREAS.ADX", "");  // empty is enough: only its existence counts
    RunResult r = Pack(d);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, kProgress + PackedLine((c.in.size() - c.out.size()) / 16, c.out.size() / 16));
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(d.List(), (std::vector<std::string>{"ZMAREAS.ADX", "ZMUSER.ZUA"}));
    EXPECT_TRUE(d.Read("ZMUSER.ZUA") == c.out) << "result has " << d.Read("ZMUSER.ZUA").size()
                                               << " bytes, expected " << c.out.size();
    EXPECT_EQ(d.Read("ZMAREAS.ADX"), "");
  }
}

// The packed copy takes the name over as it stands: it is never missing.
TEST(ZuapackPack, NamesMatchedBlindToCaseAndResultKeepsTheName) {
  ScratchDir d;
  const auto [in, packed] = MixedFile();
  d.Write("zmuser.zua", in);
  d.Write("ZmAreas.Adx", "idx");
  d.Write("zmuser.new", std::string(100, 'L'));  // a leftover, overwritten silently
  RunResult r = Pack(d);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, kMixedPacked);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(d.List(), (std::vector<std::string>{"ZmAreas.Adx", "zmuser.zua"}));
  EXPECT_EQ(d.Read("zmuser.zua"), packed);
}

TEST(ZuapackPack, LeftoverZmuserNewOverwrittenWithoutMessage) {
  ScratchDir d;
  const auto [in, packed] = MixedFile();
  d.Write("ZMUSER.ZUA", in);
  d.Write("ZMAREAS.ADX", "");
  d.Write("ZMUSER.NEW", std::string(10000, 'L'));  // longer than the result
  RunResult r = Pack(d);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, kMixedPacked);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(d.List(), (std::vector<std::string>{"ZMAREAS.ADX", "ZMUSER.ZUA"}));
  EXPECT_EQ(d.Read("ZMUSER.ZUA"), packed);
}

// ---------------------------------------------------------------------------
// Fatal paths and what they leave on disk.

TEST(ZuapackFatal, PartialLastRecordIsError100WithInputUnchanged) {
  struct Case {
    const char* what;
    std::string in, kept;
  };
  std::string big, bigKept;
  for (int i = 0; i < 5000; ++i) {
    std::string r = Rec(i % 4 == 0 ? 0xFFFF : 0, static_cast<char>(i));
    big += r;
    if (i % 4 != 0) bigKept += r;
  }
  const std::vector<Case> cases = {
      // 33 bytes: two records and a stray byte.
      {"33 bytes", Rec(0, 'a') + Rec(0xFFFF, 'b') + "\x01", Rec(0, 'a')},
      {"one stray byte", std::string(1, '\0'), ""},
      {"15 bytes", std::string(15, '\0'), ""},
      // More than one gathered piece of output must reach the disk too.
      {"5000 records and 7 bytes", big + "1234567", bigKept},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir d;
    d.Write("ZMUSER.ZUA", c.in);
    d.Write("ZMAREAS.ADX", "");
    RunResult r = Pack(d);
    EXPECT_EQ(r.status, 100);
    EXPECT_EQ(r.out, IoReportLine(100, IoOp::Read, zuapack::site::kRead));
    EXPECT_EQ(r.err, kProgress + blackbox::DiagLine("zuapack",
                                                    "ZMUSER.ZUA: read failed: a record came back short: the file "
                                                    "is damaged (Runtime error 100 at 0003:0304); ZMUSER.ZUA is "
                                                    "unchanged: restore the file from the backup, then delete "
                                                    "ZMUSER.NEW and run zuapack again"));
    EXPECT_TRUE(d.Read("ZMUSER.ZUA") == c.in);
    EXPECT_TRUE(d.Read("ZMUSER.NEW") == c.kept)
        << "zmuser.new has " << d.Read("ZMUSER.NEW").size() << " bytes";
  }
}

TEST(ZuapackFatal, ZmuserNewThatCannotBeCreatedIsError5) {
  for (bool asDirectory : {false, true}) {
    SCOPED_TRACE(asDirectory ? "a directory" : "read-only");
    ScratchDir d;
    const std::string in = MixedFile().first;
    d.Write("ZMUSER.ZUA", in);
    d.Write("ZMAREAS.ADX", "");
    if (asDirectory) d.Mkdir("zmuser.new");
    else d.Write("zmuser.new", "protected", 0444);
    RunResult r = Pack(d);
    EXPECT_EQ(r.status, 5);
    EXPECT_EQ(r.out, IoReportLine(5, IoOp::Create, zuapack::site::kCreate));
    // The create comes before the progress line: the explanation alone.
    EXPECT_EQ(r.err, blackbox::DiagLine("zuapack",
                                        "ZMUSER.NEW: create failed: access denied: read-only, held by another "
                                        "program, or not a plain file (Runtime error 005 at 0002:0306); nothing "
                                        "was changed: make it writable with chmod u+w, or stop the program that "
                                        "holds it, then run zuapack again"));
    EXPECT_TRUE(d.Read("ZMUSER.ZUA") == in);
    EXPECT_EQ(d.List(), (std::vector<std::string>{"ZMAREAS.ADX", "ZMUSER.ZUA", "zmuser.new"}));
    if (!asDirectory) {
      EXPECT_EQ(d.Read("zmuser.new"), "protected");
    }
  }
}

// A zmuser.new that leads to another file (a symbolic link, dangling or not,
// a second name of a file), a directory or a FIFO is refused as the
// read-only one is, and nothing is written through it: every entry of the
// board keeps its bytes and stays what it was, and a dangling link's target
// is not made. A link to ZMUSER.ZUA itself is refused earlier.
// Symbolic links and FIFOs on POSIX hosts only, where the runs are made as
// nobody too when the test is root.
TEST(ZuapackFatal, ZmuserNewThatLeadsElsewhereIsRefusedAsAReadOnlyOne) {
  using blackbox::WorkName;
  const blackbox::WorkNameCase cases[] = {
      {"read-only", WorkName::ReadOnly, ""},
      {"hard link to ZMUSER.OLD", WorkName::HardLink, "ZMUSER.OLD"},
      {"directory", WorkName::Directory, ""},
#if ZEMTRA_POSIX_HOST
      {"symlink to ZMAREAS.ADX", WorkName::Symlink, "ZMAREAS.ADX"},
      {"symlink to the user file", WorkName::Symlink, "ZMUSER.DAT"},
      {"symlink to ZMUSER.OLD", WorkName::Symlink, "ZMUSER.OLD"},
      {"dangling symlink", WorkName::Symlink, "NOWHERE.DAT"},
      {"FIFO", WorkName::Fifo, ""},
#endif
  };
  for (const blackbox::RunAs& as : blackbox::UsersToRunAs()) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.what) + ", as " + as.who);
      ScratchDir d;
      blackbox::OpenToEveryone(d);
      d.Write("ZMUSER.ZUA", MixedFile().first, 0666);
      d.Write("ZMAREAS.ADX", std::string("areas\0\x01\xFF", 8), 0666);
      d.Write("ZMUSER.DAT", blackbox::UserRecord300("Ingrid", {1, 3}, {3}), 0666);
      d.Write("ZMUSER.OLD", std::string(649, '\x07'), 0666);
      blackbox::MakeWorkName(d, "zmuser.new", c);
      const auto before = blackbox::DescribeBoard(d);
      RunOptions opt;
      opt.cwd = d.path();
      opt.env.emplace_back("LC_ALL", "C");
      const RunResult r = blackbox::RunAsUser(as, Bin("zuapack"), {}, opt);
      EXPECT_EQ(r.status, 5);
      EXPECT_EQ(r.out, IoReportLine(5, IoOp::Create, zuapack::site::kCreate));
      ExpectFatalErr(r, "");  // the create comes before the progress line
      EXPECT_EQ(blackbox::DescribeBoard(d), before);
    }
  }
}

#if ZEMTRA_POSIX_HOST  // needs a file size limit
TEST(ZuapackFatal, DiskFullDuringCopyIsError101WithInputUnchanged) {
  ScratchDir d;
  std::string in;
  for (int i = 0; i < 12000; ++i) in += Rec(static_cast<uint16_t>(i), static_cast<char>(i));
  d.Write("ZMUSER.ZUA", in);
  d.Write("ZMAREAS.ADX", "");
  RunOptions opt;
  opt.fileSizeLimit = 100003;  // room for part of the copy, ending inside a record
  RunResult r = Pack(d, {}, opt);
  EXPECT_EQ(r.status, 101);
  ExpectFatalErr(r, kProgress);
  EXPECT_NE(r.err.find(": the disk is full (Runtime error 101 at "), std::string::npos) << r.err;
  // Output is gathered, so the full disk shows at a write or at the close.
  EXPECT_TRUE(r.out == IoReportLine(101, IoOp::Write, zuapack::site::kWrite) ||
              r.out == IoReportLine(101, IoOp::Close, zuapack::site::kCloseOut))
      << r.out;
  EXPECT_TRUE(d.Read("ZMUSER.ZUA") == in);
  const std::string partial = d.Read("ZMUSER.NEW");
  EXPECT_GT(partial.size(), 0u);
  EXPECT_LE(partial.size(), 100003u);
  EXPECT_TRUE(in.compare(0, partial.size(), partial) == 0) << "zmuser.new is not a prefix";
}
#endif

// A read-only ZMUSER.ZUA exists but cannot be opened for writing: the area
// file open gives up at once (no waiting changes a read-only attribute) with
// the file closed, and the run goes on to the end test that reports it.
TEST(ZuapackFatal, ReadOnlyZmuserZuaIsError103AtOnce) {
  ScratchDir d;
  const std::string in = MixedFile().first;
  d.Write("ZMUSER.ZUA", in, 0444);
  d.Write("ZMAREAS.ADX", "");
  const auto start = std::chrono::steady_clock::now();
  RunResult r = Pack(d);
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(r.status, 103);
  EXPECT_EQ(r.out, IoReportLine(103, IoOp::EndTest, zuapack::site::kEndTest));
  // No wait: no notice; the report's line says why the file was not open.
  EXPECT_EQ(r.err, kProgress + blackbox::DiagLine("zuapack",
                                                  "ZMUSER.ZUA: could not be opened: read-only, or not a plain file "
                                                  "(Runtime error 103 at 0008:0303); ZMUSER.ZUA is unchanged: make "
                                                  "it writable with chmod u+w ZMUSER.ZUA, then delete ZMUSER.NEW "
                                                  "and run zuapack again"));
  EXPECT_LT(waited, std::chrono::seconds(10));
  EXPECT_TRUE(d.Read("ZMUSER.ZUA") == in);
  const auto perms = std::filesystem::status(d / "ZMUSER.ZUA").permissions();
  EXPECT_EQ(perms & std::filesystem::perms::owner_write, std::filesystem::perms::none);
  EXPECT_EQ(d.Read("ZMUSER.NEW"), "");
}

// ---------------------------------------------------------------------------
// Another program holding the file.

TEST(ZuapackShare, WaitsWhileAnotherProcessHoldsZmuserZuaDenyWrite) {
  ScratchDir d;
  const auto [in, packed] = MixedFile();
  d.Write("ZMUSER.ZUA", in);
  d.Write("ZMAREAS.ADX", "");
  constexpr auto kHold = std::chrono::milliseconds(1500);

  // As the in-memory update of cvtzua holds it: read/write, deny write.
  peertest::PeerSession holder(d.path());
  ASSERT_EQ(holder.Ask("open 1 ZMUSER.ZUA 22"), 0);

  RunOptions opt;
  opt.env.emplace_back("ZEMTRA_SHARE", "1");
  const auto start = std::chrono::steady_clock::now();
  RunResult r;
  std::thread pack([&] { r = Pack(d, {}, opt); });
  std::this_thread::sleep_for(kHold);
  // Still waiting in the open: nothing created yet.
  EXPECT_FALSE(d.Exists("ZMUSER.NEW"));
  EXPECT_TRUE(d.Read("ZMUSER.ZUA") == in);
  EXPECT_EQ(holder.Ask("close 1"), 0);
  pack.join();
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(holder.Stop(), 0);
  EXPECT_EQ(r.status, 0);
  // A wait shorter than 2 seconds is not told.
  EXPECT_EQ(r.err, kMixedPacked);
  EXPECT_EQ(r.out, "");
  EXPECT_GE(took, kHold - std::chrono::milliseconds(200));
  EXPECT_EQ(d.Read("ZMUSER.ZUA"), packed);
}

// A wait that lasts 2 seconds is told once; without a terminal standard error
// is the console channel, so the lines come after the console's own bytes.
// The holder keeps the file a little over 2 seconds, or for the whole run:
// then the report's line says that the file was in use, and for how long.
TEST(ZuapackShare, AWaitOfTwoSecondsIsToldOnceAndAGiveUpSaysWhy) {
  const std::string notice =
      blackbox::DiagLine("zuapack", "ZMUSER.ZUA: in use by another program; waiting up to 30 s for it");
  for (bool givesUp : {false, true}) {
    SCOPED_TRACE(givesUp ? "held throughout" : "held 2.6 s");
    ScratchDir d;
    const auto [in, packed] = MixedFile();
    d.Write("ZMUSER.ZUA", in);
    d.Write("ZMAREAS.ADX", "");
    peertest::PeerSession holder(d.path());
    ASSERT_EQ(holder.Ask("open 1 ZMUSER.ZUA 22"), 0);
    RunOptions opt;
    opt.env.emplace_back("ZEMTRA_SHARE", "1");
    const std::string trace = d.path() + ".trace";
    opt.env.emplace_back("ZEMTRA_FAULT_TRACE", trace);
    RunResult r;
    std::thread pack([&] { r = Pack(d, {}, opt); });
    if (!givesUp) {
      // Held 2.6 s from the first pause of its wait, however late the run
      // got there: the trace shows the pause as it is made.
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (dos::faults::kFaultSeam && testfiles::ReadFileBytes(trace).find("sleep ") == std::string::npos &&
             std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      std::this_thread::sleep_for(std::chrono::milliseconds(2600));
      EXPECT_EQ(holder.Ask("close 1"), 0);
    }
    pack.join();
    EXPECT_EQ(holder.Stop(), 0);
    EXPECT_TRUE(d.Read("ZMUSER.ZUA") == (givesUp ? in : packed));
    if (!givesUp) {
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, kProgress + notice + PackedLine(3, 5));
      continue;
    }
    EXPECT_EQ(r.status, 103);
    EXPECT_EQ(r.out, IoReportLine(103, IoOp::EndTest, zuapack::site::kEndTest));
    EXPECT_EQ(r.err, kProgress + notice +
                         blackbox::DiagLine("zuapack",
                                            "ZMUSER.ZUA: could not be opened: in use by another program for 30 s "
                                            "(Runtime error 103 at 0008:0303); ZMUSER.ZUA is unchanged: stop the "
                                            "other program, then delete ZMUSER.NEW and run zuapack again"));
    EXPECT_EQ(d.Read("ZMUSER.NEW"), "");
  }
}

// ---------------------------------------------------------------------------
// Injected faults (test builds with the fault seam).

TEST(ZuapackFaults, DiskLevelErrorsAreReported) {
  REQUIRE_FAULT_SEAM();
  const auto [in, packed] = MixedFile();
  enum class Zua { Unchanged, Packed };
  struct Case {
    const char* kind;
    const char* name;     // the call on this name ("": any)
    unsigned occurrence;  // its first, second, ... such call
    const char* action;
    std::string err, out;
    int status;
    Zua zua;
    std::optional<std::string> zmuserNew;  // nullopt: not there
  };
  // Each name's lookup is the first stat of it, the attribute query the second.
  const std::vector<Case> cases = {
      {"stat", "ZMUSER.ZUA", 2, "EIO", "", IoReportLine(162, IoOp::Attributes, zuapack::site::kExistsUsers), 162,
       Zua::Unchanged, std::nullopt},
      {"stat", "ZMUSER.ZUA", 2, "ENXIO", "", IoReportLine(152, IoOp::Attributes, zuapack::site::kExistsUsers), 152,
       Zua::Unchanged, std::nullopt},
      {"stat", "ZMAREAS.ADX", 2, "EIO", "", IoReportLine(162, IoOp::Attributes, zuapack::site::kExistsAreas), 162,
       Zua::Unchanged, std::nullopt},
      {"read", "", 1, "EIO", kProgress, IoReportLine(162, IoOp::Read, zuapack::site::kRead), 162, Zua::Unchanged, ""},
      // A refused replacement leaves both: the old file whole, its packed copy complete.
      {"replace", "ZMUSER.NEW", 1, "EACCES", kProgress, IoReportLine(5, IoOp::Rename, zuapack::site::kRename), 5,
       Zua::Unchanged, packed},
      // An open error other than a refusal is reported on the console and tried again.
      {"open", "ZMUSER.ZUA", 1, "EIO", "ZUAFILE ERROR : 162\r\n" + kProgress, "", 0, Zua::Packed, std::nullopt},
  };
  // The calls of a clean run, to find each faulted call's number in.
  std::vector<blackbox::TracedCall> calls;
  {
    ScratchDir clean;
    clean.Write("ZMUSER.ZUA", in);
    clean.Write("ZMAREAS.ADX", "");
    RunOptions opt;
    opt.cwd = clean.path();
    calls = blackbox::TraceCalls(Bin("zuapack"), {}, opt);
  }
  for (const auto& c : cases) {
    const std::string fault = blackbox::FaultAt(calls, c.kind, c.name, c.occurrence, c.action);
    SCOPED_TRACE(fault);
    ASSERT_FALSE(fault.empty()) << "no such call: " << c.kind << " " << c.name;
    ScratchDir d;
    d.Write("ZMUSER.ZUA", in);
    d.Write("ZMAREAS.ADX", "");
    RunOptions opt;
    opt.env.emplace_back("ZEMTRA_FAULT", fault);
    RunResult r = Pack(d, {}, opt);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    if (c.status == 0) {
      EXPECT_EQ(r.err, c.err + PackedLine(3, 5));
    } else {
      ExpectFatalErr(r, c.err);
    }
    switch (c.zua) {
      case Zua::Unchanged: EXPECT_EQ(d.Read("ZMUSER.ZUA"), in); break;
      case Zua::Packed: EXPECT_EQ(d.Read("ZMUSER.ZUA"), packed); break;
    }
    if (c.zmuserNew) {
      EXPECT_EQ(d.Read("ZMUSER.NEW"), *c.zmuserNew);
    } else {
      EXPECT_FALSE(d.Exists("ZMUSER.NEW"));
    }
    // Whatever happened, the name ZMUSER.ZUA was never given up.
    EXPECT_TRUE(d.Exists("ZMUSER.ZUA"));
  }
}

// zmuser.new must reach the disk before it replaces ZMUSER.ZUA: a failed
// flush leaves ZMUSER.ZUA in place. After the replacement, a directory that
// cannot be flushed at all (EINVAL) is no error; another failure is reported.
TEST(ZuapackFaults, FlushesBeforeAndAfterTheReplacement) {
  REQUIRE_FLUSHES();
  const auto [in, packed] = MixedFile();
  struct Case {
    const char* fault;
    std::string out;
    int status;
    bool replaced;
  } cases[] = {
      {"flush:1:EIO", IoReportLine(162, IoOp::Commit, zuapack::site::kCommit), 162, false},
      {"flush:1:EINVAL", IoReportLine(162, IoOp::Commit, zuapack::site::kCommit), 162, false},
      {"dirflush:1:EINVAL", "", 0, true},
      {"dirflush:1:EIO", IoReportLine(162, IoOp::Commit, zuapack::site::kCommitDirectory), 162, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    ScratchDir d;
    d.Write("ZMUSER.ZUA", in);
    d.Write("ZMAREAS.ADX", "");
    RunOptions opt;
    opt.env.emplace_back("ZEMTRA_FAULT", c.fault);
    RunResult r = Pack(d, {}, opt);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    if (c.status == 0) {
      EXPECT_EQ(r.err, kMixedPacked);
    } else {
      ExpectFatalErr(r, kProgress);
    }
    // After the replacement the line says the pack is done.
    EXPECT_EQ(r.err.find("the pack is done") != std::string::npos, c.status != 0 && c.replaced) << r.err;
    EXPECT_EQ(d.Read("ZMUSER.ZUA"), c.replaced ? packed : in);
    // Not replaced: the copy is complete all the same.
    EXPECT_EQ(d.Exists("ZMUSER.NEW"), !c.replaced);
    if (!c.replaced) {
      EXPECT_EQ(d.Read("ZMUSER.NEW"), packed);
    }
  }
}

// ---------------------------------------------------------------------------
// --help and --version.

const std::string kHelpText =
    "Usage: zuapack\r\n"
    "       zuapack '?'\r\n"
    "Drops the free records from ZMUSER.ZUA in the current directory: the\r\n"
    "records kept are copied to ZMUSER.NEW, which then replaces ZMUSER.ZUA.\r\n"
    "It does nothing unless ZMUSER.ZUA and ZMAREAS.ADX are both there. A first\r\n"
    "argument of ? shows the program's own help text; anything else is ignored.\r\n"
    "Messages go to the terminal, not to standard output.\r\n"
    "\r\n"
    "  --help     show this text\r\n"
    "  --version  show the version\r\n"
    "\r\n"
    "Environment: ZEMTRA_SHARE=0 runs without the DOS file sharing;\r\n"
    "ZEMTRA_DOSEMU2_DIR names the lock directory of dosemu2 (empty: none);\r\n"
    "LC_ALL, LC_CTYPE, LANG tell whether the terminal takes UTF-8.\r\n"
    "The manual page: man zuapack\r\n";
const std::string kVersionLine =
    std::string("zuapack (") + ZEMTRA_PACKAGE + ") " + ZEMTRA_VERSION + "\r\n";

// The answer goes to standard output (the console lines do not), on a board
// that any run of the program would pack; no file is even looked at.
TEST(ZuapackWords, HelpOrVersionAloneAnswersAndTouchesNothing) {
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
    ScratchDir d;
    d.Write("ZMUSER.ZUA", MixedFile().first);
    d.Write("ZMAREAS.ADX", "");
    d.Write("zmuser.new", "leftover");
    const auto before = Snapshot(d);
#if ZEMTRA_POSIX_HOST
    DirWatch watch(d.path());
#endif
    RunResult r = Pack(d, c.args);
#if ZEMTRA_POSIX_HOST
    EXPECT_EQ(watch.Touched(), std::vector<std::string>{});
#endif
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(Snapshot(d), before);
  }
}

// Anything else is as before: a first word of ? shows the program's own
// help on the console, every other tail packs.
TEST(ZuapackWords, OtherTailsKeepTheirMeaning) {
  const struct {
    std::vector<std::string> args;
    bool packs;
  } cases[] = {
      {{"--HELP"}, true},     {{"--Version"}, true}, {{"--help", "x"}, true},
      {{"--help x"}, true},   {{"--version", "--help"}, true},
      {{"-h"}, true},         {{"-?"}, true},        {{"/?"}, true},
      {{"?"}, false},         {{"?", "--help"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    ScratchDir d;
    const auto [in, packed] = MixedFile();
    d.Write("ZMUSER.ZUA", in);
    d.Write("ZMAREAS.ADX", "");
    RunResult r = Pack(d, c.args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, c.packs ? kMixedPacked : kHelp);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(d.Read("ZMUSER.ZUA"), c.packs ? packed : in);
  }
}

}  // namespace
