// common/areafile.h: opening or creating the selected-areas file, waiting out
// other programs that hold it in a conflicting mode.
#pragma once

#include <cstdint>
#include <string_view>

#include "common/site.h"
#include "dos/file.h"
#include "dos/retry.h"

namespace common {

// How long the opens of ZMUSER.ZUA wait. The programs use the defaults; tests
// hand in shorter ones so that a give-up does not take 30 seconds.
struct OpenRetryPolicy {
  // A sharing conflict is waited out for tries x delayMs on the clock
  // (dos::RetryWait), with at most that many tries.
  unsigned tries = dos::kRetryTries;
  unsigned delayMs = dos::kRetryDelayMs;
  unsigned otherErrorRetries = 10;  // retries after other errors, each reported
};

// What an open of ZMUSER.ZUA does once it has created a missing file.
enum class AfterCreate {
  Reopen,  // open it again with the chosen mode (OpenAreaFile)
  Keep,    // keep it open as the create left it: read/write, compatibility
};

struct RetryingOpen {
  uint8_t mode;                // DOS open mode for this open only
  uint32_t recSize;
  std::string_view errorLine;  // "ZUAFILE ERROR : " or "W error : ", then the number
  AfterCreate afterCreate;
  Site siteCreate;             // call sites for the I/O report
  Site siteMessage;
  // When set: an open refused by another program's open is tried once more
  // at once with the same access and denying nothing. DOS grants that one
  // beside a holder that writes without denying write (a mail program that
  // keeps the file open); the file is then open so and this says true.
  bool* besideWriter = nullptr;
};

// The open-or-create with retries that both opens of ZMUSER.ZUA follow:
// sharing conflicts (5 with extended error 32, and 167) are waited for
// (a wait ended on the clock, dos::RetryWait); a lasting refusal (5 for permissions,
// the read-only attribute, a directory) gives up at once; a missing file is
// created as a new file only (a failure there is fatal; one that another
// program made meanwhile is opened instead); other errors are reported and
// retried a bounded number of times. Answers false when it gave up; the file
// is then left not open.
bool OpenRetrying(dos::File& f, std::string_view name, const RetryingOpen& how,
                  const OpenRetryPolicy& policy = {});

// Opens or creates name (cut to 79 characters) into f, read/write with
// 16-byte records at record 0; deny-none when share is set, read/write in
// compatibility mode otherwise. When it gives up f is left not open, so the
// caller's next operation on it fails with 103.
void OpenAreaFile(dos::File& f, std::string_view name, bool share, const OpenRetryPolicy& policy = {});

}  // namespace common
