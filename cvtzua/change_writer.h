// cvtzua/change_writer.h: the indexed engine's writes: what one user's plan
// changed, written user by user as the per-user updates write it, or
// gathered with other users' changes into a batch written in file order;
// with sharing, under record locks, or one lock over the whole file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/site.h"
#include "cvtzua/area_image.h"
#include "cvtzua/rules.h"
#include "dos/file.h"

namespace cvtzua {

// Records of one user's plan: sized for the most a plan takes, then cut to
// what it took.
using RecordList = std::vector<uint32_t, NoZeroAllocator<uint32_t>>;

// What one user's plan changed in the image, for the writes.
struct UserPlan {
  UpdatePath path = UpdatePath::ByRecord;
  size_t firstAppended = 0;  // records there were at the user's start: the rest are appended
  std::vector<uint16_t, NoZeroAllocator<uint16_t>> areas;  // the areas placed, in order
  RecordList placed;          // their records: taken over and appended
  RecordList taken;           // taken over, then freed: ascending
  size_t takenOverCount = 0;  // taken[0, takenOverCount) were taken over
  RecordList changed;         // those of taken whose bytes changed
  uint64_t waitedAt = UINT64_MAX;  // the record placed for the area that last waited for a lock
  // Beside a program that writes the file: the records of changed as the
  // plan found them, 16 bytes each, in changed's order.
  FileBytes before;
};

// How a user's writes ended: done, or at a record another program holds a
// lock on (the records in front of it written, each under its own lock).
struct WriteOutcome {
  bool done = true;
  uint64_t refusedAt = 0;
  bool waitedLocked = false;  // the plan's waitedAt got its lock
  // Beside a program that writes the file: a record to be written was no
  // longer what the plan found (those in front of it are written).
  bool changedMeanwhile = false;
};

class ChangeWriter {
 public:
  // gather: batches of users, where standard output never waits (before
  // output that waits the file is let go, which a batch not yet written
  // cannot be). batchRecords: the records a batch changes in place, and
  // those it appends, at most.
  ChangeWriter(dos::File& file, AreaImage& image, bool share, bool gather, size_t batchRecords);

  bool Gathers() const { return gather_; }
  // Gathering this hold: no other program holds a lock in the file, or the
  // hold is beside a writer (whose batches go out checked, see WriteBatch).
  bool Gathering() const { return gather_ && !careful_; }
  // This hold is deny-none beside a program that keeps the file open for
  // writing: no lock over the whole file; every record written is locked and
  // read again under its lock, and written only when it is still what the
  // plan, or the batch, found.
  void BesideWriter(bool on) { beside_ = on; }
  bool Beside() const { return beside_; }
  bool Writing() const { return writing_; }
  size_t UsersInBatch() const { return batchUsers_; }
  unsigned long Batches() const { return batches_; }
  unsigned long LockWaits() const { return lockWaits_; }

  // Before a user of `path` is planned, while gathering: a batch is of one
  // path; record by record with sharing, the records are locked before they
  // are written, gathered by one lock over the whole file. When another
  // program holds a lock in it, the rest of the hold goes user by user.
  void Prepare(UpdatePath path);
  // Room to mark the changes of a batch's records (the image's `records`).
  void MakeRoom(size_t records);
  // Adds a user's plan to the batch; answers whether the batch is full (for
  // the caller to write).
  bool Add(const UserPlan& plan);
  // How a batch ended: written; or, beside a writer, nothing of it written,
  // because a record was no longer as the batch found it or another program
  // held a lock among its records. Either way the batch is empty then.
  enum class BatchEnd { Written, Changed, Locked };
  // The batch's lines, then its appended records, then the records it
  // changed in place, in file order. Beside a writer, every run is locked
  // and checked first, and the batch goes out whole or not at all.
  BatchEnd WriteBatch();
  // The batch given up unwritten (its plans are the image's only).
  void DropBatch() {
    TakeRuns();
    found_.clear();
    batchUsers_ = 0;
  }
  // Records there were at the batch's start: the rest are its appends.
  size_t BatchStart() const { return batchStart_; }
  // One user's changes, as the per-user update of its path writes them.
  WriteOutcome Write(const UserPlan& plan);
  // The hold ends: the whole-file lock goes (unlocked, or with the close).
  void EndHold(bool unlock);

 private:
  // How a run of records is written: as it is, under its lock, or under its
  // lock after checking it against the plan (freed records, whose lock is
  // refused, are checked and written without it, as the record update frees).
  enum class Guard { None, Lock, Checked, CheckedFree };
  // A batch beside a writer: the records it changes in place, each run of
  // them locked at once (a lock costs more the more one holds), and the
  // users it plans again when it meets another program's write.
  static constexpr size_t kBesideBatchRecords = 2048;
  static constexpr size_t kBesideBatchUsers = 4096;

  bool WriteSpans(const UserPlan& plan, size_t from, size_t to, Guard guard, common::Site seekSite,
                  common::Site writeSite, WriteOutcome& out);
  WriteOutcome WriteChecked(const UserPlan& plan);
  bool CheckedRun(const UserPlan& plan, uint64_t firstRec, size_t recs, bool freeing, common::Site writeSite,
                  WriteOutcome& out);
  bool AsPlanned(const UserPlan& plan, uint64_t firstRec, size_t recs);
  void WriteRange(uint64_t firstRec, size_t recs, common::Site seekSite, common::Site writeSite);
  void TakeRuns();
  BatchEnd CommitChecked();
  bool AsFound(uint64_t firstRec, size_t recs, size_t& found);
  size_t ReadFresh(uint64_t firstRec, size_t bytes);
  bool LockRecords(uint64_t firstRec, size_t recs);
  void UnlockRecords(uint64_t firstRec, size_t recs);
  bool LockOrRefuse(const UserPlan& plan, uint64_t firstRec, size_t recs, common::Site seekSite,
                    common::Site writeSite, WriteOutcome& out);

  dos::File& file_;
  AreaImage& image_;
  const bool share_;
  const bool gather_;
  const size_t batchRecords_;
  // With sharing, record by record: one lock over the whole file for the
  // rest of the hold when no other program holds a lock in it.
  bool wholeLockTried_ = false;  // in this hold
  bool wholeLocked_ = false;
  // Another program holds a lock in the file: this hold writes user by user,
  // each record under its own lock.
  bool careful_ = false;
  bool beside_ = false;
  FileBytes fresh_;  // records read again under their lock
  // Beside a writer: each record of the batch as the batch found it, kept
  // when the batch first changes it.
  struct Found {
    uint32_t rec;
    uint8_t bytes[common::kUserAreaRecSize];
  };
  std::vector<Found> found_;
  struct Run {
    size_t first, count;
  };
  std::vector<Run> runs_;  // of the batch being written: in place, then appended
  // The batch: users planned but not yet written.
  size_t batchUsers_ = 0;
  UpdatePath batchPath_ = UpdatePath::ByRecord;
  size_t batchStart_ = 0;            // records there were at its start: the rest is appended
  std::vector<uint64_t> dirtyBits_;  // the records before batchStart_ it changed
  size_t dirtyCount_ = 0;            // bits set in dirtyBits_
  bool writing_ = false;
  unsigned long batches_ = 0;
  unsigned long lockWaits_ = 0;
};

}  // namespace cvtzua
