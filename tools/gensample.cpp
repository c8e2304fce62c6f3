// tools/gensample.cpp: writes a deterministic sample 2.27 board for trying the tools.
//
//   gensample DIR [USERS] [--duplicates] [--month]
//   gensample --help
//
// DIR is made when it is missing, with its parents. DIR/ZMUSER.DAT gets USERS (default 300, at most 1,000,000) records of 649
// bytes; an empty DIR/ZMAREAS.ADX is written beside it so that zuapack finds
// its index. Every user has a name of their own (ASCII case aside, as cvtzua
// keys users by it); on a large board two names can still meet in cvtzua's
// 32-bit name checksum, as on a real one (one pair in 100,000 users, nine in
// 500,000). --duplicates draws the names freely from a short list
// instead, so that many users share one: the file is then the same but for
// the names. --month also writes DIR/ZMUSER.MTH, the 3.00 user file as the
// mail program leaves it a month after the migration: zmucvt6's conversion of
// ZMUSER.DAT with some users' selected areas fewer.
// The same arguments always give the same bytes: the generator has its own
// fixed-seed PRNGs and no library distributions.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <string_view>
#include <system_error>
#include <optional>
#include <string>
#include <utility>

#include "common/userrec.h"
#include "dos/ascii.h"

namespace {

using common::UserRec227Bytes;

constexpr unsigned long kDefaultUsers = 300;
constexpr unsigned long kMaxUsers = 1000000;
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

// CP437: 81 ü, 82 é, 84 ä, 87 ç, 89 ë, 8A è, 8E Ä, 8F Å, 94 ö, 99 Ö, 9A Ü,
// A0 á, A1 í, A3 ú, A4 ñ, E1 ß.
// No first name holds a space and no last name a lone initial or a trailing
// number, so that each way of putting the parts together (DistinctNames)
// gives names no other way gives. No two entries of a list are equal in
// ASCII upper case.
const char* const kFirstNames[] = {
    "John",   "Mary",     "Peter",  "Susan",    "Michael", "Linda",  "Robert",
    "Karen",  "J\x81rgen", "Ren\x82", "\x8E" "nne", "Bj\x94rn", "\x99" "zlem",
    "Hans",   "Ute",      "Klaus",  "Ingrid",   "Fran\x87ois", "Jos\x82",
    "Wolfgang", "Christopher", "Ann",  "Ed",     "Bo",      "Sven",   "Dagmar",
    "Thomas", "Barbara",  "David",  "Nancy",    "James",   "Helga",  "Dieter",
    "Monika", "Giovanni", "Chiara", "Pedro",    "Mar\xA1" "a", "Jes\xA3s", "S\x94ren",
    "\x8F" "sa", "Zo\x89", "Lars", "Kim",     "Jean-Luc", "Anne-Marie", "Wei",
    "Yuki",   "Fatima"};
const char* const kLastNames[] = {
    "Smith",   "Johnson",  "Miller",    "M\x81ller", "M\x94" "bius", "Gro\xE1",
    "Strau\xE1", "\x9A" "belacker", "Sch\x84" "fer", "Brown", "Davis",  "Wilson",
    "Taylor",  "Anderson", "Thompson",  "Garc\xA1" "a", "Nguyen", "O'Brien",
    "van der Berg", "Fitzgerald-Montgomery", "Lee",  "Wei\xE1", "B\x84" "cker",
    "Schmidt", "Fischer",  "Meyer",     "Wagner",   "Becker",  "Hoffmann", "Rossi",
    "Fern\xA0ndez", "Pe\xA4" "a", "Jensen", "Larsen", "\x8F" "berg", "Dupont", "Lef\x8Avre",
    "Kowalski", "Novak",   "Yamamoto",  "Chen",     "Okafor",  "de la Cruz", "MacDonald"};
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

// Now and then a user typed the name all in lower or all in upper case.
std::string Styled(SplitMix64& rng, std::string name) {
  if (rng.Chance(10)) {
    for (char& c : name) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    }
  } else if (rng.Chance(10)) {
    name = dos::UpperAscii(name);
  }
  return name;
}

// --duplicates draws freely from the first 26 first names and 23 last names,
// so that names repeat. Its file is fixed, and these counts with it.
constexpr uint32_t kDrawnFirstNames = 26;
constexpr uint32_t kDrawnLastNames = 23;
static_assert(kDrawnFirstNames <= std::size(kFirstNames) && kDrawnLastNames <= std::size(kLastNames));

std::string RandomName(SplitMix64& rng) {
  // The last name is drawn first: the order the --duplicates file is fixed in.
  const char* last = kLastNames[rng.Below(kDrawnLastNames)];
  std::string name = Styled(rng, std::string(kFirstNames[rng.Below(kDrawnFirstNames)]) + " " + last);
  if (name.size() > common::kUserNameCapacity) name.resize(common::kUserNameCapacity);
  return name;
}

// One name after another, never the same twice. The names come in rounds,
// each round a shuffle of all its names: first "First Last", then "First
// M. Last" with a middle initial, then "First Last 2", "First Last 3" and so
// on, the number of the round, as a board's later namesakes sign. A name
// longer than the field is skipped, never cut, as a cut could meet another.
class DistinctNames {
 public:
  std::string Next() {
    for (;;) {
      if (pos_ == RoundSize()) {
        ++round_;
        pos_ = 0;
      }
      const uint64_t i = Shuffle(pos_++, RoundSize(), round_ + 1);
      std::string name = Compose(i);
      if (name.size() <= common::kUserNameCapacity) return name;
    }
  }

 private:
  static constexpr uint64_t kFirst = std::size(kFirstNames);
  static constexpr uint64_t kLast = std::size(kLastNames);
  static constexpr uint64_t kInitials = 26;

  uint64_t RoundSize() const { return round_ == 1 ? kFirst * kInitials * kLast : kFirst * kLast; }

  std::string Compose(uint64_t i) const {
    std::string name = kFirstNames[i % kFirst];
    i /= kFirst;
    name += ' ';
    if (round_ == 1) {
      name += static_cast<char>('A' + i % kInitials);
      name += ". ";
      i /= kInitials;
    }
    name += kLastNames[i];
    if (round_ >= 2) {
      name += ' ';
      name += std::to_string(round_);
    }
    return name;
  }

  // A bijection of 0..n-1 that looks random: an invertible mix of the bits
  // (odd multipliers, xor-shifts, a key) repeated until it lands below n.
  static uint64_t Shuffle(uint64_t x, uint64_t n, uint64_t key) {
    unsigned bits = 1;
    while ((uint64_t{1} << bits) < n) ++bits;
    const uint64_t mask = (uint64_t{1} << bits) - 1;
    const unsigned shift = bits / 2 + 1;
    do {
      x = (x ^ (key * 0x9E3779B97F4A7C15ull)) & mask;
      x = (x * 0xBF58476D1CE4E5B9ull) & mask;
      x ^= x >> shift;
      x = (x * 0x94D049BB133111EBull) & mask;
      x ^= x >> shift;
    } while (x >= n);
    return x;
  }

  uint64_t round_ = 0;
  uint64_t pos_ = 0;
};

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

// Where the users' names come from: drawn from the main stream
// (--duplicates), or one of DistinctNames each, styled from a stream of
// its own. The draw is made either way, so that every other field stays
// that of the --duplicates file.
struct NameSource {
  bool distinct = true;
  DistinctNames names;
  SplitMix64 style{0x4E414D4553ull};

  std::string Next(SplitMix64& rng) {
    std::string drawn = RandomName(rng);
    return distinct ? Styled(style, names.Next()) : drawn;
  }
};

void FillName(SplitMix64& rng, NameSource& names, UserRec227Bytes& rec, unsigned long user) {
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
      const std::string name = names.Next(rng);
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

UserRec227Bytes MakeUser(SplitMix64& rng, NameSource& names, unsigned long user) {
  UserRec227Bytes rec;
  // Opaque fields and every unused byte start random.
  for (auto& b : rec) b = rng.Byte();

  FillName(rng, names, rec, user);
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

// A month of use: one user in four has given up about half of the areas
// they read (flagged areas go with them). Everything else stays as
// zmucvt6 wrote it.
common::UserRec300Bytes MonthLater(SplitMix64& rng, const UserRec227Bytes& old) {
  common::UserRec300Bytes rec = common::ConvertUserRecord(old);
  if (!rng.Chance(25)) return rec;
  uint8_t* selected = rec.data() + common::kSelectedAreas300Offset;
  uint8_t* flagged = rec.data() + common::kFlaggedAreas300Offset;
  for (unsigned area = 0; area < 256; ++area) {
    const auto bit = static_cast<uint8_t>(1u << (area % 8));
    if ((selected[area / 8] & bit) != 0 && rng.Chance(50)) {
      selected[area / 8] = static_cast<uint8_t>(selected[area / 8] & ~bit);
      flagged[area / 8] = static_cast<uint8_t>(flagged[area / 8] & ~bit);
    }
  }
  return rec;
}

// A file written as it is made, so that a million users need no more memory
// than one.
class Output {
 public:
  explicit Output(std::string path) : path_(std::move(path)), f_(std::fopen(path_.c_str(), "wb")) {
    if (f_ == nullptr) Fail("create");
  }
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;
  ~Output() {
    if (f_ != nullptr) std::fclose(f_);
  }

  bool ok() const { return ok_; }

  void Write(const uint8_t* bytes, size_t n) {
    if (ok_ && n > 0 && std::fwrite(bytes, 1, n, f_) != n) Fail("write");
  }

  bool Close() {
    if (f_ != nullptr && std::fclose(f_) != 0 && ok_) Fail("write");
    f_ = nullptr;
    return ok_;
  }

 private:
  void Fail(const char* what) {
    std::fprintf(stderr, "gensample: cannot %s %s: %s\n", what, path_.c_str(), std::strerror(errno));
    ok_ = false;
  }

  std::string path_;
  std::FILE* f_;
  bool ok_ = true;
};

bool ParseArgs(int argc, char** argv, std::string& dir, unsigned long& users, bool& distinct,
               bool& month) {
  if (argc < 2 || argv[1][0] == '\0') return false;
  dir = argv[1];
  bool haveUsers = false;
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--duplicates") {
      distinct = false;
    } else if (arg == "--month") {
      month = true;
    } else if (!haveUsers && ParseUsers(argv[i], users)) {
      haveUsers = true;
    } else {
      return false;
    }
  }
  return true;
}

void Usage(std::FILE* to) {
  std::fprintf(to, "usage: gensample DIR [USERS] [--duplicates] [--month]   (USERS 0 to %lu, default %lu)\n",
               kMaxUsers, kDefaultUsers);
}

void Help() {
  Usage(stdout);
  std::fputs(
      "Writes a sample Zemtra 2.27 board into DIR (made when missing, with its parents):\n"
      "ZMUSER.DAT with USERS users and an empty ZMAREAS.ADX. The same arguments always\n"
      "give the same bytes.\n"
      "  --duplicates  many users share a name\n"
      "  --month       also ZMUSER.MTH: the 3.00 user file a month after the migration\n"
      "  --help        show this text\n",
      stdout);
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--help") {
      Help();
      return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
    }
  }
  std::string dir;
  unsigned long users = kDefaultUsers;
  bool distinct = true;
  bool month = false;
  // A word that looks like an option is no folder name: it is a mistyped option.
  if (!ParseArgs(argc, argv, dir, users, distinct, month) || dir[0] == '-') {
    Usage(stderr);
    return 2;
  }
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) {
    std::fprintf(stderr, "gensample: cannot make the folder %s: %s\n", dir.c_str(), ec.message().c_str());
    return 1;
  }

  SplitMix64 rng{0x5A454D545241ull};  // fixed: the same file on every run
  SplitMix64 monthRng{0x4D4F4E5448ull};
  NameSource names;
  names.distinct = distinct;
  Output dat(dir + "/ZMUSER.DAT");
  std::optional<Output> mth;
  if (month && dat.ok()) mth.emplace(dir + "/ZMUSER.MTH");
  for (unsigned long user = 0; user < users && dat.ok() && (!mth || mth->ok()); ++user) {
    const UserRec227Bytes rec = MakeUser(rng, names, user);
    dat.Write(rec.data(), rec.size());
    if (mth) {
      const common::UserRec300Bytes later = MonthLater(monthRng, rec);
      mth->Write(later.data(), later.size());
    }
  }
  const bool written = dat.Close() && (!mth || mth->Close());
  if (!written) return 1;
  Output adx(dir + "/ZMAREAS.ADX");
  return adx.Close() ? 0 : 1;
}
