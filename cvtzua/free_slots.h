// cvtzua/free_slots.h: the free records of ZMUSER.ZUA as a 64-ary tree of bit
// words: "the first free record at or after k" in a few word operations per
// level, whatever the file's length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace cvtzua {

class FreeSlots {
 public:
  static constexpr size_t kNone = SIZE_MAX;

  // n slots, none of them free.
  void Reset(size_t n);
  // Room for n slots (n not below the size); the new ones are not free.
  void Grow(size_t n);
  size_t size() const { return size_; }

  void Set(size_t i);    // slot i is free
  void Clear(size_t i);  // slot i is in use

  // The first free slot at or after k, or kNone.
  size_t NextAtOrAfter(size_t k) const;

 private:
  void BuildUpperLevels();

  // levels_[0] holds one bit per slot; a bit of levels_[j + 1] is set when
  // word i of levels_[j] is not zero. The last level is a single word.
  std::vector<std::vector<uint64_t>> levels_;
  size_t size_ = 0;
};

}  // namespace cvtzua
