// dos/posix/memory.cpp: hints about the programs' large blocks of memory.
// The Linux backend (folder dos/posix/): Linux calls (OFD locks, inotify, /proc, renameat2), behind dos/backend.h.
#include <cstdint>

#include "dos/backend.h"
#include "dos/memory.h"
#include "dos/posix/syscalls.h"

namespace dos::backend {

// Only the large pages wholly inside the block, so that no memory beside it
// is hinted with it.
void AdviseWholeUse(void* p, size_t bytes) {
  const auto from = reinterpret_cast<uintptr_t>(p);
  const uintptr_t start = (from + kLargePage - 1) & ~uintptr_t{kLargePage - 1};
  const uintptr_t end = (from + bytes) & ~uintptr_t{kLargePage - 1};
  if (end > start) posix::sys::AdviseHugePages(reinterpret_cast<void*>(start), end - start);
}

}  // namespace dos::backend
