// tests/unit/arearec_test.cpp: ZMUSER.ZUA record coding, area-set membership and the
// extension rule.
#include "common/arearec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using common::AreaInSet;
using common::CutTo;
using common::DecodeAreaRec;
using common::EncodeAreaRec;
using common::ForceExtension;
using common::HasExtension;
using common::UserAreaRec;

bool SameRec(const UserAreaRec& a, const UserAreaRec& b) {
  return a.status == b.status && a.nameCrc == b.nameCrc && a.areaNumber == b.areaNumber &&
         a.word8 == b.word8 && a.areaFlags == b.areaFlags && a.long12 == b.long12;
}

TEST(UserAreaRec, KnownBytes) {
  const UserAreaRec rec{0x0000, 0x5C7CFCB7u, 0x00FE, 0xA1B2, 0x0001, 0x0A0B0C0Du};
  const std::array<uint8_t, 16> bytes = {0x00, 0x00,                    // Status
                                         0xB7, 0xFC, 0x7C, 0x5C,        // NameCrc
                                         0xFE, 0x00,                    // AreaNumber
                                         0xB2, 0xA1,                    // Word8
                                         0x01, 0x00,                    // AreaFlags
                                         0x0D, 0x0C, 0x0B, 0x0A};       // Long12
  std::array<uint8_t, 18> out;
  out.fill(0xEE);
  EncodeAreaRec(rec, out.data());
  EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), out.begin()));
  EXPECT_EQ(out[16], 0xEE) << "wrote past the record";
  EXPECT_EQ(out[17], 0xEE);
  EXPECT_TRUE(SameRec(DecodeAreaRec(bytes.data()), rec));

  const std::array<uint8_t, 16> freeRec = {0xFF, 0xFF, 1, 2, 3, 4, 5, 6,
                                           7, 8, 9, 10, 11, 12, 13, 14};
  EXPECT_EQ(DecodeAreaRec(freeRec.data()).status, common::kStatusFree);
}

TEST(UserAreaRec, RoundTripOfArbitraryBytes) {
  // Every 16-byte pattern is a valid record: decode then encode gives it back.
  uint64_t state = 77;
  for (int n = 0; n < 500; ++n) {
    std::array<uint8_t, 16> bytes;
    for (auto& b : bytes) {
      state = state * 6364136223846793005ull + 1442695040888963407ull;
      b = static_cast<uint8_t>(state >> 56);
    }
    std::array<uint8_t, 16> again{};
    EncodeAreaRec(DecodeAreaRec(bytes.data()), again.data());
    ASSERT_EQ(again, bytes) << "case " << n;
  }
}

TEST(AreaInSet, BitLayout) {
  struct Case {
    uint16_t area;
    size_t byte;
    uint8_t mask;
  };
  const Case cases[] = {{0, 0, 0x01},    {7, 0, 0x80},       {8, 1, 0x01},
                        {13, 1, 0x20},   {255, 31, 0x80},    {256, 32, 0x01},
                        {32767, 4095, 0x80}};
  for (const Case& c : cases) {
    std::vector<uint8_t> set(4096, 0);
    set[c.byte] = c.mask;
    for (uint16_t n = 0; n < 32768; ++n) {
      ASSERT_EQ(AreaInSet(set.data(), n), n == c.area) << "set holds " << c.area << ", asked " << n;
    }
  }
}

TEST(AreaInSet, FullAndEmptySets) {
  const std::array<uint8_t, 32> full = [] {
    std::array<uint8_t, 32> s;
    s.fill(0xFF);
    return s;
  }();
  const std::array<uint8_t, 32> none{};
  for (uint16_t n = 0; n < 256; ++n) {
    EXPECT_TRUE(AreaInSet(full.data(), n)) << n;
    EXPECT_FALSE(AreaInSet(none.data(), n)) << n;
  }
  // A set with every bit but one: only that area is missing.
  std::vector<uint8_t> holes(4096, 0xFF);
  holes[4095] = 0x7F;
  EXPECT_FALSE(AreaInSet(holes.data(), 32767));
  EXPECT_TRUE(AreaInSet(holes.data(), 32766));
  EXPECT_TRUE(AreaInSet(holes.data(), 0));
}

TEST(HasExtension, DotPositionAndBackslashRule) {
  struct Case {
    std::string name;
    bool has;
    uint16_t dotPos;
  };
  const Case cases[] = {
      {"", false, 0},
      {"ZMUSER", false, 0},
      {"ZMUSER.DAT", true, 7},
      {"ZMUSER.", true, 7},
      {".ZUA", true, 1},
      {"A.B.C", true, 4},
      {"..\\ZMUSER", false, 2},
      {"C:\\OLD.DIR\\ZMUSER", false, 7},
      {"C:\\OLD.DIR\\ZMUSER.BAK", true, 18},
      // The backslash is the 64th character behind the dot: still seen.
      {"A." + std::string(63, 'X') + "\\B", false, 2},
      // The 65th: out of reach, so the dot counts as an extension.
      {"A." + std::string(64, 'X') + "\\B", true, 2},
  };
  for (const Case& c : cases) {
    uint16_t dotPos = 999;
    EXPECT_EQ(HasExtension(c.name, dotPos), c.has) << c.name;
    EXPECT_EQ(dotPos, c.dotPos) << c.name;
  }
}

TEST(ForceExtension, Examples) {
  struct Case {
    std::string name;
    std::string forced;
  };
  const Case cases[] = {
      {"ZMUSER", "ZMUSER.ZUA"},
      {"ZMUSER.DAT", "ZMUSER.ZUA"},
      {"zmuser.zua", "zmuser.ZUA"},
      {"ZMUSER.", "ZMUSER.ZUA"},
      {"", ".ZUA"},
      {"..\\ZMUSER", "..\\ZMUSER.ZUA"},
      {"C:\\OLD.DIR\\ZMUSER", "C:\\OLD.DIR\\ZMUSER.ZUA"},
      {"C:\\OLD.DIR\\ZMUSER.BAK", "C:\\OLD.DIR\\ZMUSER.ZUA"},
      {"A.B.C", "A.B.ZUA"},
      {"ZMUSER.LONGEXT", "ZMUSER.ZUA"},
      // A backslash 65 characters behind the dot is not seen: everything
      // behind the dot is taken for the extension and dropped.
      {"A." + std::string(64, 'X') + "\\B", "A.ZUA"},
      {"A." + std::string(63, 'X') + "\\B", "A." + std::string(63, 'X') + "\\B.ZUA"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ForceExtension(c.name, "ZUA"), c.forced) << c.name;
  }
  // Forcing twice changes nothing.
  EXPECT_EQ(ForceExtension(ForceExtension("zmuser.zua", "ZUA"), "ZUA"), "zmuser.ZUA");
}

TEST(ForceExtension, CutTo79AroundForcing) {
  // What the update routines do with a name before opening it.
  auto forced79 = [](const std::string& name) {
    return CutTo(ForceExtension(CutTo(name, 79), "ZUA"), 79);
  };
  struct Case {
    std::string name;
    std::string result;
  };
  const std::string n75(75, 'N');
  const std::string n76(76, 'N');
  const std::string n79(79, 'N');
  const Case cases[] = {
      {n75, n75 + ".ZUA"},                   // exactly 79 after forcing
      {n76, n76 + ".ZU"},
      {n79, n79},                            // nothing added
      {n79 + "MORE", n79},                   // cut first: the tail is never seen
      {std::string(70, 'N') + ".DAT" + std::string(10, 'Q'), std::string(70, 'N') + ".ZUA"},
      // The cut leaves "NNN.D": that extension is replaced.
      {std::string(77, 'N') + ".DAT", std::string(77, 'N') + ".Z"},
      {"zmuser.zua", "zmuser.ZUA"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(forced79(c.name), c.result) << c.name.size() << " characters";
  }
}

TEST(ForceExtension, ResultCutTo255) {
  const std::string n254(254, 'N');
  EXPECT_EQ(ForceExtension(n254, "ZUA"), n254 + ".");
  const std::string n250(250, 'N');
  EXPECT_EQ(ForceExtension(n250, "ZUA"), n250 + ".ZUA");
  const std::string n255(255, 'N');
  EXPECT_EQ(ForceExtension(n255, "ZUA"), n255);
  // A dot at position 255 is kept; the extension no longer fits.
  const std::string dotLast = std::string(254, 'N') + ".";
  EXPECT_EQ(ForceExtension(dotLast, "ZUA"), dotLast);
  // Longer than a short string: only the first 255 characters are the name,
  // so a dot behind them is never seen.
  const std::string tooLong = n255 + ".DAT";
  uint16_t dotPos = 999;
  EXPECT_FALSE(HasExtension(tooLong, dotPos));
  EXPECT_EQ(dotPos, 0);
  EXPECT_EQ(ForceExtension(tooLong, "ZUA"), n255);
}

TEST(CutTo, KeepsShortAndCutsLong) {
  EXPECT_EQ(CutTo("", 79), "");
  EXPECT_EQ(CutTo("ABC", 3), "ABC");
  EXPECT_EQ(CutTo("ABCD", 3), "ABC");
  EXPECT_EQ(CutTo("ABC", 0), "");
}

}  // namespace
