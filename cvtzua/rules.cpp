// cvtzua/rules.cpp: the rules the update engines share (see rules.h).
#include "cvtzua/rules.h"

#include <new>

#include "common/diagnose.h"
#include "common/ioreport.h"
#include "cvtzua/sites.h"
#include "dos/file.h"

namespace cvtzua {

std::string AreaFileName(std::string_view name) {
  return common::CutTo(common::ForceExtension(common::CutTo(name, common::kFileNameMax), "ZUA"),
                       common::kFileNameMax);
}

common::RetryingOpen UserUpdateOpen(bool share, bool* besideWriter) {
  // A missing file is created and kept open as the create leaves it; being
  // empty, it then goes record by record.
  return {share ? dos::kModeReadWriteDenyWrite : dos::kModeReadWriteCompat, 1, "W error : ",
          common::AfterCreate::Keep, site::kMemoryCreate, site::kMemoryOpenError, share ? besideWriter : nullptr};
}

void ReportNotUpdated(const UserSelection& user) {
  common::Say("ERROR: CANNOT OPEN ZMUSER.ZUA, USER " + user.storedName + " NOT UPDATED",
              site::kMemoryGaveUp);
}

std::unique_ptr<uint8_t[]> InMemoryImage(uint64_t bytes, ImageAllocator allocator) {
  if (bytes == 0 || bytes > kImageMax) return nullptr;
  const auto n = static_cast<size_t>(bytes);
  return std::unique_ptr<uint8_t[]>(allocator != nullptr ? allocator(n) : new (std::nothrow) uint8_t[n]);
}

bool LockedByAnother(dos::File& f, bool share) {
  if (!share) return false;
  // Every byte a lock can name below 4 GB, records appended included.
  constexpr uint32_t kLockable = 0xFFFFFFF0u;
  bool locked = false;
  return dos::RangeLockedElsewhere(f, 0, kLockable, locked) == dos::kOk && locked;
}

uint64_t WholeRecordsLength(dos::File& f, common::Site sizeSite, common::Site damagedSite, uint64_t longestSeen) {
  uint64_t size = 0;
  common::IoCheck(dos::SizeInBytes(f, size), common::IoOp::Size, sizeSite);
  if (size % common::kUserAreaRecSize == 0) return size;
  if (size < longestSeen) FileShortened(damagedSite);
  common::FatalIoError(dos::kDiskRead, common::IoOp::Read, damagedSite);
}

void FileShortened(common::Site site) {
  common::diag::FileShortened("ZMUSER.ZUA");
  common::FatalIoError(dos::kDiskRead, common::IoOp::Read, site);
}

void WaitingForRecordLock() { common::diag::Waiting("ZMUSER.ZUA", "a record is locked by another program"); }

}  // namespace cvtzua
