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

// The same CRC eight bytes at a time (slicing by eight): table k gives what
// a byte k places further on adds.
constexpr std::array<std::array<uint32_t, 256>, 8> MakeSlices() {
  std::array<std::array<uint32_t, 256>, 8> t{};
  t[0] = kCrcTable;
  for (size_t k = 1; k < 8; ++k)
    for (size_t i = 0; i < 256; ++i) t[k][i] = (t[k - 1][i] >> 8) ^ kCrcTable[t[k - 1][i] & 0xFFu];
  return t;
}
constexpr std::array<std::array<uint32_t, 256>, 8> kSlices = MakeSlices();

uint8_t Upper(char c) { return static_cast<uint8_t>(dos::UpperAscii(c)); }

}  // namespace

// Uppercased on the fly: one call per user record, so no copy of the name
// is made.
uint32_t NameCrc(std::string_view name) {
  uint32_t reg = kCrcStart;
  size_t i = 0;
  for (; i + 8 <= name.size(); i += 8) {
    const uint32_t low = reg ^ (uint32_t{Upper(name[i])} | uint32_t{Upper(name[i + 1])} << 8 |
                                uint32_t{Upper(name[i + 2])} << 16 | uint32_t{Upper(name[i + 3])} << 24);
    reg = kSlices[7][low & 0xFFu] ^ kSlices[6][(low >> 8) & 0xFFu] ^ kSlices[5][(low >> 16) & 0xFFu] ^
          kSlices[4][low >> 24] ^ kSlices[3][Upper(name[i + 4])] ^ kSlices[2][Upper(name[i + 5])] ^
          kSlices[1][Upper(name[i + 6])] ^ kSlices[0][Upper(name[i + 7])];
  }
  for (; i < name.size(); ++i) reg = (reg >> 8) ^ kCrcTable[(reg ^ Upper(name[i])) & 0xFFu];
  return reg;
}

}  // namespace cvtzua
