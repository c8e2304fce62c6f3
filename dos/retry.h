// dos/retry.h: how long a program waits out another program's refusal.
// The shared half: DOS rules in DOS terms; host calls only through dos/backend.h.
#pragma once

#include <chrono>

namespace dos {

// A refusal because another program holds a file or a range (a sharing
// conflict, a lock) is passing: DOS programs wait it out by trying again,
// 10 ms apart, at most 3000 times (30 seconds), before they take it as final.
inline constexpr unsigned kRetryTries = 3000;
inline constexpr unsigned kRetryDelayMs = 10;

// One such wait, ended by the clock: it lasts tries x delay from its start
// whatever a try costs (a try that takes longer than its pause would
// otherwise stretch 30 s to minutes), and makes at most tries tries. The
// tries are due delay apart from the start; one that a slow try overran is
// not made up. No tries (0) still means the one try.
class RetryWait {
 public:
  using Clock = std::chrono::steady_clock;
  RetryWait(unsigned tries = kRetryTries, unsigned delayMs = kRetryDelayMs);
  // After a try that was refused: pauses until the next try is due and
  // answers true, or answers false when the wait is over (the last pause
  // made, so that a wait that gives up has lasted its whole length).
  bool Pause();

 private:
  Clock::time_point start_, end_;
  std::chrono::milliseconds delay_;
  unsigned triesLeft_;
};

}  // namespace dos
