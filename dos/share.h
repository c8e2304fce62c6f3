// dos/share.h: whether the DOS file-sharing extension (SHARE) is installed.
// The shared half: DOS rules in DOS terms; host calls only through dos/backend.h.
// The DOS file-sharing extension (SHARE): whether it is installed. When it is,
// every open takes part in the DOS sharing modes and LockRegion locks bytes;
// how a backend keeps them is its own business (design.md sections 3 and 6).
#pragma once

namespace dos {

// Installation check (multiplex 2Fh, AX=1000h): the host can keep sharing
// and ZEMTRA_SHARE is not "0". Answered once per process.
bool ShareInstalled();
// Forget the cached answer (tests switch ZEMTRA_SHARE between cases).
void ResetShareInstalled();

}  // namespace dos
