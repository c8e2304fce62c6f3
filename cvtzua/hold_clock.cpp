// cvtzua/hold_clock.cpp: the indexed engine's hold and gap times.
#include "cvtzua/hold_clock.h"

#include "dos/delay.h"

namespace cvtzua {

bool HoldClock::ClockSaysTooLong() const {
  return std::chrono::steady_clock::now() - heldSince_ >= std::chrono::milliseconds(holdMs_);
}

void HoldClock::WaitOutGap() {
  // Without a LetGo since the last wait, there is no gap to measure.
  if (!gapPending_) return;
  gapPending_ = false;
  const auto waited =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - releasedAt_);
  const auto gap = std::chrono::milliseconds(gapMs_);
  // With gap 50 and 20.7 ms gone, waited truncates to 20, leaving 30. The test keeps a negative
  // rest from becoming a huge unsigned delay.
  if (waited < gap) dos::Delay(static_cast<unsigned>((gap - waited).count()));
}

}  // namespace cvtzua
