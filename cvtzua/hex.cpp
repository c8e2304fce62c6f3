// cvtzua/hex.cpp: hexadecimal formatting of the builder.
#include "cvtzua/hex.h"

#include <cstddef>

namespace cvtzua {
namespace {

// Turns bytes into uppercase hexadecimal; both formatters go through one helper that writes the
// high nibble first.
constexpr char kHexDigits[] = "0123456789ABCDEF";
constexpr size_t kSetDumpBytes = 32;

void AppendByte(std::string& out, uint8_t b) {
  out += kHexDigits[b >> 4];
  out += kHexDigits[b & 0x0F];
}

}  // namespace

std::string LongToHex(uint32_t l) {
  std::string out;
  out.reserve(8);
  // Shifts of 24, 16, 8 and 0 take the high byte first, so 0x1A2B comes out as "00001A2B".
  for (int shift = 24; shift >= 0; shift -= 8) AppendByte(out, static_cast<uint8_t>(l >> shift));
  return out;
}

std::string SetDump(const uint8_t* set32) {
  std::string out;
  out.reserve(2 * kSetDumpBytes);
  for (size_t i = 0; i < kSetDumpBytes; ++i) AppendByte(out, set32[i]);
  return out;
}

}  // namespace cvtzua
