// cvtzua/builder.h: the cvtzua program: every user of a 3.00 user file into
// ZMUSER.ZUA.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cvtzua/settings.h"
#include "cvtzua/updater.h"

namespace cvtzua {

// What a run has come to, which the lines at its end read, a fatal report
// in the last flush included: main owns it, so it lives until the program
// ends, and the engine with it.
struct BuilderRun {
  // How the updates wait and take memory: the defaults, or what a test
  // hands in; the run sets whether sharing is on.
  UpdateSettings settings;
  std::string userFile = "standard input";
  std::string areaFile = "ZMUSER.ZUA";  // as the lines name it (common::diag::MadeHere)
  // Read by the line of a break too, inside the signal handler.
  std::atomic<uint32_t> updated{0};    // users whose updates ended
  std::atomic<bool> inUpdate{false};   // user updated + 1 is being updated
  std::atomic<uint32_t> unwritten{0};  // of them, with changes perhaps not written yet
  std::atomic<bool> named{false};      // areaFile is set for good
  std::unique_ptr<AreaUpdater> engine;
  std::optional<EngineListeners> listeners;  // the engine's, while it lives
};

// The lines on standard error (common/diagnose.h): who speaks and what each
// report site works on, read off run.
void SetUpDiagnostics(const BuilderRun& run);

// args are the command-line words, args[0] being argument 1. Answers the
// exit status for a run that went to its end: 0, or 1 when the user file
// could not be opened or some user could not be updated. Fatal I/O errors
// end the process from inside.
int RunBuilder(const std::vector<std::string>& args, BuilderRun& run);

}  // namespace cvtzua
