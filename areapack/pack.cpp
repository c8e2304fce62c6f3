#include "areapack/pack.h"

#include <array>

#include "common/areafile.h"
#include "common/arearec.h"
#include "common/ioreport.h"
#include "dos/host.h"

namespace areapack {

namespace {

using common::IoCheck;
using common::IoOp;

// Call sites for the I/O error report.
constexpr uint16_t kSiteExistsUsers = 0x0301;
constexpr uint16_t kSiteExistsAreas = 0x0302;
constexpr uint16_t kSiteEndTest = 0x0303;
constexpr uint16_t kSiteRead = 0x0304;
constexpr uint16_t kSiteWrite = 0x0305;
constexpr uint16_t kSiteCreate = 0x0306;
constexpr uint16_t kSiteCloseOut = 0x0307;
constexpr uint16_t kSiteCloseIn = 0x0308;
constexpr uint16_t kSiteRename = 0x030A;
constexpr uint16_t kSiteHelp = 0x030B;
constexpr uint16_t kSiteProgress = 0x030C;
constexpr uint16_t kSiteCommit = 0x030D;
constexpr uint16_t kSiteCommitDirectory = 0x030E;

constexpr std::string_view kHelp[] = {
    "This utility will update the user's ZMUSER.ZUA file with the",
    "latest area tag crcs in ZMAREAS.ADX. You should use this if the",
    "area numbers have not changed but the area tags have changed",
    "The opposite is not required because ZMMAIL will perform this check",
    "anyway.",
};
constexpr std::string_view kProgress =
    "Stamping the User Selected Areas with BBS Area Information....";

constexpr std::string_view kInputName = "zmuser.zua";
constexpr std::string_view kOutputName = "zmuser.new";

dos::File& OutputFile() {
  static dos::File file;
  return file;
}

}  // namespace

bool FileExists(std::string_view name, uint16_t site) {
  if (name.empty()) return false;
  uint8_t attr = 0;
  const dos::Error e = dos::GetAttributes(name, attr);
  if (e == dos::kFileNotFound || e == dos::kPathNotFound) return false;
  // Counting a failing disk as "no file" would end the run as if all were well.
  IoCheck(e, IoOp::Attributes, site);
  return (attr & (dos::kAttrVolumeLabel | dos::kAttrDirectory)) == 0;
}

void CopyLiveRecords(dos::File& in, dos::File& out) {
  std::array<uint8_t, common::kUserAreaRecSize> rec;
  for (;;) {
    bool eof = true;
    IoCheck(dos::AtEnd(in, eof), IoOp::EndTest, kSiteEndTest);
    if (eof) return;
    IoCheck(dos::ReadRecord(in, rec.data()), IoOp::Read, kSiteRead);
    const uint16_t status = static_cast<uint16_t>(rec[common::kAreaStatusOffset] |
                                                  rec[common::kAreaStatusOffset + 1] << 8);
    if (status != common::kStatusFree)
      IoCheck(dos::WriteRecord(out, rec.data()), IoOp::Write, kSiteWrite);
  }
}

int RunPack(const std::vector<std::string>& args) {
  common::SetMessageChannel(common::Channel::Console);
  const std::string first = args.empty() ? std::string() : args.front();
  if (first == "?") {
    for (std::string_view line : kHelp) common::Say(line, kSiteHelp);
    return 0;
  }
  if (!FileExists("ZMUSER.ZUA", kSiteExistsUsers)) return 0;
  if (!FileExists("ZMAREAS.ADX", kSiteExistsAreas)) return 0;

  // Left closed when it gives up; the first end test then reports 103.
  common::OpenAreaFile(kInputName, false);
  dos::File& in = common::AreaFile();
  dos::File& out = OutputFile();
  // zmuser.new linked to the input: creating it would empty ZMUSER.ZUA.
  if (dos::SameFile(kOutputName, kInputName))
    common::FatalIoError(dos::kAccessDenied, IoOp::Create, kSiteCreate);
  IoCheck(dos::Create(out, kOutputName, common::kUserAreaRecSize), IoOp::Create, kSiteCreate);
  // Nobody reads zmuser.new while it is built; gathered writes keep the
  // record-at-a-time copy near the speed of a plain file copy.
  dos::SetWriteBehind(out, true);
  common::Say(kProgress, kSiteProgress);

  CopyLiveRecords(in, out);

  // The packed copy must be on the disk before ZMUSER.ZUA is retired: else
  // a power cut can leave an empty file under its name and no old one.
  IoCheck(dos::Commit(out), IoOp::Commit, kSiteCommit);
  IoCheck(dos::Close(out), IoOp::Close, kSiteCloseOut);
  {
    // The input stays open until its copy has taken its name in one rename:
    // the name ZMUSER.ZUA is never missing, so nobody can create an empty one
    // meanwhile, and nothing can be written into the input after it was
    // copied. A signal cannot stop the run between the two.
    dos::BreakGuard noBreak;
    IoCheck(dos::ReplaceOpen(kOutputName, in, kInputName), IoOp::Rename, kSiteRename);
    IoCheck(dos::Close(in), IoOp::Close, kSiteCloseIn);
  }
  IoCheck(dos::CommitDirectories({kInputName}), IoOp::Commit, kSiteCommitDirectory);
  return 0;
}

}  // namespace areapack
