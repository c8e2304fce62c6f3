// Hexadecimal formatting of the builder.
#include "cvtzua/hex.h"

namespace cvtzua {
namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";
constexpr size_t kSetDumpBytes = 32;

}  // namespace

std::string ByteToHex(uint8_t b) {
  return std::string{kHexDigits[b >> 4], kHexDigits[b & 0x0F]};
}

std::string WordToHex(uint16_t w) {
  return ByteToHex(static_cast<uint8_t>(w >> 8)) + ByteToHex(static_cast<uint8_t>(w & 0xFF));
}

std::string LongToHex(uint32_t l) {
  return WordToHex(static_cast<uint16_t>(l >> 16)) + WordToHex(static_cast<uint16_t>(l & 0xFFFF));
}

std::string SetDump(const uint8_t* set32) {
  std::string out;
  out.reserve(2 * kSetDumpBytes);
  for (size_t i = 0; i < kSetDumpBytes; ++i) out += ByteToHex(set32[i]);
  return out;
}

}  // namespace cvtzua
