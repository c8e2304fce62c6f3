//===-- dos: the shared half. DOS rules in DOS terms; host calls only through dos/backend.h --===//
// The screen unit's millisecond delay.
#pragma once

namespace dos {

void Delay(unsigned milliseconds);

}  // namespace dos
