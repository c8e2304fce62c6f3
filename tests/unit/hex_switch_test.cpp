// tests/unit/hex_switch_test.cpp: hexadecimal formatting, area set dumps and
// the switch lookup.
#include "cvtzua/hex.h"
#include "cvtzua/switches.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using cvtzua::LongToHex;
using cvtzua::SetDump;
using cvtzua::SwitchPresent;

TEST(Hex, FixedWidthUppercaseWithLeadingZeros) {
  // Each byte high digit first, and the bytes high first.
  EXPECT_EQ(LongToHex(0x0000000Au), "0000000A");
  // Together with 0000000A above, this pins the order of the two digits in a byte: swapping them
  // would turn either value into the other.
  EXPECT_EQ(LongToHex(0x000000A0u), "000000A0");
  EXPECT_EQ(LongToHex(0x000000FFu), "000000FF");
  EXPECT_EQ(LongToHex(0x000000ABu), "000000AB");
  EXPECT_EQ(LongToHex(0x00001234u), "00001234");
  EXPECT_EQ(LongToHex(0xFE010000u), "FE010000");
  EXPECT_EQ(LongToHex(0x00000000u), "00000000");
  EXPECT_EQ(LongToHex(0x5C7CFCB7u), "5C7CFCB7");
  EXPECT_EQ(LongToHex(0x0000BEEFu), "0000BEEF");
  EXPECT_EQ(LongToHex(0xDEAD0000u), "DEAD0000");
  EXPECT_EQ(LongToHex(0xFFFFFFFFu), "FFFFFFFF");
  // Eight different digits, so a swap of any two digits or bytes changes the text.
  EXPECT_EQ(LongToHex(0x01234567u), "01234567");
}

TEST(SetDump, ByteOrderWithHighDigitFirst) {
  struct Case {
    int area;  // -1: empty set
    std::string dump;
  };
  // Area n is bit n % 8 of byte n / 8, counted from the low bit. Area 12 sets bit 4 of byte 1,
  // value 10h, so the dump is 00, then 10, then 60 zeros for the other 30 bytes.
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
    // The guard keeps -1 out of the index and the shift; that case dumps the set as zeroed above.
    if (c.area >= 0) set[c.area / 8] |= static_cast<uint8_t>(1u << (c.area % 8));
    EXPECT_EQ(SetDump(set.data()), c.dump) << "area " << c.area;
  }
  std::array<uint8_t, 32> all;
  all.fill(0xFF);
  EXPECT_EQ(SetDump(all.data()), std::string(64, 'F'));
  // Only 32 bytes are shown, whatever follows them.
  std::array<uint8_t, 40> longer{};
  // Index 32 is the first byte behind the set, so reading one byte too many would add FF to the 64
  // zeros.
  longer[32] = 0xFF;
  EXPECT_EQ(SetDump(longer.data()), std::string(64, '0'));
}

TEST(SwitchPresent, WholeArgumentInAnyCase) {
  struct Case {
    std::vector<std::string> args;
    bool found;
  };
  // The rejected arguments each break one condition: text after or before the switch, another lead
  // character, a missing letter or dash, or nothing at all.
  const Case cases[] = {
      {{}, false},
      {{"ZMUSER.DAT"}, false},
      {{"ZMUSER.DAT", "-q"}, true},
      {{"ZMUSER.DAT", "-Q"}, true},
      {{"-Q", "ZMUSER.DAT"}, true},  // argument 1 counts too
      {{"a", "b", "-q", "-Q"}, true},
      {{"ZMUSER.DAT", "-QX"}, false},
      {{"ZMUSER.DAT", "/Q"}, false},
      {{"ZMUSER.DAT", "-"}, false},
      {{"ZMUSER.DAT", "Q"}, false},
      {{"ZMUSER.DAT", ""}, false},
      {{"ZMUSER.DAT", "x-Q"}, false},
      {{"ZMUSER.DAT", "-Q" + std::string(100, ' ')}, false},  // no cut, no trimming
  };
  for (const Case& c : cases) {
    // The arguments are joined in brackets so that a failure shows empty ones and blanks too.
    std::string label;
    for (const auto& a : c.args) label += "[" + a + "]";
    EXPECT_EQ(SwitchPresent(c.args, "-Q"), c.found) << label;
  }
}

// The argument is compared in upper case and the switch as given: "-q" becomes "-Q", which differs
// from a switch passed as "-q". Callers therefore have to pass the switch in upper case.
TEST(SwitchPresent, SwitchItselfIsNotUppercased) {
  EXPECT_FALSE(SwitchPresent({"-q"}, "-q"));
  // A named vector, so that its text can be checked after the call.
  const std::vector<std::string> args = {"-q"};
  EXPECT_TRUE(SwitchPresent(args, "-Q"));
  EXPECT_EQ(args[0], "-q");  // arguments are left as they were
}

}  // namespace
