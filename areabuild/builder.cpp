// The builder's main sequence.
#include "areabuild/builder.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include "areabuild/hex.h"
#include "areabuild/namecrc.h"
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

constexpr uint16_t kSiteHelp = 0x0441;
constexpr uint16_t kSiteNoUserFile = 0x0442;
constexpr uint16_t kSiteEndTest = 0x0443;
constexpr uint16_t kSiteRead = 0x0444;
constexpr uint16_t kSiteUserLine = 0x0445;
constexpr uint16_t kSiteDumpBefore = 0x0446;
constexpr uint16_t kSiteDumpAfter = 0x0447;
constexpr uint16_t kSiteClose = 0x0448;
constexpr uint16_t kSiteFlush = 0x0449;
constexpr uint16_t kSiteCommit = 0x044A;

constexpr size_t kUserFileNameMax = 79;
constexpr char kAreaFile[] = "zmuser.zua";

void DumpSets(const uint8_t* selected, const uint8_t* flagged, uint16_t site) {
  Say(SetDump(selected), site);
  Say(SetDump(flagged), site);
}

}  // namespace

int RunBuilder(const std::vector<std::string>& args) {
  if (args.empty()) {
    Say("CVTZUA.EXE will take the users selected area stored in the old format", kSiteHelp);
    Say("and convert it into the new 3.00 ZMUSER.ZUA file.", kSiteHelp);
    Say("", kSiteHelp);
    Say("SYNTAX: CVTZUA.EXE ZMUSER.DAT", kSiteHelp);
    // No stop: the user file is then standard input.
  }
  uint8_t position = 0;
  const bool quiet = SwitchPresent(args, "-Q", 0, position);
  const std::string userFileName = args.empty() ? std::string() : common::CutTo(args[0], kUserFileNameMax);
  const bool share = dos::ShareInstalled();

  dos::File userFile;
  dos::Error e;
  if (userFileName.empty()) {
    e = dos::OpenStdin(userFile, common::kUserRec300Size);
  } else {
    const uint8_t savedMode = dos::FileMode();
    dos::FileMode() = share ? dos::kModeReadDenyNone : dos::kModeReadWriteCompat;
    e = dos::Open(userFile, userFileName, dos::FileMode(), common::kUserRec300Size);
    dos::FileMode() = savedMode;
  }
  if (e != dos::kOk) {
    Say("ERROR: CANNOT OPEN USER FILE " + userFileName, kSiteNoUserFile);
    return 1;
  }

  HighestArea = kHighestArea;
  bool everyUserUpdated = true;
  common::UserRec300Bytes rec{};
  for (;;) {
    bool eof = true;
    IoCheck(dos::AtEnd(userFile, eof), IoOp::EndTest, kSiteEndTest);
    if (eof) break;
    IoCheck(dos::ReadRecord(userFile, rec.data()), IoOp::Read, kSiteRead);

    const std::string name = common::UserName300(rec);
    const uint32_t crc = NameCrc(name);
    Say("USER CRC : " + LongToHex(crc) + " NAME : " + name, kSiteUserLine);

    WorkSelectedAreas.fill(0);
    WorkFlaggedAreas.fill(0);
    const uint8_t* selected = common::SelectedAreas300(rec);
    const uint8_t* flagged = common::FlaggedAreas300(rec);
    std::copy(selected, selected + common::kAreaBitmapSize, WorkSelectedAreas.begin());
    std::copy(flagged, flagged + common::kAreaBitmapSize, WorkFlaggedAreas.begin());
    if (!quiet) DumpSets(selected, flagged, kSiteDumpBefore);

    // A failed message must end the run before this user's records change.
    common::FlushMessages(kSiteFlush);
    if (!UpdateUserAreas(kAreaFile, crc, share, name)) everyUserUpdated = false;

    if (!quiet) DumpSets(WorkSelectedAreas.data(), WorkFlaggedAreas.data(), kSiteDumpAfter);
  }
  IoCheck(dos::Close(userFile), IoOp::Close, kSiteClose);
  // One flush for the whole run, so that a run that ends as finished is on
  // the disk; a user's records half written at a power cut are no worse than
  // after a crash. No users: no ZMUSER.ZUA may exist.
  const dos::Error committed = dos::CommitNamed(kAreaFile);
  if (committed != dos::kFileNotFound) IoCheck(committed, IoOp::Commit, kSiteCommit);
  return everyUserUpdated ? 0 : 1;
}

}  // namespace areabuild
