// tests/unit/namecrc_test.cpp: the name checksum: fixed values the mail
// program must agree on, and the relation to the standard CRC-32 checked
// against a bitwise reference.
#include "cvtzua/namecrc.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

using cvtzua::NameCrc;

// Standard IEEE 802.3 CRC-32, one bit at a time, no table.
uint32_t Crc32Bitwise(const std::string& s) {
  uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char c : s) {
    crc ^= c;
    for (int bit = 0; bit < 8; ++bit) {
      crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
  }
  return ~crc;
}

// What the mail program uppercases: 'a'..'z' alone.
std::string UpperAsciiLetters(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return s;
}

TEST(NameCrc, KnownValues) {
  struct Case {
    std::string s;
    uint32_t crc;
  };
  const Case cases[] = {
      {"", 0xFFFFFFFFu},       // start value, nothing fed
      {"A", 0x2C266174u},
      {"AB", 0xCF96B3F8u},     // register after the second step of ABC
      {"ABC", 0x5C7CFCB7u},
      {std::string("\0", 1), ~0xD202EF8Du},
      {"123456789", ~0xCBF43926u},  // the usual CRC-32 check value
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NameCrc(c.s), c.crc) << '"' << c.s << '"';
  }
}

TEST(NameCrc, ComplementOfStandardCrc32OfTheUppercasedNameOnRandomStrings) {
  uint64_t state = 0xC0FFEE;
  auto next = [&state] {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<uint32_t>(state >> 33);
  };
  for (int n = 0; n < 3000; ++n) {
    std::string s(next() % 256, '\0');
    for (char& c : s) c = static_cast<char>(next() & 0xFF);
    ASSERT_EQ(NameCrc(s), ~Crc32Bitwise(UpperAsciiLetters(s))) << "length " << s.size() << " case " << n;
  }
}

TEST(NameCrc, OnlyAsciiLettersChange) {
  for (int c = 0; c < 256; ++c) {
    const std::string one(1, static_cast<char>(c));
    const int expected = (c >= 'a' && c <= 'z') ? c - 32 : c;
    EXPECT_EQ(NameCrc(one), ~Crc32Bitwise(std::string(1, static_cast<char>(expected)))) << "byte " << c;
  }
}

TEST(NameCrc, CaseOfAsciiLettersDoesNotMatter) {
  for (const char* name : {"abc", "Abc", "aBC", "ABC"}) {
    EXPECT_EQ(NameCrc(name), 0x5C7CFCB7u) << name;
  }
  EXPECT_EQ(NameCrc("a"), 0x2C266174u);
  EXPECT_EQ(NameCrc(""), 0xFFFFFFFFu);
  EXPECT_EQ(NameCrc("john smith"), ~Crc32Bitwise("JOHN SMITH"));
}

TEST(NameCrc, EverythingElseCountsAsStored) {
  // CP437 letters are not folded: lower ü (81h) and upper Ü (9Ah) differ,
  // as do é (82h) and É (90h).
  EXPECT_NE(NameCrc("J\x81rgen"), NameCrc("J\x9Argen"));
  EXPECT_NE(NameCrc("Ren\x82"), NameCrc("Ren\x90"));
  EXPECT_EQ(NameCrc("j\x81rgen"), ~Crc32Bitwise("J\x81RGEN"));
  // No trimming: a trailing or leading blank is part of the name.
  EXPECT_NE(NameCrc("ABC "), 0x5C7CFCB7u);
  EXPECT_NE(NameCrc(" ABC"), 0x5C7CFCB7u);
  // A zero byte inside a name is fed like any other.
  EXPECT_NE(NameCrc(std::string("AB\0C", 4)), NameCrc("ABC"));
}

}  // namespace
