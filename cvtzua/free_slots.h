// cvtzua/free_slots.h: the free records of ZMUSER.ZUA as a 64-ary tree of bit
// words: "the first free record at or after k" in a few word operations per
// level, whatever the file's length.
#pragma once

#include <bit>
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

  // Slot i is free / in use. The word of the lowest level is most often
  // all the work (these run for every record a plan frees or takes).
  void Set(size_t i) {
    uint64_t& word = levels_.front()[i / 64];
    const bool wasZero = word == 0;
    word |= uint64_t{1} << (i % 64);
    if (wasZero) SetAbove(i / 64);
  }
  void Clear(size_t i) {
    uint64_t& word = levels_.front()[i / 64];
    word &= ~(uint64_t{1} << (i % 64));
    if (word == 0) ClearAbove(i / 64);
  }

  // The first free slot at or after k, or kNone.
  size_t NextAtOrAfter(size_t k) const {
    if (k < size_) {
      const uint64_t rest = levels_.front()[k / 64] & (~uint64_t{0} << (k % 64));
      if (rest != 0) return k / 64 * 64 + static_cast<size_t>(std::countr_zero(rest));
    }
    return NextAfterWord(k);
  }

 private:
  void BuildUpperLevels();
  void SetAbove(size_t word);    // word of the lowest level is no longer zero
  void ClearAbove(size_t word);  // word of the lowest level is now zero
  size_t NextAfterWord(size_t k) const;

  // levels_[0] holds one bit per slot; a bit of levels_[j + 1] is set when
  // word i of levels_[j] is not zero. The last level is a single word.
  std::vector<std::vector<uint64_t>> levels_;
  size_t size_ = 0;
};

}  // namespace cvtzua
