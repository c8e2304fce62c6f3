// cvtzua/kept_users.h: the users of a batch not yet written, kept in short
// (their sets up to their highest area) for planning them again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "cvtzua/selection.h"

namespace cvtzua {

class KeptUsers {
 public:
  void Keep(const UserSelection& user);
  size_t size() const { return users_.size(); }
  // The i-th user made whole again in `into`, which the caller keeps from
  // one call to the next (only the bytes a user can have set are cleared).
  const UserSelection& Restore(size_t i, UserSelection& into) const;
  void Clear() {
    users_.clear();
    bytes_.clear();
  }

 private:
  struct Kept {
    uint32_t crc;
    uint16_t highestArea;
    std::string storedName;
    size_t at;  // its sets in bytes_: selected, then flagged
  };
  std::vector<Kept> users_;
  std::vector<uint8_t> bytes_;
};

}  // namespace cvtzua
