// tests/sweep/sweep.cpp: the fault sweep's runner.
#include "tests/sweep/sweep.h"

#include <algorithm>

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

namespace sweep {

namespace {

blackbox::RunResult RunIn(const Scenario& s, const blackbox::ScratchDir& dir,
                          std::vector<std::pair<std::string, std::string>> extra) {
  blackbox::RunOptions opt;
  opt.cwd = dir.path();
  opt.env = s.env;
  for (auto& e : extra) opt.env.push_back(std::move(e));
  opt.timeoutSeconds = 90;
  return blackbox::Run(blackbox::Bin(s.program), s.args, opt);
}

}  // namespace

std::map<std::string, unsigned long> CountCalls(const Scenario& s) {
  blackbox::ScratchDir dir;
  s.setup(dir);
  std::string countsFile = dir.path() + ".counts";
  ::unlink(countsFile.c_str());
  std::vector<std::pair<std::string, std::string>> extra = {{"ZEMTRA_FAULT_COUNTS", countsFile}};
  if (!s.baseFaults.empty()) extra.push_back({"ZEMTRA_FAULT", s.baseFaults});
  blackbox::RunResult r = RunIn(s, dir, extra);
  s.check(dir, r, "");
  std::map<std::string, unsigned long> counts;
  std::ifstream in(countsFile);
  std::string kind;
  unsigned long n;
  while (in >> kind >> n) counts[kind] = n;
  ::unlink(countsFile.c_str());
  return counts;
}

std::vector<std::string> ActionsFor(const std::string& kind) {
  if (kind == "read") return {"EIO", "short", "crash"};
  if (kind == "write") return {"ENOSPC", "EIO", "short", "torn", "crash"};
  if (kind == "open") return {"EACCES", "EIO", "EMFILE", "crash"};
  if (kind == "rename") return {"EIO", "EACCES", "EXDEV", "crash"};
  if (kind == "lock") return {"ENOLCK", "EACCES", "crash"};
  // EINVAL: a file system that cannot flush (an error for a file, none for a directory).
  if (kind == "flush") return {"EIO", "ENOSPC", "EINVAL", "crash"};
  if (kind == "dirflush") return {"EIO", "EINVAL", "crash"};
  return {"EIO", "crash"};
}

unsigned long RunSweep(const Scenario& s) {
  auto counts = CountCalls(s);
  if (counts.empty()) {
    ADD_FAILURE() << "the clean run wrote no call counts";
    return 0;
  }
  unsigned long runs = 0;
  for (const auto& [kind, n] : counts) {
    // The base faults take those calls already.
    if (s.baseFaults.find(kind + ":") != std::string::npos) continue;
    // The steps in an emulator's lock tree come by the hundred and each
    // failure ends the same way (a note, the markers alone): a sample of them.
    const unsigned long stride = kind == "beside" ? std::max(1ul, n / 24) : 1;
    for (unsigned long i = 1; i <= n; i += stride) {
      for (const std::string& action : ActionsFor(kind)) {
        std::string fault = kind + ":" + std::to_string(i) + ":" + action;
        SCOPED_TRACE(fault);
        blackbox::ScratchDir dir;
        s.setup(dir);
        blackbox::RunResult r =
            RunIn(s, dir, {{"ZEMTRA_FAULT", s.baseFaults.empty() ? fault : s.baseFaults + "," + fault}});
        EXPECT_FALSE(r.timedOut) << "hung";
        s.check(dir, r, fault);
        ++runs;
        if (::testing::Test::HasFatalFailure()) return runs;
      }
    }
  }
  std::string summary;
  for (const auto& [kind, n] : counts)
    if (n != 0) summary += " " + kind + "=" + std::to_string(n);
  std::printf("sweep of %s: %lu faulted runs over the calls of a clean run:%s\n", s.program.c_str(),
              runs, summary.c_str());
  EXPECT_GT(runs, 0u);
  return runs;
}

// Killed: 128 + SIGKILL as the shell reports it, the exit code the Windows
// backend's crash gives too.
bool Crashed(const blackbox::RunResult& r) { return r.status == 128 + 9; }

bool FailedCall(const std::string& fault, const std::string& kind) {
  if (fault.compare(0, kind.size() + 1, kind + ":") != 0) return false;
  const std::string action = fault.substr(fault.rfind(':') + 1);
  return action != "crash" && !(kind == "dirflush" && action == "EINVAL");
}


}  // namespace sweep
