// dos/memory.cpp: the hints for large blocks, handed to the backend.
#include "dos/memory.h"

#include <algorithm>

#include "dos/backend.h"

namespace dos {

void AdviseWholeUse(void* p, size_t bytes) { backend::AdviseWholeUse(p, bytes); }

void LargePages::Advise(void* block, size_t capacity, size_t upTo, size_t expected, bool ahead) {
  if (block != block_ || capacity != capacity_) {
    block_ = block;
    capacity_ = capacity;
    advised_ = 0;
  }
  // A block that grows takes large pages once it holds a large block's
  // worth, when its expected length says how far it goes.
  if (block == nullptr || capacity < kLargeBlock || (ahead && upTo < kLargeBlock)) return;
  const auto start = reinterpret_cast<uintptr_t>(block);
  const auto down = [](uintptr_t at) { return at & ~uintptr_t{kLargePage - 1}; };
  // Filled: the large pages that bytes [0, upTo) fill whole. Growing: to
  // the end of the large page that byte upTo - 1 lies in, but no further
  // than the large pages the expected length fills whole.
  uintptr_t end = down(start + upTo);
  if (ahead) end = std::min(down(start + upTo + kLargePage - 1), down(start + std::min(expected, capacity)));
  const size_t bytes = std::min<size_t>(end > start ? end - start : 0, capacity);
  if (bytes <= advised_) return;
  AdviseWholeUse(static_cast<uint8_t*>(block) + advised_, bytes - advised_);
  advised_ = bytes;
}

}  // namespace dos
