// cvtzua/update_indexed.cpp: the indexed engine (rules in docs/cvtzua-rules.md).
#include "cvtzua/update_indexed.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "common/arearec.h"
#include "common/ioreport.h"
#include "cvtzua/sites.h"
#include "dos/console.h"
#include "dos/delay.h"

namespace cvtzua {

using common::FatalIoError;
using common::IoCheck;
using common::IoOp;
using common::kUserAreaRecSize;

namespace {

// Records 0 to 2^28 - 2: every byte a lock can name (below 2^32).
constexpr size_t kWholeFileRecords = (size_t{1} << 28) - 1;

// Room kept behind the image for appended records.
constexpr uint64_t kImageSpare = 16 * 1024 * 1024;

}  // namespace

IndexedPolicy& IndexedEnginePolicy() {
  static IndexedPolicy policy;
  return policy;
}

IndexedUpdater::IndexedUpdater(std::string_view name, bool share)
    : name_(AreaFileName(name)), share_(share), perUser_(name_, share) {
  dos::SetOutputWaitHook(&IndexedUpdater::LetGoForOutput, this);
}

IndexedUpdater::~IndexedUpdater() {
  dos::SetOutputWaitHook(nullptr, nullptr);
  if (dos::IsOpen(file_)) dos::Ignore(dos::Close(file_));
}

bool IndexedUpdater::Update(const UserSelection& user) {
  IoCheck(std::exchange(letGoError_, dos::kOk), IoOp::Close, site::kMemoryClose);
  if (perUserOnly_) {
    ++stats_.usersPerUser;
    return perUser_.Update(user);
  }
  if (dos::IsOpen(file_) && HeldTooLong()) Release();
  lockWait_ = LockWait{};
  for (;;) {
    if (!dos::IsOpen(file_)) {
      WaitOutGap();
      switch (OpenAndIndex()) {
        case OpenResult::GaveUp:
          ++stats_.usersPerUser;
          ReportNotUpdated(user);
          return false;
        case OpenResult::Empty:
          // The in-memory update hands an empty file to the record update.
          ++stats_.usersPerUser;
          perUser_.UpdateByRecord(user);
          return true;
        case OpenResult::NoMemory:
          perUserOnly_ = true;
          ++stats_.usersPerUser;
          return perUser_.Update(user);
        case OpenResult::Indexed:
          break;
      }
    }
    Plan plan;
    try {
      plan = PlanFromIndex(user);
    } catch (const std::bad_alloc&) {
      // Nothing of this user is written in this hold yet (what an earlier
      // hold wrote before a lock wait the update finds as the user's own):
      // the per-user updates take over.
      image_ = std::vector<uint8_t>();
      Release();
      perUserOnly_ = true;
      ++stats_.usersPerUser;
      return perUser_.Update(user);
    }
    if (WriteChanges(plan)) break;
    // A lock was refused and the file let go: the record update's pause,
    // then this user's update again on the file as it is by then.
    dos::Delay(RecordLockPolicy().delayMs);
  }
  ++stats_.usersIndexed;
  if (HeldTooLong()) Release();
  return true;
}

void IndexedUpdater::Finish() {
  IoCheck(std::exchange(letGoError_, dos::kOk), IoOp::Close, site::kMemoryClose);
  if (dos::IsOpen(file_)) Release();
}

// Before output that may wait. No I/O report from here, in the middle of a
// write to standard output: a failed close is reported at the next step.
void IndexedUpdater::LetGoForOutput(void* self) {
  auto& u = *static_cast<IndexedUpdater*>(self);
  if (!dos::IsOpen(u.file_)) return;
  // The close takes the whole-file lock with it.
  const dos::Error e = dos::Close(u.file_);
  if (u.letGoError_ == dos::kOk) u.letGoError_ = e;
  u.wholeLocked_ = u.wholeLockTried_ = false;
  u.image_.clear();
  u.gapPending_ = true;
  u.releasedAt_ = std::chrono::steady_clock::now();
}

bool IndexedUpdater::HeldTooLong() const {
  return std::chrono::steady_clock::now() - heldSince_ >=
         std::chrono::milliseconds(IndexedEnginePolicy().holdMs);
}

void IndexedUpdater::Release() {
  if (wholeLocked_) UnlockRecords(0, kWholeFileRecords);
  wholeLocked_ = wholeLockTried_ = false;
  IoCheck(dos::Close(file_), IoOp::Close, site::kMemoryClose);
  image_.clear();
  gapPending_ = true;
  releasedAt_ = std::chrono::steady_clock::now();
}

void IndexedUpdater::WaitOutGap() {
  if (!gapPending_) return;
  gapPending_ = false;
  const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - releasedAt_);
  const auto gap = std::chrono::milliseconds(IndexedEnginePolicy().gapMs);
  if (waited < gap) dos::Delay(static_cast<unsigned>((gap - waited).count()));
}

IndexedUpdater::OpenResult IndexedUpdater::OpenAndIndex() {
  if (!common::OpenRetrying(file_, name_, UserUpdateOpen(share_))) return OpenResult::GaveUp;
  ++stats_.opens;
  heldSince_ = std::chrono::steady_clock::now();
  uint64_t size = 0;
  IoCheck(dos::SizeInBytes(file_, size), IoOp::Size, site::kMemorySize);
  // Records appended behind odd bytes would lie off the 16-byte grid.
  if (size % kUserAreaRecSize != 0) FatalIoError(dos::kDiskRead, IoOp::Read, site::kMemoryDamaged);
  if (size == 0) {
    IoCheck(dos::Close(file_), IoOp::Close, site::kMemoryCloseForRecords);
    return OpenResult::Empty;
  }
  // The image, a bit and a link per record, and the owner table.
  const uint64_t records = size / kUserAreaRecSize;
  const uint64_t need = size + records * 5;
  bool got = need <= IndexedEnginePolicy().memoryLimit;
  if (got) {
    try {
      // Room for the run's appends without moving the image each time
      // (address space only: pages are taken as the file grows).
      image_.reserve(static_cast<size_t>(size + std::max<uint64_t>(size / 4, kImageSpare)));
      image_.resize(static_cast<size_t>(size));
    } catch (const std::bad_alloc&) {
      got = false;
    }
  }
  if (!got) {
    image_ = std::vector<uint8_t>();
    IoCheck(dos::Close(file_), IoOp::Close, site::kMemoryCloseForRecords);
    return OpenResult::NoMemory;
  }
  const common::Site readSite = size <= kImageMax ? site::kMemoryRead : site::kRecordRead;
  size_t read = 0;
  IoCheck(dos::ReadBlock(file_, image_.data(), static_cast<size_t>(size), read), IoOp::Read, readSite);
  if (read < size) FatalIoError(dos::kDiskRead, IoOp::Read, readSite);
  if (!BuildIndex()) {
    image_ = std::vector<uint8_t>();
    IoCheck(dos::Close(file_), IoOp::Close, site::kMemoryCloseForRecords);
    return OpenResult::NoMemory;
  }
  return OpenResult::Indexed;
}

bool IndexedUpdater::BuildIndex() {
  const size_t n = image_.size() / kUserAreaRecSize;
  try {
    free_.Reset(n);
    owners_.Reset(n, n / 32);
    // From the back, so that each owner's list comes out in ascending order.
    for (size_t i = n; i-- > 0;) {
      const uint8_t* r = Rec(i);
      if (common::AreaIsFree(r)) free_.Set(i);
      else owners_.PushFront(common::AreaNameCrcOf(r), static_cast<uint32_t>(i));
    }
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

IndexedUpdater::Plan IndexedUpdater::PlanFromIndex(const UserSelection& user) {
  const size_t count = image_.size() / kUserAreaRecSize;  // records at the user's start
  // The in-memory update runs only when it gets its buffer.
  const UpdatePath path = InMemoryImage(image_.size()) ? UpdatePath::InMemory : UpdatePath::ByRecord;
  placed_.clear();
  taken_.clear();
  changed_.clear();
  size_t pos = 0;  // where the scan for the next area starts
  lockWait_.placedAt = UINT64_MAX;
  uint32_t own = owners_.First(user.crc);
  areas_.clear();
  for (const uint16_t area : SelectedAreas(user)) {
    areas_.push_back(area);
    // After a refused lock the record update scans again from that record.
    const bool waited = lockWait_.active && area == lockWait_.area;
    if (waited) pos = std::max<size_t>(pos, static_cast<size_t>(lockWait_.refusedAt));
    while (own != OwnerIndex::kNone && own < pos) own = owners_.Next(own);
    size_t slot = pos < count ? free_.NextAtOrAfter(pos) : FreeSlots::kNone;
    if (own != OwnerIndex::kNone && own < slot) slot = own;
    if (slot != FreeSlots::kNone && slot < count) {
      uint8_t* r = Rec(slot);
      uint8_t before[kUserAreaRecSize];
      std::memcpy(before, r, kUserAreaRecSize);
      if (free_.Test(slot)) free_.Clear(slot);
      FillAreaRecord(r, area, user);  // Word8 stays the slot's
      if (std::memcmp(before, r, kUserAreaRecSize) != 0) changed_.push_back(static_cast<uint32_t>(slot));
      placed_.push_back(static_cast<uint32_t>(slot));
      taken_.push_back(static_cast<uint32_t>(slot));
      if (waited) lockWait_.placedAt = slot;
      pos = slot + 1;
      continue;
    }
    // No record left: append. The scan for this area read the records from
    // pos to the end, the last of them last.
    const size_t end = image_.size() / kUserAreaRecSize;
    const uint16_t lastReadWord8 = pos < end ? common::AreaWord8Of(Rec(end - 1)) : 0;
    uint8_t rec[kUserAreaRecSize] = {};
    common::SetAreaWord8(rec, AppendedWord8(path, lastReadWord8));
    FillAreaRecord(rec, area, user);
    image_.insert(image_.end(), rec, rec + kUserAreaRecSize);
    placed_.push_back(static_cast<uint32_t>(end));
    if (waited) lockWait_.placedAt = end;
    pos = end + 1;
  }
  takenOverCount_ = taken_.size();
  // Freeing: the user's records in use behind the last one placed.
  while (own != OwnerIndex::kNone && own < pos) own = owners_.Next(own);
  for (; own != OwnerIndex::kNone; own = owners_.Next(own)) {
    FreeRecord(Rec(own));
    free_.Set(own);
    taken_.push_back(own);  // behind every record taken over: still ascending
    changed_.push_back(own);
  }
  const size_t total = image_.size() / kUserAreaRecSize;
  free_.Grow(total);
  owners_.Grow(total);
  owners_.Replace(user.crc, placed_);
  return Plan{path, count};
}

bool IndexedUpdater::WriteChanges(const Plan& plan) {
  const size_t firstAppended = plan.firstAppended;
  const size_t appended = image_.size() / kUserAreaRecSize - firstAppended;
  if (plan.path == UpdatePath::InMemory) {
    // The appends first, then the image: the in-memory update's order.
    if (appended != 0) WriteRange(firstAppended, appended, site::kMemoryAppendSeek, site::kMemoryAppend);
    return WriteSpans(0, taken_.size(), false, site::kMemorySeek, site::kMemoryWriteBack);
  }
  // One lock over the whole file for the rest of the hold, when no other
  // program holds a lock in it now: then no record lock is needed per write
  // (and another program's lock waits, as its open waits for the hold).
  if (share_ && !wholeLockTried_) {
    wholeLockTried_ = true;
    wholeLocked_ = LockRecords(0, kWholeFileRecords);
  }
  const bool lock = share_ && !wholeLocked_;
  // Record by record: the records taken over, the appended ones, then the
  // freed ones, each in file order, as the record update writes them.
  if (!WriteSpans(0, takenOverCount_, lock, site::kRecordWriteSeek, site::kRecordPlace)) return false;
  if (appended != 0) {
    if (lock && !LockOrLetGo(firstAppended, appended, site::kRecordWriteSeek, site::kRecordPlace)) return false;
    WriteRange(firstAppended, appended, site::kRecordWriteSeek, site::kRecordPlace);
    if (lock) UnlockRecords(firstAppended, appended);
  }
  // The record update writes these without a lock; under the whole-file
  // lock or none they need none either.
  return WriteSpans(takenOverCount_, taken_.size(), false, site::kRecordWriteSeek, site::kRecordFree);
}

// Records taken_[from, to) go out neighbours in one write, from the first
// that changed to the last; those between them are the user's own,
// unchanged, written again as they are rather than split the write.
bool IndexedUpdater::WriteSpans(size_t from, size_t to, bool lock, common::Site seekSite, common::Site writeSite) {
  if (from == to) return true;
  size_t c = 0;
  while (c < changed_.size() && changed_[c] < taken_[from]) ++c;
  for (size_t i = from; i < to;) {
    size_t j = i + 1;
    while (j < to && taken_[j] == taken_[j - 1] + 1) ++j;
    const uint32_t last = taken_[j - 1];
    if (c < changed_.size() && changed_[c] <= last) {
      const uint32_t first = changed_[c];
      uint32_t end = first;
      while (c < changed_.size() && changed_[c] <= last) end = changed_[c++];
      const size_t n = end - first + 1;
      if (lock && !LockOrLetGo(first, n, seekSite, writeSite)) return false;
      WriteRange(first, n, seekSite, writeSite);
      if (lock) UnlockRecords(first, n);
    }
    i = j;
  }
  return true;
}

void IndexedUpdater::WriteRange(uint64_t firstRec, size_t recs, common::Site seekSite, common::Site writeSite) {
  IoCheck(dos::Seek(file_, firstRec * kUserAreaRecSize), IoOp::Seek, seekSite);
  const size_t bytes = recs * kUserAreaRecSize;
  size_t put = 0;
  const dos::Error e = dos::WriteBlock(file_, Rec(static_cast<size_t>(firstRec)), bytes, put);
  if (e == dos::kOk && put == bytes) return;
  if (recs > 1 && (e == dos::kDiskWrite || e == dos::kOk)) {
    // The disk is full. The per-user updates write one record at a time, so
    // the records before the one that does not fit stay in the file: write
    // them so again (what the failed write added was taken back).
    for (size_t i = 0; i < recs; ++i) WriteRange(firstRec + i, 1, seekSite, writeSite);
    return;
  }
  IoCheck(e, IoOp::Write, writeSite);
  FatalIoError(dos::kDiskWrite, IoOp::Write, writeSite);
}

// Answers false when another program holds a lock in the range; any other
// refusal is a fault.
bool IndexedUpdater::LockRecords(uint64_t firstRec, size_t recs) {
  const dos::Error e = dos::LockRegion(file_, dos::kLockAction, static_cast<uint32_t>(firstRec * kUserAreaRecSize),
                                       static_cast<uint32_t>(recs * kUserAreaRecSize));
  if (e == dos::kLockViolation) return false;
  IoCheck(e, IoOp::Lock, site::kRecordLock);
  return true;
}

void IndexedUpdater::UnlockRecords(uint64_t firstRec, size_t recs) {
  IoCheck(dos::LockRegion(file_, dos::kUnlockAction, static_cast<uint32_t>(firstRec * kUserAreaRecSize),
                          static_cast<uint32_t>(recs * kUserAreaRecSize)),
          IoOp::Lock, site::kRecordUnlock);
}

// Locks records [firstRec, firstRec + recs) of the plan, all placed for the
// user. When another program holds a lock among them, the records in front
// of the first refused one go out one by one, each under its own lock, as
// the record update writes them before it meets the refused one; that one
// counts a try of its area (error 33 when they are used up, as the record
// update ends), and the file is let go for the wait.
bool IndexedUpdater::LockOrLetGo(uint64_t firstRec, size_t recs, common::Site seekSite, common::Site writeSite) {
  const uint64_t end = firstRec + recs;
  if (LockRecords(firstRec, recs)) {
    if (lockWait_.placedAt >= firstRec && lockWait_.placedAt < end) lockWait_.active = false;
    return true;
  }
  ++stats_.lockWaits;
  uint64_t refused = firstRec;
  for (; refused + 1 < end && LockRecords(refused, 1); ++refused) {
    WriteRange(refused, 1, seekSite, writeSite);
    UnlockRecords(refused, 1);
    if (refused == lockWait_.placedAt) lockWait_.active = false;
  }
  const auto k = static_cast<size_t>(std::lower_bound(placed_.begin(), placed_.end(), refused) - placed_.begin());
  const uint16_t area = areas_[k];
  unsigned tries = lockWait_.active && lockWait_.area == area ? lockWait_.triesLeft : RecordLockPolicy().tries;
  if (--tries == 0) FatalIoError(dos::kLockViolation, IoOp::Lock, site::kRecordLock);
  lockWait_ = LockWait{true, area, refused, tries, UINT64_MAX};
  Release();
  WaitingForRecordLock();
  return false;
}

}  // namespace cvtzua
