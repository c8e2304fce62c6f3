// cvtzua/rules.h: the rules every update engine of ZMUSER.ZUA shares: the
// file name and its open, the path a file takes, the user's areas in order,
// which records a user takes and frees, how a placed record is filled, the
// Word8 of an appended one, the check of a whole-record length. The rules
// in prose: docs/cvtzua-rules.md.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>

#include "common/areafile.h"
#include "common/arearec.h"
#include "common/site.h"
#include "cvtzua/selection.h"
#include "cvtzua/settings.h"
#include "dos/file.h"

namespace cvtzua {

// The file name as every update opens it: cut to 79 characters, extension
// forced to ZUA, cut to 79 again.
std::string AreaFileName(std::string_view name);

// The open every user's update starts with: deny-write when sharing is on,
// the program's open mode otherwise, bytes as records, a missing file
// created and kept open. Every engine opens so, and so waits, reports and
// gives up at the same place. besideWriter (with sharing): refused by a
// holder that writes without denying write, the open is deny-none instead
// and the user's update goes record by record, each record it writes locked,
// as DOS allows beside such a holder; one that denies write is waited out.
common::RetryingOpen UserUpdateOpen(bool share, bool* besideWriter = nullptr);

// The line for a user whose update could not open the file.
void ReportNotUpdated(const UserSelection& user);

// The in-memory update serves files of 1 to 65535 bytes: its buffer length
// is a 16-bit count. Empty and longer files go record by record.
inline constexpr uint64_t kImageMax = 65535;

// Which of the two per-user updates a user's update takes.
enum class UpdatePath { InMemory, ByRecord };

// The buffer of the in-memory update for a file of `bytes`, or nullptr when
// the file goes record by record: empty, over kImageMax, or no memory.
std::unique_ptr<uint8_t[]> InMemoryImage(uint64_t bytes, ImageAllocator allocator);

// Whether another program holds a record lock anywhere in the open file f
// (sharing on). DOS refuses a write over locked bytes, and the in-memory
// update writes the whole image back: such a file goes record by record,
// where each record waits for its lock. Where the host cannot tell, no.
bool LockedByAnother(dos::File& f, bool share);

// The length of the open file f, which must be whole records: records
// appended behind odd bytes would lie off the 16-byte grid, so any other
// length ends the run with error 100 at damagedSite before anything is
// written. longestSeen: the longest this run saw the file, when it knows
// (a length below it was made by another program, and is reported so).
uint64_t WholeRecordsLength(dos::File& f, common::Site sizeSite, common::Site damagedSite,
                            uint64_t longestSeen = 0);

// Ends the run with error 100 at site: the file came shorter than its length
// said, or than this run left it. Another program cut it meanwhile: the
// report says so rather than call the file damaged.
[[noreturn]] void FileShortened(common::Site site);

// The areas an update places, in its order: the members of user.selected
// from 0 to user.highestArea, ascending.
//   for (const uint16_t area : SelectedAreas(user)) ...
class SelectedAreas {
 public:
  class Iterator {
   public:
    using value_type = uint16_t;
    using difference_type = std::ptrdiff_t;
    Iterator() = default;
    explicit Iterator(const UserSelection& user)
        : set_(user.selected.data()), highest_(user.highestArea), bits_(Word(0)) {
      Next();
    }
    uint16_t operator*() const { return area_; }
    Iterator& operator++() {
      Next();
      return *this;
    }
    void operator++(int) { Next(); }
    bool operator==(std::default_sentinel_t) const { return done_; }

   private:
    // 64 areas at a time: a user has a few dozen of 256.
    uint64_t Word(unsigned w) const { return common::GetQuad(set_ + w * 8u); }
    // bits_ holds the members of word word_ not yet visited.
    void Next() {
      while (bits_ == 0) {
        if (++word_ > highest_ / 64u) {
          done_ = true;
          return;
        }
        bits_ = Word(word_);
      }
      area_ = static_cast<uint16_t>(word_ * 64 + static_cast<unsigned>(std::countr_zero(bits_)));
      bits_ &= bits_ - 1;
      if (area_ > highest_) done_ = true;
    }

    const uint8_t* set_ = nullptr;
    unsigned highest_ = 0;
    unsigned word_ = 0;
    uint64_t bits_ = 0;
    uint16_t area_ = 0;
    bool done_ = false;
  };

  explicit SelectedAreas(const UserSelection& user) : user_(user) {}
  Iterator begin() const { return Iterator(user_); }
  std::default_sentinel_t end() const { return {}; }

 private:
  const UserSelection& user_;
};

// A record the user may take: free (any owner) or the user's (any status).
inline bool FreeOrOwn(const uint8_t* rec, uint32_t crc) {
  return common::AreaIsFree(rec) || common::AreaNameCrcOf(rec) == crc;
}

// One of the user's records in use: freed when behind the last one placed.
inline bool InUseOwn(const uint8_t* rec, uint32_t crc) {
  return !common::AreaIsFree(rec) && common::AreaNameCrcOf(rec) == crc;
}

// Freeing changes the status alone.
inline void FreeRecord(uint8_t* rec) { common::SetAreaStatus(rec, common::kStatusFree); }

// Fills rec (16 bytes) as the record of area for the user: in use, the user's
// checksum, the flag bit from the user's flagged set, Long12 0. Word8 stays
// what rec holds. Tells whether the bytes changed: built as two halves and
// stored only when they differ (this runs for every record placed).
inline bool PlaceAreaRecord(uint8_t* rec, uint16_t area, const UserSelection& user) {
  const uint64_t oldLow = common::GetQuad(rec);
  const uint64_t oldHigh = common::GetQuad(rec + 8);
  const uint64_t flagged = (user.flagged[area / 8] >> (area % 8) & 1) != 0 ? common::kAreaFlagFlagged : 0;
  // Status, checksum, area; then Word8 kept, the flags, Long12 0.
  const uint64_t low = uint64_t{common::kStatusInUse} | uint64_t{user.crc} << 16 | uint64_t{area} << 48;
  const uint64_t high = (oldHigh & 0xFFFF) | flagged << 16;
  if (low == oldLow && high == oldHigh) return false;
  common::PutQuad(rec, low);
  common::PutQuad(rec + 8, high);
  return true;
}

// The same where nobody asks whether it changed.
inline void FillAreaRecord(uint8_t* rec, uint16_t area, const UserSelection& user) {
  static_cast<void>(PlaceAreaRecord(rec, area, user));
}

// The Word8 of a record appended for a user. It is built in the buffer the
// update last used: in memory a cleared one, so 0; record by record the one
// the scan for this area read into, so the Word8 of the last record it read
// (lastReadWord8; 0 when it read none).
inline uint16_t AppendedWord8(UpdatePath path, uint16_t lastReadWord8) {
  return path == UpdatePath::InMemory ? 0 : lastReadWord8;
}

// Before each pause of a wait for another program's record lock: a wait
// that lasts 2 seconds is told once on standard error (common/diagnose.h).
void WaitingForRecordLock();

}  // namespace cvtzua
