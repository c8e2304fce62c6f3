// common/help.h: the answers to --help and --version, the same in every program.
// A command tail of the one word --help or --version, in lower case, is
// answered on standard output (lines ended by CR LF, as all the programs'
// output) and the program ends with status 0 before it touches any file.
// Any other tail keeps the meaning the program gives it, the two words in
// another case or beside other words included (a file name, or a word the
// program ignores): batch files that pass such words still do what they do.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace common {

// Returns when args is anything but one of the two words; otherwise writes
// usage (--help) or the version line (--version) and ends the program.
void AnswerHelpOrVersion(const std::vector<std::string>& args, std::string_view program,
                         std::span<const std::string_view> usage);

// "zmucvt6 (zemtra-migrate) 1.0.0": the program, the package and the
// package's version as the build gives it.
std::string VersionLine(std::string_view program);

}  // namespace common
