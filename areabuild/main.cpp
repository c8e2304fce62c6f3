// cvtzua USERFILE [-Q]
#include "areabuild/builder.h"
#include "areabuild/sites.h"
#include "common/ioreport.h"
#include "dos/cmdline.h"
#include "dos/host.h"

// The channel is chosen before RunBuilder writes its first message; its result, 0 or 1, goes to
// EndProgram.
int main(int argc, char** argv) {
  dos::InitHost();
  common::SetMessageChannel(common::Channel::Stdout);
  common::EndProgram(areabuild::RunBuilder(dos::CommandArgs(argc, argv)), areabuild::site::kEnd);
}
