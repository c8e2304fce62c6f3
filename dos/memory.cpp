// dos/memory.cpp: the hints for large blocks, handed to the backend.
#include "dos/memory.h"

#include <algorithm>

#include "dos/backend.h"

namespace dos {

void AdviseWholeUse(void* p, size_t bytes) { backend::AdviseWholeUse(p, bytes); }

void LargePages::Advise(void* block, size_t capacity, size_t upTo, bool ahead) {
  if (block != block_ || capacity != capacity_) {
    block_ = block;
    capacity_ = capacity;
    advised_ = 0;
  }
  // A block that grows takes large pages once it holds a large block's
  // worth: the page being filled ahead of its bytes is then a small part.
  if (block == nullptr || capacity < kLargeBlock || (ahead && upTo < kLargeBlock)) return;
  const auto start = reinterpret_cast<uintptr_t>(block);
  // To the end of the large page holding byte upTo - 1, or only the large
  // pages that bytes [0, upTo) fill whole.
  uintptr_t end = start + upTo;
  if (ahead) end = (end + kLargePage - 1) & ~uintptr_t{kLargePage - 1};
  else end &= ~uintptr_t{kLargePage - 1};
  const size_t bytes = std::min<size_t>(end > start ? end - start : 0, capacity);
  if (bytes <= advised_) return;
  AdviseWholeUse(static_cast<uint8_t*>(block) + advised_, bytes - advised_);
  advised_ = bytes;
}

}  // namespace dos
