// cvtzua/per_user.cpp: the per-user engine and the choice of its path.
#include "cvtzua/per_user.h"

#include "common/areafile.h"
#include "common/ioreport.h"
#include "cvtzua/rules.h"
#include "cvtzua/sites.h"
#include "cvtzua/update_memory.h"
#include "cvtzua/update_record.h"
#include "dos/file.h"

namespace cvtzua {

bool UpdateUserAreas(std::string_view name, const UserSelection& user, const UpdateSettings& settings,
                     bool* changed) {
  const std::string fileName = AreaFileName(name);
  dos::File f;
  bool besideWriter = false;
  if (!common::OpenRetrying(f, fileName, UserUpdateOpen(settings.share, &besideWriter), settings.open)) {
    ReportNotUpdated(user);
    return false;
  }
  const uint64_t size = WholeRecordsLength(f, site::kMemorySize, site::kMemoryDamaged);
  // The in-memory update runs only when it gets its buffer, no other
  // program holds a lock in the file, and none writes it beside this open:
  // else it goes record by record, each record written under its lock.
  std::unique_ptr<uint8_t[]> image = besideWriter ? nullptr : InMemoryImage(size, settings.allocator);
  if (image && !LockedByAnother(f, settings.share)) {
    const bool any = UpdateInMemory(f, image.get(), static_cast<size_t>(size), user);
    if (changed != nullptr) *changed = any;
    return true;
  }
  common::IoCheck(dos::Close(f), common::IoOp::Close, site::kMemoryCloseForRecords);
  const bool any = UpdateUserAreasByRecord(fileName, user, settings);
  if (changed != nullptr) *changed = any;
  return true;
}

PerUserUpdater::PerUserUpdater(std::string_view name, const UpdateSettings& settings)
    : name_(name), settings_(settings) {}

bool PerUserUpdater::Update(const UserSelection& user) {
  // The user's line goes out before its records change: a failed message
  // ends the run first.
  common::FlushMessages(site::kBuilderFlush);
  bool changed = false;
  const bool updated = UpdateUserAreas(name_, user, settings_, &changed);
  if (changed) ++changed_;
  return updated;
}

}  // namespace cvtzua
