// dos/memory.h: large blocks of memory that a program fills and keeps (the
// image of a file, its index), backed by large pages where the host has
// them: faulting in and giving back 4 KB pages had cost the indexed engine
// more than reading the file. Only pages that will be filled are hinted, so
// that a block takes no more memory than its bytes in use, and one that
// grows takes them up to its expected length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

namespace dos {

// Blocks from this size on start on a boundary of the large page of the
// common hosts (2 MB), so that every large page inside them can be hinted.
inline constexpr size_t kLargeBlock = size_t{4} << 20;
inline constexpr size_t kLargePage = size_t{2} << 20;

// A hint that [p, p + bytes) will be filled and kept: the large pages wholly
// inside it are backed as such when first touched. Nothing else changes,
// and nothing happens where the host has no large pages.
void AdviseWholeUse(void* p, size_t bytes);

// The standard allocator, with large blocks aligned for the hint.
template <class T>
struct LargeBlockAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = LargeBlockAllocator<U>;
  };
  LargeBlockAllocator() = default;
  template <class U>
  LargeBlockAllocator(const LargeBlockAllocator<U>&) noexcept {}
  T* allocate(size_t n) {
    if (n > SIZE_MAX / sizeof(T)) throw std::bad_array_new_length();
    const size_t bytes = n * sizeof(T);
    if (bytes < kLargeBlock) return std::allocator<T>::allocate(n);
    return static_cast<T*>(::operator new(bytes, std::align_val_t{kLargePage}));
  }
  void deallocate(T* p, size_t n) noexcept {
    if (n * sizeof(T) < kLargeBlock) std::allocator<T>::deallocate(p, n);
    else ::operator delete(p, n * sizeof(T), std::align_val_t{kLargePage});
  }
};

// The hints for a block filled from its start: Filled for bytes written at
// once (a read), Growing before bytes are added at its end, which hints the
// large page they go to ahead of them once the block holds kLargeBlock
// bytes, up to the large pages that the block's expected length fills
// whole. Each large page is hinted once.
class LargePages {
 public:
  void Filled(void* block, size_t capacity, size_t bytes) { Advise(block, capacity, bytes, bytes, false); }
  void Growing(void* block, size_t capacity, size_t upTo, size_t expected) {
    Advise(block, capacity, upTo, expected, true);
  }

 private:
  void Advise(void* block, size_t capacity, size_t upTo, size_t expected, bool ahead);
  void* block_ = nullptr;  // a block of another place or size starts again
  size_t capacity_ = 0;
  size_t advised_ = 0;  // bytes of block_ from its start
};

}  // namespace dos
