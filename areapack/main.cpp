/*
 * Sets up the host, runs the pack on the command arguments and ends with its status.
 */
#include "areapack/pack.h"
#include "areapack/sites.h"
#include "common/ioreport.h"
#include "dos/cmdline.h"
#include "dos/host.h"

int main(int argc, char** argv) {
  dos::InitHost();
  const int status = areapack::RunPack(dos::CommandArgs(argc, argv));
  common::EndProgram(status, areapack::site::kEnd);
}
