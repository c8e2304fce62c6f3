// The builder's main sequence.
#include "areabuild/builder.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include "areabuild/hex.h"
#include "areabuild/namecrc.h"
#include "areabuild/sites.h"
#include "areabuild/switches.h"
#include "areabuild/update_memory.h"
#include "areabuild/workareas.h"
#include "common/arearec.h"
#include "common/ioreport.h"
#include "common/userrec.h"
#include "dos/file.h"
#include "dos/share.h"

namespace areabuild {

using common::IoCheck;
using common::IoOp;
using common::Say;

namespace {

constexpr char kAreaFile[] = "zmuser.zua";

void DumpSets(const uint8_t* selected, const uint8_t* flagged, common::Site selectedSite,
              common::Site flaggedSite) {
  Say(SetDump(selected), selectedSite);
  Say(SetDump(flagged), flaggedSite);
}

}  // namespace

int RunBuilder(const std::vector<std::string>& args) {
  if (args.empty()) {
    Say("CVTZUA.EXE will take the users selected area stored in the old format", site::kBuilderHelp1);
    Say("and convert it into the new 3.00 ZMUSER.ZUA file.", site::kBuilderHelp2);
    Say("", site::kBuilderHelp3);
    Say("SYNTAX: CVTZUA.EXE ZMUSER.DAT", site::kBuilderHelp4);
    // No stop: the user file is then standard input.
  }
  uint8_t position = 0;
  const bool quiet = SwitchPresent(args, "-Q", 0, position);
  const std::string userFileName = args.empty() ? std::string() : common::CutTo(args[0], common::kFileNameMax);
  const bool share = dos::ShareInstalled();

  dos::File userFile;
  dos::Error e;
  if (userFileName.empty()) {
    e = dos::OpenStdin(userFile, common::kUserRec300Size);
  } else {
    e = dos::Open(userFile, userFileName, share ? dos::kModeReadDenyNone : dos::kModeReadWriteCompat,
                  common::kUserRec300Size);
  }
  if (e != dos::kOk) {
    Say("ERROR: CANNOT OPEN USER FILE " + userFileName, site::kBuilderNoUserFile);
    return 1;
  }

  HighestArea = kHighestArea;
  bool everyUserUpdated = true;
  common::UserRec300Bytes rec{};
  for (;;) {
    bool eof = true;
    IoCheck(dos::AtEnd(userFile, eof), IoOp::EndTest, site::kBuilderEndTest);
    if (eof) break;
    IoCheck(dos::ReadRecord(userFile, rec.data()), IoOp::Read, site::kBuilderRead);

    const std::string name = common::UserName300(rec);
    const uint32_t crc = NameCrc(name);
    Say("USER CRC : " + LongToHex(crc) + " NAME : " + name, site::kBuilderUserLine);

    WorkSelectedAreas.fill(0);
    WorkFlaggedAreas.fill(0);
    const uint8_t* selected = common::SelectedAreas300(rec);
    const uint8_t* flagged = common::FlaggedAreas300(rec);
    std::copy(selected, selected + common::kAreaBitmapSize, WorkSelectedAreas.begin());
    std::copy(flagged, flagged + common::kAreaBitmapSize, WorkFlaggedAreas.begin());
    if (!quiet) DumpSets(selected, flagged, site::kBuilderSelectedBefore, site::kBuilderFlaggedBefore);

    // A failed message must end the run before this user's records change.
    common::FlushMessages(site::kBuilderFlush);
    if (!UpdateUserAreas(kAreaFile, crc, share, name)) everyUserUpdated = false;

    if (!quiet) DumpSets(WorkSelectedAreas.data(), WorkFlaggedAreas.data(), site::kBuilderSelectedAfter,
                         site::kBuilderFlaggedAfter);
  }
  IoCheck(dos::Close(userFile), IoOp::Close, site::kBuilderClose);
  // One flush for the whole run, so that a run that ends as finished is on
  // the disk; a user's records half written at a power cut are no worse than
  // after a crash. No users: no ZMUSER.ZUA may exist.
  const dos::Error committed = dos::CommitNamed(kAreaFile);
  if (committed != dos::kFileNotFound) IoCheck(committed, IoOp::Commit, site::kBuilderCommit);
  return everyUserUpdated ? 0 : 1;
}

}  // namespace areabuild
