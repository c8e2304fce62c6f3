// common/help.cpp: the answers to --help and --version.
#include "common/help.h"

#include "common/ioreport.h"
#include "common/sites.h"
#include "dos/console.h"

namespace common {

std::string VersionLine(std::string_view program) {
  // ZEMTRA_PACKAGE and ZEMTRA_VERSION come from the build (CMakeLists.txt), so
  // that the line cannot drift from the package's version.
  return std::string(program) + " (" ZEMTRA_PACKAGE ") " ZEMTRA_VERSION;
}

void AnswerHelpOrVersion(const std::vector<std::string>& args, std::string_view program,
                         std::span<const std::string_view> usage) {
  if (args.size() != 1) return;
  if (args[0] == "--version") {
    IoCheck(dos::StdoutWriteLine(VersionLine(program)), IoOp::Console, site::kHelpOrVersion);
  } else if (args[0] == "--help") {
    for (std::string_view line : usage)
      IoCheck(dos::StdoutWriteLine(line), IoOp::Console, site::kHelpOrVersion);
  } else {
    return;
  }
  EndProgram(0, site::kHelpOrVersion);
}

}  // namespace common
