// gensample: writes a deterministic 2.27 user file for trying the tools.
//
//   gensample DIR [USERS]
//
// DIR/ZMUSER.DAT gets USERS (default 300) records of 649 bytes; an empty
// DIR/ZMAREAS.ADX is written beside it so that zuapack finds its index.
// The same arguments always give the same bytes: the generator has its own
// fixed-seed PRNG and no library distributions.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/userrec.h"
#include "dos/ascii.h"

namespace {

using common::UserRec227Bytes;

constexpr unsigned long kDefaultUsers = 300;
constexpr unsigned long kMaxUsers = 100000;
constexpr size_t kOldEntryCapacity = common::kEntry227Size - 1;
constexpr size_t kOldEntrySlots = 20;

// The first users are fixed edge cases; the rest are random.
enum SpecialUser : unsigned long {
  kEmptyName = 1,
  kFullName = 2,        // exactly 35 characters
  kOverlongName = 3,    // length byte above 35
  kAllAreas = 4,        // SelectedAreas all FF
  kNoAreas = 5,
  kManyEntries = 6,     // EntryCount 255
};

struct SplitMix64 {
  uint64_t state;
  uint64_t Next() {
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // 0 .. n-1; the slight modulo bias does not matter for sample data.
  uint32_t Below(uint32_t n) { return static_cast<uint32_t>(Next() % n); }
  bool Chance(uint32_t percent) { return Below(100) < percent; }
  uint8_t Byte() { return static_cast<uint8_t>(Next()); }
};

// CP437: 81 ü, 82 é, 84 ä, 8E Ä, 94 ö, 99 Ö, 9A Ü, E1 ß.
const char* const kFirstNames[] = {
    "John",   "Mary",     "Peter",  "Susan",    "Michael", "Linda",  "Robert",
    "Karen",  "J\x81rgen", "Ren\x82", "\x8E" "nne", "Bj\x94rn", "\x99" "zlem",
    "Hans",   "Ute",      "Klaus",  "Ingrid",   "Fran\x87ois", "Jos\x82",
    "Wolfgang", "Christopher", "Ann",  "Ed",     "Bo",      "Sven",   "Dagmar"};
const char* const kLastNames[] = {
    "Smith",   "Johnson",  "Miller",    "M\x81ller", "M\x94" "bius", "Gro\xE1",
    "Strau\xE1", "\x9A" "belacker", "Sch\x84" "fer", "Brown", "Davis",  "Wilson",
    "Taylor",  "Anderson", "Thompson",  "Garc\xA1" "a", "Nguyen", "O'Brien",
    "van der Berg", "Fitzgerald-Montgomery", "Lee",  "Wei\xE1", "B\x84" "cker"};
const char* const kEntryWords[] = {
    "FIDO.GENERAL",     "LOCAL.CHAT",  "SYSOP",        "NET_DEV",  "BBS.ADS",
    "FILE.REQUESTS",    "ZEMTRA.SUPPORT", "ECHO.TECH", "DOS.HELP", "UTIL",
    "NETMAIL",          "ASTRONOMY",   "TRADE.WANTED", "X",        "PASCAL.CODE",
    "AMIGA.EXCHANGE16", "C_ECHO",      "MODEM.TALK",   "GAMES",    "GENEALOGY.NET"};
const char* const kText39s[] = {"", "ANSI", "VT100", "TTY", "AVATAR", "RIP", "GUEST",
                                "STANDARD", "SECURED", "NEWUSER"};
const char* const kText643s[] = {"", "US", "DE", "GB", "FR", "NL", "USA", "CDN", "EUR", "ABCD"};

template <size_t N>
const char* Pick(SplitMix64& rng, const char* const (&list)[N]) {
  return list[rng.Below(N)];
}

// Stores a short string. What lay in the field behind the characters is
// left as it was: junk there is part of what the converter must ignore.
void PutShort(UserRec227Bytes& rec, size_t off, uint8_t lenByte, const std::string& chars) {
  rec[off] = lenByte;
  std::memcpy(rec.data() + off + 1, chars.data(), chars.size());
}

// Background of the name field: random junk, zeros, or a longer earlier
// name that was overwritten, as real files hold.
void FillNameBackground(SplitMix64& rng, UserRec227Bytes& rec) {
  uint8_t* field = rec.data() + common::kUserName227Offset + 1;
  switch (rng.Below(3)) {
    case 0:
      std::memset(field, 0, common::kUserNameCapacity);
      break;
    case 1: {
      const std::string earlier = "Christopher Fitzgerald-Montgomery Jr";
      std::memcpy(field, earlier.data(), common::kUserNameCapacity);
      break;
    }
    default:
      break;  // the random bytes already there
  }
}

std::string RandomName(SplitMix64& rng) {
  std::string name = std::string(Pick(rng, kFirstNames)) + " " + Pick(rng, kLastNames);
  if (rng.Chance(10)) {
    for (char& c : name) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    }
  } else if (rng.Chance(10)) {
    name = dos::UpperAscii(name);
  }
  if (name.size() > common::kUserNameCapacity) name.resize(common::kUserNameCapacity);
  return name;
}

void SetArea(uint8_t* set, unsigned area) {
  set[area / 8] = static_cast<uint8_t>(set[area / 8] | (1u << (area % 8)));
}

void FillAreas(SplitMix64& rng, UserRec227Bytes& rec, unsigned long user) {
  uint8_t* selected = rec.data() + common::kSelectedAreas227Offset;
  uint8_t* flagged = rec.data() + common::kFlaggedAreas227Offset;
  std::memset(selected, 0, common::kAreaBitmapSize);
  std::memset(flagged, 0, common::kAreaBitmapSize);
  if (user == kAllAreas) {
    std::memset(selected, 0xFF, common::kAreaBitmapSize);
  } else if (user != kNoAreas) {
    const uint32_t count = rng.Below(61);
    for (uint32_t i = 0; i < count; ++i) SetArea(selected, rng.Below(256));
  }
  // Flagged areas are a subset of the selected ones.
  const uint32_t keepPercent = rng.Below(101);
  for (unsigned area = 0; area < 256; ++area) {
    if ((selected[area / 8] >> (area % 8)) & 1u) {
      if (rng.Chance(keepPercent)) SetArea(flagged, area);
    }
  }
}

void FillEntries(SplitMix64& rng, UserRec227Bytes& rec, unsigned long user) {
  // Unused slots keep the random bytes; counts above 20 occur too.
  rec[common::kEntryCount227Offset] =
      user == kManyEntries ? uint8_t{255} : static_cast<uint8_t>(rng.Below(31));
  for (size_t slot = 0; slot < kOldEntrySlots; ++slot) {
    if (rng.Chance(20)) continue;  // leave pure junk in this slot
    std::string text = Pick(rng, kEntryWords);
    if (text.size() > kOldEntryCapacity) text.resize(kOldEntryCapacity);
    PutShort(rec, common::kEntries227Offset + common::kEntry227Size * slot,
             static_cast<uint8_t>(text.size()), text);
  }
}

void FillName(SplitMix64& rng, UserRec227Bytes& rec, unsigned long user) {
  FillNameBackground(rng, rec);
  const size_t off = common::kUserName227Offset;
  switch (user) {
    case kEmptyName:
      PutShort(rec, off, 0, "");
      break;
    case kFullName: {
      static constexpr char kFull[] = "Maximilian-Alexander Sch\x94nberger Jr";
      static_assert(sizeof(kFull) - 1 == common::kUserNameCapacity);
      PutShort(rec, off, static_cast<uint8_t>(sizeof(kFull) - 1), kFull);
      break;
    }
    case kOverlongName: {
      static constexpr char kFull[] = "Bartholomew Featherstonehaugh-Smyth";
      static_assert(sizeof(kFull) - 1 == common::kUserNameCapacity);
      PutShort(rec, off, 0x50, kFull);
      break;
    }
    default: {
      const std::string name = RandomName(rng);
      PutShort(rec, off, static_cast<uint8_t>(name.size()), name);
      break;
    }
  }
}

// A short string of capacity `cap` from `list`; now and then the length
// byte claims more than the field holds.
void FillText(SplitMix64& rng, UserRec227Bytes& rec, size_t off, size_t cap,
              const char* text) {
  std::string s = text;
  if (s.size() > cap) s.resize(cap);
  uint8_t lenByte = static_cast<uint8_t>(s.size());
  if (rng.Chance(3)) {
    s.resize(cap, 'Z');
    lenByte = static_cast<uint8_t>(cap + 1 + rng.Below(8));
  }
  PutShort(rec, off, lenByte, s);
}

UserRec227Bytes MakeUser(SplitMix64& rng, unsigned long user) {
  UserRec227Bytes rec;
  // Opaque fields and every unused byte start random.
  for (auto& b : rec) b = rng.Byte();

  FillName(rng, rec, user);
  FillText(rng, rec, common::kText39_227Offset, common::kText39Capacity, Pick(rng, kText39s));
  FillText(rng, rec, common::kText643_227Offset, common::kText643Capacity, Pick(rng, kText643s));
  FillAreas(rng, rec, user);
  FillEntries(rng, rec, user);
  // Byte639 is a yes/no byte: mostly 0, otherwise any non-zero value.
  rec[common::kByte639_227Offset] = rng.Chance(60) ? 0 : static_cast<uint8_t>(1 + rng.Below(255));

  // A 2.27 record that happens to start 3F 3F 00 00 would be taken for a
  // 3.00 one and the whole file refused.
  if (common::IsV300Record(rec.data())) rec[common::kByte0_227Offset] ^= 0x80;
  return rec;
}

bool ParseUsers(const char* text, unsigned long& users) {
  if (*text == '\0') return false;
  unsigned long n = 0;
  for (const char* p = text; *p; ++p) {
    if (*p < '0' || *p > '9') return false;
    n = n * 10 + static_cast<unsigned long>(*p - '0');
    if (n > kMaxUsers) return false;
  }
  users = n;
  return true;
}

bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) {
    std::fprintf(stderr, "gensample: cannot create %s: %s\n", path.c_str(), std::strerror(errno));
    return false;
  }
  if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) {
    std::fprintf(stderr, "gensample: cannot write %s: %s\n", path.c_str(), std::strerror(errno));
    std::fclose(f);
    return false;
  }
  if (std::fclose(f) != 0) {
    std::fprintf(stderr, "gensample: cannot write %s: %s\n", path.c_str(), std::strerror(errno));
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  unsigned long users = kDefaultUsers;
  if (argc < 2 || argc > 3 || argv[1][0] == '\0' || (argc == 3 && !ParseUsers(argv[2], users))) {
    std::fprintf(stderr, "usage: gensample DIR [USERS]   (USERS 0 to %lu, default %lu)\n",
                 kMaxUsers, kDefaultUsers);
    return 2;
  }
  const std::string dir = argv[1];

  SplitMix64 rng{0x5A454D545241ull};  // fixed: the same file on every run
  std::vector<uint8_t> data;
  data.reserve(users * common::kUserRec227Size);
  for (unsigned long user = 0; user < users; ++user) {
    const UserRec227Bytes rec = MakeUser(rng, user);
    data.insert(data.end(), rec.begin(), rec.end());
  }

  if (!WriteFile(dir + "/ZMUSER.DAT", data)) return 1;
  if (!WriteFile(dir + "/ZMAREAS.ADX", {})) return 1;
  return 0;
}
