// cvtzua/builder.cpp: the builder's main sequence: the user file read user
// by user, each user's line and sets printed and the user's records updated;
// at the end, warnings for users whose names share a checksum.
#include "cvtzua/builder.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "common/arearec.h"
#include "common/diagnose.h"
#include "common/ioreport.h"
#include "common/sites.h"
#include "common/userrec.h"
#include "cvtzua/engine.h"
#include "cvtzua/hex.h"
#include "cvtzua/namecrc.h"
#include "cvtzua/selection.h"
#include "cvtzua/shared_names.h"
#include "cvtzua/sites.h"
#include "cvtzua/switches.h"
#include "dos/console.h"
#include "dos/file.h"
#include "dos/share.h"

namespace cvtzua {

using common::IoCheck;
using common::IoOp;
using common::Say;

namespace {

constexpr char kAreaFile[] = "zmuser.zua";

// Whether a length fits a 2.27 user file: whole 649-byte records. Every 56
// of them are also whole 616-byte ones, so the first record decides too.
// A pipe shows no length (0) and is read as 3.00 records, as ever.
bool LengthFits227(dos::File& userFile) {
  uint64_t bytes = 0;
  return dos::SizeInBytes(userFile, bytes) == dos::kOk && bytes != 0 &&
         bytes % common::kUserRec227Size == 0;
}

// The run of the break's line, which is a plain function.
std::atomic<const BuilderRun*> g_run{nullptr};

const char* AreaFileShown(const BuilderRun& p) { return p.named ? p.areaFile.c_str() : "ZMUSER.ZUA"; }

// Inside the signal handler: numbers and the names set before.
void DescribeBreak(common::diag::BreakText& text, const char* cause) {
  const BuilderRun* p = g_run.load();
  if (p == nullptr) return;
  const char* area = AreaFileShown(*p);
  const uint32_t updated = p->updated;
  const uint32_t written = updated - std::min<uint32_t>(updated, p->unwritten);
  const uint32_t first = written + 1, last = updated + (p->inUpdate ? 1 : 0);
  text << area << ": stopped by " << cause << "; ";
  if (last == 0) {
    text << area << " was not touched: run cvtzua again";
    return;
  }
  text << static_cast<unsigned long>(written) << (written == 1 ? " user is" : " users are") << " updated";
  if (first == last) text << ", user " << static_cast<unsigned long>(first) << " perhaps in part";
  else if (first < last)
    text << ", users " << static_cast<unsigned long>(first) << " to " << static_cast<unsigned long>(last)
         << " perhaps in part";
  text << ": run cvtzua again over the whole user file";
}

common::diag::SiteView DescribeSite(const BuilderRun& p, common::Site where, IoOp op) {
  common::diag::SiteView v;
  switch (where.value) {
    case site::kBuilderEndTest.value:
    case site::kBuilderRead.value:
    case site::kBuilderClose.value: v.file = p.userFile; break;
    default:
      if (op != IoOp::Console) v.file = AreaFileShown(p);
      break;
  }
  // Users whose changes were gathered but not written when the run ended.
  const uint32_t unwritten =
      p.engine == nullptr ? 0 : std::min<uint32_t>(p.updated, static_cast<uint32_t>(p.engine->UsersNotWritten()));
  const uint32_t written = p.updated - unwritten;
  const uint32_t firstInPart = written + 1;
  const uint32_t lastInPart = p.updated + (p.inUpdate ? 1 : 0);
  if (lastInPart == 0) {
    v.state = "ZMUSER.ZUA was not touched";
    v.step = "run cvtzua again";
  } else {
    v.state = common::diag::Count(written, "user is", "users are") + " updated";
    if (firstInPart == lastInPart) v.state += ", user " + std::to_string(firstInPart) + " perhaps in part";
    else if (firstInPart < lastInPart)
      v.state += ", users " + std::to_string(firstInPart) + " to " + std::to_string(lastInPart) + " perhaps in part";
    v.step = "run cvtzua again over the whole user file";
  }
  return v;
}

void SayHelp() {
  Say("CVTZUA.EXE will take the users selected area stored in the old format", site::kBuilderHelp1);
  Say("and convert it into the new 3.00 ZMUSER.ZUA file.", site::kBuilderHelp2);
  Say("", site::kBuilderHelp3);
  Say("SYNTAX: CVTZUA.EXE ZMUSER.DAT", site::kBuilderHelp4);
}

void DumpSets(const uint8_t* selected, const uint8_t* flagged, common::Site selectedSite,
              common::Site flaggedSite) {
  Say(SetDump(selected), selectedSite);
  Say(SetDump(flagged), flaggedSite);
}

dos::Error OpenUserFile(const std::string& name, bool share, dos::File& f) {
  if (name.empty()) return dos::OpenStdin(f, common::kUserRec300Size);
  return dos::Open(f, name, share ? dos::kModeReadDenyNone : dos::kModeReadWriteCompat, common::kUserRec300Size);
}

// The users the user file claims, by its length: room to plan for, which
// the engines bound by what their files can hold.
uint64_t ClaimedUsers(dos::File& userFile) {
  uint64_t bytes = 0;
  return dos::SizeInBytes(userFile, bytes) == dos::kOk ? bytes / common::kUserRec300Size : 0;
}

// The checksums of the users a few records ahead, by their place in the
// file: what the engine looks up for a user is fetched while the users
// before it are done.
class CrcLookAhead {
 public:
  // The checksum of user `number`, who has name: looked at ahead when the
  // record read is still the one looked at.
  uint32_t Of(uint32_t number, const std::string& name) const {
    const Ahead& seen = ahead_[number % kLookAhead];
    return seen.number == number && seen.name == name ? seen.crc : NameCrc(name);
  }
  // The user a few records on, when the read-ahead holds it already.
  void LookOn(dos::File& userFile, uint32_t number, AreaUpdater& engine) {
    const uint8_t* next =
        dos::PeekAhead(userFile, (kLookAhead - 1) * common::kUserRec300Size, common::kUserRec300Size);
    if (next == nullptr) return;
    Ahead& later = ahead_[(number + kLookAhead - 1) % kLookAhead];
    later.number = number + static_cast<uint32_t>(kLookAhead) - 1;
    later.name.assign(common::UserName300At(next));
    later.crc = NameCrc(later.name);
    engine.Prefetch(later.crc);
  }

 private:
  static constexpr uint32_t kLookAhead = 4;
  struct Ahead {
    uint32_t number = 0;
    uint32_t crc = 0;
    std::string name;
  };
  std::array<Ahead, kLookAhead> ahead_{};
};

struct Tally {
  uint32_t users = 0;
  uint32_t notUpdated = 0;
  uint32_t waitedFor = 0;  // users whose update waited for another program
  bool anyUpdated = false;
  bool is227 = false;  // the first record is a 2.27 one: nothing was done
};

// Every user of the user file: the user's line and sets printed and the
// user's records updated.
Tally UpdateUsers(dos::File& userFile, bool quiet, bool mayBe227, BuilderRun& run, SharedNames& shared) {
  Tally t;
  common::UserRec300Bytes rec{};
  UserSelection user;
  std::string line;  // the user's line, its room kept from user to user
  CrcLookAhead ahead;
  for (;;) {
    bool eof = true;
    IoCheck(dos::AtEnd(userFile, eof), IoOp::EndTest, site::kBuilderEndTest);
    if (eof) return t;
    IoCheck(dos::ReadRecord(userFile, rec.data()), IoOp::Read, site::kBuilderRead);
    if (std::exchange(mayBe227, false) && !common::IsV300Record(rec.data())) {
      t.is227 = true;
      return t;
    }
    user.storedName.assign(common::UserName300At(rec.data()));
    const uint32_t number = ++t.users;
    user.crc = ahead.Of(number, user.storedName);
    ahead.LookOn(userFile, number, *run.engine);
    shared.Add(user.crc, number, user.storedName);
    line.assign("USER CRC : ").append(LongToHex(user.crc)).append(" NAME : ").append(user.storedName);
    Say(line, site::kBuilderUserLine);

    // Bytes 32 on of the working sets are zero from the start and nobody
    // writes them: only the record's 32 bytes change from user to user.
    const uint8_t* selected = common::SelectedAreas300(rec);
    const uint8_t* flagged = common::FlaggedAreas300(rec);
    std::copy(selected, selected + common::kAreaBitmapSize, user.selected.begin());
    std::copy(flagged, flagged + common::kAreaBitmapSize, user.flagged.begin());
    user.highestArea = kHighestArea;
    if (!quiet) DumpSets(selected, flagged, site::kBuilderSelectedBefore, site::kBuilderFlaggedBefore);

    // The engine lets this user's line out before its records change: a
    // failed message ends the run first.
    run.inUpdate = true;
    const unsigned long pauses = common::diag::WaitPauses();
    if (run.engine->Update(user)) t.anyUpdated = true;
    else ++t.notUpdated;
    if (common::diag::WaitPauses() != pauses) ++t.waitedFor;
    run.unwritten = static_cast<uint32_t>(run.engine->UsersNotWritten());
    run.updated = number;
    run.inUpdate = false;
    if (!quiet)
      DumpSets(user.selected.data(), user.flagged.data(), site::kBuilderSelectedAfter, site::kBuilderFlaggedAfter);
  }
}

// How a run ends: its status and its line on standard error.
enum class Outcome { UserFileNotOpen, Is227, Done, SomeNotUpdated };

int End(const BuilderRun& run, Outcome outcome, const Tally& t, dos::Error openError = dos::kOk) {
  namespace diag = common::diag;
  const std::string& file = run.userFile;
  const std::string& area = run.areaFile;
  // Only the first wait is told as it waits: a run that waited again and
  // again says at its end for how many users.
  const std::string waited =
      t.waitedFor > 1 ? "; " + std::to_string(t.waitedFor) + " of them waited for another program" : "";
  switch (outcome) {
    case Outcome::UserFileNotOpen: {
      std::string why = diag::Meaning(openError);
      std::string todo = diag::Remedy(openError) + ", then run cvtzua again";
      switch (diag::ClassifyOpen(openError)) {
        case diag::OpenRefusal::NotFound:
          why = "not found";
          todo = "check the name, and run cvtzua in the board's directory";
          break;
        case diag::OpenRefusal::Held:
          why = "in use by another program";
          todo = "run cvtzua again when that program lets it go";
          break;
        case diag::OpenRefusal::Denied:
        case diag::OpenRefusal::Other: break;
      }
      diag::SetEnding(file + ": cannot be opened, " + why + "; ZMUSER.ZUA was not touched: " + todo);
      return 1;
    }
    case Outcome::Is227:
      diag::SetEnding(file + ": a version 2.27 user file; ZMUSER.ZUA was not touched: convert it with zmucvt6 first");
      return 1;
    case Outcome::Done: {
      // Users whose records were right already are told apart from those
      // the run changed; a file this run made says so.
      const uint32_t changed = run.engine == nullptr ? 0 : run.engine->UsersChanged();
      const uint32_t right = t.users - t.notUpdated - std::min(changed, t.users - t.notUpdated);
      const std::string counts =
          "updated " + diag::Count(changed, "user", "users") + ", " + std::to_string(right) + " already right";
      diag::SetEnding((diag::WasCreated(kAreaFile) ? "created " + area + ", " + counts : area + ": " + counts) + waited);
      return 0;
    }
    case Outcome::SomeNotUpdated:
      diag::SetEnding(area + ": " + std::to_string(t.notUpdated) + " of " + diag::Count(t.users, "user", "users") +
                      " not updated, it could not be opened: " + diag::WhyNotOpen("ZMUSER.ZUA") +
                      // Those not updated all waited: only more is worth telling.
                      (t.waitedFor > t.notUpdated ? waited : std::string()) +
                      (t.notUpdated == t.users ? "; none is updated: " : "; the others are updated: ") +
                      diag::RemedyNotOpen("ZMUSER.ZUA") + ", then run cvtzua again");
      return 1;
  }
  return 1;
}

}  // namespace

void SetUpDiagnostics(const BuilderRun& run) {
  common::diag::SetProgram("cvtzua");
  common::diag::SetSiteDescriber([&run](common::Site where, IoOp op) { return DescribeSite(run, where, op); });
  g_run = &run;
  common::diag::SetBreakDescriber(DescribeBreak);
}

int RunBuilder(const std::vector<std::string>& args, BuilderRun& run) {
  if (args.empty()) SayHelp();  // no stop: the user file is then standard input
  const bool quiet = SwitchPresent(args, "-Q");
  const std::string userFileName = args.empty() ? std::string() : common::CutTo(args[0], common::kFileNameMax);
  const bool share = dos::ShareInstalled();
  if (!userFileName.empty()) run.userFile = userFileName;
  // ZMUSER.ZUA is the current directory's: its lines say where, when the
  // user file is elsewhere.
  run.areaFile = common::diag::MadeHere("ZMUSER.ZUA", userFileName);
  run.named = true;

  dos::File userFile;
  if (const dos::Error e = OpenUserFile(userFileName, share, userFile)) {
    Say("ERROR: CANNOT OPEN USER FILE " + userFileName, site::kBuilderNoUserFile);
    return End(run, Outcome::UserFileNotOpen, {}, e);
  }
  // A 2.27 file read as 3.00 records fills ZMUSER.ZUA with users that do
  // not exist, which nothing removes later: refused before ZMUSER.ZUA is
  // opened, by zmucvt6's own test of the first record.
  const bool mayBe227 = LengthFits227(userFile);
  const uint64_t claimed = ClaimedUsers(userFile);
  run.settings.share = share;
  run.engine = MakeUpdater(ChosenEngine(), kAreaFile, run.settings);
  run.listeners.emplace(*run.engine);
  run.engine->ExpectUsers(claimed);
  SharedNames shared;
  shared.Reserve(static_cast<size_t>(std::min<uint64_t>(claimed, uint64_t{1} << 24)));

  Tally t = UpdateUsers(userFile, quiet, mayBe227, run, shared);
  if (t.is227) {
    const std::string shown = userFileName.empty() ? std::string("STANDARD INPUT") : userFileName;
    Say("ERROR: " + shown + " IS A VERSION 2.27 USER FILE, CONVERT IT WITH ZMUCVT6 FIRST", site::kBuilderIs227);
    IoCheck(dos::Close(userFile), IoOp::Close, site::kBuilderClose);
    return End(run, Outcome::Is227, t);
  }
  run.engine->Finish();
  t.notUpdated += run.engine->UsersNotUpdatedLater();
  IoCheck(dos::Close(userFile), IoOp::Close, site::kBuilderClose);
  // One flush for the whole run, so that a run that ends as finished is on
  // the disk; a user's records half written at a power cut are no worse than
  // after a crash. No users: no ZMUSER.ZUA may exist. No open of it that
  // succeeded: nothing of this run to flush, and the file may still be held.
  if (t.anyUpdated) {
    const dos::Error committed = dos::CommitNamed(kAreaFile);
    if (committed != dos::kFileNotFound) IoCheck(committed, IoOp::Commit, site::kBuilderCommit);
  }
  // Told apart from the run's output, which stays as it is; a warning that
  // cannot be written changes nothing either.
  for (const std::string& line : shared.Report(userFileName.empty() ? "standard input" : userFileName))
    dos::Ignore(dos::StderrWriteLine(line));
  return End(run, t.notUpdated == 0 ? Outcome::Done : Outcome::SomeNotUpdated, t);
}

}  // namespace cvtzua
