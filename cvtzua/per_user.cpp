// cvtzua/per_user.cpp: the per-user engine over its two paths.
#include "cvtzua/per_user.h"

#include "common/ioreport.h"
#include "cvtzua/sites.h"
#include "cvtzua/update_memory.h"
#include "cvtzua/update_record.h"

namespace cvtzua {

PerUserUpdater::PerUserUpdater(std::string_view name, bool share) : name_(name), share_(share) {}

bool PerUserUpdater::Update(const UserSelection& user) {
  // The user's line goes out before its records change: a failed message
  // ends the run first.
  common::FlushMessages(site::kBuilderFlush);
  return UpdateUserAreas(name_, user, share_);
}

}  // namespace cvtzua
