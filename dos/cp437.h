// dos/cp437.h: the programs' code page 437 bytes as a terminal is to get them.
// The shared half: DOS rules in DOS terms; host calls only through dos/backend.h.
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

// The Unicode character a code page 437 byte stands for as the screen shows
// it (00h-1Fh and 7Fh as their pictures), and back: '?' for a character the
// code page does not have.
char16_t Cp437ToUnicode(unsigned char b);
char UnicodeToCp437(char16_t c);

}  // namespace dos
