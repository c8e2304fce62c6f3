// dos/retry.h: how long a program waits out another program's refusal.
// The shared half: DOS rules in DOS terms; host calls only through dos/backend.h.
#pragma once

namespace dos {

// A refusal because another program holds a file or a range (a sharing
// conflict, a lock) is passing: DOS programs wait it out by trying again,
// 10 ms apart, at most 3000 times (30 seconds), before they take it as final.
inline constexpr unsigned kRetryTries = 3000;
inline constexpr unsigned kRetryDelayMs = 10;

}  // namespace dos
