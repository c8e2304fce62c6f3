// Code page 437 to UTF-8, for showing the programs' bytes on a UTF-8 terminal.
#pragma once

#include <string>
#include <string_view>

namespace dos {

std::string Cp437ToUtf8(std::string_view bytes);
// True when the locale (LC_ALL, LC_CTYPE, LANG, first set wins) names UTF-8.
bool LocaleIsUtf8();

}  // namespace dos
