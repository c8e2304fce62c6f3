// cvtzua/update_indexed.cpp: the indexed engine's holds and plans (rules in
// docs/cvtzua-rules.md).
#include "cvtzua/update_indexed.h"

#include <algorithm>
#include <cstring>
#include <optional>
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
              settings.indexed.batchRecords) {}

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
  if (dos::IsOpen(file_) && HeldTooLong()) EndHold();
  // Output that may wait goes out before the file is taken, as the per-user
  // updates print each user's line before its open.
  if (!writer_.Gathers()) common::FlushMessages(site::kBuilderFlush);
  lockWait_ = LockWait{};
  // The path is the user's from its first try on, as the per-user update
  // chooses it once: a try again after a refused lock stays record by record.
  std::optional<UpdatePath> chosen;
  unsigned conflicts = 0;
  bool changed = false;  // in any of the user's tries
  for (;;) {
    const bool open = dos::IsOpen(file_);
    if (open && beside_.writer && !beside_.current && image_.QuietSinceOwn()) beside_.current = true;
    if (!open || (beside_.writer && !beside_.current)) {
      // Nothing is held: what was printed goes out before the open may wait.
      if (!open) common::FlushMessages(site::kBuilderFlush);
      if (!open) WaitOutGap();
      switch (open ? TakeUp() : OpenAndIndex()) {
        case OpenResult::GaveUp:
          ++stats_.usersPerUser;
          ReportNotUpdated(user);
          return false;
        case OpenResult::NoMemory:
          fallbackOnly_ = true;
          return HandToFallback(user);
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
    // User by user, the user's line goes out before its changes (a file:
    // this cannot wait).
    if (writer_.Gathers() && !writer_.Gathering()) common::FlushMessages(site::kBuilderFlush);
    try {
      ReserveForUser(user);
    } catch (const std::bad_alloc&) {
      // Nothing of this user is planned: the batch goes out, and the
      // fallback takes over from the file as it is then.
      EndHold();
      image_.Drop();
      fallbackOnly_ = true;
      return HandToFallback(user);
    }
    if (beside_.writer) PlanFromIndex<true>(user, path);
    else PlanFromIndex<false>(user, path);
    if (!plan_.changed.empty() || plan_.placed.size() > plan_.takenOverCount) changed = true;
    if (writer_.Gathering()) {
      writer_.Add(plan_);
      break;
    }
    const WriteOutcome outcome = writer_.Write(plan_);
    if (outcome.waitedLocked) lockWait_.active = false;
    if (beside_.writer) {
      // What this user wrote is the image's too; the next user asks the
      // watch what others wrote since.
      beside_.current = false;
      if (outcome.done) image_.SettleOwn(file_);
    }
    if (outcome.done) break;
    if (outcome.changedMeanwhile) {
      // Another program wrote a record of the plan: the image takes the
      // file as it is now and the user is planned again, at once.
      ++stats_.changedMeanwhile;
      image_.Unappend(plan_.firstAppended);
      image_.LetGo(file_, false);
      // A program that keeps changing the user's records: the record
      // update scans the file as it is, and never plans again.
      if (++conflicts == kConflictsBeforeFallback) return HandToFallback(user);
      continue;
    }
    WaitForLock(outcome);
    // The file was let go: the record update's pause, then this user's
    // update again on the file as it is by then.
    if (!lockWait_.wait->Pause()) FatalIoError(dos::kLockViolation, IoOp::Lock, site::kRecordLock);
  }
  ++stats_.usersIndexed;
  if (changed) ++changed_;
  if (HeldTooLong()) EndHold();
  return true;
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
  writer_.WriteBatch();
  // The close takes the whole-file lock with it.
  beside_ = Beside{};
  const dos::Error e = [&] {
    writer_.EndHold(false);
    image_.LetGo(file_, true);
    return dos::Close(file_);
  }();
  if (letGoError_ == dos::kOk) letGoError_ = e;
  gapPending_ = true;
  releasedAt_ = std::chrono::steady_clock::now();
}

// A run that ends on a fault (a damaged user file, say) ends after the
// changes of the users before it, as user by user: the batch goes out
// first, unless the fault is in writing the batch itself.
void IndexedUpdater::BeforeFatalReport() {
  if (!writer_.Writing() && dos::IsOpen(file_)) writer_.WriteBatch();
}

// The clock is read every few users only: a user takes about a microsecond.
bool IndexedUpdater::HeldTooLong() {
  const unsigned holdMs = settings_.indexed.holdMs;
  if (holdMs == 0) return true;
  if ((++clockSkips_ & 7) != 0) return false;
  return std::chrono::steady_clock::now() - heldSince_ >= std::chrono::milliseconds(holdMs);
}

// With every change planned written: the image is the file's, and stays
// for the next hold, which learns from the mark whether to compare it.
void IndexedUpdater::EndHold(bool anotherHold) {
  writer_.WriteBatch();
  CloseHold(true, anotherHold);
}

void IndexedUpdater::CloseHold(bool unlock, bool anotherHold) {
  beside_ = Beside{};
  writer_.EndHold(unlock);
  image_.LetGo(file_, anotherHold);
  IoCheck(dos::Close(file_), IoOp::Close, site::kMemoryClose);
  gapPending_ = true;
  releasedAt_ = std::chrono::steady_clock::now();
}

void IndexedUpdater::WaitOutGap() {
  if (!gapPending_) return;
  gapPending_ = false;
  const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - releasedAt_);
  const auto gap = std::chrono::milliseconds(settings_.indexed.gapMs);
  if (waited < gap) dos::Delay(static_cast<unsigned>((gap - waited).count()));
}

IndexedUpdater::OpenResult IndexedUpdater::OpenAndIndex() {
  if (!common::OpenRetrying(file_, name_, UserUpdateOpen(settings_.share, &beside_.writer), settings_.open))
    return OpenResult::GaveUp;
  ++stats_.opens;
  stats_.besideWriter += beside_.writer;
  writer_.BesideWriter(beside_.writer);
  const OpenResult r = TakeUp();
  // The hold's time is for its users, not for making the image current.
  heldSince_ = std::chrono::steady_clock::now();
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
  return OpenResult::Indexed;
}

void IndexedUpdater::ReserveForUser(const UserSelection& user) {
  OwnerIndex& owners = image_.Owners();
  // The owner's slot first: adding it may move the table.
  list_ = &owners.ListOf(user.crc);
  const size_t own = list_->count;
  // A user's records mostly lie together from its first one: fetched at
  // once rather than one miss after another.
  if (own != 0) {
    const uint8_t* from = image_.Rec(list_->head);
    const uint8_t* to = image_.Data() + std::min(image_.Bytes(), (list_->head + own) * kUserAreaRecSize);
    for (const uint8_t* p = from; p < to; p += 64) __builtin_prefetch(p, 1);
    owners.PrefetchLinks(list_->head, own);
  }
  // The most areas the user places: one for each area it may select.
  const size_t areas = size_t{user.highestArea} + 1;
  image_.Reserve(areas, ExpectedRecords());
  // The plan's lists at their longest; it cuts them to what it took.
  plan_.areas.resize(areas);
  plan_.placed.resize(areas);
  plan_.taken.resize(areas + own);
  plan_.changed.resize(areas + own);
  if (beside_.writer) plan_.before.resize((areas + own) * kUserAreaRecSize);
  writer_.MakeRoom(image_.Records());
}

// The records the file will have at the run's end, as its growth so far
// over the users so far foretells (the file as it was at the first user, if
// no user is done yet).
size_t IndexedUpdater::ExpectedRecords() {
  const size_t records = image_.Records();
  const uint64_t done = stats_.usersIndexed + stats_.usersPerUser;
  if (done == 0) firstRecords_ = records;
  if (done == 0 || expectedUsers_ <= done) return records;
  const uint64_t grown = records - std::min(records, firstRecords_);
  return static_cast<size_t>(records + grown * (expectedUsers_ - done) / done);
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

// This runs for every record a user places: the lists are filled through
// pointers and the image and the links read through ones held locally, which
// writes to the image cannot move.
// kBeside: beside a writer, each record as found is kept, for the check
// under its lock (a copy a record placed, made only there).
template <bool kBeside>
void IndexedUpdater::PlanFromIndex(const UserSelection& user, UpdatePath path) {
  const size_t count = image_.Records();  // records at the user's start
  uint8_t* const image = image_.Data();   // the room for this user's appends is taken
  FreeSlots& free = image_.Free();
  const uint32_t* const links = image_.Owners().Links();
  uint16_t* const areas = plan_.areas.data();
  uint32_t* const placed = plan_.placed.data();
  uint32_t* const taken = plan_.taken.data();
  uint32_t* const changed = plan_.changed.data();
  uint8_t* const before = kBeside ? plan_.before.data() : nullptr;
  size_t nAreas = 0, nPlaced = 0, nTaken = 0, nChanged = 0;
  const auto rec = [image](size_t i) { return image + i * kUserAreaRecSize; };
  size_t pos = 0;  // where the scan for the next area starts
  size_t end = count;  // records with this user's appends
  plan_.waitedAt = UINT64_MAX;
  const bool anyWait = lockWait_.active;
  uint32_t own = list_->head;
  size_t fromOwn = 0;  // records placed from the user's own list
  constexpr size_t kUnknown = FreeSlots::kNone - 1;
  size_t nextFree = kUnknown;
  for (const uint16_t area : SelectedAreas(user)) {
    areas[nAreas++] = area;
    // After a refused lock the record update scans again from that record.
    const bool waited = anyWait && area == lockWait_.area;
    if (waited) pos = std::max<size_t>(pos, static_cast<size_t>(lockWait_.refusedAt));
    while (own != OwnerIndex::kNone && own < pos) own = links[own];
    // Free records only go in this loop: the first one found stays the
    // first at or after pos until it is taken or passed.
    if (nextFree != FreeSlots::kNone && nextFree < pos) nextFree = kUnknown;
    if (nextFree == kUnknown) nextFree = pos < count ? free.NextAtOrAfter(pos) : FreeSlots::kNone;
    size_t slot = nextFree;
    const bool fromFree = !(own != OwnerIndex::kNone && own < slot);
    if (!fromFree) slot = own;
    if (slot != FreeSlots::kNone && slot < count) {
      if (fromFree) {
        free.Clear(slot);
        nextFree = kUnknown;
      } else {
        ++fromOwn;
      }
      if constexpr (kBeside) std::memcpy(before + nChanged * kUserAreaRecSize, rec(slot), kUserAreaRecSize);
      // Word8 stays the slot's.
      if (PlaceAreaRecord(rec(slot), area, user)) changed[nChanged++] = static_cast<uint32_t>(slot);
      placed[nPlaced++] = static_cast<uint32_t>(slot);
      taken[nTaken++] = static_cast<uint32_t>(slot);
      if (waited) plan_.waitedAt = slot;
      pos = slot + 1;
      continue;
    }
    // No record left: append. The scan for this area read the records from
    // pos to the end, the last of them last.
    const uint16_t lastReadWord8 = pos < end ? common::AreaWord8Of(rec(end - 1)) : 0;
    // Built in place, behind the image, in the room taken for the user:
    // the image does not move.
    image_.GrowTo(end + 1);
    uint8_t* const added = rec(end);
    common::PutQuad(added, 0);
    common::PutQuad(added + 8, AppendedWord8(path, lastReadWord8));
    FillAreaRecord(added, area, user);
    placed[nPlaced++] = static_cast<uint32_t>(end);
    if (waited) plan_.waitedAt = end;
    pos = ++end;
  }
  plan_.takenOverCount = nTaken;
  // Freeing: the user's records in use behind the last one placed.
  while (own != OwnerIndex::kNone && own < pos) own = links[own];
  for (; own != OwnerIndex::kNone; own = links[own]) {
    if constexpr (kBeside) std::memcpy(before + nChanged * kUserAreaRecSize, rec(own), kUserAreaRecSize);
    FreeRecord(rec(own));
    free.Set(own);
    taken[nTaken++] = own;  // behind every record taken over: still ascending
    changed[nChanged++] = own;
  }
  plan_.areas.resize(nAreas);
  plan_.placed.resize(nPlaced);
  plan_.taken.resize(nTaken);
  plan_.changed.resize(nChanged);
  // Every record placed one of the user's own, all of them: the list stands.
  if (fromOwn != list_->count || nPlaced != fromOwn) image_.Owners().SetList(*list_, placed, nPlaced);
  plan_.path = path;
  plan_.firstAppended = count;
}

}  // namespace cvtzua
