// cvtzua/change_writer.cpp: the indexed engine's writes (rules in
// docs/cvtzua-rules.md).
#include "cvtzua/change_writer.h"

#include <algorithm>
#include <bit>

#include "common/ioreport.h"
#include "cvtzua/sites.h"

namespace cvtzua {

using common::FatalIoError;
using common::IoCheck;
using common::IoOp;
using common::kUserAreaRecSize;

namespace {

// Records 0 to 2^28 - 2: every byte a lock can name (below 2^32).
constexpr size_t kWholeFileRecords = (size_t{1} << 28) - 1;

}  // namespace

ChangeWriter::ChangeWriter(dos::File& file, AreaImage& image, bool share, bool gather, size_t batchRecords)
    : file_(file), image_(image), share_(share), gather_(gather), batchRecords_(batchRecords) {}

void ChangeWriter::Prepare(UpdatePath path) {
  if (!Gathering()) return;
  if (batchUsers_ != 0 && path != batchPath_) WriteBatch();
  if (!share_ || path != UpdatePath::ByRecord || wholeLocked_) return;
  if (!wholeLockTried_) {
    wholeLockTried_ = true;
    wholeLocked_ = LockRecords(0, kWholeFileRecords);
  }
  if (!wholeLocked_) {
    WriteBatch();
    careful_ = true;
  }
}

void ChangeWriter::MakeRoom(size_t records) {
  if (Gathering() && batchUsers_ == 0) dirtyBits_.resize(std::max(dirtyBits_.size(), (records + 63) / 64), 0);
}

void ChangeWriter::Add(const UserPlan& plan) {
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
  for (const uint32_t r : plan.changed) {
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
  if (dirtyCount_ >= batchRecords_ || image_.Records() - batchStart_ >= batchRecords_) WriteBatch();
}

// Other programs see none of a batch before it is written (they wait for
// the hold), and a power cut leaves each record as it was or as written.
void ChangeWriter::WriteBatch() {
  if (batchUsers_ == 0) return;
  writing_ = true;
  common::FlushMessages(site::kBuilderFlush);
  const bool inMemory = batchPath_ == UpdatePath::InMemory;
  const size_t end = image_.Records();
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
  writing_ = false;
  ++batches_;
}

WriteOutcome ChangeWriter::Write(const UserPlan& plan) {
  WriteOutcome out;
  const size_t firstAppended = plan.firstAppended;
  const size_t appended = image_.Records() - firstAppended;
  if (plan.path == UpdatePath::InMemory) {
    // The appends first, then the image: the in-memory update's order.
    if (appended != 0) WriteRange(firstAppended, appended, site::kMemoryAppendSeek, site::kMemoryAppend);
    WriteSpans(plan, 0, plan.taken.size(), false, site::kMemorySeek, site::kMemoryWriteBack, out);
    return out;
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
  if (!WriteSpans(plan, 0, plan.takenOverCount, lock, site::kRecordWriteSeek, site::kRecordPlace, out)) return out;
  if (appended != 0) {
    if (lock && !LockOrRefuse(plan, firstAppended, appended, site::kRecordWriteSeek, site::kRecordPlace, out))
      return out;
    WriteRange(firstAppended, appended, site::kRecordWriteSeek, site::kRecordPlace);
    if (lock) UnlockRecords(firstAppended, appended);
  }
  // The record update writes these without a lock; under the whole-file
  // lock or none they need none either.
  WriteSpans(plan, plan.takenOverCount, plan.taken.size(), false, site::kRecordWriteSeek, site::kRecordFree, out);
  return out;
}

void ChangeWriter::EndHold(bool unlock) {
  if (unlock && wholeLocked_) UnlockRecords(0, kWholeFileRecords);
  wholeLocked_ = wholeLockTried_ = careful_ = false;
}

// Records taken[from, to) go out neighbours in one write, from the first
// that changed to the last; those between them are the user's own,
// unchanged, written again as they are rather than split the write.
bool ChangeWriter::WriteSpans(const UserPlan& plan, size_t from, size_t to, bool lock, common::Site seekSite,
                              common::Site writeSite, WriteOutcome& out) {
  if (from == to) return true;
  const RecordList& taken = plan.taken;
  const RecordList& changed = plan.changed;
  size_t c = 0;
  while (c < changed.size() && changed[c] < taken[from]) ++c;
  for (size_t i = from; i < to;) {
    size_t j = i + 1;
    while (j < to && taken[j] == taken[j - 1] + 1) ++j;
    const uint32_t last = taken[j - 1];
    if (c < changed.size() && changed[c] <= last) {
      const uint32_t first = changed[c];
      uint32_t end = first;
      while (c < changed.size() && changed[c] <= last) end = changed[c++];
      const size_t n = end - first + 1;
      if (lock && !LockOrRefuse(plan, first, n, seekSite, writeSite, out)) return false;
      WriteRange(first, n, seekSite, writeSite);
      if (lock) UnlockRecords(first, n);
    }
    i = j;
  }
  return true;
}

void ChangeWriter::WriteRange(uint64_t firstRec, size_t recs, common::Site seekSite, common::Site writeSite) {
  IoCheck(dos::Seek(file_, firstRec * kUserAreaRecSize), IoOp::Seek, seekSite);
  const size_t bytes = recs * kUserAreaRecSize;
  size_t put = 0;
  const dos::Error e = dos::WriteBlock(file_, image_.Rec(static_cast<size_t>(firstRec)), bytes, put);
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
bool ChangeWriter::LockRecords(uint64_t firstRec, size_t recs) {
  const dos::Error e = dos::LockRegion(file_, dos::kLockAction, static_cast<uint32_t>(firstRec * kUserAreaRecSize),
                                       static_cast<uint32_t>(recs * kUserAreaRecSize));
  if (e == dos::kLockViolation) return false;
  IoCheck(e, IoOp::Lock, site::kRecordLock);
  return true;
}

void ChangeWriter::UnlockRecords(uint64_t firstRec, size_t recs) {
  IoCheck(dos::LockRegion(file_, dos::kUnlockAction, static_cast<uint32_t>(firstRec * kUserAreaRecSize),
                          static_cast<uint32_t>(recs * kUserAreaRecSize)),
          IoOp::Lock, site::kRecordUnlock);
}

// Locks records [firstRec, firstRec + recs) of the plan, all placed for the
// user. When another program holds a lock among them, the records in front
// of the first refused one go out one by one, each under its own lock, as
// the record update writes them before it meets the refused one; the engine
// waits for that one.
bool ChangeWriter::LockOrRefuse(const UserPlan& plan, uint64_t firstRec, size_t recs, common::Site seekSite,
                                common::Site writeSite, WriteOutcome& out) {
  const uint64_t end = firstRec + recs;
  if (LockRecords(firstRec, recs)) {
    if (plan.waitedAt >= firstRec && plan.waitedAt < end) out.waitedLocked = true;
    return true;
  }
  ++lockWaits_;
  uint64_t refused = firstRec;
  for (; refused + 1 < end && LockRecords(refused, 1); ++refused) {
    WriteRange(refused, 1, seekSite, writeSite);
    UnlockRecords(refused, 1);
    if (refused == plan.waitedAt) out.waitedLocked = true;
  }
  out.done = false;
  out.refusedAt = refused;
  return false;
}

}  // namespace cvtzua
