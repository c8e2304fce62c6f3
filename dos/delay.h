// The screen unit's millisecond delay.
#pragma once

namespace dos {

void Delay(unsigned milliseconds);

}  // namespace dos
