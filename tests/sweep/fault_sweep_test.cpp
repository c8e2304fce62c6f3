// tests/sweep/fault_sweep_test.cpp: the fault sweep of each program, one row a scenario.
//
// Every system call of each program failed in turn: whatever fails, the
// user's data survives whole, and a failure never ends with exit status 0
// unless the work was done all the same.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "common/userrec.h"
#include "tests/blackbox/io_report.h"
#include "tests/fault_gate.h"
#include "tests/sweep/promises.h"
#include "tests/sweep/sweep.h"

namespace {

using blackbox::RunResult;
using blackbox::ScratchDir;

bool StartsWith(const std::string& s, const std::string& p) { return s.compare(0, p.size(), p) == 0; }

// A failed run ends with a message of its own or the I/O report (or was
// killed); cvtzua names a user it could not update and goes on to the next.
void ExpectReportedFailure(const RunResult& r) {
  if (sweep::Crashed(r)) return;
  EXPECT_NE(r.status, 0) << "a failure was reported as success";
  if (r.status == 1 && r.out.find("\r\nERROR: CANNOT OPEN ZMUSER.ZUA, USER ") != std::string::npos)
    return;
  std::string last = blackbox::LastLine(r.out);
  EXPECT_TRUE(blackbox::IsIoReportLine(last + "\r\n") || StartsWith(last, "ERROR") ||
              last == "       PLEASE DOUBLE CHECK THIS FILE")
      << "last line: " << last;
}

void ExpectKept(const std::vector<std::string>& broken) {
  for (const std::string& b : broken) ADD_FAILURE() << b;
}

// A directory that cannot be flushed (EINVAL) is no failure.
bool HarmlessDirFlush(const std::string& fault, const RunResult& r) {
  return StartsWith(fault, "dirflush:") && !sweep::FailedCall(fault, "dirflush") && !sweep::Crashed(r);
}

// ---------------------------------------------------------------- zmucvt6

sweep::Scenario ConverterScenario(bool withOld) {
  const sweep::ConverterBoard board = sweep::MakeConverterBoard(withOld);
  sweep::Scenario s;
  s.program = "zmucvt6";
  s.args = {"ZMUSER.DAT"};
  s.setup = [=](const ScratchDir& d) { sweep::Setup(d, board); };
  s.check = [=](const ScratchDir& d, const RunResult& r, const std::string& fault) {
    const sweep::Files files = sweep::Snapshot(d);
    std::string holder;
    ExpectKept(sweep::ConverterPromises(files, board, &holder));
    if (const std::string* work = sweep::Find(files, "ZMUSER.NEW")) {
      EXPECT_EQ(work->size() % common::kUserRec300Size, 0u) << "a torn record in ZMUSER.NEW";
    }
    if (sweep::FailedCall(fault, "flush")) {
      // ZMUSER.NEW could not be put on the disk: the input keeps its name.
      EXPECT_EQ(holder, "ZMUSER.DAT") << "the input was moved after a failed flush";
      EXPECT_TRUE(StartsWith(blackbox::LastLine(r.out), "Runtime error ")) << r.out;
    }
    const std::string* dat = sweep::Find(files, "ZMUSER.DAT");
    if (r.status == 0) {
      EXPECT_TRUE(dat != nullptr && *dat == board.converted);
      EXPECT_FALSE(holder.empty());
      EXPECT_TRUE(StartsWith(blackbox::LastLine(r.out), "NEW FILE ZMUSER.DAT IS THE NEW VERSION"));
    } else {
      ExpectReportedFailure(r);
    }
    if (fault.empty() || HarmlessDirFlush(fault, r)) {
      EXPECT_EQ(r.status, 0) << r.out;
    }
  };
  return s;
}

// ---------------------------------------------------------------- zuapack

sweep::Scenario PackerScenario() {
  const sweep::PackerBoard board = sweep::MakePackerBoard();
  sweep::Scenario s;
  s.program = "zuapack";
  s.setup = [=](const ScratchDir& d) { sweep::Setup(d, board); };
  s.check = [=](const ScratchDir& d, const RunResult& r, const std::string& fault) {
    const sweep::Files files = sweep::Snapshot(d);
    ExpectKept(sweep::PackerPromises(files, board));
    const std::string* zua = sweep::Find(files, "ZMUSER.ZUA");
    EXPECT_EQ(*sweep::Find(files, "ZMAREAS.ADX"), "");
    if (sweep::FailedCall(fault, "flush")) {
      // zmuser.new could not be put on the disk: ZMUSER.ZUA stays in place.
      EXPECT_TRUE(zua != nullptr && *zua == board.original) << "ZMUSER.ZUA was retired after a failed flush";
    }
    if (r.status == 0) {
      EXPECT_TRUE(zua != nullptr && *zua == board.packed);
      EXPECT_FALSE(d.Exists("ZMUSER.NEW"));
    } else if (!sweep::Crashed(r)) {
      EXPECT_TRUE(blackbox::IsIoReportLine(blackbox::LastLine(r.out) + "\r\n")) << r.out;
    }
    if (fault.empty() || HarmlessDirFlush(fault, r)) {
      EXPECT_EQ(r.status, 0) << r.out << r.err;
    }
  };
  return s;
}

// ---------------------------------------------------------------- cvtzua

// The engine is the indexed one (the default) or the per-user updates.
// The indexed engine writes a batch of users at once: any of them may be
// part way when a write fails.
sweep::Scenario BuilderScenario(bool large, bool share, bool create = false,
                                const char* engine = "indexed", bool many = false) {
  const sweep::BuilderBoard board = sweep::MakeBuilderBoard(large, create, many);
  const size_t atOnce = std::string(engine) == "indexed" ? board.users.size() : 1;
  sweep::Scenario s;
  s.program = "cvtzua";
  s.args = {"ZMUSER.DAT", "-Q"};
  s.env = {{"ZEMTRA_SHARE", share ? "1" : "0"}, {"ZEMTRA_CVTZUA_ENGINE", engine}};
  s.setup = [=](const ScratchDir& d) { sweep::Setup(d, board); };
  s.check = [=](const ScratchDir& d, const RunResult& r, const std::string& fault) {
    bool done = false;
    ExpectKept(sweep::BuilderPromises(sweep::Snapshot(d), board, &done, atOnce));
    if (!done) {
      EXPECT_NE(r.status, 0) << "a user not done but exit 0";
    }
    if (sweep::FailedCall(fault, "flush") || sweep::FailedCall(fault, "dirflush")) {
      EXPECT_NE(r.status, 0) << "a failed flush reported as success";
    }
    if (r.status != 0) ExpectReportedFailure(r);
    if (fault.empty() || HarmlessDirFlush(fault, r)) {
      EXPECT_EQ(r.status, 0) << r.out;
    }
  };
  return s;
}

// ---------------------------------------------------------------- the scenarios

// One row a scenario: the name the test runs under, and its scenario.
struct Row {
  const char* name;
  sweep::Scenario (*make)();
};
void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

const Row kRows[] = {
    {"ConverterFreshBoard", [] { return ConverterScenario(false); }},
#if ZEMTRA_POSIX_HOST  // the POSIX backend's rename without renameat2
    // On a host without renameat2 every rename goes through a hard link: each
    // step of that fallback failed in turn.
    {"ConverterWithoutRenameat2",
     [] {
       sweep::Scenario s = ConverterScenario(true);
       s.baseFaults = "rename:1:EINVAL,rename:2:EINVAL,rename:3:EINVAL";
       return s;
     }},
#endif
    {"ConverterWithOldBackup", [] { return ConverterScenario(true); }},
    {"PackerWithFreeRecords", [] { return PackerScenario(); }},
    {"BuilderInMemoryShared", [] { return BuilderScenario(false, true); }},
    {"BuilderInMemoryUnshared", [] { return BuilderScenario(false, false); }},
    {"BuilderByRecordShared", [] { return BuilderScenario(true, true); }},
    {"BuilderByRecordUnshared", [] { return BuilderScenario(true, false); }},
    {"BuilderCreatingTheFile", [] { return BuilderScenario(false, true, true); }},
    {"BuilderManyUsersShared", [] { return BuilderScenario(false, true, false, "indexed", true); }},
    {"BuilderPerUserInMemoryShared", [] { return BuilderScenario(false, true, false, "peruser"); }},
    {"BuilderPerUserInMemoryUnshared", [] { return BuilderScenario(false, false, false, "peruser"); }},
    {"BuilderPerUserByRecordShared", [] { return BuilderScenario(true, true, false, "peruser"); }},
    {"BuilderPerUserByRecordUnshared", [] { return BuilderScenario(true, false, false, "peruser"); }},
    {"BuilderPerUserCreatingTheFile", [] { return BuilderScenario(false, true, true, "peruser"); }},
};

class FaultSweep : public ::testing::TestWithParam<Row> {};

TEST_P(FaultSweep, EveryCallFailedInTurn) {
  REQUIRE_FAULT_SEAM();
  sweep::RunSweep(GetParam().make());
}

INSTANTIATE_TEST_SUITE_P(Scenarios, FaultSweep, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

}  // namespace
