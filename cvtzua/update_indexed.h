// The indexed engine: every user's update of ZMUSER.ZUA read off an index
// over one image of the file, with the results of the per-user updates byte
// for byte, at a cost that grows with the records changed.
//
// The rules, taken from the per-user updates (update_memory, update_record):
// - The file is opened as every per-user update opens it (UserUpdateOpen:
//   deny-write with sharing, the same retries, messages and give-up), read
//   whole, and indexed: a tree of the free records, and each owner's records
//   in use in file order. So an open that another program refuses is waited
//   for and given up exactly where the per-user update, whose first step is
//   this same open, would wait and give up. An empty file (also one just created) is left to
//   the per-user record-by-record update for that user, as the in-memory
//   update does; a length off the 16-byte grid ends the run with error 100
//   at the in-memory update's site, before anything is written.
// - Per user, the path the per-user update would take follows from the
//   file's length at that user's start: 1 to 65535 bytes, in memory (when
//   the image allocator gives a buffer of that length), otherwise record by
//   record. A file that grows past 65535 bytes changes the path for the next
//   user.
// - For each selected area in ascending order, the first record at or after
//   the scan position that is free (any owner) or the user's (any status) is
//   taken over: status 0, the area, the flag bit, the checksum, Long12 0,
//   Word8 kept; the scan goes on behind it. When none is left (among the
//   records there were at the user's start) the area is appended at the end,
//   with the Word8 of AppendedWord8 for the user's path: in memory 0; record
//   by record the Word8 of the last record of the file for the user's first
//   append when its scan started before the end, 0 otherwise.
// - The user's records in use behind the last one placed are freed (status
//   FFFFh, all else kept). Records in use of other owners are never written.
// - The user's changed records go out before the next user: records whose
//   bytes did not change are not written, neighbouring ones in one write. In
//   memory the appended records go first, then the changes in the image, as
//   the in-memory update writes them; record by record the records taken
//   over, the appended ones, then the freed ones, each in file order. Each
//   write reports with the site of the per-user write it stands in for. A
//   disk that fills up in a write of several records has them written one
//   by one again, so that the same records stay as the per-user updates
//   leave.
// - With sharing on, record by record, the records taken over and appended
//   are locked before they are written (the freed ones, as by the record
//   update, not): by one lock over the whole file for the rest of the hold
//   when no other program holds a lock in it at the first such user, else
//   a run of neighbouring records under one lock.
// - The engine never waits while it holds the file: other programs' opens
//   would be refused for the whole wait. A refused lock is waited for as
//   the record update waits (its pause, its count of tries per area, error
//   33 at the end), but the records before the refused one are written
//   first, as the record update writes them, and the file is let go for
//   the pause. The user's update is then made again from the start, on the
//   file as it is then, with the area that waited scanned from the refused
//   record on as the record update scans after a refused lock (so a refused
//   first appended record loses its carried Word8), and its count of tries
//   carried on. Output that may have to wait (standard output that nobody
//   reads at the moment) lets the file go first too.
// - The file stays open between users for at most the hold time (250 ms),
//   then it is closed for a short gap (20 ms, two retries of a program that
//   waits for it); the next user opens it again and the index is built anew
//   from the file as it is then, so that other programs' changes are seen as
//   the per-user updates would see them. The time is looked at between
//   users: one user's update is cut only by a wait.
// - When the memory for the image and the index cannot be had, the rest of
//   the run goes through the per-user updates.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cvtzua/engine.h"
#include "cvtzua/free_slots.h"
#include "cvtzua/owner_index.h"
#include "cvtzua/update_common.h"
#include "common/site.h"
#include "dos/file.h"

namespace cvtzua {

// How long the engine keeps the file, and how much memory it may take. The
// program uses the defaults; tests shorten them.
struct IndexedPolicy {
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
  unsigned long usersPerUser = 0;  // users handed to the per-user updates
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
  enum class Hold { Indexed, Empty, GaveUp, NoMemory };
  Hold OpenAndIndex();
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
  bool perUserOnly_ = false;
  dos::File file_;
  std::chrono::steady_clock::time_point heldSince_;
  std::chrono::steady_clock::time_point releasedAt_;
  bool gapPending_ = false;  // released because the hold time was up
  bool wholeLockTried_ = false;  // in this hold
  bool wholeLocked_ = false;
  dos::Error letGoError_ = dos::kOk;  // of a close made before output waited
  std::vector<uint8_t> image_;  // the whole file as it is now
  FreeSlots free_;
  OwnerIndex owners_;
  IndexedStats stats_;
  // One user's work.
  std::vector<uint16_t> areas_;
  std::vector<uint32_t> placed_;   // taken over and appended, in order
  std::vector<uint32_t> taken_;    // taken over, then freed: ascending
  size_t takenOver_ = 0;           // taken_[0, takenOver_) were taken over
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
