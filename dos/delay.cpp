#include "dos/delay.h"

#include <chrono>
#include <thread>

namespace dos {

void Delay(unsigned milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

}  // namespace dos
