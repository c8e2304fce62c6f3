// Every system call of each program failed in turn: whatever fails, the
// user's data survives whole, and a failure never ends with exit status 0
// unless the work was done all the same.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "areabuild/namecrc.h"
#include "common/arearec.h"
#include "common/userrec.h"
#include "tests/sweep/sweep.h"

namespace {

using blackbox::RunResult;
using blackbox::ScratchDir;

bool StartsWith(const std::string& s, const std::string& p) { return s.compare(0, p.size(), p) == 0; }

// A failed run ends with a message of its own or the I/O report (or was
// killed); cvtzua names a user it could not update and goes on to the next.
void ExpectReportedFailure(const RunResult& r) {
  if (sweep::Crashed(r)) return;
  EXPECT_NE(r.status, 0) << "a failure was reported as success";
  if (r.status == 1 && r.out.find("\r\nERROR: CANNOT OPEN ZMUSER.ZUA, USER ") != std::string::npos)
    return;
  std::string last = blackbox::LastLine(r.out);
  EXPECT_TRUE(StartsWith(last, "Runtime error ") || StartsWith(last, "ERROR") ||
              last == "       PLEASE DOUBLE CHECK THIS FILE")
      << "last line: " << last;
}

std::string Slurp(const ScratchDir& d, const std::string& n) { return d.Exists(n) ? d.Read(n) : ""; }

// ---------------------------------------------------------------- zmucvt6

std::string UserFile227() {
  std::string file;
  const char* names[] = {"Alice Able", "bob baker", "CAROL \x84RGER"};
  for (int i = 0; i < 3; ++i) {
    std::string rec(common::kUserRec227Size, '\0');
    rec[common::kUserName227Offset] = static_cast<char>(std::strlen(names[i]));
    rec.replace(common::kUserName227Offset + 1, std::strlen(names[i]), names[i]);
    rec[common::kSelectedAreas227Offset] = static_cast<char>(0x0F << i);
    rec[common::kEntryCount227Offset] = 1;
    rec[common::kEntries227Offset] = 3;
    rec.replace(common::kEntries227Offset + 1, 3, "ABC");
    file += rec;
  }
  return file;
}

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

sweep::Scenario ConverterScenario(bool withOld) {
  const std::string original = UserFile227(), converted = Converted(original);
  const std::string olderBackup = "an older backup";
  sweep::Scenario s;
  s.program = "zmucvt6";
  s.args = {"ZMUSER.DAT"};
  s.setup = [=](const ScratchDir& d) {
    d.Write("ZMUSER.DAT", original);
    if (withOld) d.Write("ZMUSER.OLD", olderBackup);
  };
  s.check = [=](const ScratchDir& d, const RunResult& r, const std::string& fault) {
    std::vector<std::string> backups = {"ZMUSER.OL1", "ZMUSER.OL2", "ZMUSER.OL3"};
    if (withOld) {
      EXPECT_EQ(Slurp(d, "ZMUSER.OLD"), olderBackup) << "an existing backup was touched";
    } else {
      backups.insert(backups.begin(), "ZMUSER.OLD");
    }
    std::string backupHolding;
    for (const auto& b : backups)
      if (d.Exists(b) && d.Read(b) == original) backupHolding = b;
    const bool datExists = d.Exists("ZMUSER.DAT");
    const std::string dat = Slurp(d, "ZMUSER.DAT");
    // The 2.27 data exists whole under the input name or a backup name.
    EXPECT_TRUE(dat == original || !backupHolding.empty()) << "2.27 data lost";
    if (d.Exists("ZMUSER.NEW")) {
      EXPECT_EQ(d.Read("ZMUSER.NEW").size() % common::kUserRec300Size, 0u) << "a torn record in ZMUSER.NEW";
    }
    if (datExists) {
      EXPECT_TRUE(dat == original || dat == converted) << "input name holds a partial file";
    } else {
      EXPECT_EQ(Slurp(d, "ZMUSER.NEW"), converted) << "neither the input nor a complete ZMUSER.NEW";
    }
    if (r.status == 0) {
      EXPECT_EQ(dat, converted);
      EXPECT_FALSE(backupHolding.empty());
      EXPECT_TRUE(StartsWith(blackbox::LastLine(r.out), "NEW FILE ZMUSER.DAT IS THE NEW VERSION"));
    } else {
      ExpectReportedFailure(r);
    }
    if (fault.empty()) {
      EXPECT_EQ(r.status, 0) << r.out;
    }
  };
  return s;
}

TEST(FaultSweep, ConverterFreshBoard) { sweep::RunSweep(ConverterScenario(false)); }
TEST(FaultSweep, ConverterWithOldBackup) { sweep::RunSweep(ConverterScenario(true)); }

// ---------------------------------------------------------------- zuapack

std::string AreaRec(uint16_t status, uint32_t crc, uint16_t area, uint16_t word8 = 0) {
  return blackbox::AreaRecord(status, crc, area, word8);
}

sweep::Scenario PackerScenario() {
  const std::string original = AreaRec(0, 0x11111111, 1) + AreaRec(0xFFFF, 0x22222222, 2, 7) +
                               AreaRec(0xFFFE, 0x33333333, 3) + AreaRec(0xFFFF, 0, 0) +
                               AreaRec(0, 0x44444444, 4, 9);
  const std::string packed = AreaRec(0, 0x11111111, 1) + AreaRec(0xFFFE, 0x33333333, 3) +
                             AreaRec(0, 0x44444444, 4, 9);
  sweep::Scenario s;
  s.program = "zuapack";
  s.setup = [=](const ScratchDir& d) {
    d.Write("ZMUSER.ZUA", original);
    d.Write("ZMAREAS.ADX", "");
  };
  s.check = [=](const ScratchDir& d, const RunResult& r, const std::string& fault) {
    // ZMUSER.ZUA is never missing: the old file or its packed copy, whole.
    ASSERT_TRUE(d.Exists("ZMUSER.ZUA")) << "the name ZMUSER.ZUA was given up";
    const std::string content = Slurp(d, "ZMUSER.ZUA");
    EXPECT_TRUE(content == original || content == packed) << "ZMUSER.ZUA damaged";
    EXPECT_EQ(Slurp(d, "ZMAREAS.ADX"), "");
    if (r.status == 0) {
      EXPECT_EQ(content, packed);
      EXPECT_FALSE(d.Exists("ZMUSER.NEW"));
    } else if (!sweep::Crashed(r)) {
      EXPECT_TRUE(StartsWith(blackbox::LastLine(r.out), "Runtime error ")) << r.out;
    }
    if (fault.empty()) {
      EXPECT_EQ(r.status, 0) << r.out << r.err;
    }
  };
  return s;
}

TEST(FaultSweep, PackerWithFreeRecords) { sweep::RunSweep(PackerScenario()); }

// ---------------------------------------------------------------- cvtzua

struct BoardUser {
  std::string name;
  std::vector<uint16_t> selected;
  std::vector<uint16_t> flagged;
  uint32_t crc() const { return areabuild::NameCrc(name); }
};

std::vector<BoardUser> BoardUsers() {
  return {{"Alice Able", {1, 2, 3}, {2}}, {"bob baker", {}, {}}, {"Carol", {5, 200}, {200}}};
}

std::string UserFile300(const std::vector<BoardUser>& users) {
  std::string file;
  for (const auto& u : users)
    file += blackbox::UserRecord300(u.name, {u.selected.begin(), u.selected.end()},
                                    {u.flagged.begin(), u.flagged.end()});
  return file;
}

using Projection = std::multiset<std::pair<uint16_t, uint16_t>>;  // (area, flags) in use

Projection Project(const std::string& zua, uint32_t crc) {
  Projection p;
  for (size_t at = 0; at + 16 <= zua.size(); at += 16) {
    auto rec = common::DecodeAreaRec(reinterpret_cast<const uint8_t*>(zua.data() + at));
    if (rec.status != common::kStatusFree && rec.nameCrc == crc) p.insert({rec.areaNumber, rec.areaFlags});
  }
  return p;
}

Projection Wanted(const BoardUser& u) {
  Projection p;
  for (uint16_t a : u.selected)
    p.insert({a, std::find(u.flagged.begin(), u.flagged.end(), a) != u.flagged.end() ? 1 : 0});
  return p;
}

// Foreign owners' records in use, which no update may touch.
constexpr uint32_t kForeign = 0x0BADF00D;

sweep::Scenario BuilderScenario(bool large, bool share) {
  const auto users = BoardUsers();
  std::string zua = AreaRec(0, users[0].crc(), 1) + AreaRec(0, kForeign, 7) +
                    AreaRec(0xFFFF, kForeign, 8, 5) + AreaRec(0, users[0].crc(), 9, 3) +
                    AreaRec(0, users[2].crc(), 5) + AreaRec(0, users[1].crc(), 4);
  if (large)  // past 65535 bytes: the record-by-record path
    for (int i = 0; i < 4100; ++i) zua += AreaRec(0, kForeign + 1 + i % 7, static_cast<uint16_t>(i % 256));
  const std::string start = zua;
  sweep::Scenario s;
  s.program = "cvtzua";
  s.args = {"ZMUSER.DAT", "-Q"};
  s.env = {{"ZEMTRA_SHARE", share ? "1" : "0"}};
  s.setup = [=](const ScratchDir& d) {
    d.Write("ZMUSER.DAT", UserFile300(users));
    d.Write("ZMUSER.ZUA", start);
  };
  s.check = [=](const ScratchDir& d, const RunResult& r, const std::string& fault) {
    const std::string end = Slurp(d, "ZMUSER.ZUA");
    EXPECT_EQ(Slurp(d, "ZMUSER.DAT"), UserFile300(users)) << "the user file was changed";
    ASSERT_EQ(end.size() % 16, 0u) << "ZMUSER.ZUA is not a whole number of records";
    ASSERT_GE(end.size(), start.size()) << "ZMUSER.ZUA lost records";
    std::set<uint32_t> ours;
    for (const auto& u : users) ours.insert(u.crc());
    for (size_t at = 0; at < start.size(); at += 16) {
      auto rec = common::DecodeAreaRec(reinterpret_cast<const uint8_t*>(start.data() + at));
      if (rec.status != common::kStatusFree && ours.count(rec.nameCrc) == 0) {
        ASSERT_EQ(end.substr(at, 16), start.substr(at, 16)) << "another owner's record changed at " << at;
      }
    }
    // Users are done in order: a prefix complete, at most one half done, the rest untouched.
    size_t i = 0;
    while (i < users.size() && Project(end, users[i].crc()) == Wanted(users[i])) ++i;
    if (i < users.size()) {
      EXPECT_NE(r.status, 0) << "user " << users[i].name << " not done but exit 0";
      // The user being updated when the run ended: each of its records in
      // use is either the record that was there at the start, untouched, or
      // a whole new record for one of its areas, each area at most once.
      const auto& u = users[i];
      std::set<uint16_t> placed;
      for (size_t at = 0; at + 16 <= end.size(); at += 16) {
        auto rec = common::DecodeAreaRec(reinterpret_cast<const uint8_t*>(end.data() + at));
        if (rec.status == common::kStatusFree || rec.nameCrc != u.crc()) continue;
        if (at < start.size() && end.compare(at, 16, start, at, 16) == 0) continue;
        const bool wanted = std::find(u.selected.begin(), u.selected.end(), rec.areaNumber) != u.selected.end();
        const bool flagged = std::find(u.flagged.begin(), u.flagged.end(), rec.areaNumber) != u.flagged.end();
        EXPECT_TRUE(wanted && rec.status == 0 && rec.areaFlags == (flagged ? 1 : 0) && rec.long12 == 0)
            << "user " << u.name << ": a record no update writes, at " << at;
        EXPECT_TRUE(placed.insert(rec.areaNumber).second)
            << "user " << u.name << ": area " << rec.areaNumber << " placed twice";
      }
      for (size_t j = i + 1; j < users.size(); ++j)
        if (Project(end, users[j].crc()) != Project(start, users[j].crc())) {
          EXPECT_EQ(Project(end, users[j].crc()), Wanted(users[j])) << "user " << users[j].name;
        }
    }
    if (r.status != 0) ExpectReportedFailure(r);
    if (fault.empty()) {
      EXPECT_EQ(r.status, 0) << r.out;
    }
  };
  return s;
}

TEST(FaultSweep, BuilderInMemoryShared) { sweep::RunSweep(BuilderScenario(false, true)); }
TEST(FaultSweep, BuilderInMemoryUnshared) { sweep::RunSweep(BuilderScenario(false, false)); }
TEST(FaultSweep, BuilderByRecordShared) { sweep::RunSweep(BuilderScenario(true, true)); }
TEST(FaultSweep, BuilderByRecordUnshared) { sweep::RunSweep(BuilderScenario(true, false)); }

}  // namespace
