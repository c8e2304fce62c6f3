// zmucvt6/convert.cpp: the conversion run of zmucvt6.
#include "zmucvt6/convert.h"

#include <cstdint>
#include <string>

#include "common/ioreport.h"
#include "common/userrec.h"
#include "zmucvt6/sites.h"
#include "dos/delay.h"
#include "dos/file.h"
#include "dos/host.h"
#include "dos/retry.h"

namespace zmucvt6 {

namespace {

using common::IoCheck;
using common::IoOp;
using common::Say;
using common::SayPart;

constexpr int kStatusDone = 0;
constexpr int kStatusNotDone = 1;

constexpr char kBullet[] = " \xFE ";

// A backup rename refused because another program holds the input is waited
// out as the opens wait for such a program (dos/retry.h), before the next
// name is tried.

bool HeldElsewhere(dos::Error e) {
  return e == dos::kAccessDenied && dos::ExtendedError() == dos::kSharingViolation;
}

void SayBanner() {
  Say("ZMUCVT6 - Convert 2.27 User file to 3.00 user file", site::kBanner1);
  Say("Copyright (C) 2026 the Zemtra migration tools authors", site::kBanner2);
}

void SayUsage() {
  Say("usage> ZmUcvt6 <Zmuser.dat file name>", site::kUsage1);
  Say("", site::kUsage2);
  Say("example; ZmUCvt6 zmuser.dat", site::kUsage3);
  Say("Notes: record size of old : " + std::to_string(common::kUserRec227Size), site::kUsage4);
  Say("       record size of new : " + std::to_string(common::kUserRec300Size), site::kUsage5);
}

// Closes both files and removes the unfinished work file; the input is
// left exactly as it was.
void Abandon(dos::File& in, dos::File& work) {
  IoCheck(dos::Close(in), IoOp::Close, site::kAbandonCloseInput);
  IoCheck(dos::Close(work), IoOp::Close, site::kAbandonCloseWork);
  IoCheck(dos::Delete(kWorkName), IoOp::Delete, site::kAbandonDelete);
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
    IoCheck(dos::AtEnd(in, atEnd), IoOp::EndTest, site::kEndTest);
    if (atEnd) return Outcome::Converted;
    if (dos::ReadRecord(in, old.data()) != dos::kOk) return Outcome::ReadError;
    if (common::IsV300Record(old.data())) return Outcome::Already300;
    const common::UserRec300Bytes rec = common::ConvertUserRecord(old);
    IoCheck(dos::WriteRecord(work, rec.data()), IoOp::Write, site::kAppend);
    line.assign(kBullet).append(common::UserName300(rec)).append(".....");
    Say(line, site::kRecordLine);
  }
}

// Moves the input to ZMUSER.OLD, or to ZMUSER.OL1 .. ZMUSER.OL9 when a
// name cannot be used. Answers false when every name failed.
bool MoveToBackup(const std::string& input, std::string& backup) {
  backup = kFirstBackupName;
  uint8_t retries = 0;
  unsigned heldTries = dos::kRetryTries;
  for (;;) {
    const dos::Error e = dos::Rename(input, backup);
    if (e == dos::kOk) break;
    // Once the waiting is used up, a held input goes on to the next names.
    if (HeldElsewhere(e) && heldTries != 0 && --heldTries != 0) {
      dos::Delay(dos::kRetryDelayMs);
      continue;
    }
    if (retries == kMaxBackupRetries) return false;
    SayPart("WARNING: FILE " + backup + " ALREADY EXIST. LETS TRY: ", site::kWarningTried);
    ++retries;
    backup.back() = static_cast<char>('0' + retries);
    Say(backup, site::kWarningNext);
  }
  return true;
}

}  // namespace

int RunConvert(const std::vector<std::string>& args) {
  SayBanner();
  // Output that leads nowhere ends the run before any file is touched.
  common::FlushMessages(site::kFlushBanner);
  if (args.empty()) {
    SayUsage();
    return kStatusDone;
  }
  const std::string input = args[0].substr(0, kInputNameMax);

  // Creating the work file would empty the input before it is read.
  if (dos::SameFile(input, kWorkName)) {
    Say("ERROR: " + input + " IS THE WORK FILE " + std::string(kWorkName), site::kWorkFile);
    return kStatusNotDone;
  }

  dos::File in;
  // Read and write: a read-only input is refused here, before anything exists.
  if (dos::Open(in, input, dos::kModeReadWriteCompat, common::kUserRec227Size) != dos::kOk) {
    Say("ERROR: ZEMTRA USER FILE " + input + " NOT FOUND ", site::kNotFound);
    return kStatusNotDone;
  }
  Say("", site::kStart0);
  Say(std::string(kBullet) + "Converting Version 2.27 Zemtra User file to Version 3.00",
      site::kStart1);

  dos::File work;
  // Held deny-all until it carries the input's name: a second zmucvt6 on the
  // same board cannot empty it or write into it meanwhile.
  const dos::Error created =
      dos::Create(work, kWorkName, common::kUserRec300Size, dos::kModeReadWriteDenyAll);
  if (HeldElsewhere(created)) {
    Say("ERROR: " + std::string(kWorkName) + " IS IN USE BY ANOTHER PROGRAM, " + input +
            " NOT CONVERTED",
        site::kWorkInUse);
    IoCheck(dos::Close(in), IoOp::Close, site::kWorkInUseCloseInput);
    return kStatusNotDone;
  }
  IoCheck(created, IoOp::Create, site::kCreate);
  // Nobody reads ZMUSER.NEW while it is built.
  dos::SetWriteBehind(work, true);

  switch (ConvertRecords(in, work)) {
    case Outcome::ReadError:
      Say("ERROR: READING VERSION 2.27 ZEMTRA USER " + input, site::kReadError1);
      Say("       PLEASE DOUBLE CHECK THIS FILE", site::kReadError2);
      Abandon(in, work);
      return kStatusNotDone;
    case Outcome::Already300:
      Say("ERROR: " + input + " ALREADY IN VERSION 3.00 FORMAT.", site::kAlready300);
      Abandon(in, work);
      return kStatusNotDone;
    case Outcome::Converted:
      break;
  }
  IoCheck(dos::Close(in), IoOp::Close, site::kCloseInput);
  // Every record in the file and the file on the disk before anything is
  // renamed: else a power cut can leave the input's name on a short or
  // empty file.
  IoCheck(dos::Commit(work), IoOp::Commit, site::kCommitWork);

  // A failed message ends the run here, before the input is moved.
  common::FlushMessages(site::kFlushBeforeBackup);
  std::string backup;
  {
    // The two renames are one step: a signal cannot leave the board without
    // a user file between them.
    dos::BreakGuard noBreak;
    if (!MoveToBackup(input, backup)) {
      Say("ERROR: NO FREE BACKUP NAME, " + input + " NOT CONVERTED", site::kNoBackup);
      IoCheck(dos::Close(work), IoOp::Close, site::kNoBackupCloseWork);
      IoCheck(dos::Delete(kWorkName), IoOp::Delete, site::kNoBackupDelete);
      return kStatusNotDone;
    }
    // The 2.27 data is safe under the backup name before the input name is reused.
    IoCheck(dos::RenameOpen(work, kWorkName, input), IoOp::Rename, site::kFinalRename);
  }
  IoCheck(dos::Close(work), IoOp::Close, site::kCloseWork);
  // Both renames on the disk too, so that a finished run stays finished.
  IoCheck(dos::CommitDirectories({input, kFirstBackupName}), IoOp::Commit, site::kCommitDirectory);

  Say("SUCCESSFUL CONVERSION", site::kSuccess1);
  Say("OLD FILE " + input + " RENAMED TO " + backup, site::kSuccess2);
  Say("NEW FILE " + input + " IS THE NEW VERSION 3.00 ZEMTRA USER FILE", site::kSuccess3);
  return kStatusDone;
}

}  // namespace zmucvt6
