// dos/windows/memory.cpp: hints about the programs' large blocks of memory.
// dos/windows: the Windows backend. Win32 calls only, behind dos/backend.h.
#include "dos/backend.h"

namespace dos::backend {

// Large pages there need a privilege that a sysop's account does not hold:
// small pages it is.
void AdviseWholeUse(void*, size_t) {}

}  // namespace dos::backend
