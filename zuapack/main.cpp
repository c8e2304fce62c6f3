// zuapack/main.cpp: zuapack, which drops the free records from ZMUSER.ZUA ("?" for help).
#include "zuapack/pack.h"
#include "zuapack/sites.h"
#include "common/ioreport.h"
#include "dos/cmdline.h"
#include "dos/host.h"

int main(int argc, char** argv) {
  dos::InitHost();
  const int status = zuapack::RunPack(dos::CommandArgs(argc, argv));
  common::EndProgram(status, zuapack::site::kEnd);
}
