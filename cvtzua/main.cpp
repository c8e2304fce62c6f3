// cvtzua/main.cpp: the entry point of cvtzua USERFILE [-Q].
#include "cvtzua/builder.h"
#include "cvtzua/sites.h"
#include "common/ioreport.h"
#include "dos/cmdline.h"
#include "dos/host.h"

int main(int argc, char** argv) {
  dos::InitHost();
  common::SetMessageChannel(common::Channel::Stdout);
  common::EndProgram(cvtzua::RunBuilder(dos::CommandArgs(argc, argv)), cvtzua::site::kEnd);
}
