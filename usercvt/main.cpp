// zmucvt6 <user file>: converts a 2.27 ZMUSER.DAT to the 3.00 layout.
#include "common/ioreport.h"
#include "dos/cmdline.h"
#include "dos/host.h"
#include "usercvt/convert.h"
#include "usercvt/sites.h"

int main(int argc, char** argv) {
  dos::InitHost();
  common::SetMessageChannel(common::Channel::Stdout);
  common::EndProgram(usercvt::RunConvert(dos::CommandArgs(argc, argv)), usercvt::site::kEnd);
}
