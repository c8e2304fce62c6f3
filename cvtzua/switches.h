// cvtzua/switches.h: the builder's command-line switch lookup.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace cvtzua {

// Whether some argument, uppercased, equals `sw` exactly; args[0] is
// argument 1. The switch itself is not uppercased: pass it in upper case.
bool SwitchPresent(const std::vector<std::string>& args, std::string_view sw);

}  // namespace cvtzua
