#include "common/areafile.h"

#include <string>

#include "common/arearec.h"
#include "common/ioreport.h"
#include "dos/delay.h"

namespace common {

namespace {
constexpr uint16_t kSiteCreate = 0x0101;
constexpr uint16_t kSiteMessage = 0x0102;
}  // namespace

OpenRetryPolicy& AreaOpenPolicy() {
  static OpenRetryPolicy policy;
  return policy;
}

dos::File& AreaFile() {
  static dos::File file;
  return file;
}

void OpenAreaFile(std::string_view name, bool share) {
  const std::string fileName(name.substr(0, 79));
  dos::File& f = AreaFile();
  const OpenRetryPolicy& policy = AreaOpenPolicy();
  const uint8_t savedMode = dos::FileMode();
  if (share) dos::FileMode() = dos::kModeReadWriteDenyNone;
  unsigned tries = policy.tries == 0 ? 1 : policy.tries;  // at least the one open
  unsigned otherErrors = 0;
  dos::Error e;
  do {
    e = dos::Open(f, fileName, dos::FileMode(), kUserAreaRecSize);
    if (e == dos::kOk) break;
    if (e == dos::kFileNotFound) {
      // Created in compatibility mode, then opened again with the chosen mode.
      IoCheck(dos::Create(f, fileName, kUserAreaRecSize), IoOp::Create, kSiteCreate);
    } else if (e == dos::kAccessDenied || e == dos::kSharingBufferOverflow) {
      dos::Delay(policy.delayMs);
      --tries;
    } else {
      Say("ZUAFILE ERROR : " + std::to_string(e), kSiteMessage);
      // A lasting error would be retried without end: give up after a few.
      if (++otherErrors > policy.otherErrorRetries) break;
    }
  } while (tries != 0);
  if (e != dos::kOk && f.isOpen) dos::Close(f);
  dos::FileMode() = savedMode;
}

}  // namespace common
