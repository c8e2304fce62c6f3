// cvtzua/update_indexed.h: the indexed engine: every user's update of
// ZMUSER.ZUA read off an index over one image of the file, with the results
// of the per-user updates byte for byte, at a cost that grows with the
// records changed. Its rules and how it holds the file:
// docs/cvtzua-rules.md.
#pragma once

#include <chrono>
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
#include "dos/file.h"

namespace cvtzua {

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
};
IndexedPolicy& IndexedEnginePolicy();

// What a run did, for tests and the benchmark.
struct IndexedStats {
  unsigned long usersIndexed = 0;  // users updated from the index
  unsigned long usersPerUser = 0;  // users handed to the per-user engine
  unsigned long opens = 0;         // times the file was opened and indexed
  unsigned long lockWaits = 0;     // refused record locks waited for
};

class IndexedUpdater : public AreaUpdater {
 public:
  IndexedUpdater(std::string_view name, bool share);
  ~IndexedUpdater() override;
  bool Update(const UserSelection& user) override;
  void Finish() override;
  const IndexedStats& stats() const { return stats_; }

 private:
  // How an open for a hold ended: the file indexed and held; empty (closed,
  // the user goes record by record); given up; no memory for the index.
  enum class OpenResult { Indexed, Empty, GaveUp, NoMemory };
  OpenResult OpenAndIndex();
  bool BuildIndex();
  void Release();
  static void LetGoForOutput(void* self);
  void WaitOutGap();
  bool HeldTooLong() const;
  // One user's update: the plan changes the image and the index (and may
  // run out of memory before anything is written); the writes follow it.
  struct Plan {
    UpdatePath path = UpdatePath::ByRecord;
    size_t firstAppended = 0;  // records there were at the user's start
  };
  Plan PlanFromIndex(const UserSelection& user);
  // The writes answer false when a lock was refused and the file let go.
  bool WriteChanges(const Plan& plan);
  bool WriteSpans(size_t from, size_t to, bool lock, common::Site seekSite, common::Site writeSite);
  void WriteRange(uint64_t firstRec, size_t recs, common::Site seekSite, common::Site writeSite);
  bool LockRecords(uint64_t firstRec, size_t recs);
  bool LockOrLetGo(uint64_t firstRec, size_t recs, common::Site seekSite, common::Site writeSite);
  void UnlockRecords(uint64_t firstRec, size_t recs);
  uint8_t* Rec(size_t i) { return image_.data() + i * common::kUserAreaRecSize; }

  std::string name_;
  bool share_;
  PerUserUpdater perUser_;    // empty files, and users without index memory
  bool perUserOnly_ = false;  // no memory for the index: the rest of the run goes per user
  dos::File file_;
  std::chrono::steady_clock::time_point heldSince_;
  std::chrono::steady_clock::time_point releasedAt_;
  bool gapPending_ = false;  // released because the hold time was up
  // With sharing, record by record: one lock over the whole file for the
  // rest of the hold when no other program holds a lock in it.
  bool wholeLockTried_ = false;  // in this hold
  bool wholeLocked_ = false;
  dos::Error letGoError_ = dos::kOk;  // of a close made before output waited
  std::vector<uint8_t> image_;  // the whole file as it is now
  FreeSlots free_;
  OwnerIndex owners_;
  IndexedStats stats_;
  // One user's work.
  std::vector<uint16_t> areas_;    // the areas placed, in order
  std::vector<uint32_t> placed_;   // their records: taken over and appended
  std::vector<uint32_t> taken_;    // taken over, then freed: ascending
  size_t takenOverCount_ = 0;      // taken_[0, takenOverCount_) were taken over
  std::vector<uint32_t> changed_;  // those of taken_ whose bytes changed
  // The area of this user that last waited for a lock: its scan starts
  // again at the refused record, its tries go on.
  struct LockWait {
    bool active = false;
    uint16_t area = 0;
    uint64_t refusedAt = 0;
    unsigned triesLeft = 0;
    uint64_t placedAt = 0;  // the record placed for it in this plan
  } lockWait_;
};

}  // namespace cvtzua
