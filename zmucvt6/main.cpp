// zmucvt6/main.cpp: zmucvt6 <user file>: converts a 2.27 ZMUSER.DAT to the 3.00 layout.
#include <string_view>

#include "common/help.h"
#include "common/ioreport.h"
#include "dos/cmdline.h"
#include "dos/host.h"
#include "zmucvt6/convert.h"
#include "zmucvt6/sites.h"

namespace {

// Starts the converter: prepares the host layer, registers how fatal reports are worded, checks
// the arguments for a help or version request, then passes the same arguments to RunConvert, whose
// result goes to EndProgram as the exit status.
constexpr std::string_view kUsage[] = {
    "Usage: zmucvt6 USERFILE",
    "Converts the Zemtra 2.27 user file USERFILE (usually ZMUSER.DAT) to the",
    "3.00 layout. The new file is built as ZMUSER.NEW in the current directory",
    "and takes the name USERFILE; the 2.27 file is kept there as ZMUSER.OLD",
    "(ZMUSER.OL1 to ZMUSER.OL9 when that name is taken). Run it in the board's",
    "data directory with the mail program stopped. Only the first argument",
    "counts; without one, zmucvt6 shows its usage example.",
    "",
    "  --help     show this text",
    "  --version  show the version",
    "",
    "Environment: ZEMTRA_SHARE=0 runs without the DOS file sharing;",
    "ZEMTRA_DOSEMU2_DIR names the lock directory of dosemu2 (empty: none);",
    "LC_ALL, LC_CTYPE, LANG tell whether a terminal takes UTF-8.",
    "The manual page: man zmucvt6",
};

}  // namespace

int main(int argc, char** argv) {
  dos::InitHost();
  zmucvt6::SetUpDiagnostics();
  const auto args = dos::CommandArgs(argc, argv);
  // Must come before RunConvert, which would take --help for the name of the user file and try to
  // open it.
  common::AnswerHelpOrVersion(args, "zmucvt6", kUsage);
  // RunConvert prints its banner before anything else, so the channel has to be chosen by now.
  common::SetMessageChannel(common::Channel::Stdout);
  common::EndProgram(zmucvt6::RunConvert(args), zmucvt6::site::kEnd);
}
