// cvtzua/update_indexed.cpp: the indexed engine's holds and batches (rules in
// docs/cvtzua-rules.md).
#include "cvtzua/update_indexed.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "common/ioreport.h"
#include "cvtzua/sites.h"
#include "dos/console.h"
#include "dos/delay.h"

namespace cvtzua {

using common::FatalIoError;
using common::IoCheck;
using common::IoOp;

namespace {

bool GathersBatches(IndexedPolicy::Batches batches) {
  switch (batches) {
    case IndexedPolicy::Batches::Never: return false;
    case IndexedPolicy::Batches::Always: return true;
    case IndexedPolicy::Batches::WhenOutputCannotWait: break;
  }
  return !dos::StdoutMayWait();
}

// Plans of one user made again because another program wrote their records
// first, before the user goes to the record update instead.
constexpr unsigned kConflictsBeforeFallback = 3;

}  // namespace

IndexedUpdater::IndexedUpdater(std::string_view name, const UpdateSettings& settings,
                               std::unique_ptr<AreaUpdater> fallback)
    : name_(AreaFileName(name)),
      settings_(settings),
      fallback_(std::move(fallback)),
      writer_(file_, image_, settings.share, GathersBatches(settings.indexed.batches),
              settings.indexed.batchRecords),
      clock_(settings.indexed.holdMs, settings.indexed.gapMs) {}

IndexedUpdater::~IndexedUpdater() {
  if (dos::IsOpen(file_)) dos::Ignore(dos::Close(file_));
}

void IndexedUpdater::ExpectUsers(uint64_t users) {
  expectedUsers_ = users;
  image_.ExpectUsers(users);
  fallback_->ExpectUsers(users);
}

IndexedStats IndexedUpdater::stats() const {
  IndexedStats s = stats_;
  s.batches = writer_.Batches();
  s.lockWaits = writer_.LockWaits();
  return s;
}

bool IndexedUpdater::HandToFallback(const UserSelection& user) {
  ++stats_.usersPerUser;
  return fallback_->Update(user);
}

bool IndexedUpdater::Update(const UserSelection& user) {
  IoCheck(std::exchange(letGoError_, dos::kOk), IoOp::Close, site::kMemoryClose);
  if (fallbackOnly_) return HandToFallback(user);
  if (dos::IsOpen(file_) && clock_.TooLong()) EndHold();
  // Output that may wait goes out before the file is taken, as the per-user
  // updates print each user's line before its open.
  if (!writer_.Gathers()) common::FlushMessages(site::kBuilderFlush);
  bool changed = false;
  switch (UpdateUser(user, true, changed)) {
    case UserEnd::GaveUp: return false;
    case UserEnd::Handed: return true;
    case UserEnd::Done: break;
  }
  ++stats_.usersIndexed;
  if (changed) ++changed_;
  if (clock_.TooLong()) EndHold();
  return true;
}

IndexedUpdater::UserEnd IndexedUpdater::UpdateUser(const UserSelection& user, bool gather, bool& changed) {
  lockWait_ = LockWait{};
  // The path is the user's from its first try on, as the per-user update
  // chooses it once: a try again after a refused lock stays record by record.
  std::optional<UpdatePath> chosen;
  unsigned conflicts = 0;
  for (;;) {
    const bool open = dos::IsOpen(file_);
    if (open && beside_.writer && !beside_.current && image_.QuietSinceOwn()) beside_.current = true;
    if (!open || (beside_.writer && !beside_.current)) {
      // Nothing is held: what was printed goes out before the open may wait.
      if (!open) common::FlushMessages(site::kBuilderFlush);
      if (!open) clock_.WaitOutGap();
      switch (open ? TakeUp() : OpenAndIndex()) {
        case OpenResult::GaveUp:
          ++stats_.usersPerUser;
          ReportNotUpdated(user);
          return UserEnd::GaveUp;
        case OpenResult::NoMemory:
          fallbackOnly_ = true;
          return Handed(user);
        case OpenResult::Indexed:
          break;
      }
    }
    // The in-memory update runs only when it gets its buffer, no other
    // program holds a lock in the file, and none writes it beside the hold.
    if (!chosen)
      chosen = !beside_.writer && InMemoryImage(image_.Bytes(), settings_.allocator) &&
                       !LockedByAnother(file_, settings_.share)
                   ? UpdatePath::InMemory
                   : UpdatePath::ByRecord;
    const UpdatePath path = *chosen;
    writer_.Prepare(path);
    const bool gathering = gather && writer_.Gathering();
    // User by user, the user's line goes out before its changes (a file:
    // this cannot wait).
    if (writer_.Gathers() && !gathering) common::FlushMessages(site::kBuilderFlush);
    try {
      ReserveForUser(user);
    } catch (const std::bad_alloc&) {
      // Nothing of this user is planned: the batch goes out, and the
      // fallback takes over from the file as it is then.
      EndHold();
      image_.Drop();
      fallbackOnly_ = true;
      return Handed(user);
    }
    if (beside_.writer) PlanFromIndex<true>(user, path);
    else PlanFromIndex<false>(user, path);
    if (!plan_.changed.empty() || plan_.placed.size() > plan_.takenOverCount) changed = true;
    if (gathering) {
      if (writer_.Beside()) kept_.Keep(user);
      if (writer_.Add(plan_)) CommitBatch();
      return UserEnd::Done;
    }
    const WriteOutcome outcome = writer_.Write(plan_);
    if (outcome.waitedLocked) lockWait_.active = false;
    if (beside_.writer) {
      // What this user wrote is the image's too; the next user asks the
      // watch what others wrote since.
      beside_.current = false;
      if (outcome.done) image_.SettleOwn(file_);
    }
    if (outcome.done) return UserEnd::Done;
    if (outcome.changedMeanwhile) {
      // Another program wrote a record of the plan: the image takes the
      // file as it is now and the user is planned again, at once.
      ++stats_.changedMeanwhile;
      image_.Unappend(plan_.firstAppended);
      image_.LetGo(file_, false);
      // A program that keeps changing the user's records: the record
      // update scans the file as it is, and never plans again.
      if (++conflicts == kConflictsBeforeFallback) return Handed(user);
      continue;
    }
    WaitForLock(outcome);
    // The file was let go: the record update's pause, then this user's
    // update again on the file as it is by then.
    if (!lockWait_.wait->Pause()) FatalIoError(dos::kLockViolation, IoOp::Lock, site::kRecordLock);
  }
}

IndexedUpdater::UserEnd IndexedUpdater::Handed(const UserSelection& user) {
  return HandToFallback(user) ? UserEnd::Handed : UserEnd::GaveUp;
}

// The batch written. Beside a writer, a batch that met another program's
// write or lock (nothing of it written) is planned again on the file as it
// is then, and after a few such tries its users go one by one.
void IndexedUpdater::CommitBatch() {
  for (unsigned tries = 1;; ++tries) {
    const size_t start = writer_.BatchStart();
    // Whether another program wrote since the image was the file's.
    const bool quiet = !writer_.Beside() || image_.QuietSinceOwn();
    const ChangeWriter::BatchEnd end = writer_.WriteBatch();
    if (end == ChangeWriter::BatchEnd::Written) {
      // What the batch wrote is the image's; what another program wrote
      // meanwhile, the next user's take-up compares.
      if (writer_.Beside() && quiet) image_.SettleOwn(file_);
      else if (writer_.Beside()) beside_.current = false;
      break;
    }
    ++stats_.changedMeanwhile;
    KeptUsers users;
    std::swap(users, kept_);
    image_.Unappend(start);
    image_.LetGo(file_, false);
    if (end == ChangeWriter::BatchEnd::Locked) dos::Delay(settings_.locks.delayMs);
    if (TakeUp() != OpenResult::Indexed) fallbackOnly_ = true;
    if (fallbackOnly_ || tries == kConflictsBeforeFallback) {
      OneByOne(users);
      break;
    }
    if (!Replan(users)) break;
  }
  kept_.Clear();
}

// A batch's users, each written before the next is planned (told as not
// updated, they count as such at the run's end: their Update answered).
void IndexedUpdater::OneByOne(const KeptUsers& users) {
  UserSelection user;
  for (size_t i = 0; i < users.size(); ++i) {
    notWrittenYet_ = users.size() - i;
    users.Restore(i, user);
    bool changed = false;
    if ((fallbackOnly_ ? Handed(user) : UpdateUser(user, false, changed)) == UserEnd::GaveUp) ++lateNotUpdated_;
  }
  notWrittenYet_ = 0;
}

// The batch's users planned again, in their order, as one batch.
bool IndexedUpdater::Replan(const KeptUsers& users) {
  UserSelection user;
  lockWait_ = LockWait{};
  try {
    for (size_t i = 0; i < users.size(); ++i) {
      users.Restore(i, user);
      ReserveForUser(user);
      PlanFromIndex<true>(user, UpdatePath::ByRecord);
      kept_.Keep(user);
      static_cast<void>(writer_.Add(plan_));
    }
    return true;
  } catch (const std::bad_alloc&) {
    writer_.DropBatch();
    kept_.Clear();
    CloseHold(true, false);
    image_.Drop();
    fallbackOnly_ = true;
    OneByOne(users);
    return false;
  }
}

void IndexedUpdater::Finish() {
  IoCheck(std::exchange(letGoError_, dos::kOk), IoOp::Close, site::kMemoryClose);
  // No hold follows: no mark either (closing a watch waits for the kernel
  // for some milliseconds, as long as a whole small run).
  if (dos::IsOpen(file_)) EndHold(false);
  fallback_->Finish();
}

// Before output that may wait. A failed close is reported at the next step,
// not from here in the middle of a write. A batch is never pending when the
// write is standard output's (batches only where that cannot wait): a batch
// waits only for another channel (standard output is then a file), and its
// lines and then its changes go out first.
void IndexedUpdater::BeforeOutputWaits() {
  if (!dos::IsOpen(file_) || writer_.Writing()) return;
  // Beside a writer the hold keeps nobody out: a batch is kept for the
  // engine to write (it may have to plan it again).
  if (writer_.Beside() && writer_.UsersInBatch() != 0) return;
  writer_.WriteBatch();
  // The close takes the whole-file lock with it.
  beside_ = Beside{};
  const dos::Error e = [&] {
    writer_.EndHold(false);
    image_.LetGo(file_, true);
    return dos::Close(file_);
  }();
  if (letGoError_ == dos::kOk) letGoError_ = e;
  clock_.LetGo();
}

// A run that ends on a fault (a damaged user file, say) ends after the
// changes of the users before it, as user by user: the batch goes out
// first, unless the fault is in writing the batch itself.
// Beside a writer, a batch that met another program's write is not
// written (its users are counted as not written).
void IndexedUpdater::BeforeFatalReport() {
  if (writer_.Writing() || !dos::IsOpen(file_)) return;
  const size_t users = writer_.UsersInBatch();
  if (writer_.WriteBatch() != ChangeWriter::BatchEnd::Written) notWrittenYet_ = users;
}

// With every change planned written: the image is the file's, and stays
// for the next hold, which learns from the mark whether to compare it.
void IndexedUpdater::EndHold(bool anotherHold) {
  CommitBatch();
  // Its users gone to the fallback: the file may be closed already.
  if (dos::IsOpen(file_)) CloseHold(true, anotherHold);
}

void IndexedUpdater::CloseHold(bool unlock, bool anotherHold) {
  beside_ = Beside{};
  writer_.EndHold(unlock);
  image_.LetGo(file_, anotherHold);
  IoCheck(dos::Close(file_), IoOp::Close, site::kMemoryClose);
  clock_.LetGo();
}

IndexedUpdater::OpenResult IndexedUpdater::OpenAndIndex() {
  if (!common::OpenRetrying(file_, name_, UserUpdateOpen(settings_.share, &beside_.writer), settings_.open))
    return OpenResult::GaveUp;
  ++stats_.opens;
  stats_.besideWriter += beside_.writer;
  writer_.BesideWriter(beside_.writer);
  const OpenResult r = TakeUp();
  // The hold's time is for its users, not for making the image current.
  clock_.Held();
  return r;
}

IndexedUpdater::OpenResult IndexedUpdater::TakeUp() {
  beside_.current = true;
  const uint64_t size = WholeRecordsLength(file_, site::kMemorySize, site::kMemoryDamaged, image_.LongestSeen());
  const AreaImage::TakeUp t = image_.TakeUpFile(file_, size, settings_.indexed.memoryLimit);
  stats_.loads += t.loaded;
  stats_.compares += t.compared;
  stats_.recordsRefreshed += t.refreshed;
  if (!t.current) {
    writer_.EndHold(true);
    IoCheck(dos::Close(file_), IoOp::Close, site::kMemoryCloseForRecords);
    return OpenResult::NoMemory;
  }
  // Beside a writer the watch tells from now on what others wrote (a batch
  // asks it before it goes out).
  if (beside_.writer) image_.SettleOwn(file_);
  return OpenResult::Indexed;
}

void IndexedUpdater::WaitForLock(const WriteOutcome& outcome) {
  const RecordList& placed = plan_.placed;
  const auto k = static_cast<size_t>(std::lower_bound(placed.begin(), placed.end(), outcome.refusedAt) - placed.begin());
  const uint16_t area = plan_.areas[k];
  std::optional<dos::RetryWait> wait;
  if (lockWait_.active && lockWait_.area == area) wait = lockWait_.wait;
  else wait.emplace(settings_.locks.tries, settings_.locks.delayMs);
  lockWait_ = LockWait{true, area, outcome.refusedAt, wait};
  // The rest of the plan never reaches the file: the image is read again.
  image_.Invalidate();
  CloseHold(true, true);
  WaitingForRecordLock();
}

}  // namespace cvtzua
