// dos/retry.cpp: waits for another program that end on the clock.
// The shared half: DOS rules in DOS terms; host calls only through dos/backend.h.
#include "dos/retry.h"

#include <algorithm>

#include "dos/delay.h"
#include "dos/faults.h"

namespace dos {

RetryWait::RetryWait(unsigned tries, unsigned delayMs)
    : start_(Clock::now()), delay_(delayMs), triesLeft_(std::max(tries, 1u)) {
  auto length = delay_ * triesLeft_;
  // Test builds may cut every wait short, so that a give-up is quick to see.
  if (const unsigned long cap = faults::WaitCapMs(); cap != 0)
    length = std::min<std::chrono::milliseconds>(length, std::chrono::milliseconds(cap));
  end_ = start_ + length;
}

bool RetryWait::Pause() {
  --triesLeft_;
  if (delay_.count() == 0) return triesLeft_ != 0;  // tries without pauses: counted alone
  Clock::time_point now = Clock::now();
  if (now >= end_) return false;
  // The next try is due at the next whole delay since the start.
  const auto due = std::min(end_, start_ + ((now - start_) / delay_ + 1) * delay_);
  while (now < due) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(due - now);
    Delay(static_cast<unsigned>(left.count()));
    now = Clock::now();
  }
  return triesLeft_ != 0 && now < end_;
}

}  // namespace dos
