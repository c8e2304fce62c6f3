// cvtzua/update_indexed.h: the indexed engine: every user's update of
// ZMUSER.ZUA read off an index over one image of the file, with the results
// of the per-user updates byte for byte, at a cost that grows with the
// records changed. Its rules and how it holds the file:
// docs/cvtzua-rules.md.
#pragma once

#include <chrono>
#include <memory>
#include <new>
#include <optional>
#include <utility>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/arearec.h"
#include "common/site.h"
#include "cvtzua/free_slots.h"
#include "cvtzua/owner_index.h"
#include "cvtzua/per_user.h"
#include "cvtzua/rules.h"
#include "cvtzua/selection.h"
#include "cvtzua/updater.h"
#include "dos/change_watch.h"
#include "dos/file.h"
#include "dos/memory.h"
#include "dos/retry.h"

namespace cvtzua {

// Memory that is written before it is read (a read of the file, a user's
// plan): not set to zero first (a read that comes short ends the run);
// large blocks start on a large page, for the hints of dos/memory.h.
template <class T>
struct NoZeroAllocator : dos::LargeBlockAllocator<T> {
  template <class U>
  struct rebind {
    using other = NoZeroAllocator<U>;
  };
  NoZeroAllocator() = default;
  template <class U>
  NoZeroAllocator(const NoZeroAllocator<U>&) noexcept {}
  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};
using FileBytes = std::vector<uint8_t, NoZeroAllocator<uint8_t>>;
// Records of one user's plan: sized for the most a plan takes, then cut to
// what it took.
using RecordList = std::vector<uint32_t, NoZeroAllocator<uint32_t>>;

// How long the engine keeps the file, and how much memory it may take. The
// program uses the defaults; tests shorten them.
struct IndexedPolicy {
  // The file stays open between users at most this long, looked at between
  // users, so that other programs' changes are seen at the next open.
  unsigned holdMs = 250;
  // After a hold ends on time, the file stays closed at least this long, so
  // that a program retrying its open every 10 ms gets its turn.
  unsigned gapMs = 20;
  size_t memoryLimit = SIZE_MAX;  // bytes for the image and the index
  // Records a batch changes in place, and records it appends, at most (8 MB
  // each): then the batch is written out and starts going to the disk, and
  // the hold goes on, so that the flush at the end waits for less.
  size_t batchRecords = size_t{1} << 19;
  // Batches of users, or user by user. Batches only where standard output
  // cannot wait (a file); Always is for tests whose output never waits.
  enum class Batches { Never, WhenOutputCannotWait, Always };
  Batches batches = Batches::WhenOutputCannotWait;
};
IndexedPolicy& IndexedEnginePolicy();

// What a run did, for tests and the benchmark.
struct IndexedStats {
  unsigned long usersIndexed = 0;  // users updated from the index
  unsigned long usersPerUser = 0;  // users handed to the per-user engine
  unsigned long opens = 0;         // holds: times the file was opened for the index
  unsigned long loads = 0;         // of them: the file read whole and indexed anew
  unsigned long compares = 0;      // of them: the file compared with the image
  unsigned long recordsRefreshed = 0;  // records another program had changed
  unsigned long batches = 0;       // gathered writes of the changes of several users
  unsigned long lockWaits = 0;     // refused record locks waited for
};

class IndexedUpdater : public AreaUpdater {
 public:
  IndexedUpdater(std::string_view name, bool share);
  ~IndexedUpdater() override;
  void ExpectUsers(uint64_t users) override { expectedUsers_ = users; }
  void Prefetch(uint32_t crc) override { owners_.Prefetch(crc); }
  bool Update(const UserSelection& user) override;
  void Finish() override;
  size_t UsersNotWritten() const override { return batchUsers_; }
  const IndexedStats& stats() const { return stats_; }

 private:
  // How an open for a hold ended: the file indexed and held (an empty file
  // too: the in-memory update hands it to the record update, which appends
  // as a plan on an empty image does); given up; no memory for the index.
  enum class OpenResult { Indexed, GaveUp, NoMemory };
  OpenResult OpenAndIndex();
  // The image made the file's again: read whole, or compared with the file
  // and only what differs indexed again. False: no memory.
  bool Load(uint64_t size);
  void DropImage();
  bool CompareWithFile(uint64_t size);
  void ReserveImage(uint64_t bytes);
  void ReadInto(uint8_t* to, uint64_t fromRec, size_t recs, common::Site readSite);
  bool BuildIndex();
  void StartIndex();
  void IndexRecords(size_t from, size_t to);
  void Unindex(size_t i, const uint8_t* rec);
  void Index(size_t i, const uint8_t* rec);
  // anotherHold false: the run ends, nothing is marked for a next hold.
  void Release(bool anotherHold = true);
  void EndHold(bool anotherHold = true);
  static void LetGoForOutput(void* self);
  static void WriteBeforeReport(void* self);
  void WaitOutGap();
  bool HeldTooLong();
  // Room for one more user's plan, taken before the plan changes anything:
  // a shortage then leaves the image and the index as they were.
  void ReserveForUser(const UserSelection& user);
  size_t ExpectedRecords();
  size_t firstRecords_ = 0;  // records at the run's first user
  // One user's update: the plan changes the image and the index (and may
  // run out of memory before anything is written); the writes follow it.
  struct Plan {
    UpdatePath path = UpdatePath::ByRecord;
    size_t firstAppended = 0;  // records there were at the user's start
  };
  Plan PlanFromIndex(const UserSelection& user, UpdatePath path);
  // Gathered writes: the users of a batch are planned one after the other,
  // their lines go out, then all their changes, neighbouring records in one
  // write.
  bool Gathering() const { return gather_ && !careful_; }
  bool NeedsWholeLock(UpdatePath path) const { return share_ && path == UpdatePath::ByRecord; }
  void AddToBatch(const Plan& plan);
  void WriteBatch();
  // The writes answer false when a lock was refused and the file let go.
  bool WriteChanges(const Plan& plan);
  bool WriteSpans(size_t from, size_t to, bool lock, common::Site seekSite, common::Site writeSite);
  void WriteRange(uint64_t firstRec, size_t recs, common::Site seekSite, common::Site writeSite);
  bool LockRecords(uint64_t firstRec, size_t recs);
  bool LockOrLetGo(uint64_t firstRec, size_t recs, common::Site seekSite, common::Site writeSite);
  void UnlockRecords(uint64_t firstRec, size_t recs);
  size_t Records() const { return image_.size() / common::kUserAreaRecSize; }
  uint8_t* Rec(size_t i) { return image_.data() + i * common::kUserAreaRecSize; }

  std::string name_;
  bool share_;
  // Gathered writes need standard output that never waits (a file): before
  // output that waits the file is let go, which a batch not yet written
  // cannot be.
  bool gather_;
  PerUserUpdater perUser_;    // users without index memory
  bool perUserOnly_ = false;  // no memory for the index: the rest of the run goes per user
  uint64_t expectedUsers_ = 0;
  dos::File file_;
  std::chrono::steady_clock::time_point heldSince_;
  std::chrono::steady_clock::time_point releasedAt_;
  bool gapPending_ = false;  // released because the hold time was up
  unsigned clockSkips_ = 0;
  // With sharing, record by record: one lock over the whole file for the
  // rest of the hold when no other program holds a lock in it.
  bool wholeLockTried_ = false;  // in this hold
  bool wholeLocked_ = false;
  // Another program holds a lock in the file: this hold writes user by user,
  // each record under its own lock.
  bool careful_ = false;
  dos::Error letGoError_ = dos::kOk;  // of a close made before output waited
  // The whole file as this program last saw it or wrote it, kept between
  // holds; not valid when changes were planned that never reached the file.
  FileBytes image_;
  dos::LargePages imagePages_;
  bool imageValid_ = false;
  dos::ChangeWatch watch_;       // whether another program changed the file meanwhile
  FileBytes chunk_;              // the file read piece by piece to compare
  struct Run {
    uint32_t crc, from, to;
  };
  std::vector<Run> runs_;  // one owner's records side by side, in a piece being indexed
  FreeSlots free_;
  OwnerIndex owners_;
  IndexedStats stats_;
  // The batch: users planned but not yet written.
  size_t batchUsers_ = 0;
  UpdatePath batchPath_ = UpdatePath::ByRecord;
  size_t batchStart_ = 0;           // records there were at its start: the rest is appended
  std::vector<uint64_t> dirtyBits_;  // the records before batchStart_ it changed
  size_t dirtyCount_ = 0;            // bits set in dirtyBits_
  bool writingBatch_ = false;
  // One user's work.
  std::vector<uint16_t, NoZeroAllocator<uint16_t>> areas_;  // the areas placed, in order
  RecordList placed_;          // their records: taken over and appended
  RecordList taken_;           // taken over, then freed: ascending
  size_t takenOverCount_ = 0;  // taken_[0, takenOverCount_) were taken over
  RecordList changed_;         // those of taken_ whose bytes changed
  OwnerIndex::List* list_ = nullptr;  // the user's owner list, found once
  // The area of this user that last waited for a lock: its scan starts
  // again at the refused record, its tries go on.
  struct LockWait {
    bool active = false;
    uint16_t area = 0;
    uint64_t refusedAt = 0;
    std::optional<dos::RetryWait> wait;  // its wait, from its first refusal
    uint64_t placedAt = 0;  // the record placed for it in this plan
  } lockWait_;
};

}  // namespace cvtzua
