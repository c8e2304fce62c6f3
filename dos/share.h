// dos/share.h: the file-sharing extension: whether it is installed, and where its markers lie.
// dos: the shared half. DOS rules in DOS terms; host calls only through dos/backend.h.
// When SHARE is installed every open takes part in the DOS sharing modes and
// LockRegion locks bytes; how a backend keeps them is its own business
// (docs/design.md sections 2 and 6).
#pragma once

#include <cstdint>

namespace dos {

// The first of the marker bytes, far behind any real data, that each backend
// locks to keep the sharing table among programs (docs/design.md sections 2, 6).
inline constexpr uint64_t kShareBase = 0x7FFFFFFF00000000ULL;

// Installation check (multiplex 2Fh, AX=1000h): the host can keep sharing
// and ZEMTRA_SHARE is not "0". Answered once per process.
bool ShareInstalled();
// Forget the cached answer (tests switch ZEMTRA_SHARE between cases).
void ResetShareInstalled();

}  // namespace dos
