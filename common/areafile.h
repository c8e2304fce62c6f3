// Opening the selected-areas file: open or create, waiting for other
// programs that hold it in a conflicting mode.
#pragma once

#include <string_view>

#include "dos/file.h"

namespace common {

// How long the opens of ZMUSER.ZUA wait. The programs use the defaults; tests
// shorten them so that a give-up does not take 30 seconds.
struct OpenRetryPolicy {
  unsigned tries = 3000;          // counted tries on errors 5 and 167
  unsigned delayMs = 10;          // pause before each counted retry
  unsigned otherErrorRetries = 10;  // retries after other errors, each reported
};
OpenRetryPolicy& AreaOpenPolicy();

// The program's one selected-areas file object.
dos::File& AreaFile();

// Opens or creates name (cut to 79 characters) read/write with 16-byte
// records at record 0; deny-none when share is set, the program's open mode
// otherwise. When it gives up the file object is left not open, so the
// caller's next operation on it fails with 103.
void OpenAreaFile(std::string_view name, bool share);

}  // namespace common
