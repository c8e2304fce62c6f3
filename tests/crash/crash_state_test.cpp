// tests/crash/crash_state_test.cpp: the crash-state test, one row a scenario.
//
// Power cuts at every point of a run: each program runs once with its
// operations recorded, the record is replayed over the starting files, and
// every state a power cut could leave (crash_model.h) must keep the promises
// on the user's data; after the last operation of a finished run, every
// state must be the finished one.
//
// A build with the flushes taken out (-DZEMTRA_NO_FLUSH=ON) turns the test
// round: there it must find the losses a power cut causes without them.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/blackbox/harness.h"
#include "tests/crash/crash_model.h"
#include "tests/fault_gate.h"
#include "tests/sweep/promises.h"

namespace {

using blackbox::ScratchDir;

struct Scenario {
  std::string name;
  std::string program;
  std::vector<std::string> args;
  std::vector<std::pair<std::string, std::string>> env;
  std::function<void(const ScratchDir&)> setup;
  std::function<std::vector<std::string>(const sweep::Files&)> promises;
  std::function<bool(const sweep::Files&)> finished;
  bool losesDataWithoutFlushes;  // what the issue of a missing flush looks like here
};

struct Findings {
  size_t points = 0, states = 0;
  std::vector<std::string> broken;    // promises broken, with the state
  std::vector<std::string> unfinished;  // states after a finished run that are not finished
};

Findings Explore(const Scenario& sc) {
  Findings f;
  ScratchDir dir;
  sc.setup(dir);
  const sweep::Files start = sweep::Snapshot(dir);
  const std::string recordFile = dir.path() + ".record";
  std::remove(recordFile.c_str());
  blackbox::RunOptions opt;
  opt.cwd = dir.path();
  opt.env = sc.env;
  opt.env.push_back({"ZEMTRA_RECORD", recordFile});
  const blackbox::RunResult r = blackbox::Run(blackbox::Bin(sc.program), sc.args, opt);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  std::vector<crash::Op> ops;
  std::string error;
  EXPECT_TRUE(crash::ParseRecord(blackbox::ReadFileBytes(recordFile), ops, error)) << error;
  std::remove(recordFile.c_str());

  crash::Disk disk(start);
  auto check = [&](const std::string& after, bool last) {
    ++f.points;
    for (const crash::State& s : disk.PowerCutStates()) {
      ++f.states;
      for (const std::string& b : sc.promises(s.files))
        f.broken.push_back(b + "\n    power cut after " + after + "\n    state: " + s.what);
      if (last && !sc.finished(s.files))
        f.unfinished.push_back("power cut after the run finished\n    state: " + s.what);
    }
  };
  check("the start", ops.empty());
  for (size_t i = 0; i < ops.size(); ++i) {
    disk.Apply(ops[i]);
    check("operation " + std::to_string(i + 1) + " (" + crash::Describe(ops[i]) + ")", i + 1 == ops.size());
  }
  // The record is complete: replayed, it gives the files the run left.
  EXPECT_EQ(disk.Live(), sweep::Snapshot(dir)) << "the record misses an operation";
  std::printf("crash states of %s: %zu operations, %zu points, %zu states\n", sc.name.c_str(),
              ops.size(), f.points, f.states);
  return f;
}

void Report(const char* what, const std::vector<std::string>& found, size_t most = 3) {
  for (size_t i = 0; i < found.size() && i < most; ++i) std::printf("  %s: %s\n", what, found[i].c_str());
  if (found.size() > most) std::printf("  ... %zu such states in all\n", found.size());
}

void CheckPowerCuts(const Scenario& sc) {
  const Findings f = Explore(sc);
  if (!dos::faults::kFlushesTakenOut) {
    for (size_t i = 0; i < f.broken.size() && i < 5; ++i) ADD_FAILURE() << f.broken[i];
    for (size_t i = 0; i < f.unfinished.size() && i < 5; ++i) ADD_FAILURE() << f.unfinished[i];
    EXPECT_TRUE(f.broken.empty()) << f.broken.size() << " states break a promise";
    EXPECT_TRUE(f.unfinished.empty()) << f.unfinished.size() << " states undo a finished run";
    return;
  }
  // Without the flushes the losses must show, or the test could not see them.
  Report("lost", f.broken);
  Report("undone", f.unfinished);
  EXPECT_FALSE(f.unfinished.empty()) << "no state undoes the finished run without flushes";
  if (sc.losesDataWithoutFlushes) {
    EXPECT_FALSE(f.broken.empty()) << "no state loses data without flushes";
  }
}

Scenario Converter(bool withOld, int users = 3) {
  const sweep::ConverterBoard b = sweep::MakeConverterBoard(withOld, users);
  return {std::string(withOld ? "zmucvt6 beside ZMUSER.OLD" : "zmucvt6") + " on " +
              std::to_string(users) + " users",
          "zmucvt6",
          {"ZMUSER.DAT"},
          {},
          [=](const ScratchDir& d) { sweep::Setup(d, b); },
          [=](const sweep::Files& f) { return sweep::ConverterPromises(f, b); },
          [=](const sweep::Files& f) {
            std::string holder;
            const std::string* dat = sweep::Find(f, "ZMUSER.DAT");
            return sweep::ConverterPromises(f, b, &holder).empty() && dat != nullptr &&
                   *dat == b.converted && !holder.empty();
          },
          true};
}

// engine: the indexed one (the default) or the per-user updates.
// The indexed engine writes the users of a batch at once (the run's
// output a file, as a sysop's log): a power cut may leave any of them part
// way, each record as it was or as written.
Scenario Builder(const std::string& name, bool large, bool create, const char* engine = "indexed",
                 bool many = false) {
  const sweep::BuilderBoard b = sweep::MakeBuilderBoard(large, create, many);
  const size_t atOnce = std::string(engine) == "indexed" ? b.users.size() : 1;
  return {name,
          "cvtzua",
          {"ZMUSER.DAT", "-Q"},
          {{"ZEMTRA_SHARE", "1"}, {"ZEMTRA_CVTZUA_ENGINE", engine}},
          [=](const ScratchDir& d) { sweep::Setup(d, b); },
          [=](const sweep::Files& f) { return sweep::BuilderPromises(f, b, nullptr, atOnce); },
          [=](const sweep::Files& f) {
            bool done = false;
            return sweep::BuilderPromises(f, b, &done, atOnce).empty() && done;
          },
          false};
}

Scenario Packer() {
  const sweep::PackerBoard b = sweep::MakePackerBoard();
  return {"zuapack",
          "zuapack",
          {},
          {},
          [=](const ScratchDir& d) { sweep::Setup(d, b); },
          [=](const sweep::Files& f) { return sweep::PackerPromises(f, b); },
          [=](const sweep::Files& f) {
            const std::string* zua = sweep::Find(f, "ZMUSER.ZUA");
            return zua != nullptr && *zua == b.packed && sweep::Find(f, "zmuser.new") == nullptr;
          },
          true};
}

// One row a scenario: the name the test runs under, and its scenario.
struct Row {
  const char* name;
  Scenario (*make)();
};
void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

const Row kRows[] = {
    {"ConverterFreshBoard", [] { return Converter(false); }},
    {"ConverterWithOldBackup", [] { return Converter(true); }},
    // ZMUSER.NEW written in several pieces, so that a power cut can keep some.
    {"ConverterLargerBoard", [] { return Converter(false, 300); }},
    {"BuilderInMemory", [] { return Builder("cvtzua in memory", false, false); }},
    {"BuilderByRecord", [] { return Builder("cvtzua record by record", true, false); }},
    {"BuilderCreatingTheFile", [] { return Builder("cvtzua creating ZMUSER.ZUA", false, true); }},
    {"BuilderManyUsers", [] { return Builder("cvtzua, eight users among each other", false, false, "indexed", true); }},
    {"BuilderManyUsersByRecord",
     [] { return Builder("cvtzua, eight users among each other, record by record", true, false, "indexed", true); }},
    {"BuilderPerUserManyUsers",
     [] { return Builder("cvtzua per user, eight users among each other", false, false, "peruser", true); }},
    {"BuilderPerUserInMemory", [] { return Builder("cvtzua per user, in memory", false, false, "peruser"); }},
    {"BuilderPerUserByRecord",
     [] { return Builder("cvtzua per user, record by record", true, false, "peruser"); }},
    {"BuilderPerUserCreatingTheFile",
     [] { return Builder("cvtzua per user, creating ZMUSER.ZUA", false, true, "peruser"); }},
    {"PackerWithFreeRecords", [] { return Packer(); }},
};

class CrashStates : public ::testing::TestWithParam<Row> {};

TEST_P(CrashStates, EveryPowerCut) {
  REQUIRE_FAULT_SEAM();
  CheckPowerCuts(GetParam().make());
}

INSTANTIATE_TEST_SUITE_P(Scenarios, CrashStates, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

}  // namespace
