// tests/sweep/promises.cpp: the boards the sweep and the crash-state test start from, and
// the promises on the user's data they check.
#include "tests/sweep/promises.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <utility>

#include "cvtzua/namecrc.h"
#include "common/arearec.h"
#include "common/userrec.h"

namespace sweep {

namespace {

using blackbox::AreaRecord;

// Builds starting directories for three programs and judges a picture of the files afterwards. A
// Make function computes a board in memory, Setup writes it to a scratch directory, and after the
// run Snapshot reads the files back for the matching Promises function. That function compares
// them with the board and returns one text for each broken promise, so an empty vector means all
// held. The area file is judged in records of 16 bytes, reduced by Project to pairs of area and
// flags for one user and compared with what Wanted derives from the board.
bool SameNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto up = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 0x20) : c; };
           return up(x) == up(y);
         });
}

// Each record is zero bytes except the fields set here. The name is stored as a length byte
// followed by its characters, so "bob baker" is written as 9 and then the text.
std::string UserFile227(int users) {
  std::string file;
  const char* names[] = {"Alice Able", "bob baker", "CAROL \x84RGER"};
  for (int i = 0; i < users; ++i) {
    const std::string name = i < 3 ? names[i] : "User " + std::to_string(i);
    std::string rec(common::kUserRec227Size, '\0');
    rec[common::kUserName227Offset] = static_cast<char>(name.size());
    rec.replace(common::kUserName227Offset + 1, name.size(), name);
    // The mask moves with the user so that neighbours differ: 0x0F, 0x1E, 0x3C, then 0x0F again
    // for the fourth.
    rec[common::kSelectedAreas227Offset] = static_cast<char>(0x0F << (i % 3));
    rec[common::kEntryCount227Offset] = 1;
    rec[common::kEntries227Offset] = 3;
    rec.replace(common::kEntries227Offset + 1, 3, "ABC");
    file += rec;
  }
  return file;
}

using Projection = std::multiset<std::pair<uint16_t, uint16_t>>;  // (area, flags) in use

// Collects one owner's records in use without regard to their place in the file. A multiset keeps
// doubles, so an area recorded twice does not compare equal to one recorded once. A tail shorter
// than 16 bytes is left out.
Projection Project(const std::string& zua, uint32_t crc) {
  Projection p;
  for (size_t at = 0; at + 16 <= zua.size(); at += 16) {
    auto rec = common::DecodeAreaRec(reinterpret_cast<const uint8_t*>(zua.data() + at));
    if (rec.status != common::kStatusFree && rec.nameCrc == crc) p.insert({rec.areaNumber, rec.areaFlags});
  }
  return p;
}

// The same shape as Project gives, so the two compare directly. Carol with areas 5 and 200 and the
// flag on 200 gives (5, 0) and (200, 1).
Projection Wanted(const BoardUser& u) {
  Projection p;
  for (uint16_t a : u.selected)
    p.insert({a, std::find(u.flagged.begin(), u.flagged.end(), a) != u.flagged.end() ? 1 : 0});
  return p;
}

// Foreign owners' records in use, which no update may touch.
constexpr uint32_t kForeign = 0x0BADF00D;

}  // namespace

// Works record by record through common::ConvertUserRecord; a partial record at the end adds
// nothing to the result.
std::string Converted(const std::string& file227) {
  std::string out;
  for (size_t at = 0; at + common::kUserRec227Size <= file227.size(); at += common::kUserRec227Size) {
    common::UserRec227Bytes old;
    std::copy_n(file227.begin() + static_cast<long>(at), old.size(), old.begin());
    auto rec = common::ConvertUserRecord(old);
    out.append(reinterpret_cast<const char*>(rec.data()), rec.size());
  }
  return out;
}

Files Snapshot(const blackbox::ScratchDir& d) {
  Files f;
  for (const std::string& n : d.List()) {
    struct stat st;
    if (::stat((d / n).c_str(), &st) == 0 && S_ISREG(st.st_mode)) f[n] = d.Read(n);
  }
  return f;
}

// An exact name wins over one that differs only in case. The pointer leads into f and is good only
// as long as that map keeps the entry.
const std::string* Find(const Files& f, std::string_view name) {
  auto exact = f.find(std::string(name));
  if (exact != f.end()) return &exact->second;
  for (const auto& [n, bytes] : f)
    if (SameNoCase(n, name)) return &bytes;
  return nullptr;
}

// ---------------------------------------------------------------- zmucvt6

ConverterBoard MakeConverterBoard(bool withOld, int users) {
  ConverterBoard b;
  b.original = UserFile227(users);
  b.converted = Converted(b.original);
  if (withOld) b.olderBackup = "an older backup";
  return b;
}

void Setup(const blackbox::ScratchDir& d, const ConverterBoard& b) {
  d.Write("ZMUSER.DAT", b.original);
  if (b.olderBackup) d.Write("ZMUSER.OLD", *b.olderBackup);
}

// Checks run from the data outwards: the older backup, then some whole copy of the 2.27 data, then
// what stands under the input name. Several promises can be reported broken for one state.
std::vector<std::string> ConverterPromises(const Files& f, const ConverterBoard& b,
                                           std::string* holder) {
  std::vector<std::string> broken;
  std::vector<std::string> backups = {"ZMUSER.OL1", "ZMUSER.OL2", "ZMUSER.OL3"};
  if (b.olderBackup) {
    const std::string* old = Find(f, "ZMUSER.OLD");
    if (old == nullptr || *old != *b.olderBackup) broken.push_back("an existing backup was touched");
  } else {
    // ZMUSER.OLD can hold this run's backup only when the board had none; otherwise it must still
    // be the older one, checked above.
    backups.insert(backups.begin(), "ZMUSER.OLD");
  }
  // Only a byte-for-byte copy counts as a backup; a partial one leaves this empty. With several
  // whole copies the last name in the list is kept.
  std::string backupHolding;
  for (const auto& n : backups)
    if (const std::string* bytes = Find(f, n); bytes != nullptr && *bytes == b.original) backupHolding = n;
  const std::string* dat = Find(f, "ZMUSER.DAT");
  // The input name comes first. The holder is an empty string when no whole copy was found.
  if (holder != nullptr) *holder = dat != nullptr && *dat == b.original ? "ZMUSER.DAT" : backupHolding;
  if ((dat == nullptr || *dat != b.original) && backupHolding.empty())
    broken.push_back("2.27 data lost");
  if (dat != nullptr) {
    if (*dat != b.original && *dat != b.converted)
      broken.push_back("ZMUSER.DAT holds neither the 2.27 data nor the complete 3.00 file (" +
                       std::to_string(dat->size()) + " bytes)");
  } else {
    // No file under the input name is accepted only while the finished conversion waits under the
    // work name.
    const std::string* work = Find(f, "ZMUSER.NEW");
    if (work == nullptr || *work != b.converted)
      broken.push_back("neither ZMUSER.DAT nor a complete ZMUSER.NEW");
  }
  return broken;
}

// ---------------------------------------------------------------- zuapack

PackerBoard MakePackerBoard() {
  PackerBoard b;
  // Status 0xFFFF marks the free records, here the second and the fourth; 0xFFFE counts as in use
  // and stays. Packing keeps the order and takes the file from 80 bytes to 48.
  b.original = AreaRecord(0, 0x11111111, 1) + AreaRecord(0xFFFF, 0x22222222, 2, 7) +
               AreaRecord(0xFFFE, 0x33333333, 3) + AreaRecord(0xFFFF, 0, 0) +
               AreaRecord(0, 0x44444444, 4, 9);
  b.packed = AreaRecord(0, 0x11111111, 1) + AreaRecord(0xFFFE, 0x33333333, 3) +
             AreaRecord(0, 0x44444444, 4, 9);
  return b;
}

void Setup(const blackbox::ScratchDir& d, const PackerBoard& b) {
  d.Write("ZMUSER.ZUA", b.original);
  d.Write("ZMAREAS.ADX", "");
}

std::vector<std::string> PackerPromises(const Files& f, const PackerBoard& b) {
  std::vector<std::string> broken;
  // The name is never given up: the next run takes the records from it.
  const std::string* zua = Find(f, "ZMUSER.ZUA");
  if (zua == nullptr) broken.push_back("the name ZMUSER.ZUA was given up");
  else if (*zua != b.original && *zua != b.packed)
    broken.push_back("ZMUSER.ZUA damaged (" + std::to_string(zua->size()) + " bytes)");
  return broken;
}

// ---------------------------------------------------------------- cvtzua

uint32_t BoardUser::crc() const { return cvtzua::NameCrc(name); }

// The users and their file are made in every case. With create set, zua stays nullopt whatever
// large says, because there is no starting file to enlarge.
BuilderBoard MakeBuilderBoard(bool large, bool create, bool many) {
  BuilderBoard b;
  if (many) {
    for (int u = 0; u < 8; ++u) {
      BoardUser user{"User " + std::to_string(u), {}, {}};
      // Start and stride depend on the user, so selections overlap without being equal. User 5
      // starts at 2 and steps by 4, giving 2, 6, 10 up to 38, with 10 and 30 flagged.
      for (uint16_t a = static_cast<uint16_t>(u % 3); a < 40; a = static_cast<uint16_t>(a + 3 + u % 4)) {
        user.selected.push_back(a);
        if (a % 5 == 0) user.flagged.push_back(a);
      }
      b.users.push_back(user);
    }
    for (const auto& u : b.users)
      b.userFile += blackbox::UserRecord300(u.name, {u.selected.begin(), u.selected.end()},
                                            {u.flagged.begin(), u.flagged.end()});
    // Old selections, users mixed: each run of records holds several owners.
    std::string zua;
    for (int i = 0; i < 120; ++i) {
      // The index jumps about the eight users: i = 0, 1, 2 give 0, 5, 2. The i / 7 term shifts the
      // pattern every seven records.
      const auto& owner = b.users[static_cast<size_t>((i * 5 + i / 7) % 8)];
      // Every eleventh record is free and every thirteenth belongs to a foreign owner, so free
      // slots and untouchable records lie between the users' own.
      const uint16_t status = i % 11 == 0 ? 0xFFFF : 0;
      zua += AreaRecord(status, i % 13 == 0 ? kForeign : owner.crc(), static_cast<uint16_t>((i * 7) % 50),
                        static_cast<uint16_t>(i));
    }
    // 4100 records of 16 bytes are 65600, past 65535 by themselves. Their owners are seven foreign
    // ones, so all of them must stay as they are.
    if (large)
      for (int i = 0; i < 4100; ++i)
        zua += AreaRecord(0, kForeign + 1 + i % 7, static_cast<uint16_t>(i % 256));
    if (!create) b.zua = zua;
    return b;
  }
  // The three users cover different cases: Alice keeps area 1, loses 9 and gains 2 and 3; bob
  // selects nothing, so his old record must go; Carol keeps 5 and gains a flagged 200.
  b.users = {{"Alice Able", {1, 2, 3}, {2}}, {"bob baker", {}, {}}, {"Carol", {5, 200}, {200}}};
  for (const auto& u : b.users)
    b.userFile += blackbox::UserRecord300(u.name, {u.selected.begin(), u.selected.end()},
                                          {u.flagged.begin(), u.flagged.end()});
  if (create) return b;
  std::string zua = AreaRecord(0, b.users[0].crc(), 1) + AreaRecord(0, kForeign, 7) +
                    AreaRecord(0xFFFF, kForeign, 8, 5) + AreaRecord(0, b.users[0].crc(), 9, 3) +
                    AreaRecord(0, b.users[2].crc(), 5) + AreaRecord(0, b.users[1].crc(), 4);
  if (large)
    for (int i = 0; i < 4100; ++i)
      zua += AreaRecord(0, kForeign + 1 + i % 7, static_cast<uint16_t>(i % 256));
  b.zua = zua;
  return b;
}

void Setup(const blackbox::ScratchDir& d, const BuilderBoard& b) {
  d.Write("ZMUSER.DAT", b.userFile);
  if (b.zua) d.Write("ZMUSER.ZUA", *b.zua);
}

// Checks the file's shape first, then other owners' records, then the users in order. The early
// returns matter, because the later comparisons rely on whole records and on an end no shorter
// than the start.
std::vector<std::string> BuilderPromises(const Files& f, const BuilderBoard& b, bool* done, size_t atOnce) {
  std::vector<std::string> broken;
  const auto& users = b.users;
  const std::string start = b.zua.value_or("");
  const std::string* found = Find(f, "ZMUSER.ZUA");
  const std::string end = found != nullptr ? *found : "";
  if (done != nullptr) *done = false;
  if (const std::string* dat = Find(f, "ZMUSER.DAT"); dat == nullptr || *dat != b.userFile)
    broken.push_back("the user file was changed");
  if (b.zua && found == nullptr) broken.push_back("ZMUSER.ZUA is gone");
  if (end.size() % 16 != 0) {
    broken.push_back("ZMUSER.ZUA is not a whole number of records (" + std::to_string(end.size()) + " bytes)");
    return broken;
  }
  if (end.size() < start.size()) {
    broken.push_back("ZMUSER.ZUA lost records");
    return broken;
  }
  std::set<uint32_t> ours;
  for (const auto& u : users) ours.insert(u.crc());
  for (size_t at = 0; at < start.size(); at += 16) {
    auto rec = common::DecodeAreaRec(reinterpret_cast<const uint8_t*>(start.data() + at));
    // Records that were free at the start are passed over, since an update may fill them. One in
    // use by an owner outside the board must keep its bytes at the same offset.
    if (rec.status != common::kStatusFree && ours.count(rec.nameCrc) == 0 &&
        end.compare(at, 16, start, at, 16) != 0) {
      broken.push_back("another owner's record changed at " + std::to_string(at));
      return broken;
    }
  }
  // Users are done in order: a prefix complete, the users of one write (one
  // user, or a batch) perhaps part way, the rest untouched.
  size_t i = 0;
  while (i < users.size() && Project(end, users[i].crc()) == Wanted(users[i])) ++i;
  // i now counts the leading users whose records are as wanted. A user whose starting records
  // already match counts as complete too.
  if (done != nullptr) *done = i == users.size();
  if (i == users.size()) return broken;
  // A user being updated when the run ended: each of its records in use is
  // either the record that was there at the start, untouched, or a whole new
  // record for one of its areas, each area at most once.
  const size_t partEnd = std::min(users.size(), i + atOnce);
  for (size_t k = i; k < partEnd; ++k) {
    const auto& u = users[k];
    std::set<uint16_t> placed;
    for (size_t at = 0; at + 16 <= end.size(); at += 16) {
      auto rec = common::DecodeAreaRec(reinterpret_cast<const uint8_t*>(end.data() + at));
      if (rec.status == common::kStatusFree || rec.nameCrc != u.crc()) continue;
      // An old record still in its place is accepted even for an area no longer selected, since
      // the update may not have reached it. Records past the starting size have no old version and
      // go on to the checks.
      if (at < start.size() && end.compare(at, 16, start, at, 16) == 0) continue;
      const bool wanted = std::find(u.selected.begin(), u.selected.end(), rec.areaNumber) != u.selected.end();
      const bool flagged = std::find(u.flagged.begin(), u.flagged.end(), rec.areaNumber) != u.flagged.end();
      if (!(wanted && rec.status == 0 && rec.areaFlags == (flagged ? 1 : 0) && rec.long12 == 0))
        broken.push_back("user " + u.name + ": a record no update writes, at " + std::to_string(at));
      // placed holds only areas from new records, so a new record may stand beside an untouched
      // old one for the same area.
      if (!placed.insert(rec.areaNumber).second)
        broken.push_back("user " + u.name + ": area " + std::to_string(rec.areaNumber) + " placed twice");
    }
  }
  // Users beyond the write in progress may match the start or the finished set, but no mixture of
  // the two.
  for (size_t j = partEnd; j < users.size(); ++j)
    if (Project(end, users[j].crc()) != Project(start, users[j].crc()) &&
        Project(end, users[j].crc()) != Wanted(users[j]))
      broken.push_back("user " + users[j].name + " neither as before nor as after");
  return broken;
}

}  // namespace sweep
