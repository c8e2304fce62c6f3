// A second party for the concurrency tests: another program of the board that
// holds ZMUSER.ZUA for a while, through the same host layer.
//   zpeer denywrite FILE MS        open read/write deny-write, hold MS ms
//   zpeer lock FILE RECORD MS      open deny-none, lock one 16-byte record MS ms
//   zpeer hold FILE MODE [OFFSET LENGTH]
//                                  open with the DOS open mode (hex), lock the
//                                  bytes when given, hold until standard input ends
// Prints "held" once it holds, "refused" when the open or lock was refused
// ("refused N" for hold, N the DOS error).
#include <cstdio>
#include <cstdlib>
#include <string>

#include "dos/delay.h"
#include "dos/file.h"

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fputs("usage: zpeer denywrite FILE MS | zpeer lock FILE RECORD MS | "
               "zpeer hold FILE MODE [OFFSET LENGTH]\n", stderr);
    return 2;
  }
  const std::string what = argv[1];
  dos::File f;
  if (what == "hold") {
    const auto mode = static_cast<uint8_t>(std::strtoul(argv[3], nullptr, 16));
    dos::Error e = dos::Open(f, argv[2], mode, 16);
    if (e == dos::kOk && argc >= 6)
      e = dos::LockRegion(f, dos::kLockAction,
                          static_cast<uint32_t>(std::strtoul(argv[4], nullptr, 10)),
                          static_cast<uint32_t>(std::strtoul(argv[5], nullptr, 10)));
    if (e != dos::kOk) {
      std::printf("refused %u\n", static_cast<unsigned>(e));
      return 1;
    }
    std::puts("held");
    std::fflush(stdout);
    while (std::getchar() != EOF) {
    }
    dos::Close(f);
    return 0;
  }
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
    if (dos::LockRegion(f, dos::kLockAction, rec * 16, 16) != dos::kOk) {
      std::puts("refused");
      return 1;
    }
    std::puts("held");
    std::fflush(stdout);
    dos::Delay(static_cast<unsigned>(std::atoi(argv[4])));
    dos::LockRegion(f, dos::kUnlockAction, rec * 16, 16);
    dos::Close(f);
    return 0;
  }
  return 2;
}
