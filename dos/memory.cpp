// dos/memory.cpp: the hint for large blocks, handed to the backend.
#include "dos/memory.h"

#include "dos/backend.h"

namespace dos {

void AdviseWholeUse(void* p, size_t bytes) { backend::AdviseWholeUse(p, bytes); }

}  // namespace dos
