/*
 * Waits by passing the millisecond count, unchanged and unchecked, to sys::SleepFor.
 */
#include "dos/delay.h"

#include "dos/syscalls.h"

namespace dos {

void Delay(unsigned milliseconds) { sys::SleepFor(milliseconds); }

}  // namespace dos
