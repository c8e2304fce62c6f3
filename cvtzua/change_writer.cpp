// cvtzua/change_writer.cpp: the indexed engine's writes (rules in
// docs/cvtzua-rules.md).
#include "cvtzua/change_writer.h"

#include <algorithm>
#include <bit>
#include <cstring>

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
  // Beside a writer: record by record, never a lock over the whole file.
  if (!Gathering() || beside_) return;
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

bool ChangeWriter::Add(const UserPlan& plan) {
  if (batchUsers_ == 0) {
    batchPath_ = plan.path;
    batchStart_ = plan.firstAppended;
  }
  ++batchUsers_;
  // Records appended in this batch go out with its tail. A user's changed
  // records mostly lie together: their bits are gathered a word at a time,
  // and each new one counted as it comes (beside a writer, kept as found).
  if (beside_) {
    for (size_t i = 0; i < plan.changed.size(); ++i) {
      const uint32_t r = plan.changed[i];
      if (r >= batchStart_ || (dirtyBits_[r / 64] >> (r % 64) & 1) != 0) continue;
      found_.push_back({r, {}});
      std::memcpy(found_.back().bytes, plan.before.data() + i * kUserAreaRecSize, kUserAreaRecSize);
    }
  }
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
  const size_t most = beside_ ? std::min(batchRecords_, kBesideBatchRecords) : batchRecords_;
  return dirtyCount_ >= most || image_.Records() - batchStart_ >= batchRecords_ ||
         (beside_ && batchUsers_ >= kBesideBatchUsers);
}

// The runs of records the batch changed in place, in file order, bits cleared.
void ChangeWriter::TakeRuns() {
  runs_.clear();
  const size_t words = (batchStart_ + 63) / 64;
  Run run{0, 0};
  for (size_t w = 0; w < words && dirtyCount_ != 0; ++w) {
    uint64_t bits = dirtyBits_[w];
    if (bits == 0) continue;
    dirtyBits_[w] = 0;
    while (bits != 0) {
      const size_t r = w * 64 + static_cast<size_t>(std::countr_zero(bits));
      bits &= bits - 1;
      --dirtyCount_;
      if (run.count != 0 && r == run.first + run.count) {
        ++run.count;
        continue;
      }
      if (run.count != 0) runs_.push_back(run);
      run = {r, 1};
    }
  }
  if (run.count != 0) runs_.push_back(run);
}

// Other programs see none of a batch before it is written (they wait for the
// hold, or for its locks), and a power cut leaves each record as it was or as written.
ChangeWriter::BatchEnd ChangeWriter::WriteBatch() {
  if (batchUsers_ == 0) return BatchEnd::Written;
  writing_ = true;
  common::FlushMessages(site::kBuilderFlush);
  const BatchEnd end = beside_ ? CommitChecked() : BatchEnd::Written;
  if (!beside_) {
    const bool inMemory = batchPath_ == UpdatePath::InMemory;
    const size_t records = image_.Records();
    if (records > batchStart_)
      WriteRange(batchStart_, records - batchStart_, inMemory ? site::kMemoryAppendSeek : site::kRecordWriteSeek,
                 inMemory ? site::kMemoryAppend : site::kRecordPlace);
    TakeRuns();
    for (const Run& run : runs_)
      WriteRange(run.first, run.count, inMemory ? site::kMemorySeek : site::kRecordWriteSeek,
                 inMemory ? site::kMemoryWriteBack : site::kRecordPlace);
    // What the batch wrote goes to the disk meanwhile.
    const size_t firstWritten = runs_.empty() ? batchStart_ : std::min(batchStart_, runs_.front().first);
    if (records > firstWritten)
      dos::StartWriteOut(file_, uint64_t{firstWritten} * kUserAreaRecSize,
                         uint64_t{records - firstWritten} * kUserAreaRecSize);
  }
  batchUsers_ = 0;
  writing_ = false;
  if (end == BatchEnd::Written) ++batches_;
  return end;
}

// Beside a writer: every run locked and read again, and all as the batch
// found them (its appends where the file ends), before any is written.
ChangeWriter::BatchEnd ChangeWriter::CommitChecked() {
  const size_t records = image_.Records();
  TakeRuns();
  std::sort(found_.begin(), found_.end(), [](const Found& a, const Found& b) { return a.rec < b.rec; });
  if (records > batchStart_) runs_.push_back({batchStart_, records - batchStart_});
  BatchEnd end = BatchEnd::Written;
  size_t locked = 0, found = 0;
  while (end == BatchEnd::Written && locked < runs_.size()) {
    const Run& run = runs_[locked];
    if (!LockRecords(run.first, run.count)) break;
    ++locked;
    if (!AsFound(run.first, run.count, found)) end = BatchEnd::Changed;
  }
  if (locked < runs_.size() && end == BatchEnd::Written) {
    ++lockWaits_;
    end = BatchEnd::Locked;
  }
  if (end == BatchEnd::Written) {
    for (const Run& run : runs_) WriteRange(run.first, run.count, site::kRecordWriteSeek, site::kRecordPlace);
    if (!runs_.empty())
      dos::StartWriteOut(file_, uint64_t{runs_.front().first} * kUserAreaRecSize,
                         uint64_t{records - runs_.front().first} * kUserAreaRecSize);
  }
  for (size_t i = 0; i < locked; ++i) UnlockRecords(runs_[i].first, runs_[i].count);
  found_.clear();
  return end;
}

// Bytes from record firstRec on into fresh_, past the read-ahead.
size_t ChangeWriter::ReadFresh(uint64_t firstRec, size_t bytes) {
  if (fresh_.size() < bytes) fresh_.resize(bytes);
  IoCheck(dos::Seek(file_, firstRec * kUserAreaRecSize), IoOp::Seek, site::kRecordFreshSeek);
  size_t got = 0;
  IoCheck(dos::ReadBlockFresh(file_, fresh_.data(), bytes, got), IoOp::Read, site::kRecordFresh);
  return got;
}

// Records [firstRec, firstRec + recs) read again under their lock: as found_
// has them (from found_[found] on), or none where the batch appends.
bool ChangeWriter::AsFound(uint64_t firstRec, size_t recs, size_t& found) {
  const bool appended = firstRec >= batchStart_;
  const size_t want = (appended ? 1 : recs) * kUserAreaRecSize;
  const size_t got = ReadFresh(firstRec, want);
  if (appended) return got == 0;
  if (got != want) return false;
  for (size_t i = 0; i < recs; ++i, ++found)
    if (std::memcmp(fresh_.data() + i * kUserAreaRecSize, found_[found].bytes, kUserAreaRecSize) != 0) return false;
  return true;
}

WriteOutcome ChangeWriter::Write(const UserPlan& plan) {
  WriteOutcome out;
  const size_t firstAppended = plan.firstAppended;
  const size_t appended = image_.Records() - firstAppended;
  if (plan.path == UpdatePath::InMemory) {
    // The appends first, then the image: the in-memory update's order.
    if (appended != 0) WriteRange(firstAppended, appended, site::kMemoryAppendSeek, site::kMemoryAppend);
    WriteSpans(plan, 0, plan.taken.size(), Guard::None, site::kMemorySeek, site::kMemoryWriteBack, out);
    return out;
  }
  if (beside_) return WriteChecked(plan);
  // One lock over the whole file for the rest of the hold, when no other
  // program holds a lock in it now: then no record lock is needed per write
  // (and another program's lock waits, as its open waits for the hold).
  if (share_ && !wholeLockTried_) {
    wholeLockTried_ = true;
    wholeLocked_ = LockRecords(0, kWholeFileRecords);
  }
  const bool lock = share_ && !wholeLocked_;
  const Guard guard = lock ? Guard::Lock : Guard::None;
  // Record by record: the records taken over, the appended ones, then the
  // freed ones, each in file order, as the record update writes them.
  if (!WriteSpans(plan, 0, plan.takenOverCount, guard, site::kRecordWriteSeek, site::kRecordPlace, out)) return out;
  if (appended != 0) {
    if (lock && !LockOrRefuse(plan, firstAppended, appended, site::kRecordWriteSeek, site::kRecordPlace, out))
      return out;
    WriteRange(firstAppended, appended, site::kRecordWriteSeek, site::kRecordPlace);
    if (lock) UnlockRecords(firstAppended, appended);
  }
  // The record update writes these without a lock; under the whole-file
  // lock or none they need none either.
  WriteSpans(plan, plan.takenOverCount, plan.taken.size(), Guard::None, site::kRecordWriteSeek, site::kRecordFree,
             out);
  return out;
}

// The record update's order, each run checked under its lock: none of another
// program's writes meanwhile may be overwritten with what the plan found.
WriteOutcome ChangeWriter::WriteChecked(const UserPlan& plan) {
  WriteOutcome out;
  const size_t firstAppended = plan.firstAppended;
  const size_t appended = image_.Records() - firstAppended;
  if (!WriteSpans(plan, 0, plan.takenOverCount, Guard::Checked, site::kRecordWriteSeek, site::kRecordPlace, out))
    return out;
  if (appended != 0 && !CheckedRun(plan, firstAppended, appended, false, site::kRecordPlace, out)) return out;
  WriteSpans(plan, plan.takenOverCount, plan.taken.size(), Guard::CheckedFree, site::kRecordWriteSeek,
             site::kRecordFree, out);
  return out;
}

// Records [firstRec, firstRec + recs) of the plan written when still as the
// plan found them. A refused lock goes as LockOrRefuse, each record in
// front checked; freed records are then checked and written without it.
bool ChangeWriter::CheckedRun(const UserPlan& plan, uint64_t firstRec, size_t recs, bool freeing,
                              common::Site writeSite, WriteOutcome& out) {
  const uint64_t end = firstRec + recs;
  const auto changed = [&out] {
    out.done = false;
    out.changedMeanwhile = true;
    return false;
  };
  if (LockRecords(firstRec, recs)) {
    if (plan.waitedAt >= firstRec && plan.waitedAt < end) out.waitedLocked = true;
    const bool same = AsPlanned(plan, firstRec, recs);
    if (same) WriteRange(firstRec, recs, site::kRecordWriteSeek, writeSite);
    UnlockRecords(firstRec, recs);
    return same || changed();
  }
  if (freeing) {
    for (uint64_t r = firstRec; r < end; ++r) {
      if (!AsPlanned(plan, r, 1)) return changed();
      WriteRange(r, 1, site::kRecordWriteSeek, writeSite);
    }
    return true;
  }
  ++lockWaits_;
  uint64_t refused = firstRec;
  for (; refused + 1 < end && LockRecords(refused, 1); ++refused) {
    if (refused == plan.waitedAt) out.waitedLocked = true;
    const bool same = AsPlanned(plan, refused, 1);
    if (same) WriteRange(refused, 1, site::kRecordWriteSeek, writeSite);
    UnlockRecords(refused, 1);
    if (!same) return changed();
  }
  out.done = false;
  out.refusedAt = refused;
  return false;
}

// Records [firstRec, firstRec + recs) read again under their lock, against
// what the plan found: those it changed as they were, the others as the
// image has them, and nothing where it appends.
bool ChangeWriter::AsPlanned(const UserPlan& plan, uint64_t firstRec, size_t recs) {
  const uint64_t inFile = firstRec >= plan.firstAppended ? 0 : std::min<uint64_t>(recs, plan.firstAppended - firstRec);
  // One record more where the run reaches the plan's end: a file grown
  // there reads it.
  const bool toEnd = firstRec + recs >= plan.firstAppended;
  const size_t want = (static_cast<size_t>(inFile) + (toEnd ? 1 : 0)) * kUserAreaRecSize;
  if (ReadFresh(firstRec, want) != inFile * kUserAreaRecSize) return false;
  const RecordList& changed = plan.changed;
  auto c = std::lower_bound(changed.begin(), changed.end(), static_cast<uint32_t>(firstRec));
  for (uint64_t i = 0; i < inFile; ++i) {
    const uint64_t r = firstRec + i;
    while (c != changed.end() && *c < r) ++c;
    const uint8_t* was = c != changed.end() && *c == r
                             ? plan.before.data() + static_cast<size_t>(c - changed.begin()) * kUserAreaRecSize
                             : image_.Rec(static_cast<size_t>(r));
    if (std::memcmp(fresh_.data() + i * kUserAreaRecSize, was, kUserAreaRecSize) != 0) return false;
  }
  return true;
}

void ChangeWriter::EndHold(bool unlock) {
  if (unlock && wholeLocked_) UnlockRecords(0, kWholeFileRecords);
  wholeLocked_ = wholeLockTried_ = careful_ = beside_ = false;
}

// Records taken[from, to) go out neighbours in one write, from the first
// that changed to the last; those between them are the user's own,
// unchanged, written again as they are rather than split the write.
bool ChangeWriter::WriteSpans(const UserPlan& plan, size_t from, size_t to, Guard guard, common::Site seekSite,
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
      if (guard == Guard::Checked || guard == Guard::CheckedFree) {
        if (!CheckedRun(plan, first, n, guard == Guard::CheckedFree, writeSite, out)) return false;
        i = j;
        continue;
      }
      const bool lock = guard == Guard::Lock;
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
