// tests/sweep/sweep.h: the fault sweep's runner.
//
// The fault sweep: a clean run counts the system calls of each kind that a
// program makes in a scenario, then every one of them is failed in turn, with
// each kind of failure, and the scenario's check says whether what is left on
// disk is one of the states the programs promise.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tests/blackbox/harness.h"

namespace sweep {

struct Scenario {
  std::string program;                 // zmucvt6, cvtzua, zuapack
  std::vector<std::string> args;
  std::vector<std::pair<std::string, std::string>> env;
  // Faults of every run, the clean one included ("rename:1:EINVAL": a host
  // without renameat2); the sweep's own fault joins them.
  std::string baseFaults;
  std::function<void(const blackbox::ScratchDir&)> setup;
  // Called after every run; fault is "" for the clean run, else the fault
  // that was armed ("write:3:ENOSPC"). Records failures with gtest macros.
  std::function<void(const blackbox::ScratchDir&, const blackbox::RunResult&,
                     const std::string& fault)> check;
};

// Calls of each kind in a clean run; empty when the build has no fault seam.
std::map<std::string, unsigned long> CountCalls(const Scenario& s);

// The failures tried for a kind of call.
std::vector<std::string> ActionsFor(const std::string& kind);

// Runs the clean run and the whole sweep; returns the number of faulted runs.
unsigned long RunSweep(const Scenario& s);

bool Crashed(const blackbox::RunResult& r);

// Whether fault made a call of kind fail (not a crash, and not the EINVAL of
// a directory flush, which is no error).
bool FailedCall(const std::string& fault, const std::string& kind);

}  // namespace sweep
