// cvtzua/per_user.h: the per-user engine: each user's update opens the file
// and goes in memory (update_memory) or record by record (update_record).
// The reference of the other engines, and the indexed engine's fallback.
#pragma once

#include <string>
#include <string_view>

#include "cvtzua/selection.h"
#include "cvtzua/updater.h"

namespace cvtzua {

class PerUserUpdater : public AreaUpdater {
 public:
  PerUserUpdater(std::string_view name, bool share);
  bool Update(const UserSelection& user) override;
  void Finish() override {}

 private:
  std::string name_;
  bool share_;
};

}  // namespace cvtzua
