// tests/blackbox/fault_plan_test.cpp: a fault plan that cannot be read ends the program at once.
// A mistyped ZEMTRA_FAULT left out in silence would let a fault test pass
// without its fault; a plan that reads is taken whole, every action form.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/blackbox/harness.h"
#include "tests/fault_gate.h"

namespace {

using blackbox::RunOptions;
using blackbox::RunResult;
using blackbox::ScratchDir;
using Names = std::vector<std::string>;

std::string Board300() {
  return blackbox::UserRecord300("Ann", {1, 2, 3}, {2}) + blackbox::UserRecord300("bob", {7}, {});
}

RunResult Convert(const ScratchDir& d, const char* plan) {
  RunOptions opt;
  opt.cwd = d.path();
  if (plan != nullptr) opt.env = {{"ZEMTRA_FAULT", plan}};
  return blackbox::Run(blackbox::Bin("cvtzua"), {"ZMUSER.DAT", "-Q"}, opt);
}

TEST(FaultPlan, PlanThatCannotBeReadEndsTheProgramBeforeAnyFileIsTouched) {
  REQUIRE_FAULT_SEAM();
  struct Case {
    const char* plan;
    const char* refused;  // the fault the message names
  };
  const std::vector<Case> cases = {
      {"opne:1:EIO", "opne:1:EIO"},            // no such kind
      {"open:1:EOI", "open:1:EOI"},            // no such host error
      {"open:1:eio", "open:1:eio"},            // error names are upper case
      {"open:x:EIO", "open:x:EIO"},            // N not a number
      {"open:-1:EIO", "open:-1:EIO"},
      {"open:0:EIO", "open:0:EIO"},            // N counts from 1
      {"open:1", "open:1"},                    // a field missing
      {"open:1:EIO:2", "open:1:EIO:2"},        // a field too many
      {"open:1:", "open:1:"},                  // no action
      {"open:1:EIO,", "open:1:EIO,"},          // an empty fault after the comma
      {"flush:1:EIO,wirte:2:ENOSPC", "wirte:2:ENOSPC"},  // one bad fault refuses the plan
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.plan);
    ScratchDir d;
    d.Write("ZMUSER.DAT", Board300());
    const RunResult r = Convert(d, c.plan);
    EXPECT_EQ(r.status, 125);
    EXPECT_NE(r.err.find(std::string("fault plan: cannot read \"") + c.refused + "\""),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(d.List(), Names{"ZMUSER.DAT"});
    EXPECT_EQ(d.Read("ZMUSER.DAT"), Board300());
  }
}

// Faults aimed beyond the calls of the run: every form is read, none fires,
// and the run is the clean one.
TEST(FaultPlan, PlanThatReadsIsTakenInEveryForm) {
  REQUIRE_FAULT_SEAM();
  ScratchDir clean;
  clean.Write("ZMUSER.DAT", Board300());
  const RunResult want = Convert(clean, nullptr);
  ASSERT_EQ(want.status, 0) << want.out << want.err;
  for (const char* plan :
       {"", "open:99999:EIO", "read:99999:short,write:99999:torn,close:99999:crash",
        "lock:99999:ERROR_LOCK_VIOLATION,flush:99999:ENOSPC,dirflush:99999:EINVAL"}) {
    SCOPED_TRACE(plan);
    ScratchDir d;
    d.Write("ZMUSER.DAT", Board300());
    const RunResult r = Convert(d, plan);
    EXPECT_EQ(r.status, want.status);
    EXPECT_EQ(r.out, want.out);
    EXPECT_EQ(r.err, want.err);
    ASSERT_EQ(d.List(), clean.List());
    for (const std::string& name : d.List()) EXPECT_EQ(d.Read(name), clean.Read(name)) << name;
  }
}

}  // namespace
