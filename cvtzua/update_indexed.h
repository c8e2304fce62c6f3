// cvtzua/update_indexed.h: the indexed engine: every user's update of
// ZMUSER.ZUA planned off an index over one image of the file (area_image),
// its changes written by the change writer (change_writer), with the
// results of the per-user updates byte for byte, at a cost that grows with
// the records changed. The engine itself holds the file and plans. Its
// rules and how it holds the file: docs/cvtzua-rules.md.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "cvtzua/area_image.h"
#include "cvtzua/change_writer.h"
#include "cvtzua/hold_clock.h"
#include "cvtzua/kept_users.h"
#include "cvtzua/owner_index.h"
#include "cvtzua/rules.h"
#include "cvtzua/selection.h"
#include "cvtzua/settings.h"
#include "cvtzua/updater.h"
#include "dos/file.h"
#include "dos/retry.h"

namespace cvtzua {

// What a run did, for tests and the benchmark.
struct IndexedStats {
  unsigned long usersIndexed = 0;  // users updated from the index
  unsigned long usersPerUser = 0;  // users handed to the fallback engine
  unsigned long opens = 0;         // holds: times the file was opened for the index
  unsigned long loads = 0;         // of them: the file read whole and indexed anew
  unsigned long compares = 0;      // of them: the file compared with the image
  unsigned long recordsRefreshed = 0;  // records another program had changed
  unsigned long batches = 0;       // gathered writes of the changes of several users
  unsigned long lockWaits = 0;     // refused record locks waited for
  unsigned long besideWriter = 0;  // holds deny-none beside a program that writes the file
  unsigned long changedMeanwhile = 0;  // plans made again: a record changed before it was written
};

class IndexedUpdater : public AreaUpdater {
 public:
  // fallback: the engine that takes the users for whom there is no memory
  // for the index.
  IndexedUpdater(std::string_view name, const UpdateSettings& settings, std::unique_ptr<AreaUpdater> fallback);
  ~IndexedUpdater() override;
  void ExpectUsers(uint64_t users) override;
  void Prefetch(uint32_t crc) override { image_.Owners().Prefetch(crc); }
  bool Update(const UserSelection& user) override;
  void Finish() override;
  size_t UsersNotWritten() const override { return writer_.UsersInBatch() + notWrittenYet_; }
  uint32_t UsersChanged() const override { return changed_ + fallback_->UsersChanged(); }
  uint32_t UsersNotUpdatedLater() const override { return lateNotUpdated_; }
  void BeforeOutputWaits() override;
  void BeforeFatalReport() override;
  IndexedStats stats() const;

 private:
  // How an open for a hold ended: the file indexed and held (an empty file
  // too: the in-memory update hands it to the record update, which appends
  // as a plan on an empty image does); given up; no memory for the index.
  enum class OpenResult { Indexed, GaveUp, NoMemory };
  OpenResult OpenAndIndex();
  // The image made the file's again (another program may have written it
  // meanwhile: beside a writer before every user).
  OpenResult TakeUp();
  bool HandToFallback(const UserSelection& user);
  // How one user's update ended: done here (its changes written, or in the
  // batch), handed to the fallback, or not updated (told so).
  enum class UserEnd { Done, Handed, GaveUp };
  // gather: the user's plan may join the batch.
  UserEnd UpdateUser(const UserSelection& user, bool gather, bool& changed);
  UserEnd Handed(const UserSelection& user);
  void CommitBatch();
  void OneByOne(const KeptUsers& users);
  bool Replan(const KeptUsers& users);
  // anotherHold false: the run ends, nothing is marked for a next hold.
  void EndHold(bool anotherHold = true);
  void CloseHold(bool unlock, bool anotherHold);
  // Room for one more user's plan, taken before the plan changes anything:
  // a shortage then leaves the image and the index as they were.
  void ReserveForUser(const UserSelection& user);
  size_t ExpectedRecords();
  template <bool kBeside>
  void PlanFromIndex(const UserSelection& user, UpdatePath path);
  // A lock refused at a record of the plan: the wait of its area goes on
  // (or starts) and the file is let go for it.
  void WaitForLock(const WriteOutcome& outcome);

  std::string name_;
  UpdateSettings settings_;
  std::unique_ptr<AreaUpdater> fallback_;
  uint32_t changed_ = 0;  // users updated here (not by the fallback) with a record changed
  bool fallbackOnly_ = false;  // no memory for the index: the rest of the run goes there
  dos::File file_;
  AreaImage image_;
  ChangeWriter writer_;
  HoldClock clock_;
  // Beside a writer: the users of the batch, for planning it again.
  KeptUsers kept_;
  uint32_t lateNotUpdated_ = 0;  // users told as not updated after their Update answered
  size_t notWrittenYet_ = 0;     // of a batch that went one by one, or met another program's write at a fault
  dos::Error letGoError_ = dos::kOk;  // of a close made before output waited
  IndexedStats stats_;
  uint64_t expectedUsers_ = 0;
  size_t firstRecords_ = 0;  // records at the run's first user
  UserPlan plan_;            // the user's, its lists' room kept from user to user
  OwnerIndex::List* list_ = nullptr;  // the user's owner list, found once
  // This hold is deny-none beside a program that keeps the file open for
  // writing; and whether the image was made the file's since the last write.
  struct Beside {
    bool writer = false;
    bool current = false;
  } beside_;
  // The area of this user that last waited for a lock: its scan starts
  // again at the refused record, its wait goes on.
  struct LockWait {
    bool active = false;
    uint16_t area = 0;
    uint64_t refusedAt = 0;
    std::optional<dos::RetryWait> wait;  // its wait, from its first refusal
  } lockWait_;
};

}  // namespace cvtzua
