// A second party for the concurrency tests: another program of the board that
// holds ZMUSER.ZUA for a while, through the same host layer.
//   zpeer denywrite FILE MS        open read/write deny-write, hold MS ms
//   zpeer lock FILE RECORD MS      open deny-none, lock one 16-byte record MS ms
// Prints "held" once it holds, "refused" when the open or lock was refused.
//   zpeer mail FILE CRC OPS SEED   behaves like the mail program: OPS times it
//       opens the file deny-none read/write (waiting while it is refused),
//       rewrites one of its own records (those holding CRC) or appends a new
//       one, each under a lock of that one record, and closes it again. At
//       the end it prints "R offset hex" for every record of its own as it
//       last wrote it, or "MISMATCH offset" if one was changed behind its back.
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>

#include "common/arearec.h"
#include "dos/delay.h"
#include "dos/file.h"

namespace {

// Waits out a refused open or lock as the programs do: 10 ms apart, 30 s at most.
template <typename Try>
bool Patiently(Try attempt) {
  for (int n = 0; n < 3000; ++n) {
    if (attempt()) return true;
    dos::Delay(10);
  }
  return false;
}

bool ReadAt(dos::File& f, uint64_t rec, uint8_t* out) {
  size_t got = 0;
  return dos::Seek(f, rec) == dos::kOk && dos::ReadRecordFresh(f, out, got) == dos::kOk &&
         got == 16;
}

bool WriteAt(dos::File& f, uint64_t rec, const uint8_t* in) {
  return dos::Seek(f, rec) == dos::kOk && dos::WriteRecord(f, in) == dos::kOk;
}

int Mail(const char* name, uint32_t crc, int ops, unsigned seed) {
  std::mt19937 rng(seed);
  std::map<uint64_t, common::UserAreaRec> mine;  // record number -> as last written
  uint32_t serial = seed * 100000u;
  dos::File f;
  for (int op = 0; op <= ops; ++op) {
    if (!Patiently([&] { return dos::Open(f, name, dos::kModeReadWriteDenyNone, 16) == dos::kOk; }))
      return 4;
    uint64_t recs = 0;
    if (dos::SizeInRecords(f, recs) != dos::kOk) return 5;
    if (op == 0) {
      // Its own records as the file holds them at the start.
      uint8_t b[16];
      for (uint64_t r = 0; r < recs; ++r) {
        if (!ReadAt(f, r, b)) return 5;
        const auto rec = common::DecodeAreaRec(b);
        if (rec.status != common::kStatusFree && rec.nameCrc == crc) mine[r] = rec;
      }
    } else if (!mine.empty() && rng() % 2 == 0) {
      auto it = mine.begin();
      std::advance(it, static_cast<long>(rng() % mine.size()));
      const uint64_t r = it->first;
      if (!Patiently([&] { return dos::LockRegion(f, 0, static_cast<uint32_t>(r * 16), 16); }))
        return 6;
      uint8_t b[16];
      if (!ReadAt(f, r, b)) return 5;
      const auto now = common::DecodeAreaRec(b);
      if (now.status != it->second.status || now.nameCrc != crc || now.long12 != it->second.long12) {
        std::printf("MISMATCH %llu\n", static_cast<unsigned long long>(r));
        return 3;
      }
      common::UserAreaRec next = now;
      next.long12 = ++serial;
      next.areaNumber = static_cast<uint16_t>(serial % 256);
      common::EncodeAreaRec(next, b);
      if (!WriteAt(f, r, b)) return 7;
      dos::LockRegion(f, 1, static_cast<uint32_t>(r * 16), 16);
      it->second = next;
    } else {
      // Append behind the end as it is under the lock of the new record.
      for (;;) {
        if (dos::SizeInRecords(f, recs) != dos::kOk) return 5;
        const auto at = static_cast<uint32_t>(recs * 16);
        if (!Patiently([&] { return dos::LockRegion(f, 0, at, 16); })) return 6;
        uint8_t b[16];
        size_t got = 0;
        if (dos::Seek(f, recs) != dos::kOk || dos::ReadRecordFresh(f, b, got) != dos::kOk) return 5;
        if (got != 0) {  // somebody appended first
          dos::LockRegion(f, 1, at, 16);
          continue;
        }
        common::UserAreaRec rec{};
        rec.nameCrc = crc;
        rec.long12 = ++serial;
        rec.areaNumber = static_cast<uint16_t>(serial % 256);
        common::EncodeAreaRec(rec, b);
        if (!WriteAt(f, recs, b)) return 7;
        dos::LockRegion(f, 1, at, 16);
        mine[recs] = rec;
        break;
      }
    }
    if (dos::Close(f) != dos::kOk) return 7;
    dos::Delay(1 + rng() % 3);
  }
  for (const auto& [r, rec] : mine) {
    uint8_t b[16];
    common::EncodeAreaRec(rec, b);
    std::printf("R %llu ", static_cast<unsigned long long>(r * 16));
    for (uint8_t x : b) std::printf("%02X", x);
    std::printf("\n");
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fputs("usage: zpeer denywrite FILE MS | zpeer lock FILE RECORD MS |"
               " zpeer mail FILE CRC OPS SEED\n", stderr);
    return 2;
  }
  const std::string what = argv[1];
  if (what == "mail" && argc >= 6)
    return Mail(argv[2], static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 16)), std::atoi(argv[4]),
                static_cast<unsigned>(std::atoi(argv[5])));
  dos::File f;
  if (what == "denywrite") {
    if (dos::Open(f, argv[2], dos::kModeReadWriteDenyWrite, 16) != dos::kOk) {
      std::puts("refused");
      return 1;
    }
    std::puts("held");
    std::fflush(stdout);
    dos::Delay(static_cast<unsigned>(std::atoi(argv[3])));
    dos::Close(f);
    return 0;
  }
  if (what == "lock" && argc >= 5) {
    if (dos::Open(f, argv[2], dos::kModeReadWriteDenyNone, 16) != dos::kOk) {
      std::puts("refused");
      return 1;
    }
    const auto rec = static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10));
    if (!dos::LockRegion(f, 0, rec * 16, 16)) {
      std::puts("refused");
      return 1;
    }
    std::puts("held");
    std::fflush(stdout);
    dos::Delay(static_cast<unsigned>(std::atoi(argv[4])));
    dos::LockRegion(f, 1, rec * 16, 16);
    dos::Close(f);
    return 0;
  }
  return 2;
}
