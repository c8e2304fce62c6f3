// zmucvt6/main.cpp: zmucvt6 <user file>: converts a 2.27 ZMUSER.DAT to the 3.00 layout.
#include "common/ioreport.h"
#include "dos/cmdline.h"
#include "dos/host.h"
#include "zmucvt6/convert.h"
#include "zmucvt6/sites.h"

int main(int argc, char** argv) {
  dos::InitHost();
  common::SetMessageChannel(common::Channel::Stdout);
  common::EndProgram(zmucvt6::RunConvert(dos::CommandArgs(argc, argv)), zmucvt6::site::kEnd);
}
