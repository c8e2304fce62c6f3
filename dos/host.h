// Process set-up for the host layer, called first by every program.
#pragma once

namespace dos {

// A failed console write must be an I/O error like any other, not a signal.
void InitHost();

}  // namespace dos
