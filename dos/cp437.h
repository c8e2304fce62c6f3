//===-- dos: the shared half. DOS rules in DOS terms; host calls only through dos/backend.h --===//
// The programs' code page 437 bytes as a terminal is to get them.
#pragma once

#include <string>
#include <string_view>

namespace dos {

// Control bytes (00h-1Fh, 7Fh) other than CR LF line ends become their code
// page 437 characters on a UTF-8 terminal and '?' on others; bytes 80h-FFh
// become their Unicode characters on a UTF-8 terminal and stay as they are
// on others.
std::string TerminalText(std::string_view bytes, bool utf8);
// True when the locale (LC_ALL, LC_CTYPE, LANG, first set wins) names UTF-8.
bool LocaleIsUtf8();

}  // namespace dos
