// tests/sweep/peer.cpp: zpeer, the other program of every cross-process test.
//
// "The other program" of every cross-process test: another program of the
// board, working through the same host layer, so that the same tests run
// against every backend.
//
// One-shot verbs (the soak starts many of them):
//   zpeer denywrite FILE MS        open read/write deny-write, hold MS ms
//   zpeer lock FILE RECORD MS      open deny-none, lock one 16-byte record MS ms
//   zpeer write FILE RECORD CHAR   open deny-none, write record RECORD as 16 CHARs
//   zpeer denynone FILE MS         open read/write deny-none, hold MS ms
//   zpeer readlock FILE RECORD MS  a reader: open read-only deny-none, lock one
//                                  record MS ms (a deny-write open allows it)
// They print "held" (or "done") once they hold (wrote), "refused" when the
// open or lock was refused.
//   zpeer mail FILE CRC OPS SEED   behaves like the mail program: OPS times it
//       opens the file deny-none read/write (waiting while it is refused),
//       rewrites one of its own records (those holding CRC) or appends a new
//       one, each under a lock of that one record, and closes it again. At
//       the end it prints "R offset hex" for every record of its own as it
//       last wrote it, or "MISMATCH offset" if one was changed behind its back.
//   zpeer mailhist PROTOCOL FILE USERS ONCE|EACH LOG STOP   the mail program
//       of the history check, reaching the file as our programs do ("ours"),
//       as a DOS program in dosemu2 ("dosemu:ROOT") or in DOSBox-X
//       ("dosboxx") (mail_history.cpp)
//   zpeer takefree FILE CRC N      opens the file deny-none read/write (waiting
//       while it is refused), writes a record in use of CRC (area 0, 1, ...)
//       into each of the first N free records, closes it and prints "took K"
//       with the number of records it took.
//   zpeer refusals FILE MS         for MS ms, opens the file deny-none read/write
//       every 2 ms and closes it again; prints "probing" at the start and at
//       the end "longest L opened K", L the longest stretch in ms in which
//       every open was refused.
//
// A session, for tests that step the other program along with their own:
//   zpeer session
// reads one command a line from standard input and answers each with one
// line, the DOS error number of the call (0 on success):
//   open H NAME MODE        open NAME into handle slot H (0-9), MODE in hex
//   lock H OFFSET LENGTH    LockRegion action 0
//   unlock H OFFSET LENGTH  LockRegion action 1
//   write H RECORD BYTES    at 16-byte record RECORD: BYTES is 32 hex digits,
//                           or one character written 16 times
//   close H
//   sleep MS                wait MS ms
//   mark NAME               create the empty file NAME (to show a step was reached)
// Commands run one after the other, whether or not the test has read the
// answers yet. The end of its input ends the session; what it holds goes
// with it.
//
// On POSIX hosts, the DOS emulator's side (emulator_peer.cpp):
//   zpeer dosemu ROOT                      a session as an emulator process
//   zpeer dosemu-hold ROOT PATH MODE MS    open in MODE (hex), lock bytes 0..15, hold MS ms
// and DOSBox-X's (dosboxx_peer.cpp):
//   zpeer dosboxx                          a session as a DOS program in DOSBox-X
//   zpeer dosboxx-hold PATH MODE MS        open in MODE, lock and write bytes 0..15, hold MS ms
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <random>
#include <sstream>
#include <string>

#include "common/arearec.h"
#include "dos/delay.h"
#include "dos/file.h"
#include "tests/sweep/mail_history.h"
#include "tests/sweep/patiently.h"
#ifndef _WIN32
#include "tests/sweep/dosboxx_peer.h"
#include "tests/sweep/emulator_peer.h"
#endif

namespace {

constexpr uint32_t kRec = 16;

int Usage() {
  std::fputs("usage: zpeer denywrite|denynone FILE MS | lock|readlock FILE RECORD MS"
             " | write FILE RECORD CHAR | mail FILE CRC OPS SEED | takefree FILE CRC N"
             " | refusals FILE MS | session"
#ifndef _WIN32
             " | dosemu ROOT | dosemu-hold ROOT FILE MODE MS | dosboxx | dosboxx-hold FILE MODE MS"
#endif
             "\n",
             stderr);
  return 2;
}

dos::Error WriteRecordOf(dos::File& f, uint64_t rec, const std::string& bytes) {
  if (dos::Error e = dos::Seek(f, rec)) return e;
  return dos::WriteRecord(f, bytes.data());
}

// 32 hex digits are the record's bytes; anything else is its first character 16 times.
std::string RecordBytes(const std::string& what) {
  if (what.size() != 2 * kRec) return std::string(kRec, what.empty() ? '?' : what[0]);
  std::string bytes(kRec, '\0');
  for (uint32_t i = 0; i < kRec; ++i)
    bytes[i] = static_cast<char>(std::stoul(what.substr(2 * i, 2), nullptr, 16));
  return bytes;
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
    if (!peertest::Patiently([&] { return dos::Open(f, name, dos::kModeReadWriteDenyNone, 16) == dos::kOk; }))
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
      if (!peertest::Patiently([&] { return dos::LockRegion(f, dos::kLockAction, static_cast<uint32_t>(r * 16), 16) == dos::kOk; }))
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
      dos::Ignore(dos::LockRegion(f, dos::kUnlockAction, static_cast<uint32_t>(r * 16), 16));
      it->second = next;
    } else {
      // Append behind the end as it is under the lock of the new record.
      for (;;) {
        if (dos::SizeInRecords(f, recs) != dos::kOk) return 5;
        const auto at = static_cast<uint32_t>(recs * 16);
        if (!peertest::Patiently([&] { return dos::LockRegion(f, dos::kLockAction, at, 16) == dos::kOk; })) return 6;
        uint8_t b[16];
        size_t got = 0;
        if (dos::Seek(f, recs) != dos::kOk || dos::ReadRecordFresh(f, b, got) != dos::kOk) return 5;
        if (got != 0) {  // somebody appended first
          dos::Ignore(dos::LockRegion(f, dos::kUnlockAction, at, 16));
          continue;
        }
        common::UserAreaRec rec{};
        rec.nameCrc = crc;
        rec.long12 = ++serial;
        rec.areaNumber = static_cast<uint16_t>(serial % 256);
        common::EncodeAreaRec(rec, b);
        if (!WriteAt(f, recs, b)) return 7;
        dos::Ignore(dos::LockRegion(f, dos::kUnlockAction, at, 16));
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

int TakeFree(const char* name, uint32_t crc, int n) {
  dos::File f;
  if (!peertest::Patiently([&] { return dos::Open(f, name, dos::kModeReadWriteDenyNone, kRec) == dos::kOk; }))
    return 4;
  uint64_t recs = 0;
  if (dos::SizeInRecords(f, recs) != dos::kOk) return 5;
  int took = 0;
  for (uint64_t r = 0; r < recs && took < n; ++r) {
    uint8_t b[kRec];
    if (!ReadAt(f, r, b)) return 5;
    if (common::DecodeAreaRec(b).status != common::kStatusFree) continue;
    common::UserAreaRec rec{};
    rec.nameCrc = crc;
    rec.areaNumber = static_cast<uint16_t>(took);
    common::EncodeAreaRec(rec, b);
    if (!WriteAt(f, r, b)) return 7;
    ++took;
  }
  if (dos::Close(f) != dos::kOk) return 7;
  std::printf("took %d\n", took);
  return 0;
}

int Refusals(const char* name, unsigned ms) {
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  const auto end = start + std::chrono::milliseconds(ms);
  std::puts("probing");
  std::fflush(stdout);
  long long longest = 0;
  int opened = 0;
  bool refused = false;
  Clock::time_point since;
  const auto stretch = [&](Clock::time_point now) {
    if (refused)
      longest = std::max<long long>(longest, std::chrono::duration_cast<std::chrono::milliseconds>(now - since).count());
    refused = false;
  };
  for (auto now = start; now < end; now = Clock::now()) {
    dos::File f;
    if (dos::Open(f, name, dos::kModeReadWriteDenyNone, kRec) == dos::kOk) {
      dos::Ignore(dos::Close(f));
      ++opened;
      stretch(now);
    } else if (!refused) {
      refused = true;
      since = now;
    }
    dos::Delay(2);
  }
  stretch(Clock::now());
  std::printf("longest %lld opened %d\n", longest, opened);
  return 0;
}

// Holds an open in mode, and a lock of one record when rec is given, for ms.
int Hold(const char* name, uint8_t mode, const char* rec, const char* ms) {
  dos::File f;
  if (dos::Open(f, name, mode, kRec) != dos::kOk) {
    std::puts("refused");
    return 1;
  }
  const auto r = rec == nullptr ? 0 : static_cast<uint32_t>(std::strtoul(rec, nullptr, 10));
  if (rec != nullptr && dos::LockRegion(f, dos::kLockAction, r * kRec, kRec) != dos::kOk) {
    std::puts("refused");
    return 1;
  }
  std::puts("held");
  std::fflush(stdout);
  dos::Delay(static_cast<unsigned>(std::atoi(ms)));
  if (rec != nullptr) dos::Ignore(dos::LockRegion(f, dos::kUnlockAction, r * kRec, kRec));
  dos::Ignore(dos::Close(f));
  return 0;
}

int Session() {
  dos::File handles[10];
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string verb;
    unsigned h = 0;
    in >> verb >> h;
    dos::Error e = dos::kInvalidFunction;
    if (verb == "sleep") {
      dos::Delay(h);
      e = dos::kOk;
    } else if (verb == "mark") {
      std::string name;
      std::istringstream again(line);
      again >> verb >> name;
      dos::File mark;
      e = dos::Create(mark, name, 1);
      if (e == dos::kOk) e = dos::Close(mark);
    } else if (h < 10) {
      dos::File& f = handles[h];
      if (verb == "open") {
        std::string name, mode;
        in >> name >> mode;
        e = dos::Open(f, name, static_cast<uint8_t>(std::stoul(mode, nullptr, 16)), kRec);
      } else if (verb == "lock" || verb == "unlock") {
        uint32_t offset = 0, length = 0;
        in >> offset >> length;
        e = dos::LockRegion(f, verb == "lock" ? dos::kLockAction : dos::kUnlockAction, offset,
                            length);
      } else if (verb == "write") {
        uint64_t rec = 0;
        std::string what;
        in >> rec >> what;
        e = WriteRecordOf(f, rec, RecordBytes(what));
      } else if (verb == "close") {
        e = dos::Close(f);
      }
    }
    std::cout << e << std::endl;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
  // The same bytes on every host: no CR before the answers' line ends.
  _setmode(_fileno(stdout), _O_BINARY);
#endif
  if (argc == 2 && std::string(argv[1]) == "session") return Session();
#ifndef _WIN32
  if (argc == 3 && std::string(argv[1]) == "dosemu") return emupeer::Session(argv[2]);
  if (argc == 6 && std::string(argv[1]) == "dosemu-hold")
    return emupeer::Hold(argv[2], argv[3], argv[4], argv[5]);
  if (argc == 2 && std::string(argv[1]) == "dosboxx") return dbxpeer::Session();
  if (argc == 5 && std::string(argv[1]) == "dosboxx-hold") return dbxpeer::Hold(argv[2], argv[3], argv[4]);
#endif
  if (argc == 8 && std::string(argv[1]) == "mailhist")
    return mailhist::Run(argv[2], argv[3], argv[4], argv[5], argv[6], argv[7]);
  if (argc < 4) return Usage();
  const std::string what = argv[1];
  if (what == "mail" && argc >= 6)
    return Mail(argv[2], static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 16)), std::atoi(argv[4]),
                static_cast<unsigned>(std::atoi(argv[5])));
  if (what == "takefree" && argc >= 5)
    return TakeFree(argv[2], static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 16)), std::atoi(argv[4]));
  if (what == "refusals") return Refusals(argv[2], static_cast<unsigned>(std::atoi(argv[3])));
  if (what == "denynone") return Hold(argv[2], dos::kModeReadWriteDenyNone, nullptr, argv[3]);
  if (what == "readlock" && argc >= 5) return Hold(argv[2], dos::kModeReadDenyNone, argv[3], argv[4]);
  dos::File f;
  if (what == "denywrite") {
    if (dos::Open(f, argv[2], dos::kModeReadWriteDenyWrite, kRec) != dos::kOk) {
      std::puts("refused");
      return 1;
    }
    std::puts("held");
    std::fflush(stdout);
    dos::Delay(static_cast<unsigned>(std::atoi(argv[3])));
    dos::Ignore(dos::Close(f));
    return 0;
  }
  if (what == "lock" && argc >= 5) {
    if (dos::Open(f, argv[2], dos::kModeReadWriteDenyNone, kRec) != dos::kOk) {
      std::puts("refused");
      return 1;
    }
    const auto rec = static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10));
    if (dos::LockRegion(f, dos::kLockAction, rec * kRec, kRec) != dos::kOk) {
      std::puts("refused");
      return 1;
    }
    std::puts("held");
    std::fflush(stdout);
    dos::Delay(static_cast<unsigned>(std::atoi(argv[4])));
    dos::Ignore(dos::LockRegion(f, dos::kUnlockAction, rec * kRec, kRec));
    dos::Ignore(dos::Close(f));
    return 0;
  }
  if (what == "write" && argc >= 5) {
    if (dos::Open(f, argv[2], dos::kModeReadWriteDenyNone, kRec) != dos::kOk) {
      std::puts("refused");
      return 1;
    }
    const dos::Error e = WriteRecordOf(f, std::strtoull(argv[3], nullptr, 10), RecordBytes(argv[4]));
    std::puts(e == dos::kOk ? "done" : "refused");
    return dos::Close(f) == dos::kOk && e == dos::kOk ? 0 : 1;
  }
  return Usage();
}
