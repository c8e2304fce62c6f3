// cvtzua/main.cpp: the entry point of cvtzua USERFILE [-Q].
#include <string_view>

#include "cvtzua/builder.h"
#include "cvtzua/sites.h"
#include "common/help.h"
#include "common/ioreport.h"
#include "dos/cmdline.h"
#include "dos/host.h"

namespace {

// Starts the program: it prepares the host and the diagnostics, handles help and version requests
// with the usage text below, then hands the command-line words to the builder and ends the process
// with the builder's status.
constexpr std::string_view kUsage[] = {
    "Usage: cvtzua USERFILE [-Q]",
    "       cvtzua < USERFILE",
    "Writes the selected areas of every user in the Zemtra 3.00 user file",
    "USERFILE (usually ZMUSER.DAT, after zmucvt6) into ZMUSER.ZUA in the current",
    "directory, one line per user. -Q, in any case and anywhere after USERFILE,",
    "leaves out the lists of areas. Without arguments cvtzua shows its help",
    "text and reads the user file from standard input.",
    "",
    "  --help     show this text",
    "  --version  show the version",
    "",
    "Environment: ZEMTRA_SHARE=0 runs without the DOS file sharing;",
    "ZEMTRA_DOSEMU2_DIR names the lock directory of dosemu2 (empty: none);",
    "ZEMTRA_CVTZUA_ENGINE=peruser picks the slower per-user updates;",
    "LC_ALL, LC_CTYPE, LANG tell whether a terminal takes UTF-8.",
    "The manual page: man cvtzua",
};

}  // namespace

int main(int argc, char** argv) {
  dos::InitHost();
  // Never destroyed: EndProgram ends the process from inside main, and its
  // last flush may report on what the run did.
  cvtzua::BuilderRun run;
  cvtzua::SetUpDiagnostics(run);
  const auto args = dos::CommandArgs(argc, argv);
  common::AnswerHelpOrVersion(args, "cvtzua", kUsage);
  common::SetMessageChannel(common::Channel::Stdout);
  common::EndProgram(cvtzua::RunBuilder(args, run), cvtzua::site::kEnd);
}
