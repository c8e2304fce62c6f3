// dos/cp437.cpp: code page 437 bytes as a terminal is to get them: the tables and the conversion.
// The shared half: DOS rules in DOS terms; host calls only through dos/backend.h.
#include "dos/cp437.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "dos/ascii.h"

namespace dos {

namespace {

// Unicode code points of the control bytes 00h-1Fh as the screen shows them.
constexpr char16_t kLow[32] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, 0x25D8, 0x25CB, 0x25D9,
    0x2642, 0x2640, 0x266A, 0x266B, 0x263C, 0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7,
    0x25AC, 0x21A8, 0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC};
constexpr char16_t kDelete = 0x2302;  // 7Fh

// Unicode code points of bytes 80h-FFh.
constexpr char16_t kHigh[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8,
    0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2,
    0x00FB, 0x00F9, 0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1,
    0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD,
    0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562,
    0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534,
    0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560,
    0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393,
    0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6,
    0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248, 0x00B0,
    0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};

void PutUtf8(std::string& out, char16_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

bool NamesUtf8(std::string_view v) {
  for (size_t i = 0; i < v.size(); ++i) {
    const std::string_view rest = v.substr(i);
    if (EqualNoCase(rest.substr(0, 5), "UTF-8") || EqualNoCase(rest.substr(0, 4), "UTF8"))
      return true;
  }
  return false;
}

}  // namespace

std::string TerminalText(std::string_view bytes, bool utf8) {
  std::string out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size(); ++i) {
    const auto b = static_cast<uint8_t>(bytes[i]);
    if (b == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') {
      out += "\r\n";  // a line end of the program's own
      ++i;
    } else if (b < 0x20 || b == 0x7F) {
      // Never a control sequence: a user name must not command the terminal.
      if (!utf8) out += '?';
      else PutUtf8(out, b == 0x7F ? kDelete : kLow[b]);
    } else if (b >= 0x80 && utf8) {
      PutUtf8(out, kHigh[b - 0x80]);
    } else {
      out += static_cast<char>(b);
    }
  }
  return out;
}

bool LocaleIsUtf8() {
  for (const char* var : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* v = std::getenv(var);
    if (v != nullptr && *v != '\0') return NamesUtf8(v);
  }
  return false;
}

char16_t Cp437ToUnicode(unsigned char b) {
  if (b < 0x20) return kLow[b];
  if (b == 0x7F) return kDelete;
  if (b >= 0x80) return kHigh[b - 0x80];
  return b;
}

char UnicodeToCp437(char16_t c) {
  if (c >= 0x20 && c < 0x7F) return static_cast<char>(c);
  for (unsigned b = 0; b < 256; ++b)
    if (Cp437ToUnicode(static_cast<unsigned char>(b)) == c) return static_cast<char>(b);
  // Control characters that have no picture of their own (tab, line ends).
  return c < 0x20 ? static_cast<char>(c) : '?';
}

}  // namespace dos
