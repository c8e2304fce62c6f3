// "The other program" of every cross-process test: another program of the
// board, working through the same host layer, so that the same tests run
// against every backend.
//
// One-shot verbs (the soak starts many of them):
//   zpeer denywrite FILE MS        open read/write deny-write, hold MS ms
//   zpeer lock FILE RECORD MS      open deny-none, lock one 16-byte record MS ms
//   zpeer write FILE RECORD CHAR   open deny-none, write record RECORD as 16 CHARs
// They print "held" (or "done") once they hold (wrote), "refused" when the
// open or lock was refused.
//
// A session, for tests that step the other program along with their own:
//   zpeer session
// reads one command a line from standard input and answers each with one
// line, the DOS error number of the call (0 on success):
//   open H NAME MODE        open NAME into handle slot H (0-9), MODE in hex
//   lock H OFFSET LENGTH    LockRegion action 0
//   unlock H OFFSET LENGTH  LockRegion action 1
//   write H RECORD CHAR     16 bytes of CHAR at 16-byte record RECORD
//   close H
// The end of its input ends the session; what it holds goes with it.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>

#include "dos/delay.h"
#include "dos/file.h"

namespace {

constexpr uint32_t kRec = 16;

int Usage() {
  std::fputs("usage: zpeer denywrite FILE MS | lock FILE RECORD MS | write FILE RECORD CHAR"
             " | session\n", stderr);
  return 2;
}

dos::Error WriteRecordOf(dos::File& f, uint64_t rec, char c) {
  const std::string bytes(kRec, c);
  if (dos::Error e = dos::Seek(f, rec)) return e;
  return dos::WriteRecord(f, bytes.data());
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
    if (h < 10) {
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
        char c = '?';
        in >> rec >> c;
        e = WriteRecordOf(f, rec, c);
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
  if (argc == 2 && std::string(argv[1]) == "session") return Session();
  if (argc < 4) return Usage();
  const std::string what = argv[1];
  dos::File f;
  if (what == "denywrite") {
    if (dos::Open(f, argv[2], dos::kModeReadWriteDenyWrite, kRec) != dos::kOk) {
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
    dos::LockRegion(f, dos::kUnlockAction, rec * kRec, kRec);
    dos::Close(f);
    return 0;
  }
  if (what == "write" && argc >= 5) {
    if (dos::Open(f, argv[2], dos::kModeReadWriteDenyNone, kRec) != dos::kOk) {
      std::puts("refused");
      return 1;
    }
    const dos::Error e = WriteRecordOf(f, std::strtoull(argv[3], nullptr, 10), argv[4][0]);
    std::puts(e == dos::kOk ? "done" : "refused");
    return dos::Close(f) == dos::kOk && e == dos::kOk ? 0 : 1;
  }
  return Usage();
}
