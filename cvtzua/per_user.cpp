// cvtzua/per_user.cpp: the per-user engine over its two paths.
#include "cvtzua/per_user.h"

#include "cvtzua/update_memory.h"
#include "cvtzua/update_record.h"

namespace cvtzua {

PerUserUpdater::PerUserUpdater(std::string_view name, bool share) : name_(name), share_(share) {}

bool PerUserUpdater::Update(const UserSelection& user) { return UpdateUserAreas(name_, user, share_); }

void PerUserUpdater::UpdateByRecord(const UserSelection& user) { UpdateUserAreasByRecord(name_, user, share_); }

}  // namespace cvtzua
