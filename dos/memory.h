// dos/memory.h: large blocks of memory that a program fills whole and keeps
// (the image of a file, its index), backed by large pages where the host has
// them: faulting in and giving back 4 KB pages had cost the indexed engine
// more than reading the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

namespace dos {

// Blocks from this size on get the hint, each on a boundary of the large
// page of the common hosts (2 MB), so that no part of one misses it.
inline constexpr size_t kLargeBlock = size_t{4} << 20;
inline constexpr size_t kLargePage = size_t{2} << 20;

// A hint that [p, p + bytes) will be filled whole and kept; nothing else
// changes, and nothing happens where the host has no large pages.
void AdviseWholeUse(void* p, size_t bytes);

// The standard allocator, with large blocks aligned and hinted.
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
    void* p = ::operator new(bytes, std::align_val_t{kLargePage});
    AdviseWholeUse(p, bytes);
    return static_cast<T*>(p);
  }
  void deallocate(T* p, size_t n) noexcept {
    if (n * sizeof(T) < kLargeBlock) std::allocator<T>::deallocate(p, n);
    else ::operator delete(p, n * sizeof(T), std::align_val_t{kLargePage});
  }
};

}  // namespace dos
