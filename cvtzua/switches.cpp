// cvtzua/switches.cpp: the command-line switch lookup.
#include "cvtzua/switches.h"

#include "dos/ascii.h"

namespace cvtzua {

bool SwitchPresent(const std::vector<std::string>& args, std::string_view sw) {
  for (const std::string& arg : args)
    if (dos::UpperAscii(arg) == sw) return true;
  return false;
}

}  // namespace cvtzua
