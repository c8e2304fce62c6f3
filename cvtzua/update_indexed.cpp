// cvtzua/update_indexed.cpp: the indexed engine (rules in docs/cvtzua-rules.md).
#include "cvtzua/update_indexed.h"

#include <algorithm>
#include <bit>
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

// Room kept behind the image for appended records: at least this, or a
// quarter of the file, or about a kilobyte for each user of the run.
constexpr uint64_t kImageSpare = 16 * 1024 * 1024;
constexpr uint64_t kSpareEachUser = 1024;

// The file is read, indexed and compared with the image this many records
// at a time.
constexpr size_t kChunkRecords = 65536;

common::Site ReadSite(uint64_t fileBytes) { return fileBytes <= kImageMax ? site::kMemoryRead : site::kRecordRead; }

}  // namespace

IndexedPolicy& IndexedEnginePolicy() {
  static IndexedPolicy policy;
  return policy;
}

namespace {
bool GathersBatches() {
  switch (IndexedEnginePolicy().batches) {
    case IndexedPolicy::Batches::Never: return false;
    case IndexedPolicy::Batches::Always: return true;
    case IndexedPolicy::Batches::WhenOutputCannotWait: break;
  }
  return !dos::StdoutMayWait();
}
}  // namespace

IndexedUpdater::IndexedUpdater(std::string_view name, bool share)
    : name_(AreaFileName(name)), share_(share), gather_(GathersBatches()), perUser_(name_, share) {
  dos::SetOutputWaitHook(&IndexedUpdater::LetGoForOutput, this);
  common::SetBeforeReportHook(&IndexedUpdater::WriteBeforeReport, this);
}

IndexedUpdater::~IndexedUpdater() {
  common::SetBeforeReportHook(nullptr, nullptr);
  dos::SetOutputWaitHook(nullptr, nullptr);
  if (dos::IsOpen(file_)) dos::Ignore(dos::Close(file_));
}

bool IndexedUpdater::Update(const UserSelection& user) {
  IoCheck(std::exchange(letGoError_, dos::kOk), IoOp::Close, site::kMemoryClose);
  if (perUserOnly_) {
    ++stats_.usersPerUser;
    return perUser_.Update(user);
  }
  if (dos::IsOpen(file_) && HeldTooLong()) EndHold();
  // Output that may wait goes out before the file is taken, as the per-user
  // updates print each user's line before its open.
  if (!gather_) common::FlushMessages(site::kBuilderFlush);
  lockWait_ = LockWait{};
  for (;;) {
    if (!dos::IsOpen(file_)) {
      // Nothing is held: what was printed goes out before the open may wait.
      common::FlushMessages(site::kBuilderFlush);
      WaitOutGap();
      switch (OpenAndIndex()) {
        case OpenResult::GaveUp:
          ++stats_.usersPerUser;
          ReportNotUpdated(user);
          return false;
        case OpenResult::NoMemory:
          perUserOnly_ = true;
          ++stats_.usersPerUser;
          return perUser_.Update(user);
        case OpenResult::Indexed:
          break;
      }
    }
    // The in-memory update runs only when it gets its buffer.
    const UpdatePath path = InMemoryImage(image_.size()) ? UpdatePath::InMemory : UpdatePath::ByRecord;
    if (Gathering()) {
      // A batch is of one path: its writes stand in for that path's.
      if (batchUsers_ != 0 && path != batchPath_) WriteBatch();
      // Record by record with sharing, the records are locked before they
      // are written: gathered, by one lock over the whole file. When another
      // program holds a lock in it, the rest of the hold goes user by user.
      if (NeedsWholeLock(path) && !wholeLocked_) {
        if (!wholeLockTried_) {
          wholeLockTried_ = true;
          wholeLocked_ = LockRecords(0, kWholeFileRecords);
        }
        if (!wholeLocked_) {
          WriteBatch();
          careful_ = true;
        }
      }
    }
    // User by user, the user's line goes out before its changes (a file:
    // this cannot wait).
    if (gather_ && careful_) common::FlushMessages(site::kBuilderFlush);
    try {
      ReserveForUser(user);
    } catch (const std::bad_alloc&) {
      // Nothing of this user is planned: the batch goes out, and the
      // per-user updates take over from the file as it is then.
      EndHold();
      DropImage();
      perUserOnly_ = true;
      ++stats_.usersPerUser;
      return perUser_.Update(user);
    }
    const Plan plan = PlanFromIndex(user, path);
    if (Gathering()) {
      AddToBatch(plan);
      const size_t most = IndexedEnginePolicy().batchRecords;
      if (dirtyCount_ >= most || Records() - batchStart_ >= most) WriteBatch();
      break;
    }
    if (WriteChanges(plan)) break;
    // A lock was refused and the file let go: the record update's pause,
    // then this user's update again on the file as it is by then.
    if (!lockWait_.wait->Pause()) FatalIoError(dos::kLockViolation, IoOp::Lock, site::kRecordLock);
  }
  ++stats_.usersIndexed;
  if (HeldTooLong()) EndHold();
  return true;
}

void IndexedUpdater::Finish() {
  IoCheck(std::exchange(letGoError_, dos::kOk), IoOp::Close, site::kMemoryClose);
  // No hold follows: no mark either (closing a watch waits for the kernel
  // for some milliseconds, as long as a whole small run).
  if (dos::IsOpen(file_)) EndHold(false);
}

// Before output that may wait. A failed close is reported at the next step,
// not from here in the middle of a write. A batch is never pending when the
// write is standard output's (batches only where that cannot wait): what it
// writes reports as it does elsewhere.
void IndexedUpdater::LetGoForOutput(void* self) {
  auto& u = *static_cast<IndexedUpdater*>(self);
  if (!dos::IsOpen(u.file_) || u.writingBatch_) return;
  // A batch waits only for another channel (standard output is then a
  // file): its lines and then its changes go out first.
  u.WriteBatch();
  if (u.imageValid_) u.watch_.Settle(u.file_);
  else u.watch_.Forget();
  // The close takes the whole-file lock with it.
  const dos::Error e = dos::Close(u.file_);
  if (u.letGoError_ == dos::kOk) u.letGoError_ = e;
  u.wholeLocked_ = u.wholeLockTried_ = u.careful_ = false;
  u.gapPending_ = true;
  u.releasedAt_ = std::chrono::steady_clock::now();
}

// A run that ends on a fault (a damaged user file, say) ends after the
// changes of the users before it, as user by user: the batch goes out
// first, unless the fault is in writing the batch itself.
void IndexedUpdater::WriteBeforeReport(void* self) {
  auto& u = *static_cast<IndexedUpdater*>(self);
  if (!u.writingBatch_ && dos::IsOpen(u.file_)) u.WriteBatch();
}

// The clock is read every few users only: a user takes about a microsecond.
bool IndexedUpdater::HeldTooLong() {
  const unsigned holdMs = IndexedEnginePolicy().holdMs;
  if (holdMs == 0) return true;
  if ((++clockSkips_ & 7) != 0) return false;
  return std::chrono::steady_clock::now() - heldSince_ >= std::chrono::milliseconds(holdMs);
}

void IndexedUpdater::EndHold(bool anotherHold) {
  WriteBatch();
  Release(anotherHold);
}

// With every change planned written: the image is the file's, and stays
// for the next hold, which learns from the mark whether to compare it.
void IndexedUpdater::Release(bool anotherHold) {
  if (wholeLocked_) UnlockRecords(0, kWholeFileRecords);
  wholeLocked_ = wholeLockTried_ = careful_ = false;
  if (imageValid_ && anotherHold) watch_.Settle(file_);
  else watch_.Forget();
  IoCheck(dos::Close(file_), IoOp::Close, site::kMemoryClose);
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
  uint64_t size = 0;
  IoCheck(dos::SizeInBytes(file_, size), IoOp::Size, site::kMemorySize);
  // Records appended behind odd bytes would lie off the 16-byte grid.
  if (size % kUserAreaRecSize != 0) FatalIoError(dos::kDiskRead, IoOp::Read, site::kMemoryDamaged);
  bool current = false;
  if (imageValid_ && watch_.Unchanged(file_)) {
    current = true;  // nobody touched it: the image and the index stand
  } else if (imageValid_) {
    ++stats_.compares;
    current = CompareWithFile(size);
  } else {
    ++stats_.loads;
    current = Load(size);
  }
  if (!current) {
    DropImage();
    IoCheck(dos::Close(file_), IoOp::Close, site::kMemoryCloseForRecords);
    return OpenResult::NoMemory;
  }
  imageValid_ = true;
  // The hold's time is for its users, not for making the image current.
  heldSince_ = std::chrono::steady_clock::now();
  return OpenResult::Indexed;
}

// No memory for them: the image and the index go, and the rest of the run
// goes per user.
void IndexedUpdater::DropImage() {
  image_ = FileBytes();
  imageValid_ = false;
  watch_.Forget();
  free_ = FreeSlots();
  owners_ = OwnerIndex();
}

// Capacity for bytes, with room for the run's appends (address space only:
// pages are taken as the file grows).
void IndexedUpdater::ReserveImage(uint64_t bytes) {
  if (image_.capacity() >= bytes && image_.capacity() != 0) return;
  uint64_t want = bytes + std::max<uint64_t>(bytes / 4, kImageSpare);
  if (image_.capacity() == 0) want = std::max(want, bytes + expectedUsers_ * kSpareEachUser);
  if (want > SIZE_MAX) want = bytes;
  try {
    image_.reserve(static_cast<size_t>(want));
  } catch (const std::bad_alloc&) {
    image_.reserve(static_cast<size_t>(bytes));
  }
}

// readSite: the read of the per-user update that stands for it, by the
// file's length.
void IndexedUpdater::ReadInto(uint8_t* to, uint64_t fromRec, size_t recs, common::Site readSite) {
  IoCheck(dos::Seek(file_, fromRec * kUserAreaRecSize), IoOp::Seek, readSite);
  const size_t bytes = recs * kUserAreaRecSize;
  size_t read = 0;
  IoCheck(dos::ReadBlock(file_, to, bytes, read), IoOp::Read, readSite);
  if (read < bytes) FatalIoError(dos::kDiskRead, IoOp::Read, readSite);
}

bool IndexedUpdater::Load(uint64_t size) {
  const uint64_t records = size / kUserAreaRecSize;
  // The image, a bit and a link per record, and the owner table.
  if (size + records * 5 > IndexedEnginePolicy().memoryLimit) return false;
  image_.clear();
  try {
    ReserveImage(size);
    image_.resize(static_cast<size_t>(size));
    imagePages_.Filled(image_.data(), image_.capacity(), image_.size());
    StartIndex();
    // A piece is indexed while the read has just left it in the cache.
    for (size_t at = 0; at < records; at += kChunkRecords) {
      const size_t n = std::min<size_t>(kChunkRecords, static_cast<size_t>(records) - at);
      ReadInto(Rec(at), at, n, ReadSite(size));
      IndexRecords(at, at + n);
    }
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

// The file as another program left it, set against the image: only the
// records that differ are indexed again, unless so many differ (a pack, say)
// that building the index anew costs less. A file grown is read on from the
// image's end; one shrunk is read whole.
bool IndexedUpdater::CompareWithFile(uint64_t size) {
  const size_t have = Records();
  const auto now = static_cast<size_t>(size / kUserAreaRecSize);
  if (now < have) {
    ++stats_.loads;
    return Load(size);
  }
  if (size + uint64_t{now} * 5 > IndexedEnginePolicy().memoryLimit) return false;
  unsigned long differ = 0;
  bool rebuild = false;
  try {
    chunk_.resize(kChunkRecords * kUserAreaRecSize);
    for (size_t at = 0; at < have; at += kChunkRecords) {
      const size_t n = std::min(kChunkRecords, have - at);
      ReadInto(chunk_.data(), at, n, ReadSite(size));
      if (std::memcmp(chunk_.data(), Rec(at), n * kUserAreaRecSize) == 0) continue;
      for (size_t i = 0; i < n; ++i) {
        const uint8_t* fresh = chunk_.data() + i * kUserAreaRecSize;
        if (std::memcmp(fresh, Rec(at + i), kUserAreaRecSize) == 0) continue;
        ++differ;
        if (!rebuild) {
          Unindex(at + i, Rec(at + i));
          Index(at + i, fresh);
        }
        std::memcpy(Rec(at + i), fresh, kUserAreaRecSize);
      }
      if (differ > have / 16) rebuild = true;
    }
    if (now > have) {
      ReserveImage(size);
      image_.resize(static_cast<size_t>(size));
      imagePages_.Filled(image_.data(), image_.capacity(), image_.size());
      ReadInto(Rec(have), have, now - have, ReadSite(size));
      differ += static_cast<unsigned long>(now - have);
      if (now - have > have / 16) rebuild = true;
      if (!rebuild) {
        free_.Grow(now);
        owners_.Grow(now);
        for (size_t i = have; i < now; ++i) Index(i, Rec(i));
      }
    }
  } catch (const std::bad_alloc&) {
    return false;
  }
  stats_.recordsRefreshed += differ;
  return rebuild ? BuildIndex() : true;
}

bool IndexedUpdater::BuildIndex() {
  try {
    StartIndex();
    IndexRecords(0, Records());
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

void IndexedUpdater::StartIndex() {
  const size_t n = Records();
  free_.Reset(n);
  // Room for every owner the run may add, as the user file tells.
  const uint64_t owners = std::min<uint64_t>(expectedUsers_, uint64_t{1} << 24);
  owners_.Reset(n, std::max<size_t>(n / 32, static_cast<size_t>(owners)), image_.capacity() / kUserAreaRecSize);
}

// In file order, so that each owner's list comes out ascending, a run of
// one owner's records at a time (a user's records mostly lie together). The
// runs are found first, so that the owner slot of a run a few runs on can be
// fetched while this one is linked: a slot missed costs about 150 ns.
void IndexedUpdater::IndexRecords(size_t from, size_t to) {
  constexpr size_t kAhead = 8;
  while (from < to) {
    const size_t stop = std::min(to, from + kChunkRecords);
    runs_.clear();
    for (size_t i = from; i < stop;) {
      if (common::AreaIsFree(Rec(i))) {
        free_.Set(i++);
        continue;
      }
      const uint32_t crc = common::AreaNameCrcOf(Rec(i));
      size_t end = i + 1;
      while (end < stop && !common::AreaIsFree(Rec(end)) && common::AreaNameCrcOf(Rec(end)) == crc) ++end;
      runs_.push_back({crc, static_cast<uint32_t>(i), static_cast<uint32_t>(end)});
      i = end;
    }
    for (size_t k = 0; k < runs_.size(); ++k) {
      if (k + kAhead < runs_.size()) owners_.Prefetch(runs_[k + kAhead].crc);
      owners_.PushBack(runs_[k].crc, runs_[k].from, runs_[k].to);
    }
    from = stop;
  }
}

void IndexedUpdater::Unindex(size_t i, const uint8_t* rec) {
  if (common::AreaIsFree(rec)) free_.Clear(i);
  else owners_.Remove(common::AreaNameCrcOf(rec), static_cast<uint32_t>(i));
}

void IndexedUpdater::Index(size_t i, const uint8_t* rec) {
  if (common::AreaIsFree(rec)) free_.Set(i);
  else owners_.Insert(common::AreaNameCrcOf(rec), static_cast<uint32_t>(i));
}

void IndexedUpdater::ReserveForUser(const UserSelection& user) {
  // The owner's slot first: adding it may move the table.
  list_ = &owners_.ListOf(user.crc);
  const size_t own = list_->count;
  // A user's records mostly lie together from its first one: fetched at
  // once rather than one miss after another.
  if (own != 0) {
    const uint8_t* from = Rec(list_->head);
    const uint8_t* to = image_.data() + std::min(image_.size(), (list_->head + own) * kUserAreaRecSize);
    for (const uint8_t* p = from; p < to; p += 64) __builtin_prefetch(p, 1);
    owners_.PrefetchLinks(list_->head, own);
  }
  // The most areas the user places: one for each area it may select.
  const size_t areas = size_t{user.highestArea} + 1;
  const size_t records = Records();
  const uint64_t bytes = uint64_t{records + areas} * kUserAreaRecSize;
  if (image_.capacity() < bytes) {
    // Grown by a quarter at a time, so that the copies add up to a few
    // times the file.
    const uint64_t cap = image_.capacity();
    image_.reserve(static_cast<size_t>(std::max<uint64_t>(bytes, cap + std::max<uint64_t>(cap / 4, kImageSpare))));
  }
  const size_t expected = ExpectedRecords();
  imagePages_.Growing(image_.data(), image_.capacity(), static_cast<size_t>(bytes), expected * kUserAreaRecSize);
  free_.Grow(records + areas);
  owners_.Grow(records + areas, expected);
  // The plan's lists at their longest; it cuts them to what it took.
  areas_.resize(areas);
  placed_.resize(areas);
  taken_.resize(areas + own);
  changed_.resize(areas + own);
  if (Gathering() && batchUsers_ == 0) dirtyBits_.resize(std::max(dirtyBits_.size(), (records + 63) / 64), 0);
}

// The records the file will have at the run's end, as its growth so far
// over the users so far foretells (the file as it was at the first user, if
// no user is done yet).
size_t IndexedUpdater::ExpectedRecords() {
  const size_t records = Records();
  const uint64_t done = stats_.usersIndexed + stats_.usersPerUser;
  if (done == 0) firstRecords_ = records;
  if (done == 0 || expectedUsers_ <= done) return records;
  const uint64_t grown = records - std::min(records, firstRecords_);
  return static_cast<size_t>(records + grown * (expectedUsers_ - done) / done);
}

// This runs for every record a user places: the lists are filled through
// pointers and the image and the links read through ones held locally, which
// writes to the image cannot move.
IndexedUpdater::Plan IndexedUpdater::PlanFromIndex(const UserSelection& user, UpdatePath path) {
  const size_t count = Records();  // records at the user's start
  uint8_t* const image = image_.data();  // the room for this user's appends is taken
  const uint32_t* const links = owners_.Links();
  uint16_t* const areas = areas_.data();
  uint32_t* const placed = placed_.data();
  uint32_t* const taken = taken_.data();
  uint32_t* const changed = changed_.data();
  size_t nAreas = 0, nPlaced = 0, nTaken = 0, nChanged = 0;
  const auto rec = [image](size_t i) { return image + i * kUserAreaRecSize; };
  size_t pos = 0;  // where the scan for the next area starts
  size_t end = count;  // records with this user's appends
  lockWait_.placedAt = UINT64_MAX;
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
    if (nextFree == kUnknown) nextFree = pos < count ? free_.NextAtOrAfter(pos) : FreeSlots::kNone;
    size_t slot = nextFree;
    const bool fromFree = !(own != OwnerIndex::kNone && own < slot);
    if (!fromFree) slot = own;
    if (slot != FreeSlots::kNone && slot < count) {
      if (fromFree) {
        free_.Clear(slot);
        nextFree = kUnknown;
      } else {
        ++fromOwn;
      }
      // Word8 stays the slot's.
      if (PlaceAreaRecord(rec(slot), area, user)) changed[nChanged++] = static_cast<uint32_t>(slot);
      placed[nPlaced++] = static_cast<uint32_t>(slot);
      taken[nTaken++] = static_cast<uint32_t>(slot);
      if (waited) lockWait_.placedAt = slot;
      pos = slot + 1;
      continue;
    }
    // No record left: append. The scan for this area read the records from
    // pos to the end, the last of them last.
    const uint16_t lastReadWord8 = pos < end ? common::AreaWord8Of(rec(end - 1)) : 0;
    // Built in place, behind the image, in the room taken for the user:
    // the image does not move.
    image_.resize((end + 1) * kUserAreaRecSize);
    uint8_t* const added = rec(end);
    common::PutQuad(added, 0);
    common::PutQuad(added + 8, AppendedWord8(path, lastReadWord8));
    FillAreaRecord(added, area, user);
    placed[nPlaced++] = static_cast<uint32_t>(end);
    if (waited) lockWait_.placedAt = end;
    pos = ++end;
  }
  takenOverCount_ = nTaken;
  // Freeing: the user's records in use behind the last one placed.
  while (own != OwnerIndex::kNone && own < pos) own = links[own];
  for (; own != OwnerIndex::kNone; own = links[own]) {
    FreeRecord(rec(own));
    free_.Set(own);
    taken[nTaken++] = own;  // behind every record taken over: still ascending
    changed[nChanged++] = own;
  }
  areas_.resize(nAreas);
  placed_.resize(nPlaced);
  taken_.resize(nTaken);
  changed_.resize(nChanged);
  // Every record placed one of the user's own, all of them: the list stands.
  if (fromOwn != list_->count || nPlaced != fromOwn) owners_.SetList(*list_, placed, nPlaced);
  return Plan{path, count};
}

void IndexedUpdater::AddToBatch(const Plan& plan) {
  if (batchUsers_ == 0) {
    batchPath_ = plan.path;
    batchStart_ = plan.firstAppended;
  }
  ++batchUsers_;
  // Records appended in this batch go out with its tail. A user's changed
  // records mostly lie together: their bits are gathered a word at a time,
  // and each new one counted as it comes.
  size_t at = SIZE_MAX;
  uint64_t had = 0, bits = 0;
  for (const uint32_t r : changed_) {
    if (r >= batchStart_) continue;
    if (r / 64 != at) {
      if (at != SIZE_MAX) dirtyBits_[at] = had | bits;
      at = r / 64;
      had = dirtyBits_[at];
      bits = 0;
    }
    const uint64_t bit = uint64_t{1} << (r % 64);
    dirtyCount_ += ((had | bits) & bit) == 0;
    bits |= bit;
  }
  if (at != SIZE_MAX) dirtyBits_[at] = had | bits;
}

// The batch's lines, then its appended records, then the records it changed
// in place, in file order, neighbours in one write. Other programs see none
// of it before (they wait for the hold), and a power cut leaves each record
// as it was or as written.
void IndexedUpdater::WriteBatch() {
  if (batchUsers_ == 0) return;
  writingBatch_ = true;
  common::FlushMessages(site::kBuilderFlush);
  const bool inMemory = batchPath_ == UpdatePath::InMemory;
  const size_t end = Records();
  if (end > batchStart_)
    WriteRange(batchStart_, end - batchStart_, inMemory ? site::kMemoryAppendSeek : site::kRecordWriteSeek,
               inMemory ? site::kMemoryAppend : site::kRecordPlace);
  // Runs of set bits, in file order, each cleared as it is written.
  const size_t words = (batchStart_ + 63) / 64;
  size_t runStart = 0, runLength = 0;
  size_t firstWritten = end > batchStart_ ? batchStart_ : end;
  const auto flushRun = [&] {
    if (runLength != 0)
      WriteRange(runStart, runLength, inMemory ? site::kMemorySeek : site::kRecordWriteSeek,
                 inMemory ? site::kMemoryWriteBack : site::kRecordPlace);
    runLength = 0;
  };
  for (size_t w = 0; w < words && dirtyCount_ != 0; ++w) {
    uint64_t bits = dirtyBits_[w];
    if (bits == 0) continue;
    dirtyBits_[w] = 0;
    while (bits != 0) {
      const size_t r = w * 64 + static_cast<size_t>(std::countr_zero(bits));
      bits &= bits - 1;
      --dirtyCount_;
      if (runLength != 0 && r == runStart + runLength) {
        ++runLength;
        continue;
      }
      flushRun();
      runStart = r;
      runLength = 1;
      firstWritten = std::min(firstWritten, r);
    }
  }
  flushRun();
  // What the batch wrote goes to the disk meanwhile (its clean pages cost
  // nothing there).
  dos::StartWriteOut(file_, uint64_t{firstWritten} * kUserAreaRecSize,
                     uint64_t{end - firstWritten} * kUserAreaRecSize);
  batchUsers_ = 0;
  writingBatch_ = false;
  ++stats_.batches;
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
  std::optional<dos::RetryWait> wait;
  if (lockWait_.active && lockWait_.area == area) wait = lockWait_.wait;
  else wait.emplace(RecordLockPolicy().tries, RecordLockPolicy().delayMs);
  lockWait_ = LockWait{true, area, refused, wait, UINT64_MAX};
  // The rest of the plan never reaches the file: the image is read again.
  imageValid_ = false;
  Release();
  WaitingForRecordLock();
  return false;
}

}  // namespace cvtzua
