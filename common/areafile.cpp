#include "common/areafile.h"

#include <string>

#include "common/arearec.h"
#include "common/ioreport.h"
#include "dos/delay.h"

namespace common {

namespace {
constexpr uint16_t kSiteCreate = 0x0101;
constexpr uint16_t kSiteMessage = 0x0102;
constexpr uint16_t kSiteCommitCreated = 0x0103;
constexpr uint16_t kSiteCommitDirectory = 0x0104;
}  // namespace

OpenRetryPolicy& AreaOpenPolicy() {
  static OpenRetryPolicy policy;
  return policy;
}

dos::File& AreaFile() {
  static dos::File file;
  return file;
}

namespace {

// Another program holds the file in a conflicting mode: worth waiting for.
bool SharingConflict(dos::Error e) {
  return e == dos::kSharingBufferOverflow ||
         (e == dos::kAccessDenied && dos::ExtendedError() == dos::kSharingViolation);
}

}  // namespace

bool OpenRetrying(dos::File& f, std::string_view name, const RetryingOpen& how) {
  const OpenRetryPolicy& policy = AreaOpenPolicy();
  const uint8_t savedMode = dos::FileMode();
  dos::FileMode() = how.mode;
  unsigned tries = policy.tries == 0 ? 1 : policy.tries;  // at least the one open
  unsigned otherErrors = 0;
  dos::Error e;
  do {
    e = dos::Open(f, name, dos::FileMode(), how.recSize);
    if (e == dos::kOk) break;
    if (e == dos::kFileNotFound) {
      // A new file only: one that another program made since the open looked
      // is opened as it is, never emptied.
      const dos::Error c = dos::CreateNew(f, name, how.recSize);
      if (c == dos::kOk) {
        // The new file and its name on the disk once: the records written
        // into it later need no flush each.
        IoCheck(dos::Commit(f), IoOp::Commit, kSiteCommitCreated);
        IoCheck(dos::CommitDirectories({name}), IoOp::Commit, kSiteCommitDirectory);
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
      dos::Delay(policy.delayMs);
      --tries;
    } else if (SharingConflict(e)) {
      dos::Delay(policy.delayMs);
      --tries;
    } else if (e == dos::kAccessDenied) {
      break;  // permissions, the read-only attribute, a directory: it will not pass
    } else {
      Say(std::string(how.errorLine) + std::to_string(e), how.siteMessage);
      // A lasting error would be retried without end: give up after a few.
      if (++otherErrors > policy.otherErrorRetries) break;
    }
  } while (tries != 0);
  if (e != dos::kOk && f.isOpen) dos::Close(f);
  dos::FileMode() = savedMode;
  return e == dos::kOk;
}

void OpenAreaFile(std::string_view name, bool share) {
  // Created in compatibility mode, then opened again with the chosen mode.
  OpenRetrying(AreaFile(), name.substr(0, 79),
               {share ? dos::kModeReadWriteDenyNone : dos::FileMode(), kUserAreaRecSize,
                "ZUAFILE ERROR : ", AfterCreate::Reopen, kSiteCreate, kSiteMessage});
}

}  // namespace common
