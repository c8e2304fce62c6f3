// cvtzua/hold_clock.h: how long the indexed engine holds ZMUSER.ZUA, and the
// gap it leaves between two holds for the programs waiting their turn.
#pragma once

#include <chrono>

namespace cvtzua {

class HoldClock {
 public:
  // holdMs: the longest hold (0: every user a hold of its own); gapMs: the
  // least time between a hold's end and the next.
  HoldClock(unsigned holdMs, unsigned gapMs) : holdMs_(holdMs), gapMs_(gapMs) {}

  void Held() { heldSince_ = std::chrono::steady_clock::now(); }
  void LetGo() {
    gapPending_ = true;
    releasedAt_ = std::chrono::steady_clock::now();
  }
  // Whether the hold has lasted its time. The clock is read every few users
  // only: a user takes about a microsecond.
  bool TooLong() { return holdMs_ == 0 || ((++skips_ & 7) == 0 && ClockSaysTooLong()); }
  // Before the next open: what is left of the gap.
  void WaitOutGap();

 private:
  bool ClockSaysTooLong() const;

  const unsigned holdMs_, gapMs_;
  std::chrono::steady_clock::time_point heldSince_, releasedAt_;
  bool gapPending_ = false;  // released, the gap not yet waited out
  unsigned skips_ = 0;
};

}  // namespace cvtzua
