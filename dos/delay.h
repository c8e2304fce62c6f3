// dos/delay.h: the screen unit's millisecond delay.
// The shared half: DOS rules in DOS terms; host calls only through dos/backend.h.
#pragma once

namespace dos {

void Delay(unsigned milliseconds);

}  // namespace dos
