//===-- dos: the shared half. DOS rules in DOS terms; host calls only through dos/backend.h --===//
// The DOS command tail rebuilt from argv: the words joined with single blanks
// and split again on every character of code 20h or below. Quotes mean nothing.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace dos {

std::vector<std::string> SplitCommandTail(std::string_view tail);
std::vector<std::string> CommandArgs(int argc, char** argv);

}  // namespace dos
