// cvtzua/builder.cpp: the builder's main sequence: the user file read user
// by user, each user's line and sets printed and the user's records updated;
// at the end, warnings for users whose names share a checksum.
#include "cvtzua/builder.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <string>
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

// How far the run has come, for the line of a fatal report.
struct Progress {
  std::string userFile = "standard input";
  uint32_t updated = 0;  // users whose updates ended
  bool inUpdate = false;  // user updated + 1 is being updated
  const AreaUpdater* updater = nullptr;  // what of the ended updates is not yet written
};
Progress g_progress;

common::diag::SiteView DescribeSite(common::Site where, IoOp op) {
  const Progress& p = g_progress;
  common::diag::SiteView v;
  switch (where.value) {
    case site::kBuilderEndTest.value:
    case site::kBuilderRead.value:
    case site::kBuilderClose.value: v.file = p.userFile; break;
    default:
      if (op != IoOp::Console) v.file = "ZMUSER.ZUA";
      break;
  }
  // Users whose changes were gathered but not written when the run ended.
  const uint32_t unwritten =
      p.updater == nullptr ? 0 : std::min<uint32_t>(p.updated, static_cast<uint32_t>(p.updater->UsersNotWritten()));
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

void DumpSets(const uint8_t* selected, const uint8_t* flagged, common::Site selectedSite,
              common::Site flaggedSite) {
  Say(SetDump(selected), selectedSite);
  Say(SetDump(flagged), flaggedSite);
}

}  // namespace

void SetUpDiagnostics() {
  common::diag::SetProgram("cvtzua");
  common::diag::SetSiteDescriber(DescribeSite);
}

int RunBuilder(const std::vector<std::string>& args) {
  namespace diag = common::diag;
  if (args.empty()) {
    Say("CVTZUA.EXE will take the users selected area stored in the old format", site::kBuilderHelp1);
    Say("and convert it into the new 3.00 ZMUSER.ZUA file.", site::kBuilderHelp2);
    Say("", site::kBuilderHelp3);
    Say("SYNTAX: CVTZUA.EXE ZMUSER.DAT", site::kBuilderHelp4);
    // No stop: the user file is then standard input.
  }
  const bool quiet = SwitchPresent(args, "-Q");
  const std::string userFileName = args.empty() ? std::string() : common::CutTo(args[0], common::kFileNameMax);
  const bool share = dos::ShareInstalled();

  dos::File userFile;
  dos::Error e;
  if (userFileName.empty()) {
    e = dos::OpenStdin(userFile, common::kUserRec300Size);
  } else {
    e = dos::Open(userFile, userFileName, share ? dos::kModeReadDenyNone : dos::kModeReadWriteCompat,
                  common::kUserRec300Size);
  }
  if (!userFileName.empty()) g_progress.userFile = userFileName;
  if (e != dos::kOk) {
    const bool held = dos::HeldByAnotherOpen(e);
    std::string why = diag::Meaning(e);
    std::string todo = diag::Remedy(e) + ", then run cvtzua again";
    // A missing directory on the way, or a name the host cannot hold
    // (Windows says 3 for "?"), is as much a name not found.
    if (e == dos::kFileNotFound || e == dos::kPathNotFound) {
      why = "not found";
      todo = "check the name, and run cvtzua in the board's directory";
    } else if (held) {
      why = "in use by another program";
      todo = "run cvtzua again when that program lets it go";
    }
    diag::SetEnding(g_progress.userFile + ": cannot be opened, " + why + "; ZMUSER.ZUA was not touched: " + todo);
    Say("ERROR: CANNOT OPEN USER FILE " + userFileName, site::kBuilderNoUserFile);
    return 1;
  }

  // A 2.27 file read as 3.00 records fills ZMUSER.ZUA with users that do
  // not exist, which nothing removes later: refused before ZMUSER.ZUA is
  // opened, by zmucvt6's own test of the first record.
  bool mayBe227 = LengthFits227(userFile);

  const std::unique_ptr<AreaUpdater> updater = MakeUpdater(ChosenEngine(), kAreaFile, share);
  uint64_t expected = 0;
  if (uint64_t bytes = 0; dos::SizeInBytes(userFile, bytes) == dos::kOk) expected = bytes / common::kUserRec300Size;
  updater->ExpectUsers(expected);
  g_progress.updater = updater.get();
  uint32_t notUpdated = 0;
  bool anyUserUpdated = false;
  common::UserRec300Bytes rec{};
  UserSelection user;
  std::string line;  // the user's line, its room kept from user to user
  // The checksums of the users looked at ahead, by their place in the file.
  constexpr uint32_t kLookAhead = 4;
  struct Ahead {
    uint32_t number = 0;
    uint32_t crc = 0;
    std::string name;
  };
  std::array<Ahead, kLookAhead> ahead{};
  SharedNames shared;
  shared.Reserve(static_cast<size_t>(std::min<uint64_t>(expected, uint64_t{1} << 24)));
  uint32_t number = 0;
  for (;;) {
    bool eof = true;
    IoCheck(dos::AtEnd(userFile, eof), IoOp::EndTest, site::kBuilderEndTest);
    if (eof) break;
    IoCheck(dos::ReadRecord(userFile, rec.data()), IoOp::Read, site::kBuilderRead);
    if (std::exchange(mayBe227, false) && !common::IsV300Record(rec.data())) {
      const std::string shown = userFileName.empty() ? std::string("STANDARD INPUT") : userFileName;
      Say("ERROR: " + shown + " IS A VERSION 2.27 USER FILE, CONVERT IT WITH ZMUCVT6 FIRST",
          site::kBuilderIs227);
      IoCheck(dos::Close(userFile), IoOp::Close, site::kBuilderClose);
      diag::SetEnding(g_progress.userFile +
                      ": a version 2.27 user file; ZMUSER.ZUA was not touched: convert it with zmucvt6 first");
      return 1;
    }

    user.storedName.assign(common::UserName300At(rec.data()));
    ++number;
    // A name looked at ahead (below) keeps its checksum for when its user
    // comes, if the record read is still the one looked at.
    Ahead& seen = ahead[number % kLookAhead];
    user.crc = seen.number == number && seen.name == user.storedName ? seen.crc : NameCrc(user.storedName);
    // The user a few records on, when the read-ahead holds it already: what
    // the engine looks up for it is fetched while these users are done.
    if (const uint8_t* next =
            dos::PeekAhead(userFile, (kLookAhead - 1) * common::kUserRec300Size, common::kUserRec300Size)) {
      Ahead& later = ahead[(number + kLookAhead - 1) % kLookAhead];
      later.number = number + static_cast<uint32_t>(kLookAhead) - 1;
      later.name.assign(common::UserName300At(next));
      later.crc = NameCrc(later.name);
      updater->Prefetch(later.crc);
    }
    shared.Add(user.crc, number, user.storedName);
    line.assign("USER CRC : ");
    line += LongToHex(user.crc);
    line += " NAME : ";
    line += user.storedName;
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
    g_progress.inUpdate = true;
    if (updater->Update(user)) anyUserUpdated = true;
    else ++notUpdated;
    g_progress.inUpdate = false;
    g_progress.updated = number;

    if (!quiet)
      DumpSets(user.selected.data(), user.flagged.data(), site::kBuilderSelectedAfter, site::kBuilderFlaggedAfter);
  }
  updater->Finish();
  IoCheck(dos::Close(userFile), IoOp::Close, site::kBuilderClose);
  // One flush for the whole run, so that a run that ends as finished is on
  // the disk; a user's records half written at a power cut are no worse than
  // after a crash. No users: no ZMUSER.ZUA may exist. No open of it that
  // succeeded: nothing of this run to flush, and the file may still be held.
  if (anyUserUpdated) {
    const dos::Error committed = dos::CommitNamed(kAreaFile);
    if (committed != dos::kFileNotFound) IoCheck(committed, IoOp::Commit, site::kBuilderCommit);
  }
  // Told apart from the run's output, which stays as it is; a warning that
  // cannot be written changes nothing either.
  const std::string shown = userFileName.empty() ? std::string("standard input") : userFileName;
  for (const std::string& line : shared.Report(shown)) dos::Ignore(dos::StderrWriteLine(line));
  if (notUpdated == 0) {
    diag::SetEnding("ZMUSER.ZUA: updated " + diag::Count(number, "user", "users"));
    return 0;
  }
  std::string why = diag::WhyNotOpen("ZMUSER.ZUA");
  std::string remedy = diag::RemedyNotOpen("ZMUSER.ZUA");
  diag::SetEnding("ZMUSER.ZUA: " + std::to_string(notUpdated) + " of " + diag::Count(number, "user", "users") +
                  " not updated, it could not be opened: " + why +
                  (notUpdated == number ? "; none is updated: " : "; the others are updated: ") + remedy +
                  ", then run cvtzua again");
  return 1;
}

}  // namespace cvtzua
