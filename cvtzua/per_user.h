// cvtzua/per_user.h: the per-user engine: each user's update opens the file
// and takes one of two sibling paths, in memory (update_memory) or record by
// record (update_record), chosen here alone. The reference of the other
// engines, and the indexed engine's fallback.
#pragma once

#include <string>
#include <string_view>

#include "cvtzua/selection.h"
#include "cvtzua/settings.h"
#include "cvtzua/updater.h"

namespace cvtzua {

// Brings the records of the user in the file `name` into line with the
// user's sets. Answers false when the open gave up and the user's records
// were left as they were (the message naming user.storedName is then
// written). changed, when given, tells whether a record's bytes changed.
bool UpdateUserAreas(std::string_view name, const UserSelection& user, const UpdateSettings& settings,
                     bool* changed = nullptr);

class PerUserUpdater : public AreaUpdater {
 public:
  PerUserUpdater(std::string_view name, const UpdateSettings& settings);
  bool Update(const UserSelection& user) override;
  void Finish() override {}
  uint32_t UsersChanged() const override { return changed_; }

 private:
  uint32_t changed_ = 0;
  std::string name_;
  UpdateSettings settings_;
};

}  // namespace cvtzua
