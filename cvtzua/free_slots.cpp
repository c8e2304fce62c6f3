// cvtzua/free_slots.cpp: the free-record tree of the indexed engine.
#include "cvtzua/free_slots.h"

#include <bit>

namespace cvtzua {

namespace {
constexpr size_t kBits = 64;
size_t WordsFor(size_t bits) { return (bits + kBits - 1) / kBits; }
}  // namespace

void FreeSlots::Reset(size_t n) {
  size_ = n;
  levels_.assign(1, std::vector<uint64_t>(WordsFor(n) == 0 ? 1 : WordsFor(n), 0));
  BuildUpperLevels();
}

void FreeSlots::BuildUpperLevels() {
  levels_.resize(1);
  while (levels_.back().size() > 1) {
    const std::vector<uint64_t>& below = levels_.back();
    std::vector<uint64_t> up(WordsFor(below.size()), 0);
    for (size_t w = 0; w < below.size(); ++w)
      if (below[w] != 0) up[w / kBits] |= uint64_t{1} << (w % kBits);
    levels_.push_back(std::move(up));
  }
}

void FreeSlots::Grow(size_t n) {
  if (n <= size_) return;
  size_ = n;
  const size_t words = WordsFor(n);
  if (words <= levels_[0].size()) return;
  // New words are zero, and so are the bits above them: only a tree that
  // needs another level must be built again.
  levels_[0].resize(words, 0);
  size_t need = words;
  for (size_t j = 1; j < levels_.size(); ++j) {
    need = WordsFor(need);
    levels_[j].resize(need, 0);
  }
  if (levels_.back().size() > 1) BuildUpperLevels();
}

void FreeSlots::SetAbove(size_t i) {
  for (size_t j = 1; j < levels_.size(); ++j) {
    uint64_t& word = levels_[j][i / kBits];
    const bool wasZero = word == 0;
    word |= uint64_t{1} << (i % kBits);
    if (!wasZero) return;
    i /= kBits;
  }
}

void FreeSlots::ClearAbove(size_t i) {
  for (size_t j = 1; j < levels_.size(); ++j) {
    uint64_t& word = levels_[j][i / kBits];
    word &= ~(uint64_t{1} << (i % kBits));
    if (word != 0) return;
    i /= kBits;
  }
}

// The walk up and down the levels, for when the rest of k's word of the
// lowest level is empty.
size_t FreeSlots::NextAfterWord(size_t k) const {
  if (k >= size_) return kNone;
  // Climb while the rest of the word at this level is empty.
  size_t j = 0;
  size_t i = k;
  for (;;) {
    const std::vector<uint64_t>& level = levels_[j];
    const size_t w = i / kBits;
    if (w >= level.size()) return kNone;
    const uint64_t rest = level[w] & (~uint64_t{0} << (i % kBits));
    if (rest != 0) {
      i = w * kBits + static_cast<size_t>(std::countr_zero(rest));
      break;
    }
    if (j + 1 == levels_.size()) return kNone;
    i = w + 1;
    ++j;
  }
  // Descend to the lowest set bit below.
  while (j > 0) {
    --j;
    i = i * kBits + static_cast<size_t>(std::countr_zero(levels_[j][i]));
  }
  return i;
}

}  // namespace cvtzua
