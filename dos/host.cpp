#include "dos/host.h"

#include <csignal>

namespace dos {

void InitHost() { std::signal(SIGPIPE, SIG_IGN); }

}  // namespace dos
