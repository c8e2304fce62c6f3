// zmucvt6/convert.cpp: the conversion run of zmucvt6.
#include "zmucvt6/convert.h"

#include <atomic>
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

// How far the run has come, for the line of a fatal report and of a break.
enum class Stage { Untouched, WorkMade, BackupMade, Done, kCount };
// What the files are like at a stage and what to do: a fatal report's
// words, and a break's (which says what is left of ZMUSER.NEW).
struct StageWords {
  std::string state, step, broken;
  bool remedyFirst = true;
};
struct Progress {
  // Read by the break's line inside the signal handler: the words of a stage
  // are made while the run is at an earlier one, or while breaks are held.
  std::atomic<Stage> stage{Stage::Untouched};
  std::string input;
  std::string backup;
  std::string work;  // ZMUSER.NEW as the lines name it
  StageWords words[static_cast<int>(Stage::kCount)];
};
Progress g_progress;

StageWords& WordsOf(Stage s) { return g_progress.words[static_cast<int>(s)]; }

// The words of the stages after the first, for the input; those of Done and
// BackupMade again once the backup's name is known.
void MakeStageWords(bool withBackup) {
  Progress& p = g_progress;
  namespace diag = common::diag;
  if (!withBackup) {
    p.work = diag::MadeHere(kWorkName, p.input);
    WordsOf(Stage::WorkMade) = {p.input + " is unchanged", "delete " + p.work + " and run zmucvt6 again",
                                p.input + " is unchanged and " + p.work + " is unfinished"};
    return;
  }
  const std::string backup = diag::MadeHere(p.backup, p.input);
  WordsOf(Stage::BackupMade) = {"the 2.27 file is " + backup + " and the converted one " + p.work,
                                "finish with mv " + p.work + " " + p.input, "", false};
  WordsOf(Stage::Done) = {"the conversion is done", "run sync", "the conversion is done, the 2.27 file is " + backup};
}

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
      if (op != IoOp::Console) v.file = p.work.empty() ? std::string(kWorkName) : p.work;
      break;
  }
  const StageWords& w = WordsOf(p.stage);
  v.state = w.state;
  v.step = w.step;
  v.remedyFirst = w.remedyFirst;
  return v;
}

// Inside the signal handler: reads only the words made ready before.
void DescribeBreak(common::diag::BreakText& text, const char* cause) {
  const Progress& p = g_progress;
  const Stage stage = p.stage.load();
  const StageWords& w = WordsOf(stage);
  if (stage != Stage::Untouched) text << p.input << ": ";
  text << "stopped by " << cause << "; " << (w.broken.empty() ? w.state : w.broken) << ": " << w.step;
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

// How a run ends, with what its line on standard error tells.
enum class Ending { NoUserFile, IsWorkFile, CannotOpen, WorkInUse, ReadError, Already300, NoBackup, Converted };
struct EndFacts {
  std::string input;
  dos::Error error = dos::kOk;  // the input's open, or the last rename refused
  bool held = false;            // the rename was refused by another program's open
  unsigned long converted = 0;  // records converted
  std::string backup;
};

int End(Ending ending, const EndFacts& f) {
  namespace diag = common::diag;
  const std::string what = f.input + ": ";
  const std::string none = "; nothing was changed: ";
  const std::string record = "record " + std::to_string(f.converted + 1);
  switch (ending) {
    case Ending::NoUserFile:
      diag::SetEnding("no user file named; nothing to do: name it, as in zmucvt6 ZMUSER.DAT");
      return kStatusDone;
    case Ending::IsWorkFile:
      diag::SetEnding(what + "it is the work file ZMUSER.NEW" + none + "name the user file");
      return kStatusNotDone;
    case Ending::CannotOpen:
      switch (diag::ClassifyOpen(f.error)) {
        case diag::OpenRefusal::NotFound:
          diag::SetEnding(what + "not found" + none + "check the name, and run zmucvt6 in the board's directory");
          break;
        case diag::OpenRefusal::Held:
          diag::SetEnding(what + "in use by another program" + none +
                          "run zmucvt6 again when the mail program is stopped");
          break;
        case diag::OpenRefusal::Denied:
          diag::SetEnding(what + "read-only, or not a plain file" + none + "make it writable with chmod u+w " +
                          f.input + " and run zmucvt6 again");
          break;
        case diag::OpenRefusal::Other:
          diag::SetEnding(what + "cannot be opened: " + diag::Meaning(f.error) + none + diag::Remedy(f.error) +
                          ", then run zmucvt6 again");
          break;
      }
      return kStatusNotDone;
    case Ending::WorkInUse:
      diag::SetEnding("ZMUSER.NEW: in use by another program, another zmucvt6 perhaps" + none +
                      "run zmucvt6 again when that program has ended");
      return kStatusNotDone;
    case Ending::ReadError:
      diag::SetEnding(what + record + " cannot be read whole, the file is damaged or not a 2.27 user file" + none +
                      "restore it from the backup");
      return kStatusNotDone;
    case Ending::Already300:
      diag::SetEnding(what + record + " is in the 3.00 layout already" + none +
                      "a file converted before needs no conversion");
      return kStatusNotDone;
    case Ending::NoBackup:
      if (f.held)
        diag::SetEnding(what + "in use by another program, it could not be renamed to a backup name" + none +
                        "run zmucvt6 again when the mail program is stopped");
      else if (const std::string dir = diag::RefusingDirectory(f.error, kFirstBackupName, f.input); !dir.empty())
        diag::SetEnding(what + "it could not be moved to " + std::string(kFirstBackupName) + ", its directory " +
                        dir + " may not be written" + none + diag::DirectoryRemedy(dir) + ", then run zmucvt6 again");
      else if (f.error == dos::kNotSameDevice)
        diag::SetEnding(what + "on another file system than the current directory, it cannot be renamed here" +
                        none + "cd to its directory, or copy it here, and run zmucvt6 again");
      else
        diag::SetEnding(what + "no backup name could be used, ZMUSER.OLD and ZMUSER.OL1 to ZMUSER.OL9 were refused" +
                        none + "move old backups away and run zmucvt6 again");
      return kStatusNotDone;
    case Ending::Converted:
      diag::SetEnding(what + "converted " + diag::Count(f.converted, "user", "users") + "; the 2.27 file is " +
                      diag::MadeHere(f.backup, f.input));
      return kStatusDone;
  }
  return kStatusNotDone;
}

// Creates the work file, held deny-all until it carries the input's name: a
// second zmucvt6 on the same board cannot empty it or write into it
// meanwhile. Answers false when another program holds it.
bool CreateWork(dos::File& work) {
  const dos::Error created = dos::Create(work, kWorkName, common::kUserRec300Size, dos::kModeReadWriteDenyAll);
  if (dos::HeldByAnotherOpen(created)) return false;
  IoCheck(created, IoOp::Create, site::kCreate);
  g_progress.stage = Stage::WorkMade;
  // Nobody reads ZMUSER.NEW while it is built.
  dos::SetWriteBehind(work, true);
  return true;
}

// The input under a backup name, then the work file under the input's: one
// step, so that a signal cannot leave the board without a user file between
// them. Answers false when no backup name could be used (f says why): the
// work file is then gone, before a break held meanwhile ends the run.
bool Replace(dos::File& work, EndFacts& f) {
  dos::BreakGuard noBreak;
  if (!MoveToBackup(f.input, f.backup, f.error, f.held)) {
    Say("ERROR: NO FREE BACKUP NAME, " + f.input + " NOT CONVERTED", site::kNoBackup);
    IoCheck(dos::Close(work), IoOp::Close, site::kNoBackupCloseWork);
    IoCheck(dos::Delete(kWorkName), IoOp::Delete, site::kNoBackupDelete);
    g_progress.stage = Stage::Untouched;
    return false;
  }
  g_progress.backup = f.backup;
  MakeStageWords(true);  // breaks are held: nobody reads them meanwhile
  g_progress.stage = Stage::BackupMade;
  // The 2.27 data is safe under the backup name before the input name is reused.
  IoCheck(dos::RenameOpen(work, kWorkName, f.input), IoOp::Rename, site::kFinalRename);
  g_progress.stage = Stage::Done;
  return true;
}

}  // namespace

void SetUpDiagnostics() {
  WordsOf(Stage::Untouched) = {"nothing was changed", "run zmucvt6 again", ""};
  common::diag::SetProgram("zmucvt6");
  common::diag::SetSiteDescriber(DescribeSite);
  common::diag::SetBreakDescriber(DescribeBreak);
}

int RunConvert(const std::vector<std::string>& args) {
  SayBanner();
  // Output that leads nowhere ends the run before any file is touched.
  common::FlushMessages(site::kFlushBanner);
  EndFacts f;
  if (args.empty()) {
    SayUsage();
    return End(Ending::NoUserFile, f);
  }
  f.input = g_progress.input = args[0].substr(0, kInputNameMax);
  MakeStageWords(false);
  // Creating the work file would empty the input before it is read.
  if (dos::SameFile(f.input, kWorkName)) {
    Say("ERROR: " + f.input + " IS THE WORK FILE " + std::string(kWorkName), site::kWorkFile);
    return End(Ending::IsWorkFile, f);
  }
  dos::File in;
  // Read and write: a read-only input is refused here, before anything exists.
  if ((f.error = dos::Open(in, f.input, dos::kModeReadWriteCompat, common::kUserRec227Size)) != dos::kOk) {
    Say("ERROR: ZEMTRA USER FILE " + f.input + " NOT FOUND ", site::kNotFound);
    return End(Ending::CannotOpen, f);
  }
  Say("", site::kStart0);
  Say(std::string(kBullet) + "Converting Version 2.27 Zemtra User file to Version 3.00", site::kStart1);
  dos::File work;
  if (!CreateWork(work)) {
    Say("ERROR: " + std::string(kWorkName) + " IS IN USE BY ANOTHER PROGRAM, " + f.input + " NOT CONVERTED",
        site::kWorkInUse);
    IoCheck(dos::Close(in), IoOp::Close, site::kWorkInUseCloseInput);
    return End(Ending::WorkInUse, f);
  }
  const Outcome converted = ConvertRecords(in, work, f.converted);
  if (converted != Outcome::Converted) {
    if (converted == Outcome::ReadError) {
      Say("ERROR: READING VERSION 2.27 ZEMTRA USER " + f.input, site::kReadError1);
      Say("       PLEASE DOUBLE CHECK THIS FILE", site::kReadError2);
    } else {
      Say("ERROR: " + f.input + " ALREADY IN VERSION 3.00 FORMAT.", site::kAlready300);
    }
    Abandon(in, work);
    g_progress.stage = Stage::Untouched;
    return End(converted == Outcome::ReadError ? Ending::ReadError : Ending::Already300, f);
  }
  IoCheck(dos::Close(in), IoOp::Close, site::kCloseInput);
  // Every record in the file and the file on the disk before anything is
  // renamed: else a power cut can leave the input's name on a short or
  // empty file.
  IoCheck(dos::Commit(work), IoOp::Commit, site::kCommitWork);
  // A failed message ends the run here, before the input is moved.
  common::FlushMessages(site::kFlushBeforeBackup);
  if (!Replace(work, f)) return End(Ending::NoBackup, f);
  IoCheck(dos::Close(work), IoOp::Close, site::kCloseWork);
  // Both renames on the disk too, so that a finished run stays finished.
  IoCheck(dos::CommitDirectories({f.input, kFirstBackupName}), IoOp::Commit, site::kCommitDirectory);
  Say("SUCCESSFUL CONVERSION", site::kSuccess1);
  Say("OLD FILE " + f.input + " RENAMED TO " + f.backup, site::kSuccess2);
  Say("NEW FILE " + f.input + " IS THE NEW VERSION 3.00 ZEMTRA USER FILE", site::kSuccess3);
  return End(Ending::Converted, f);
}

}  // namespace zmucvt6
