// common/areafile.cpp: opening or creating ZMUSER.ZUA, waiting out other programs that hold it.
#include "common/areafile.h"

#include <string>

#include "common/arearec.h"
#include "common/diagnose.h"
#include "common/ioreport.h"
#include "common/sites.h"
#include "dos/ascii.h"

namespace common {

namespace {

// Another program holds the file in a conflicting mode: worth waiting for.
bool SharingConflict(dos::Error e) {
  return e == dos::kSharingBufferOverflow || dos::HeldByAnotherOpen(e);
}

}  // namespace

bool OpenRetrying(dos::File& f, std::string_view name, const RetryingOpen& how, const OpenRetryPolicy& policy) {
  dos::RetryWait wait(policy.tries, policy.delayMs);  // at least the one open
  unsigned otherErrors = 0;
  const std::string shown = dos::UpperAscii(name);
  bool held = false;
  if (how.besideWriter != nullptr) *how.besideWriter = false;
  dos::Error e;
  do {
    e = dos::Open(f, name, how.mode, how.recSize);
    if (e == dos::kOk) break;
    if (e == dos::kFileNotFound) {
      // A new file only: one that another program made since the open looked
      // is opened as it is, never emptied.
      const dos::Error c = dos::CreateNew(f, name, how.recSize);
      if (c == dos::kOk) {
        diag::Created(shown);
        // The new file and its name on the disk once: the records written
        // into it later need no flush each.
        IoCheck(dos::Commit(f), IoOp::Commit, site::kAreaFileCommitCreated);
        IoCheck(dos::CommitDirectories({name}), IoOp::Commit, site::kAreaFileCommitDirectory);
        if (how.afterCreate == AfterCreate::Keep) {
          e = dos::kOk;
          break;
        }
        continue;  // opened again with the chosen mode; not a try
      }
      if (c != dos::kFileExists && !SharingConflict(c))
        IoCheck(c, IoOp::Create, how.siteCreate);
      // Made by someone else meanwhile: back to opening it, as a counted try
      // (a name that keeps both answers must not loop for ever).
      held = c != dos::kFileExists;
      if (held) diag::Waiting(shown, "in use by another program");
      if (!wait.Pause()) break;
    } else if (SharingConflict(e) && how.besideWriter != nullptr &&
               dos::Open(f, name, static_cast<uint8_t>((how.mode & 0x0F) | dos::kShareDenyNone), how.recSize) ==
                   dos::kOk) {
      // Not a wait: the holder lets this open work beside it.
      *how.besideWriter = true;
      e = dos::kOk;
      break;
    } else if (SharingConflict(e)) {
      held = true;
      diag::Waiting(shown, "in use by another program");
      if (!wait.Pause()) break;
    } else if (e == dos::kAccessDenied) {
      held = false;
      break;  // permissions, the read-only attribute, a directory: it will not pass
    } else {
      Say(std::string(how.errorLine) + std::to_string(e), how.siteMessage);
      // A lasting error would be retried without end: give up after a few.
      held = false;
      if (++otherErrors > policy.otherErrorRetries) break;
    }
  } while (true);
  if (e != dos::kOk && dos::IsOpen(f)) dos::Ignore(dos::Close(f));  // giving up: the open's answer counts
  if (e != dos::kOk) diag::OpenGaveUp(shown, e, held);
  return e == dos::kOk;
}

void OpenAreaFile(dos::File& f, std::string_view name, bool share, const OpenRetryPolicy& policy) {
  // Created in compatibility mode, then opened again with the chosen mode.
  OpenRetrying(f, name.substr(0, kFileNameMax),
               {share ? dos::kModeReadWriteDenyNone : dos::kModeReadWriteCompat, kUserAreaRecSize,
                "ZUAFILE ERROR : ", AfterCreate::Reopen, site::kAreaFileCreate, site::kAreaFileMessage},
               policy);
}

}  // namespace common
