// cvtzua/kept_users.cpp: a batch's users kept for planning them again.
#include "cvtzua/kept_users.h"

#include <algorithm>

namespace cvtzua {

namespace {

// The bytes of a set that hold areas 0 to highest.
size_t SetBytes(uint16_t highest) { return std::min<size_t>(size_t{highest} / 8 + 1, kWorkSetSize); }

}  // namespace

void KeptUsers::Keep(const UserSelection& user) {
  // Highest area 17 gives 17 / 8 + 1 = 3 bytes a set, so this user adds 6 to bytes_.
  const size_t n = SetBytes(user.highestArea);
  // The offset is read before the sets are appended, so it marks where selected starts.
  users_.push_back({user.crc, user.highestArea, user.storedName, bytes_.size()});
  bytes_.insert(bytes_.end(), user.selected.begin(), user.selected.begin() + static_cast<ptrdiff_t>(n));
  bytes_.insert(bytes_.end(), user.flagged.begin(), user.flagged.begin() + static_cast<ptrdiff_t>(n));
}

const UserSelection& KeptUsers::Restore(size_t i, UserSelection& into) const {
  // Taken before highestArea is overwritten below: a 3-byte user restored after a 10-byte one
  // would otherwise keep the earlier user's bytes 3 to 9.
  const size_t had = SetBytes(into.highestArea);
  std::fill_n(into.selected.begin(), had, 0);
  std::fill_n(into.flagged.begin(), had, 0);
  const Kept& k = users_[i];
  const size_t n = SetBytes(k.highestArea);
  const auto from = bytes_.begin() + static_cast<ptrdiff_t>(k.at);
  std::copy(from, from + static_cast<ptrdiff_t>(n), into.selected.begin());
  // The same highestArea gave n in Keep, so flagged starts n bytes after selected.
  std::copy(from + static_cast<ptrdiff_t>(n), from + static_cast<ptrdiff_t>(2 * n), into.flagged.begin());
  into.crc = k.crc;
  into.storedName = k.storedName;
  into.highestArea = k.highestArea;
  return into;
}

}  // namespace cvtzua
