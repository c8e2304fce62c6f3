// dos/ascii.h: ASCII upper case, the only case folding there is here.
// The shared half: DOS rules in DOS terms; host calls only through dos/backend.h.
// DOS folds file names this way, and the name checksum folds user names this
// way. Bytes 80h-FFh are never folded.
#pragma once

#include <string>
#include <string_view>

namespace dos {

constexpr char UpperAscii(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - ('a' - 'A')) : c;
}

inline std::string UpperAscii(std::string_view s) {
  std::string r(s);
  for (char& c : r) c = UpperAscii(c);
  return r;
}

constexpr bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (UpperAscii(a[i]) != UpperAscii(b[i])) return false;
  return true;
}

}  // namespace dos
