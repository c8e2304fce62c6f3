// Command-line switch lookup of the builder.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace cvtzua {

// Whether some argument, uppercased and cut to its first `length` characters
// (80 when length is 0), equals `sw` exactly. `args[0]` is argument 1.
// `position` receives the number (from 1) of the first match, or 0.
// The switch itself is not uppercased: pass it in upper case to match any case.
bool SwitchPresent(const std::vector<std::string>& args, std::string_view sw,
                   uint8_t length, uint8_t& position);

}  // namespace cvtzua
