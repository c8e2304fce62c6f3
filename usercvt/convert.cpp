#include "usercvt/convert.h"

#include <cstdint>
#include <string>

#include "common/ioreport.h"
#include "common/userrec.h"
#include "dos/delay.h"
#include "dos/file.h"
#include "dos/host.h"

namespace usercvt {

namespace {

using common::IoCheck;
using common::IoOp;
using common::Say;
using common::SayPart;

// Call sites for the I/O report, "SSSS:02xx", one per call.
enum Site : uint16_t {
  kSiteBanner1 = 0x0201,
  kSiteBanner2 = 0x0202,
  kSiteUsage1 = 0x0203,
  kSiteUsage2 = 0x0204,
  kSiteUsage3 = 0x0205,
  kSiteUsage4 = 0x0206,
  kSiteUsage5 = 0x0207,
  kSiteWorkFile = 0x0208,
  kSiteNotFound = 0x0209,
  kSiteStart0 = 0x020A,
  kSiteStart1 = 0x020B,
  kSiteCreate = 0x020C,
  kSiteEndTest = 0x020D,
  kSiteAppend = 0x020E,
  kSiteRecordLine = 0x020F,
  kSiteReadError1 = 0x0210,
  kSiteReadError2 = 0x0211,
  kSiteAlready300 = 0x0212,
  kSiteAbandonCloseInput = 0x0213,
  kSiteAbandonCloseWork = 0x0214,
  kSiteAbandonDelete = 0x0215,
  kSiteCloseInput = 0x0216,
  kSiteCloseWork = 0x0217,
  kSiteWarningTried = 0x0218,
  kSiteWarningNext = 0x0219,
  kSiteNoBackup = 0x021A,
  kSiteNoBackupDelete = 0x021B,
  kSiteFinalRename = 0x021C,
  kSiteSuccess1 = 0x021D,
  kSiteSuccess2 = 0x021E,
  kSiteSuccess3 = 0x021F,
  kSiteFlush = 0x0220,
  kSiteCommitWork = 0x0221,
  kSiteWorkInUse = 0x0222,
  kSiteCommitDirectory = 0x0223,
};

constexpr int kStatusDone = 0;
constexpr int kStatusNotDone = 1;

constexpr char kBullet[] = " \xFE ";

// A backup rename refused because another program holds the input is tried
// again, as the opens wait for such a program, before the next name is tried.
constexpr unsigned kHeldTries = 3000;
constexpr unsigned kHeldDelayMs = 10;

bool HeldElsewhere(dos::Error e) {
  return e == dos::kAccessDenied && dos::ExtendedError() == dos::kSharingViolation;
}

void SayBanner() {
  Say("ZMUCVT6 - Convert 2.27 User file to 3.00 user file", kSiteBanner1);
  Say("Copyright (C) 2026 the Zemtra migration tools authors", kSiteBanner2);
}

void SayUsage() {
  Say("usage> ZmUcvt6 <Zmuser.dat file name>", kSiteUsage1);
  Say("", kSiteUsage2);
  Say("example; ZmUCvt6 zmuser.dat", kSiteUsage3);
  Say("Notes: record size of old : " + std::to_string(common::kUserRec227Size), kSiteUsage4);
  Say("       record size of new : " + std::to_string(common::kUserRec300Size), kSiteUsage5);
}

// Closes both files and removes the unfinished work file; the input is
// left exactly as it was.
void Abandon(dos::File& in, dos::File& work) {
  IoCheck(dos::Close(in), IoOp::Close, kSiteAbandonCloseInput);
  IoCheck(dos::Close(work), IoOp::Close, kSiteAbandonCloseWork);
  IoCheck(dos::Delete(kWorkName), IoOp::Delete, kSiteAbandonDelete);
}

enum class Outcome { Converted, ReadError, Already300 };

// Appends every record of the input, converted, to the work file. Stops at
// the first record that cannot be read whole or is already in 3.00 layout,
// wherever in the file it lies.
Outcome ConvertRecords(dos::File& in, dos::File& work) {
  common::UserRec227Bytes old;
  std::string line;  // one buffer for every R1 line
  for (;;) {
    bool atEnd;
    IoCheck(dos::AtEnd(in, atEnd), IoOp::EndTest, kSiteEndTest);
    if (atEnd) return Outcome::Converted;
    if (dos::ReadRecord(in, old.data()) != dos::kOk) return Outcome::ReadError;
    if (common::IsV300Record(old.data())) return Outcome::Already300;
    const common::UserRec300Bytes rec = common::ConvertUserRecord(old);
    IoCheck(dos::WriteRecord(work, rec.data()), IoOp::Write, kSiteAppend);
    line.assign(kBullet).append(common::UserName300(rec)).append(".....");
    Say(line, kSiteRecordLine);
  }
}

// Moves the input to ZMUSER.OLD, or to ZMUSER.OL1 .. ZMUSER.OL9 when a
// name cannot be used. Answers false when every name failed.
bool MoveToBackup(const std::string& input, std::string& backup) {
  backup = kFirstBackupName;
  uint8_t retries = 0;
  unsigned heldTries = kHeldTries;
  for (;;) {
    const dos::Error e = dos::Rename(input, backup);
    if (e == dos::kOk) break;
    // Once the waiting is used up, a held input goes on to the next names.
    if (HeldElsewhere(e) && heldTries != 0 && --heldTries != 0) {
      dos::Delay(kHeldDelayMs);
      continue;
    }
    if (retries == kMaxBackupRetries) return false;
    SayPart("WARNING: FILE " + backup + " ALREADY EXIST. LETS TRY: ", kSiteWarningTried);
    ++retries;
    backup.back() = static_cast<char>('0' + retries);
    Say(backup, kSiteWarningNext);
  }
  return true;
}

}  // namespace

int RunConvert(const std::vector<std::string>& args) {
  SayBanner();
  // Output that leads nowhere ends the run before any file is touched.
  common::FlushMessages(kSiteFlush);
  if (args.empty()) {
    SayUsage();
    return kStatusDone;
  }
  const std::string input = args[0].substr(0, kInputNameMax);

  // Creating the work file would empty the input before it is read.
  if (dos::SameFile(input, kWorkName)) {
    Say("ERROR: " + input + " IS THE WORK FILE " + std::string(kWorkName), kSiteWorkFile);
    return kStatusNotDone;
  }

  dos::File in;
  // Read and write: a read-only input is refused here, before anything exists.
  if (dos::Open(in, input, dos::FileMode(), common::kUserRec227Size) != dos::kOk) {
    Say("ERROR: ZEMTRA USER FILE " + input + " NOT FOUND ", kSiteNotFound);
    return kStatusNotDone;
  }
  Say("", kSiteStart0);
  Say(std::string(kBullet) + "Converting Version 2.27 Zemtra User file to Version 3.00",
      kSiteStart1);

  dos::File work;
  // Held deny-all until it carries the input's name: a second zmucvt6 on the
  // same board cannot empty it or write into it meanwhile.
  const dos::Error created =
      dos::Create(work, kWorkName, common::kUserRec300Size, dos::kModeReadWriteDenyAll);
  if (HeldElsewhere(created)) {
    Say("ERROR: " + std::string(kWorkName) + " IS IN USE BY ANOTHER PROGRAM, " + input +
            " NOT CONVERTED",
        kSiteWorkInUse);
    IoCheck(dos::Close(in), IoOp::Close, kSiteCloseInput);
    return kStatusNotDone;
  }
  IoCheck(created, IoOp::Create, kSiteCreate);
  // Nobody reads ZMUSER.NEW while it is built.
  dos::SetWriteBehind(work, true);

  switch (ConvertRecords(in, work)) {
    case Outcome::ReadError:
      Say("ERROR: READING VERSION 2.27 ZEMTRA USER " + input, kSiteReadError1);
      Say("       PLEASE DOUBLE CHECK THIS FILE", kSiteReadError2);
      Abandon(in, work);
      return kStatusNotDone;
    case Outcome::Already300:
      Say("ERROR: " + input + " ALREADY IN VERSION 3.00 FORMAT.", kSiteAlready300);
      Abandon(in, work);
      return kStatusNotDone;
    case Outcome::Converted:
      break;
  }
  IoCheck(dos::Close(in), IoOp::Close, kSiteCloseInput);
  // Every record in the file and the file on the disk before anything is
  // renamed: else a power cut can leave the input's name on a short or
  // empty file.
  IoCheck(dos::Commit(work), IoOp::Commit, kSiteCommitWork);

  // A failed message ends the run here, before the input is moved.
  common::FlushMessages(kSiteFlush);
  std::string backup;
  {
    // The two renames are one step: a signal cannot leave the board without
    // a user file between them.
    dos::BreakGuard noBreak;
    if (!MoveToBackup(input, backup)) {
      Say("ERROR: NO FREE BACKUP NAME, " + input + " NOT CONVERTED", kSiteNoBackup);
      IoCheck(dos::Close(work), IoOp::Close, kSiteCloseWork);
      IoCheck(dos::Delete(kWorkName), IoOp::Delete, kSiteNoBackupDelete);
      return kStatusNotDone;
    }
    // The 2.27 data is safe under the backup name before the input name is reused.
    IoCheck(dos::RenameOpen(work, kWorkName, input), IoOp::Rename, kSiteFinalRename);
  }
  IoCheck(dos::Close(work), IoOp::Close, kSiteCloseWork);
  // Both renames on the disk too, so that a finished run stays finished.
  IoCheck(dos::CommitDirectories({input, kFirstBackupName}), IoOp::Commit, kSiteCommitDirectory);

  Say("SUCCESSFUL CONVERSION", kSiteSuccess1);
  Say("OLD FILE " + input + " RENAMED TO " + backup, kSiteSuccess2);
  Say("NEW FILE " + input + " IS THE NEW VERSION 3.00 ZEMTRA USER FILE", kSiteSuccess3);
  return kStatusDone;
}

}  // namespace usercvt
