// cvtzua/update_record.cpp: the record-by-record update with region locks.
//
// The scan reads the file ahead in large pieces instead of one system call
// per record. With sharing on, what was read ahead may be stale by the time a
// record is placed, so every slot is read again straight from the file under
// its lock before it is written, and after a refused lock; a slot that another
// process took meanwhile is passed over, never overwritten.
#include "cvtzua/update_record.h"

#include <cstring>
#include <vector>

#include "common/areafile.h"
#include "common/arearec.h"
#include "common/ioreport.h"
#include "cvtzua/rules.h"
#include "cvtzua/sites.h"
#include "dos/file.h"

namespace cvtzua {

using common::FatalIoError;
using common::IoCheck;
using common::IoOp;
using common::kUserAreaRecSize;

namespace {

// Whole records of the file from record start_ on, as last read. Its size is
// fixed, so the memory of an update does not grow with the file.
class ReadAhead {
 public:
  explicit ReadAhead(dos::File& f) : f_(f), bytes_(dos::kIoPiece) {}

  // Record rec, or nullptr when the file ends before it. A record cut short
  // by the end of the file ends the program with error 100. The pointer holds
  // until the next call.
  const uint8_t* At(uint64_t rec) {
    if (!Holds(rec) && !Fill(rec)) return nullptr;
    return bytes_.data() + (rec - start_) * kUserAreaRecSize;
  }

  // Reads on from record pos to the first record that is free or the user's.
  // pos ends behind the last record read, which is copied into buf (buf is
  // left alone when the file ends at pos). Answers whether one was found.
  bool ScanOn(uint64_t& pos, uint32_t crc, uint8_t* buf) {
    for (;;) {
      const uint8_t* p = At(pos);
      if (p == nullptr) return false;
      const uint8_t* end = bytes_.data() + recs_ * kUserAreaRecSize;
      for (; p < end; p += kUserAreaRecSize) {
        ++pos;
        if (FreeOrOwn(p, crc)) {
          std::memcpy(buf, p, kUserAreaRecSize);
          return true;
        }
      }
      std::memcpy(buf, end - kUserAreaRecSize, kUserAreaRecSize);
    }
  }

  // Reads record rec straight from the file into out; answers the byte count
  // (16, or less at the end of the file). What is held here follows it.
  size_t ReadFresh(uint64_t rec, uint8_t* out) {
    IoCheck(dos::Seek(f_, rec), IoOp::Seek, site::kRecordFreshSeek);
    size_t got = 0;
    IoCheck(dos::ReadRecordFresh(f_, out, got), IoOp::Read, site::kRecordFresh);
    if (Holds(rec)) {
      if (got == kUserAreaRecSize) Put(rec, out);
      else recs_ = static_cast<size_t>(rec - start_);  // read it again when needed
    }
    return got;
  }

  // Our own write of record rec.
  void Put(uint64_t rec, const uint8_t* in) {
    if (Holds(rec))
      std::memcpy(bytes_.data() + (rec - start_) * kUserAreaRecSize, in, kUserAreaRecSize);
  }

 private:
  bool Holds(uint64_t rec) const { return rec >= start_ && rec < start_ + recs_; }

  bool Fill(uint64_t rec) {
    IoCheck(dos::Seek(f_, rec), IoOp::Seek, site::kRecordFillSeek);
    size_t got = 0;
    IoCheck(dos::ReadBlock(f_, bytes_.data(), bytes_.size(), got), IoOp::Read, site::kRecordRead);
    start_ = rec;
    recs_ = got / kUserAreaRecSize;
    if (recs_ == 0 && got != 0) FatalIoError(dos::kDiskRead, IoOp::Read, site::kRecordPartial);
    return recs_ != 0;
  }

  dos::File& f_;
  std::vector<uint8_t> bytes_;
  uint64_t start_ = 0;
  size_t recs_ = 0;
};

void WriteAt(dos::File& f, uint64_t rec, const uint8_t* bytes, common::Site writeSite) {
  IoCheck(dos::Seek(f, rec), IoOp::Seek, site::kRecordWriteSeek);
  IoCheck(dos::WriteRecord(f, bytes), IoOp::Write, writeSite);
}

uint32_t LockOffset(uint64_t rec) { return static_cast<uint32_t>(rec * kUserAreaRecSize); }

// Places the record of one area, scanning on from record `next`; next is
// then the record behind it.
// Tells whether the record's bytes changed.
bool PlaceArea(dos::File& f, ReadAhead& ahead, uint16_t area, const UserSelection& user,
               const UpdateSettings& settings, uint64_t& next) {
  const uint32_t crc = user.crc;
  const bool share = settings.share;
  const LockRetryPolicy& policy = settings.locks;
  dos::RetryWait wait(policy.tries, policy.delayMs);
  // The record is built in the buffer the scan reads into (see
  // AppendedWord8): cleared whenever the scan starts again, so that it holds
  // the last record the scan read, or zeros.
  uint8_t buf[kUserAreaRecSize] = {};
  uint64_t pos = next;
  for (;;) {
    const bool takeOver = ahead.ScanOn(pos, crc, buf);
    if (!takeOver) {
      // Another process may have made the file longer since the scan saw its
      // end. Scan on into what it added rather than leave the area without a
      // record: the user's selection would be lost.
      IoCheck(dos::Seek(f, pos), IoOp::Seek, site::kRecordEndSeek);
      bool eof = true;
      IoCheck(dos::AtEnd(f, eof), IoOp::EndTest, site::kRecordEndTest);
      if (!eof) continue;
    }
    const uint64_t slot = takeOver ? pos - 1 : pos;

    const dos::Error locked =
        share ? dos::LockRegion(f, dos::kLockAction, LockOffset(slot), kUserAreaRecSize) : dos::kOk;
    // Only another program's lock is waited out; any other answer is a fault.
    if (locked != dos::kLockViolation) IoCheck(locked, IoOp::Lock, site::kRecordLock);
    if (locked == dos::kLockViolation) {
      WaitingForRecordLock();
      if (!wait.Pause()) FatalIoError(dos::kLockViolation, IoOp::Lock, site::kRecordLock);
      // Seek the slot anew from the slot itself, as it is in the file now.
      uint8_t fresh[kUserAreaRecSize];
      ahead.ReadFresh(slot, fresh);
      pos = slot;
      std::memset(buf, 0, kUserAreaRecSize);
      continue;
    }

    uint8_t fresh[kUserAreaRecSize];
    const size_t got = ahead.ReadFresh(slot, fresh);
    bool place = false;
    bool changed = false;
    if (got == kUserAreaRecSize && FreeOrOwn(fresh, crc)) {
      std::memcpy(buf, fresh, kUserAreaRecSize);  // its Word8 as it is now
      place = true;
    } else if (got == 0) {
      place = changed = true;  // still the end: append
      common::SetAreaWord8(buf, AppendedWord8(UpdatePath::ByRecord, common::AreaWord8Of(buf)));
    }
    if (place) {
      if (PlaceAreaRecord(buf, area, user)) changed = true;
      WriteAt(f, slot, buf, site::kRecordPlace);
      ahead.Put(slot, buf);
    }
    if (share)
      IoCheck(dos::LockRegion(f, dos::kUnlockAction, LockOffset(slot), kUserAreaRecSize), IoOp::Lock,
              site::kRecordUnlock);
    if (place) {
      next = slot + 1;
      return changed;
    }
    if (got == kUserAreaRecSize) {
      // Taken by another process meanwhile: scan on behind it.
      std::memcpy(buf, fresh, kUserAreaRecSize);
      pos = slot + 1;
    } else {
      // Part of a record is there: scan again from the slot, which ends the
      // program with error 100 unless the record is whole by then.
      pos = slot;
      std::memset(buf, 0, kUserAreaRecSize);
    }
  }
}

// Frees the user's records in use from record `from` to the end, without
// locks. Each is read again from the file first, so that a stale copy never
// goes back over another process's change. Tells whether any was freed.
bool FreeBehind(dos::File& f, ReadAhead& ahead, uint64_t from, uint32_t crc) {
  uint8_t rec[kUserAreaRecSize];
  bool freed = false;
  for (uint64_t at = from;;) {
    const uint8_t* p = ahead.At(at);
    if (p == nullptr) break;
    if (InUseOwn(p, crc)) {
      const size_t got = ahead.ReadFresh(at, rec);
      if (got != kUserAreaRecSize) continue;  // changed under us: read it again
      if (InUseOwn(rec, crc)) {
        FreeRecord(rec);
        WriteAt(f, at, rec, site::kRecordFree);
        ahead.Put(at, rec);
        freed = true;
      }
    }
    ++at;
  }
  return freed;
}

}  // namespace

bool UpdateUserAreasByRecord(std::string_view name, const UserSelection& user, const UpdateSettings& settings) {
  const std::string fileName = AreaFileName(name);
  dos::File f;
  common::OpenAreaFile(f, fileName, settings.share, settings.open);
  // Not open (the open gave up): error 103 here.
  static_cast<void>(WholeRecordsLength(f, site::kRecordSize, site::kRecordDamaged));

  ReadAhead ahead(f);
  uint64_t next = 0;  // behind the last record placed: the freeing starts there
  bool changed = false;
  for (const uint16_t area : SelectedAreas(user))
    if (PlaceArea(f, ahead, area, user, settings, next)) changed = true;
  if (FreeBehind(f, ahead, next, user.crc)) changed = true;
  IoCheck(dos::Close(f), IoOp::Close, site::kRecordClose);
  return changed;
}

}  // namespace cvtzua
