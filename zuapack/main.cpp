// zuapack/main.cpp: zuapack, which drops the free records from ZMUSER.ZUA ("?" for help).
#include <string_view>

#include "zuapack/pack.h"
#include "zuapack/sites.h"
#include "common/help.h"
#include "common/ioreport.h"
#include "dos/cmdline.h"
#include "dos/host.h"

namespace {

// Starts the packer: prepares the host layer and the fatal report wording, checks for a help or
// version request, then lets RunPack do the work and ends with its status. No message channel is
// set here because RunPack selects the console itself.
constexpr std::string_view kUsage[] = {
    "Usage: zuapack",
    "       zuapack '?'",
    "Drops the free records from ZMUSER.ZUA in the current directory: the",
    "records kept are copied to ZMUSER.NEW, which then replaces ZMUSER.ZUA.",
    "It does nothing unless ZMUSER.ZUA and ZMAREAS.ADX are both there. A first",
    "argument of ? shows the program's own help text; anything else is ignored.",
    "Messages go to the terminal, not to standard output.",
    "",
    "  --help     show this text",
    "  --version  show the version",
    "",
    "Environment: ZEMTRA_SHARE=0 runs without the DOS file sharing;",
    "ZEMTRA_DOSEMU2_DIR names the lock directory of dosemu2 (empty: none);",
    "LC_ALL, LC_CTYPE, LANG tell whether the terminal takes UTF-8.",
    "The manual page: man zuapack",
};

}  // namespace

int main(int argc, char** argv) {
  dos::InitHost();
  zuapack::SetUpDiagnostics();
  const auto args = dos::CommandArgs(argc, argv);
  // Must come before RunPack, which ignores a first argument other than ? and would start packing
  // on --help.
  common::AnswerHelpOrVersion(args, "zuapack", kUsage);
  const int status = zuapack::RunPack(args);
  // Reached on normal returns only; a fatal I/O error inside RunPack has already ended the
  // process.
  common::EndProgram(status, zuapack::site::kEnd);
}
