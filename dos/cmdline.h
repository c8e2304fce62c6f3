// dos/cmdline.h: the program's arguments: the DOS command tail and its words.
// The shared half: DOS rules in DOS terms; host calls only through dos/backend.h.
// The DOS command tail (the host's raw command line, or argv's words joined
// with single blanks), split on every character of code 20h or below. Quotes
// mean nothing.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace dos {

std::vector<std::string> SplitCommandTail(std::string_view tail);
std::vector<std::string> CommandArgs(int argc, char** argv);

}  // namespace dos
