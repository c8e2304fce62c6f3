// cvtzua USERFILE [-Q]
#include "areabuild/builder.h"
#include "common/ioreport.h"
#include "dos/cmdline.h"
#include "dos/host.h"

namespace {
constexpr uint16_t kSiteEnd = 0x0460;
}

int main(int argc, char** argv) {
  dos::InitHost();
  common::SetMessageChannel(common::Channel::Stdout);
  common::EndProgram(areabuild::RunBuilder(dos::CommandArgs(argc, argv)), kSiteEnd);
}
