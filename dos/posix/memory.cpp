// dos/posix/memory.cpp: hints about the programs' large blocks of memory.
// The POSIX backend: generic POSIX code only, behind dos/backend.h.
#include <unistd.h>

#include <cstdint>

#include "dos/backend.h"
#include "dos/posix/syscalls.h"

namespace dos::backend {

// The hint takes whole pages: those wholly inside the block.
void AdviseWholeUse(void* p, size_t bytes) {
  static const auto page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto from = reinterpret_cast<uintptr_t>(p);
  const uintptr_t start = (from + page - 1) & ~(page - 1);
  const uintptr_t end = (from + bytes) & ~(page - 1);
  if (end > start) posix::sys::AdviseHugePages(reinterpret_cast<void*>(start), end - start);
}

}  // namespace dos::backend
