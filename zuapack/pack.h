// zuapack/pack.h: the packing run of zuapack.
// Rewrites ZMUSER.ZUA without its free records, through zmuser.new.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/site.h"
#include "dos/file.h"

namespace zuapack {

// True when name is there as a file: not a directory or volume label.
// Read-only, hidden and system files count. "Not found" (2 or 3) is a plain
// false; any other error of the attribute query is a disk-level fault and
// ends the program with the I/O error report at site.
bool FileExists(std::string_view name, common::Site site);

struct Copied {
  unsigned long kept = 0;
  unsigned long dropped = 0;
};

// Copies every record of in whose Status is not FFFFh to out, unchanged and
// in order, until in is at its end; answers how many it kept and dropped.
// Every failure is fatal: 103 when in is not open, 100 on a partial last
// record, 101 on a full disk.
Copied CopyLiveRecords(dos::File& in, dos::File& out);

// The lines on standard error (common/diagnose.h): who speaks, what each
// report site works on, and the console's bytes first.
void SetUpDiagnostics();

// The whole program on its command-line arguments; answers the exit status
// (fatal errors end the process on the spot).
int RunPack(const std::vector<std::string>& args);

}  // namespace zuapack
