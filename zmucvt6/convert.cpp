// zmucvt6/convert.cpp: the conversion run of zmucvt6.
#include "zmucvt6/convert.h"

#include <cstdint>
#include <string>

#include "common/diagnose.h"
#include "common/ioreport.h"
#include "common/userrec.h"
#include "zmucvt6/sites.h"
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

// How far the run has come, for the line of a fatal report.
enum class Stage { Untouched, WorkMade, BackupMade, Done };
struct Progress {
  Stage stage = Stage::Untouched;
  std::string input;
  std::string backup;
};
Progress g_progress;

common::diag::SiteView DescribeSite(common::Site where, IoOp op) {
  const Progress& p = g_progress;
  common::diag::SiteView v;
  switch (where.value) {
    case site::kEndTest.value:
    case site::kCloseInput.value:
    case site::kAbandonCloseInput.value:
    case site::kWorkInUseCloseInput.value:
    case site::kCommitDirectory.value: v.file = p.input; break;
    default:
      if (op != IoOp::Console) v.file = kWorkName;
      break;
  }
  switch (p.stage) {
    case Stage::Untouched:
      v.state = "nothing was changed";
      v.step = "run zmucvt6 again";
      break;
    case Stage::WorkMade:
      v.state = p.input + " is unchanged";
      v.step = "delete ZMUSER.NEW and run zmucvt6 again";
      break;
    case Stage::BackupMade:
      v.state = "the 2.27 file is " + p.backup + " and the converted one ZMUSER.NEW";
      v.step = "finish with mv ZMUSER.NEW " + p.input;
      v.remedyFirst = false;
      break;
    case Stage::Done:
      v.state = "the conversion is done";
      v.step = "run sync";
      break;
  }
  return v;
}

// Why the input could not be opened, and what to do, for its ending line.
std::string CannotOpen(const std::string& input, dos::Error e) {
  const std::string what = input + ": ";
  const std::string after = "; nothing was changed: ";
  // A missing directory on the way, or a name the host cannot hold (Windows
  // says 3 for "?"), is as much a name not found.
  if (e == dos::kFileNotFound || e == dos::kPathNotFound)
    return what + "not found" + after + "check the name, and run zmucvt6 in the board's directory";
  if (dos::HeldByAnotherOpen(e))
    return what + "in use by another program" + after + "run zmucvt6 again when the mail program is stopped";
  if (e == dos::kAccessDenied)
    return what + "read-only, or not a plain file" + after + "make it writable with chmod u+w " + input +
           " and run zmucvt6 again";
  return what + "cannot be opened: " + common::diag::Meaning(e) + after + common::diag::Remedy(e) +
         ", then run zmucvt6 again";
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
Outcome ConvertRecords(dos::File& in, dos::File& work, unsigned long& converted) {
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
    ++converted;
    line.assign(kBullet).append(common::UserName300(rec)).append(".....");
    Say(line, site::kRecordLine);
  }
}

// Moves the input to ZMUSER.OLD, or to ZMUSER.OL1 .. ZMUSER.OL9 when a
// name cannot be used. Answers false when every name failed. A rename
// refused because another program holds the input is waited out as the
// opens wait for such a program (dos/retry.h), before the next name is tried.
bool MoveToBackup(const std::string& input, std::string& backup, dos::Error& last, bool& held) {
  backup = kFirstBackupName;
  uint8_t retries = 0;
  dos::RetryWait heldWait;
  bool waiting = true;  // until the wait for a holder is used up
  for (;;) {
    const dos::Error e = dos::Rename(input, backup);
    if (e == dos::kOk) break;
    last = e;
    held = dos::HeldByAnotherOpen(e);
    // Once the waiting is used up, a held input goes on to the next names.
    if (held && waiting) {
      common::diag::Waiting(input, "in use by another program");
      waiting = heldWait.Pause();
      if (waiting) continue;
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

void SetUpDiagnostics() {
  common::diag::SetProgram("zmucvt6");
  common::diag::SetSiteDescriber(DescribeSite);
}

int RunConvert(const std::vector<std::string>& args) {
  namespace diag = common::diag;
  SayBanner();
  // Output that leads nowhere ends the run before any file is touched.
  common::FlushMessages(site::kFlushBanner);
  if (args.empty()) {
    SayUsage();
    diag::SetEnding("no user file named; nothing to do: name it, as in zmucvt6 ZMUSER.DAT");
    return kStatusDone;
  }
  const std::string input = args[0].substr(0, kInputNameMax);
  g_progress.input = input;

  // Creating the work file would empty the input before it is read.
  if (dos::SameFile(input, kWorkName)) {
    Say("ERROR: " + input + " IS THE WORK FILE " + std::string(kWorkName), site::kWorkFile);
    diag::SetEnding(input + ": it is the work file ZMUSER.NEW; nothing was changed: name the user file");
    return kStatusNotDone;
  }

  dos::File in;
  // Read and write: a read-only input is refused here, before anything exists.
  if (const dos::Error e = dos::Open(in, input, dos::kModeReadWriteCompat, common::kUserRec227Size)) {
    diag::SetEnding(CannotOpen(input, e));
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
  if (dos::HeldByAnotherOpen(created)) {
    Say("ERROR: " + std::string(kWorkName) + " IS IN USE BY ANOTHER PROGRAM, " + input +
            " NOT CONVERTED",
        site::kWorkInUse);
    IoCheck(dos::Close(in), IoOp::Close, site::kWorkInUseCloseInput);
    diag::SetEnding("ZMUSER.NEW: in use by another program, another zmucvt6 perhaps; nothing was changed: "
                    "run zmucvt6 again when that program has ended");
    return kStatusNotDone;
  }
  IoCheck(created, IoOp::Create, site::kCreate);
  g_progress.stage = Stage::WorkMade;
  // Nobody reads ZMUSER.NEW while it is built.
  dos::SetWriteBehind(work, true);

  unsigned long converted = 0;
  switch (ConvertRecords(in, work, converted)) {
    case Outcome::ReadError:
      Say("ERROR: READING VERSION 2.27 ZEMTRA USER " + input, site::kReadError1);
      Say("       PLEASE DOUBLE CHECK THIS FILE", site::kReadError2);
      Abandon(in, work);
      g_progress.stage = Stage::Untouched;
      diag::SetEnding(input + ": record " + std::to_string(converted + 1) +
                      " cannot be read whole, the file is damaged or not a 2.27 user file; nothing was "
                      "changed: restore it from the backup");
      return kStatusNotDone;
    case Outcome::Already300:
      Say("ERROR: " + input + " ALREADY IN VERSION 3.00 FORMAT.", site::kAlready300);
      Abandon(in, work);
      g_progress.stage = Stage::Untouched;
      diag::SetEnding(input + ": record " + std::to_string(converted + 1) +
                      " is in the 3.00 layout already; nothing was changed: a file converted before needs "
                      "no conversion");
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
    dos::Error refused = dos::kOk;
    bool held = false;
    if (!MoveToBackup(input, backup, refused, held)) {
      Say("ERROR: NO FREE BACKUP NAME, " + input + " NOT CONVERTED", site::kNoBackup);
      IoCheck(dos::Close(work), IoOp::Close, site::kNoBackupCloseWork);
      IoCheck(dos::Delete(kWorkName), IoOp::Delete, site::kNoBackupDelete);
      g_progress.stage = Stage::Untouched;
      std::string why = "no backup name could be used, ZMUSER.OLD and ZMUSER.OL1 to ZMUSER.OL9 were refused";
      std::string todo = "move old backups away and run zmucvt6 again";
      if (held) {
        why = "in use by another program, it could not be renamed to a backup name";
        todo = "run zmucvt6 again when the mail program is stopped";
      } else if (refused == dos::kNotSameDevice) {
        why = "on another file system than the current directory, it cannot be renamed here";
        todo = "cd to its directory, or copy it here, and run zmucvt6 again";
      }
      diag::SetEnding(input + ": " + why + "; nothing was changed: " + todo);
      return kStatusNotDone;
    }
    g_progress.backup = backup;
    g_progress.stage = Stage::BackupMade;
    // The 2.27 data is safe under the backup name before the input name is reused.
    IoCheck(dos::RenameOpen(work, kWorkName, input), IoOp::Rename, site::kFinalRename);
    g_progress.stage = Stage::Done;
  }
  IoCheck(dos::Close(work), IoOp::Close, site::kCloseWork);
  // Both renames on the disk too, so that a finished run stays finished.
  IoCheck(dos::CommitDirectories({input, kFirstBackupName}), IoOp::Commit, site::kCommitDirectory);

  Say("SUCCESSFUL CONVERSION", site::kSuccess1);
  Say("OLD FILE " + input + " RENAMED TO " + backup, site::kSuccess2);
  Say("NEW FILE " + input + " IS THE NEW VERSION 3.00 ZEMTRA USER FILE", site::kSuccess3);
  diag::SetEnding(input + ": converted " + diag::Count(converted, "user", "users") + "; the 2.27 file is " + backup);
  return kStatusDone;
}

}  // namespace zmucvt6
