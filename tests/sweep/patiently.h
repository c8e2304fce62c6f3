// tests/sweep/patiently.h: the peer programs' wait for a refused open or lock.
#pragma once

#include "dos/delay.h"

namespace peertest {

// Waits out a refused open or lock as the programs do: 10 ms apart, 30 s at most.
template <typename Try>
bool Patiently(Try attempt) {
  for (int n = 0; n < 3000; ++n) {
    if (attempt()) return true;
    dos::Delay(10);
  }
  return false;
}

}  // namespace peertest
