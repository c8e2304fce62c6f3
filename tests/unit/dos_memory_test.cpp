// tests/unit/dos_memory_test.cpp: the large-page hints of large blocks.
//
// Only the large pages a block's filled bytes cover whole are hinted after
// a read, one page ahead while it grows (from 4 MB on) up to what its
// expected length fills whole, never past its end, each once; a small block
// is left alone. Seen in the kernel's own account of the
// process's memory (the "hg" flag of /proc/self/smaps), on Linux only.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "dos/memory.h"

namespace {

#ifdef __linux__
// Whether the mapping that holds addr carries the large-page hint.
bool Hinted(const uint8_t* addr) {
  std::ifstream smaps("/proc/self/smaps");
  std::string line;
  bool inside = false;
  const auto at = reinterpret_cast<uintptr_t>(addr);
  while (std::getline(smaps, line)) {
    uintptr_t from = 0, to = 0;
    char dash = 0;
    std::istringstream head(line);
    if (head >> std::hex >> from >> dash >> to && dash == '-') {
      inside = at >= from && at < to;
      continue;
    }
    if (inside && line.rfind("VmFlags:", 0) == 0) return (line + " ").find(" hg ") != std::string::npos;
  }
  return false;
}
#endif

TEST(DosLargePages, OnlyThePagesThatWillBeFilled) {
#ifndef __linux__
  GTEST_SKIP() << "large pages are hinted on Linux only";
#else
  if (!std::filesystem::exists("/sys/kernel/mm/transparent_hugepage")) GTEST_SKIP() << "no large pages here";
  constexpr size_t kPage = dos::kLargePage;
  dos::LargeBlockAllocator<uint8_t> alloc;
  const size_t capacity = 8 * kPage;
  uint8_t* block = alloc.allocate(capacity);
  ASSERT_EQ(reinterpret_cast<uintptr_t>(block) % kPage, 0u) << "a large block starts on a large page";
  const auto hinted = [&](size_t page) { return Hinted(block + page * kPage + kPage / 2); };
  dos::LargePages pages;

  // A read of 2.5 pages: the two it fills whole, not the one it ends in.
  pages.Filled(block, capacity, 2 * kPage + kPage / 2);
  EXPECT_TRUE(hinted(0));
  EXPECT_TRUE(hinted(1));
  EXPECT_FALSE(hinted(2));
  // Growing to the same point: the page the next bytes go to, ahead.
  pages.Growing(block, capacity, 2 * kPage + kPage / 2 + 16, capacity);
  EXPECT_TRUE(hinted(2));
  EXPECT_FALSE(hinted(3));
  // Up to the end of that page nothing more; one byte on, the next page.
  pages.Growing(block, capacity, 3 * kPage, capacity);
  EXPECT_FALSE(hinted(3));
  pages.Growing(block, capacity, 3 * kPage + 1, capacity);
  EXPECT_TRUE(hinted(3));
  EXPECT_FALSE(hinted(4));
  // No further than the expected length fills whole, nor past the end.
  pages.Growing(block, capacity, 5 * kPage + 1, 5 * kPage + kPage / 2);
  EXPECT_TRUE(hinted(4));
  EXPECT_FALSE(hinted(5));
  pages.Growing(block, capacity, 100 * kPage, 100 * kPage);
  EXPECT_TRUE(hinted(7));
  alloc.deallocate(block, capacity);

  // A block that grows from nothing: no large page while it holds less than
  // a large block, so that a small one takes no more than its bytes.
  block = alloc.allocate(capacity);
  dos::LargePages growing;
  growing.Growing(block, capacity, dos::kLargeBlock - 1, capacity);
  EXPECT_FALSE(hinted(0));
  growing.Growing(block, capacity, dos::kLargeBlock, capacity);
  EXPECT_TRUE(hinted(0));
  EXPECT_TRUE(hinted(1));
  EXPECT_FALSE(hinted(2));
  alloc.deallocate(block, capacity);

  // A small block is neither aligned nor hinted.
  uint8_t* small = alloc.allocate(kPage);
  dos::LargePages smallPages;
  smallPages.Growing(small, kPage, kPage, kPage);
  EXPECT_FALSE(Hinted(small + kPage / 2));
  alloc.deallocate(small, kPage);
#endif
}

}  // namespace
