// cvtzua/namecrc.cpp: the name checksum.
#include "cvtzua/namecrc.h"

#include <array>

#include "dos/ascii.h"

namespace cvtzua {
namespace {

constexpr uint32_t kCrcStart = 0xFFFFFFFFu;
constexpr uint32_t kCrcPolyReflected = 0xEDB88320u;

constexpr std::array<uint32_t, 256> MakeCrcTable() {
  std::array<uint32_t, 256> table{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t r = i;
    for (int step = 0; step < 8; ++step) {
      r = (r & 1u) ? (r >> 1) ^ kCrcPolyReflected : r >> 1;
    }
    table[i] = r;
  }
  return table;
}

// Built at compile time; the checks pin it to the published table.
constexpr std::array<uint32_t, 256> kCrcTable = MakeCrcTable();
static_assert(kCrcTable[1] == 0x77073096u && kCrcTable[2] == 0xEE0E612Cu &&
              kCrcTable[3] == 0x990951BAu && kCrcTable[255] == 0x2D02EF8Du);

}  // namespace

// Uppercased on the fly: one call per user record, so no copy of the name
// is made.
uint32_t NameCrc(std::string_view name) {
  uint32_t reg = kCrcStart;
  for (char c : name) {
    const auto b = static_cast<uint8_t>(dos::UpperAscii(c));
    reg = (reg >> 8) ^ kCrcTable[(reg ^ b) & 0xFFu];
  }
  return reg;
}

}  // namespace cvtzua
