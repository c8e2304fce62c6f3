// Hexadecimal formatting, area set dumps and the switch lookup.
#include "cvtzua/hex.h"
#include "cvtzua/switches.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using cvtzua::ByteToHex;
using cvtzua::LongToHex;
using cvtzua::SetDump;
using cvtzua::SwitchPresent;
using cvtzua::WordToHex;

TEST(Hex, FixedWidthUppercaseWithLeadingZeros) {
  EXPECT_EQ(ByteToHex(0x00), "00");
  EXPECT_EQ(ByteToHex(0x0A), "0A");
  EXPECT_EQ(ByteToHex(0xA0), "A0");
  EXPECT_EQ(ByteToHex(0xFF), "FF");
  EXPECT_EQ(WordToHex(0x0000), "0000");
  EXPECT_EQ(WordToHex(0x00AB), "00AB");
  EXPECT_EQ(WordToHex(0x1234), "1234");
  EXPECT_EQ(WordToHex(0xFE01), "FE01");
  EXPECT_EQ(LongToHex(0x00000000u), "00000000");
  EXPECT_EQ(LongToHex(0x5C7CFCB7u), "5C7CFCB7");
  EXPECT_EQ(LongToHex(0x0000BEEFu), "0000BEEF");
  EXPECT_EQ(LongToHex(0xDEAD0000u), "DEAD0000");
  EXPECT_EQ(LongToHex(0xFFFFFFFFu), "FFFFFFFF");
  EXPECT_EQ(LongToHex(0x01234567u), "01234567");
}

TEST(SetDump, ByteOrderWithHighDigitFirst) {
  struct Case {
    int area;  // -1: empty set
    std::string dump;
  };
  const Case cases[] = {
      {-1, std::string(64, '0')},
      {0, "01" + std::string(62, '0')},
      {7, "80" + std::string(62, '0')},
      {8, "0001" + std::string(60, '0')},
      {12, "0010" + std::string(60, '0')},
      {255, std::string(62, '0') + "80"},
  };
  for (const Case& c : cases) {
    std::array<uint8_t, 32> set{};
    if (c.area >= 0) set[c.area / 8] |= static_cast<uint8_t>(1u << (c.area % 8));
    EXPECT_EQ(SetDump(set.data()), c.dump) << "area " << c.area;
  }
  std::array<uint8_t, 32> all;
  all.fill(0xFF);
  EXPECT_EQ(SetDump(all.data()), std::string(64, 'F'));
  // Only 32 bytes are shown, whatever follows them.
  std::array<uint8_t, 40> longer{};
  longer[32] = 0xFF;
  EXPECT_EQ(SetDump(longer.data()), std::string(64, '0'));
}

TEST(SwitchPresent, WholeArgumentInAnyCase) {
  struct Case {
    std::vector<std::string> args;
    bool found;
    uint8_t position;
  };
  const Case cases[] = {
      {{}, false, 0},
      {{"ZMUSER.DAT"}, false, 0},
      {{"ZMUSER.DAT", "-q"}, true, 2},
      {{"ZMUSER.DAT", "-Q"}, true, 2},
      {{"-Q", "ZMUSER.DAT"}, true, 1},        // argument 1 counts too
      {{"a", "b", "-q", "-Q"}, true, 3},      // first match wins
      {{"ZMUSER.DAT", "-QX"}, false, 0},
      {{"ZMUSER.DAT", "/Q"}, false, 0},
      {{"ZMUSER.DAT", "-"}, false, 0},
      {{"ZMUSER.DAT", "Q"}, false, 0},
      {{"ZMUSER.DAT", ""}, false, 0},
      {{"ZMUSER.DAT", "x-Q"}, false, 0},
  };
  for (const Case& c : cases) {
    std::string label;
    for (const auto& a : c.args) label += "[" + a + "]";
    uint8_t position = 99;
    EXPECT_EQ(SwitchPresent(c.args, "-Q", 0, position), c.found) << label;
    EXPECT_EQ(position, c.position) << label;
  }
}

TEST(SwitchPresent, LengthCutsTheArgument) {
  struct Case {
    std::vector<std::string> args;
    std::string sw;
    uint8_t length;
    bool found;
    uint8_t position;
  };
  const Case cases[] = {
      {{"-QX"}, "-Q", 2, true, 1},         // longer argument matches by its start
      {{"-quiet"}, "-Q", 2, true, 1},
      {{"-QUIET"}, "-QUIET", 0, true, 1},
      {{"-QUIET"}, "-QU", 3, true, 1},
      {{"-Q"}, "-Q", 3, true, 1},          // shorter than length: taken whole
      {{"-QX"}, "-Q", 3, false, 0},
      {{"-QX"}, "-QX", 1, false, 0},       // cut argument is shorter than the switch
      {{"x", "-Qabc"}, "-Q", 2, true, 2},
      // Length 0 means 80: an argument of 81 characters is compared by its
      // first 80 only.
      {{std::string(81, 'A')}, std::string(80, 'A'), 0, true, 1},
      {{std::string(81, 'A')}, std::string(81, 'A'), 0, false, 0},
      {{std::string(100, 'A')}, std::string(100, 'A'), 100, true, 1},
  };
  for (const Case& c : cases) {
    uint8_t position = 99;
    EXPECT_EQ(SwitchPresent(c.args, c.sw, c.length, position), c.found)
        << c.sw << " length " << int(c.length);
    EXPECT_EQ(position, c.position) << c.sw << " length " << int(c.length);
  }
}

TEST(SwitchPresent, SwitchItselfIsNotUppercased) {
  uint8_t position = 99;
  EXPECT_FALSE(SwitchPresent({"-q"}, "-q", 0, position));
  EXPECT_EQ(position, 0);
  const std::vector<std::string> args = {"-q"};
  SwitchPresent(args, "-Q", 0, position);
  EXPECT_EQ(args[0], "-q");  // arguments are left as they were
}

}  // namespace
