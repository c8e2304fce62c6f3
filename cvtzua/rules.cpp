// cvtzua/rules.cpp: the rules the update engines share (see rules.h).
#include "cvtzua/rules.h"

#include <new>

#include "common/diagnose.h"
#include "common/ioreport.h"
#include "cvtzua/sites.h"
#include "dos/file.h"

namespace cvtzua {

namespace {

uint8_t* NewImage(size_t bytes) { return new (std::nothrow) uint8_t[bytes]; }

}  // namespace

std::string AreaFileName(std::string_view name) {
  return common::CutTo(common::ForceExtension(common::CutTo(name, common::kFileNameMax), "ZUA"),
                       common::kFileNameMax);
}

common::RetryingOpen UserUpdateOpen(bool share) {
  // A missing file is created and kept open as the create leaves it; being
  // empty, it then goes record by record.
  return {share ? dos::kModeReadWriteDenyWrite : dos::kModeReadWriteCompat, 1, "W error : ",
          common::AfterCreate::Keep, site::kMemoryCreate, site::kMemoryOpenError};
}

void ReportNotUpdated(const UserSelection& user) {
  common::Say("ERROR: CANNOT OPEN ZMUSER.ZUA, USER " + user.storedName + " NOT UPDATED",
              site::kMemoryGaveUp);
}

std::unique_ptr<uint8_t[]> InMemoryImage(uint64_t bytes) {
  if (bytes == 0 || bytes > kImageMax) return nullptr;
  return std::unique_ptr<uint8_t[]>(AreaImageAllocator()(static_cast<size_t>(bytes)));
}

ImageAllocator& AreaImageAllocator() {
  static ImageAllocator allocator = NewImage;
  return allocator;
}

LockRetryPolicy& RecordLockPolicy() {
  static LockRetryPolicy policy;
  return policy;
}

void WaitingForRecordLock() { common::diag::Waiting("ZMUSER.ZUA", "a record is locked by another program"); }

}  // namespace cvtzua
