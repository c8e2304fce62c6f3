// tests/unit/userrec_test.cpp: 2.27 -> 3.00 user record conversion and the 3.00 mark.
//
// Offsets here are written as literal numbers from the record tables on
// purpose: a wrong constant in common/userrec.h must show up as a failure,
// not cancel out.
#include "common/userrec.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

using common::ConvertUserRecord;
using common::IsV300Record;
using common::UserRec227Bytes;
using common::UserRec300Bytes;

uint64_t SplitMix(uint64_t& state) {
  uint64_t z = (state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// Every byte non-zero, so anything that leaks into a zero area is seen.
UserRec227Bytes JunkRecord(uint64_t seed) {
  UserRec227Bytes rec{};
  for (auto& b : rec) b = static_cast<uint8_t>(1 + SplitMix(seed) % 255);
  return rec;
}

// Slot i (from 1) of the old and new entry arrays.
size_t OldEntry(size_t i) { return 102 + 17 * i; }
size_t NewEntry(size_t i) { return 183 + 16 * i; }

// Bytes the converter may write non-zero, from the 3.00 table. Short string
// fields and Entries are listed whole here; their tails are checked apart.
std::vector<bool> NonZeroMask() {
  std::vector<bool> mask(616, false);
  auto allow = [&](size_t from, size_t size) {
    for (size_t i = from; i < from + size; ++i) mask[i] = true;
  };
  allow(0, 2);     // Signature
  allow(5, 1);     // Byte5
  allow(6, 36);    // UserName
  allow(87, 2);    // Flags87, Flags88
  allow(92, 9);    // Text92
  allow(119, 3);   // Byte119..121
  allow(122, 8);   // Long122, Long126
  allow(130, 64);  // SelectedAreas, FlaggedAreas
  allow(194, 4);   // Word194, Word196
  allow(198, 1);   // EntryCount
  allow(199, 320); // Entries
  allow(520, 5);   // Text520
  return mask;
}

void ExpectShortStringTailZero(const UserRec300Bytes& rec, size_t off, size_t cap,
                               const char* what) {
  ASSERT_LE(rec[off], cap) << what;
  for (size_t i = off + 1 + rec[off]; i <= off + cap; ++i) {
    EXPECT_EQ(rec[i], 0) << what << " tail byte " << i;
  }
}

// Every invariant of a written record.
void ExpectInvariants(const UserRec300Bytes& rec) {
  EXPECT_EQ(rec[0], 0x3F);
  EXPECT_EQ(rec[1], 0x3F);
  EXPECT_EQ(rec[2], 0x00);
  EXPECT_EQ(rec[3], 0x00);
  const std::vector<bool> mask = NonZeroMask();
  for (size_t i = 0; i < rec.size(); ++i) {
    if (!mask[i]) {
      EXPECT_EQ(rec[i], 0) << "byte " << i;
    }
  }
  ExpectShortStringTailZero(rec, 6, 35, "UserName");
  ExpectShortStringTailZero(rec, 92, 8, "Text92");
  ExpectShortStringTailZero(rec, 520, 4, "Text520");
  ASSERT_LE(rec[198], 20);
  for (size_t i = 1; i <= 20; ++i) {
    if (i <= rec[198]) {
      ExpectShortStringTailZero(rec, NewEntry(i), 15, "entry");
    } else {
      for (size_t b = NewEntry(i); b < NewEntry(i) + 16; ++b) {
        EXPECT_EQ(rec[b], 0) << "slot " << i << " behind the count";
      }
    }
  }
}

void SetShort(UserRec227Bytes& rec, size_t off, uint8_t lenByte, const std::string& chars) {
  rec[off] = lenByte;
  std::memcpy(rec.data() + off + 1, chars.data(), chars.size());
}

std::string ShortAt(const UserRec300Bytes& rec, size_t off) {
  return std::string(reinterpret_cast<const char*>(rec.data() + off + 1), rec[off]);
}

// "E<i>" padded with '-' to the 10 characters of an entry slot.
std::string EntryText(size_t i) {
  char text[24];
  std::snprintf(text, sizeof text, "E%zu---------", i);
  return std::string(text, 10);
}

TEST(ConvertUserRecord, EntryCountIsLimitedAndOnlyCountedSlotsCarried) {
  struct Case {
    uint8_t oldCount;
    uint8_t newCount;
  };
  const Case cases[] = {{0, 0}, {1, 1}, {19, 19}, {20, 20}, {21, 20}, {30, 20}, {255, 20}};
  for (const Case& c : cases) {
    SCOPED_TRACE("EntryCount " + std::to_string(c.oldCount));
    UserRec227Bytes old = JunkRecord(c.oldCount);
    old[118] = c.oldCount;
    // Slot i holds "E<i>" padded to 10 characters; junk stays behind it.
    for (size_t i = 1; i <= 20; ++i) {
      const std::string text = EntryText(i);
      SetShort(old, OldEntry(i), 10, text);
    }
    const UserRec300Bytes rec = ConvertUserRecord(old);
    EXPECT_EQ(rec[198], c.newCount);
    for (size_t i = 1; i <= c.newCount; ++i) {
      const std::string text = EntryText(i);
      EXPECT_EQ(ShortAt(rec, NewEntry(i)), text) << "slot " << i;
    }
    ExpectInvariants(rec);
  }
}

TEST(ConvertUserRecord, EntriesAreCutToFifteenCharacters) {
  // Old slots hold up to 16 characters; a length byte beyond that is damage
  // but must still give at most 15 characters from the slot itself.
  struct Case {
    uint8_t lenByte;
    size_t expected;
  };
  const Case cases[] = {{0, 0}, {1, 1}, {14, 14}, {15, 15}, {16, 15}, {17, 15}, {255, 15}};
  const std::string sixteen = "ABCDEFGHIJKLMNOP";
  for (const Case& c : cases) {
    SCOPED_TRACE("entry length byte " + std::to_string(c.lenByte));
    UserRec227Bytes old = JunkRecord(100 + c.lenByte);
    old[118] = 20;
    for (size_t i = 1; i <= 20; ++i) SetShort(old, OldEntry(i), c.lenByte, sixteen);
    const UserRec300Bytes rec = ConvertUserRecord(old);
    for (size_t i = 1; i <= 20; ++i) {
      EXPECT_EQ(ShortAt(rec, NewEntry(i)), sixteen.substr(0, c.expected)) << "slot " << i;
    }
    ExpectInvariants(rec);
  }
}

TEST(ConvertUserRecord, ShortStringsAreCutToCapacity) {
  struct Field {
    const char* name;
    size_t oldOff, newOff, cap, oldCap;
  };
  const Field fields[] = {
      {"UserName", 3, 6, 35, 35}, {"Text39", 39, 92, 8, 8}, {"Text643", 643, 520, 4, 4}};
  for (const Field& f : fields) {
    for (unsigned lenByte : {0u, 1u, unsigned(f.cap - 1), unsigned(f.cap), unsigned(f.cap + 1), 255u}) {
      SCOPED_TRACE(std::string(f.name) + " length byte " + std::to_string(lenByte));
      UserRec227Bytes old = JunkRecord(lenByte * 7 + f.oldOff);
      std::string chars;
      for (size_t i = 0; i < f.oldCap; ++i) chars += static_cast<char>('a' + i % 26);
      SetShort(old, f.oldOff, static_cast<uint8_t>(lenByte), chars);
      const UserRec300Bytes rec = ConvertUserRecord(old);
      const size_t expected = lenByte < f.cap ? lenByte : f.cap;
      EXPECT_EQ(ShortAt(rec, f.newOff), chars.substr(0, expected));
      ExpectInvariants(rec);
    }
  }
}

TEST(ConvertUserRecord, JunkBehindStringsNeverReachesNewRecord) {
  UserRec227Bytes a = JunkRecord(1);
  UserRec227Bytes b = JunkRecord(2);
  // Same meaningful content in both, different junk everywhere else.
  for (UserRec227Bytes* r : {&a, &b}) {
    SetShort(*r, 3, 3, "Bob");
    SetShort(*r, 39, 2, "xy");
    SetShort(*r, 643, 1, "Q");
    (*r)[118] = 2;
    SetShort(*r, OldEntry(1), 4, "ONE.");
    SetShort(*r, OldEntry(2), 0, "");
    for (size_t off : {0u, 1u, 2u, 48u, 49u, 639u, 642u}) (*r)[off] = 0x11;
    for (size_t off = 50; off < 54; ++off) (*r)[off] = 0x22;
    for (size_t off = 54; off < 118; ++off) (*r)[off] = 0x33;
    for (size_t off = 629; off < 635; ++off) (*r)[off] = 0x44;
    for (size_t off = 637; off < 639; ++off) (*r)[off] = 0x55;
  }
  const UserRec300Bytes ra = ConvertUserRecord(a);
  EXPECT_EQ(ra, ConvertUserRecord(b));
  EXPECT_EQ(ShortAt(ra, 6), "Bob");
  EXPECT_EQ(ShortAt(ra, NewEntry(1)), "ONE.");
  EXPECT_EQ(ra[NewEntry(2)], 0);
  ExpectInvariants(ra);
}

TEST(ConvertUserRecord, FieldsLandAtTheirNewOffsets) {
  UserRec227Bytes old{};
  old[0] = 0xA0;                                          // Byte0 -> 5
  old[48] = 0xA1;                                         // Byte48 -> 119
  old[49] = 0xA2;                                         // Byte49 -> 120
  old[642] = 0xA3;                                        // Byte642 -> 121
  for (int i = 0; i < 4; ++i) old[50 + i] = 0xB0 + i;     // Long50 -> 122
  for (int i = 0; i < 4; ++i) old[629 + i] = 0xC0 + i;    // Long629 -> 126
  for (int i = 0; i < 2; ++i) old[633 + i] = 0xD0 + i;    // Word633 -> 194
  for (int i = 0; i < 2; ++i) old[637 + i] = 0xE0 + i;    // Word637 -> 196
  for (int i = 0; i < 32; ++i) old[54 + i] = 0x10 + i;    // SelectedAreas -> 130
  for (int i = 0; i < 32; ++i) old[86 + i] = 0x40 + i;    // FlaggedAreas -> 162
  // Bytes of the old record that are not carried must not show up anywhere.
  for (size_t off = 459; off < 629; ++off) old[off] = 0xEE;
  old[635] = old[636] = old[640] = old[641] = old[648] = 0xEE;

  const UserRec300Bytes rec = ConvertUserRecord(old);
  EXPECT_EQ(rec[5], 0xA0);
  EXPECT_EQ(rec[119], 0xA1);
  EXPECT_EQ(rec[120], 0xA2);
  EXPECT_EQ(rec[121], 0xA3);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(rec[122 + i], 0xB0 + i);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(rec[126 + i], 0xC0 + i);
  for (int i = 0; i < 2; ++i) EXPECT_EQ(rec[194 + i], 0xD0 + i);
  for (int i = 0; i < 2; ++i) EXPECT_EQ(rec[196 + i], 0xE0 + i);
  for (int i = 0; i < 32; ++i) EXPECT_EQ(rec[130 + i], 0x10 + i);
  for (int i = 0; i < 32; ++i) EXPECT_EQ(rec[162 + i], 0x40 + i);
  for (size_t i = 0; i < rec.size(); ++i) EXPECT_NE(rec[i], 0xEE) << "byte " << i;
  ExpectInvariants(rec);

  EXPECT_EQ(common::SelectedAreas300(rec), rec.data() + 130);
  EXPECT_EQ(common::FlaggedAreas300(rec), rec.data() + 162);
}

TEST(ConvertUserRecord, Flags87DropsBitsTwoAndSeven) {
  const std::pair<uint8_t, uint8_t> cases[] = {
      {0xFF, 0x7B}, {0x84, 0x00}, {0x04, 0x00}, {0x80, 0x00},
      {0x7B, 0x7B}, {0x01, 0x01}, {0x00, 0x00}, {0xA5, 0x21}};
  for (auto [flags1, flags87] : cases) {
    UserRec227Bytes old = JunkRecord(flags1);
    old[1] = flags1;
    EXPECT_EQ(ConvertUserRecord(old)[87], flags87) << "Flags1 " << int(flags1);
  }
}

TEST(ConvertUserRecord, Byte639SetsBitFiveOfFlags88) {
  struct Case {
    uint8_t flags2, byte639, flags88;
  };
  const Case cases[] = {{0x00, 0x01, 0x20}, {0x00, 0x80, 0x20}, {0x00, 0xFF, 0x20},
                        {0x20, 0x00, 0x20}, {0x00, 0x00, 0x00}, {0x20, 0x01, 0x20},
                        {0xDF, 0x01, 0xFF}, {0xDF, 0x00, 0xDF}, {0xFF, 0x00, 0xFF}};
  for (const Case& c : cases) {
    UserRec227Bytes old = JunkRecord(c.flags2 * 256 + c.byte639);
    old[2] = c.flags2;
    old[639] = c.byte639;
    const UserRec300Bytes rec = ConvertUserRecord(old);
    EXPECT_EQ(rec[88], c.flags88) << "Flags2 " << int(c.flags2) << " Byte639 " << int(c.byte639);
    // Byte639 itself is carried nowhere else.
    ExpectInvariants(rec);
  }
}

TEST(ConvertUserRecord, RandomRecordsKeepEveryInvariant) {
  uint64_t seed = 0x5EED;
  for (int n = 0; n < 2000; ++n) {
    UserRec227Bytes old{};
    for (auto& b : old) b = static_cast<uint8_t>(SplitMix(seed));
    const UserRec300Bytes rec = ConvertUserRecord(old);
    ExpectInvariants(rec);
    EXPECT_TRUE(IsV300Record(rec.data()));
    if (testing::Test::HasFailure()) {
      ADD_FAILURE() << "record " << n;
      break;
    }
  }
}

TEST(IsV300Record, OnlyTheFirstFourBytesCount) {
  struct Case {
    uint8_t bytes[4];
    bool v300;
  };
  const Case cases[] = {
      {{0x3F, 0x3F, 0x00, 0x00}, true},  {{0x3F, 0x3F, 0x00, 0x01}, false},
      {{0x3F, 0x3E, 0x00, 0x00}, false}, {{0x3E, 0x3F, 0x00, 0x00}, false},
      {{0x3F, 0x3F, 0x01, 0x00}, false}, {{0x00, 0x00, 0x00, 0x00}, false},
      {{0x00, 0x3F, 0x3F, 0x00}, false}, {{0x3F, 0x3F, 0x3F, 0x3F}, false},
  };
  for (const Case& c : cases) {
    // Whatever follows the four bytes makes no difference.
    for (uint8_t tail : {0x00, 0xFF}) {
      std::vector<uint8_t> rec(649, tail);
      std::memcpy(rec.data(), c.bytes, 4);
      EXPECT_EQ(IsV300Record(rec.data()), c.v300)
          << std::hex << int(c.bytes[0]) << ' ' << int(c.bytes[1]) << ' ' << int(c.bytes[2])
          << ' ' << int(c.bytes[3]);
    }
  }
}

TEST(UserName300, ReturnsAsManyCharactersAsTheLengthByteGives) {
  std::string field;
  for (int i = 0; i < 35; ++i) field += static_cast<char>('A' + i % 26);
  // A length byte past the field reads on into the bytes behind it, as the
  // mail program does: 'X' is the first of them, zeros follow.
  const std::pair<uint8_t, std::string> cases[] = {
      {0, ""}, {3, field.substr(0, 3)}, {35, field}, {36, field + "X"},
      {255, field + "X" + std::string(255 - 36, '\0')}};
  for (const auto& [lenByte, expected] : cases) {
    UserRec300Bytes rec{};
    rec[6] = lenByte;
    std::memcpy(rec.data() + 7, field.data(), 35);
    rec[42] = 'X';  // first byte behind the field
    EXPECT_EQ(common::UserName300(rec), expected) << int(lenByte);
  }
  // As stored: no uppercasing, CP437 bytes kept.
  UserRec300Bytes rec{};
  const std::string name = "J\x81rgen m\x94ller";
  rec[6] = static_cast<uint8_t>(name.size());
  std::memcpy(rec.data() + 7, name.data(), name.size());
  EXPECT_EQ(common::UserName300(rec), name);
}

}  // namespace
