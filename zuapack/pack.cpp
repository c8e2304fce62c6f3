// zuapack/pack.cpp: the packing run of zuapack.
#include "zuapack/pack.h"

#include <array>
#include <atomic>

#include "common/areafile.h"
#include "common/arearec.h"
#include "common/diagnose.h"
#include "common/ioreport.h"
#include "common/sites.h"
#include "zuapack/sites.h"
#include "dos/console.h"
#include "dos/host.h"

namespace zuapack {

namespace {

using common::IoCheck;
using common::IoOp;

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

// Both files live as long as the program: a fatal report closes them at its end.
dos::File& InputFile() {
  static dos::File file;
  return file;
}

dos::File& OutputFile() {
  static dos::File file;
  return file;
}

// How far the run has come, for the line of a fatal report and of a break
// (read inside the signal handler).
enum class Stage { Untouched, CopyMade, Replaced };
std::atomic<Stage> g_stage{Stage::Untouched};

// Inside the signal handler: constant words only.
void DescribeBreak(common::diag::BreakText& text, const char* cause) {
  switch (g_stage.load()) {
    case Stage::Untouched:
      text << "stopped by " << cause << "; nothing was changed: run zuapack again";
      break;
    case Stage::CopyMade:
      text << "ZMUSER.ZUA: stopped by " << cause
           << "; ZMUSER.ZUA is unchanged and ZMUSER.NEW is unfinished: delete ZMUSER.NEW and run zuapack again";
      break;
    case Stage::Replaced:
      text << "ZMUSER.ZUA: stopped by " << cause << "; the pack is done: run sync";
      break;
  }
}

common::diag::SiteView DescribeSite(common::Site where, IoOp op) {
  common::diag::SiteView v;
  switch (where.value) {
    case site::kExistsAreas.value: v.file = "ZMAREAS.ADX"; break;
    case site::kWrite.value:
    case site::kCreate.value:
    case site::kCloseOut.value:
    case site::kCommit.value:
    case site::kOutputIsInput.value: v.file = "ZMUSER.NEW"; break;
    case site::kHelp.value:
    case site::kProgress.value:
    case common::site::kAreaFileMessage.value: v.file = "the console"; break;
    default: v.file = op == IoOp::Console ? "" : "ZMUSER.ZUA"; break;
  }
  switch (g_stage) {
    case Stage::Untouched:
      v.state = "nothing was changed";
      v.step = "run zuapack again";
      break;
    case Stage::CopyMade:
      v.state = where.value == site::kRename.value ? "ZMUSER.ZUA is unchanged and ZMUSER.NEW holds its packed copy"
                                                    : "ZMUSER.ZUA is unchanged";
      v.step = "delete ZMUSER.NEW and run zuapack again";
      break;
    case Stage::Replaced:
      v.state = "the pack is done";
      v.step = "run sync";
      break;
  }
  return v;
}

// Standard error is the console's own channel: the lines wait for the end.
bool ConsoleOnStderr() { return dos::ConsoleIsStandardError(); }

}  // namespace

bool FileExists(std::string_view name, common::Site site) {
  if (name.empty()) return false;
  uint8_t attr = 0;
  const dos::Error e = dos::GetAttributes(name, attr);
  if (common::diag::ClassifyOpen(e) == common::diag::OpenRefusal::NotFound) return false;
  // Counting a failing disk as "no file" would end the run as if all were well.
  IoCheck(e, IoOp::Attributes, site);
  return (attr & (dos::kAttrVolumeLabel | dos::kAttrDirectory)) == 0;
}

Copied CopyLiveRecords(dos::File& in, dos::File& out) {
  std::array<uint8_t, common::kUserAreaRecSize> rec;
  Copied n;
  for (;;) {
    bool eof = true;
    IoCheck(dos::AtEnd(in, eof), IoOp::EndTest, site::kEndTest);
    if (eof) return n;
    IoCheck(dos::ReadRecord(in, rec.data()), IoOp::Read, site::kRead);
    if (common::AreaIsFree(rec.data())) {
      ++n.dropped;
    } else {
      IoCheck(dos::WriteRecord(out, rec.data()), IoOp::Write, site::kWrite);
      ++n.kept;
    }
  }
}

void SetUpDiagnostics() {
  common::diag::SetProgram("zuapack");
  common::diag::SetSiteDescriber(DescribeSite);
  common::diag::HoldWhen(ConsoleOnStderr);
  common::diag::SetBreakDescriber(DescribeBreak);
}

int RunPack(const std::vector<std::string>& args) {
  common::SetMessageChannel(common::Channel::Console);
  const std::string first = args.empty() ? std::string() : args.front();
  if (first == "?") {
    for (std::string_view line : kHelp) common::Say(line, site::kHelp);
    return 0;
  }
  if (!FileExists("ZMUSER.ZUA", site::kExistsUsers)) {
    common::diag::SetEnding("no ZMUSER.ZUA here; nothing to do");
    return 0;
  }
  if (!FileExists("ZMAREAS.ADX", site::kExistsAreas)) {
    common::diag::SetEnding("no ZMAREAS.ADX here; nothing to do");
    return 0;
  }

  // Left closed when it gives up; the first end test then reports 103.
  dos::File& in = InputFile();
  common::OpenAreaFile(in, kInputName, false);
  dos::File& out = OutputFile();
  // zmuser.new linked to the input: creating it would empty ZMUSER.ZUA.
  if (dos::SameFile(kOutputName, kInputName))
    common::FatalIoError(dos::kAccessDenied, IoOp::Create, site::kOutputIsInput);
  IoCheck(dos::Create(out, kOutputName, common::kUserAreaRecSize), IoOp::Create, site::kCreate);
  g_stage = Stage::CopyMade;
  // Nobody reads zmuser.new while it is built; gathered writes keep the
  // record-at-a-time copy near the speed of a plain file copy.
  dos::SetWriteBehind(out, true);
  common::Say(kProgress, site::kProgress);

  const Copied copied = CopyLiveRecords(in, out);

  // The packed copy must be on the disk before ZMUSER.ZUA is retired: else
  // a power cut can leave an empty file under its name and no old one.
  IoCheck(dos::Commit(out), IoOp::Commit, site::kCommit);
  IoCheck(dos::Close(out), IoOp::Close, site::kCloseOut);
  {
    // The input stays open until its copy has taken its name in one rename:
    // the name ZMUSER.ZUA is never missing, so nobody can create an empty one
    // meanwhile, and nothing can be written into the input after it was
    // copied. A signal cannot stop the run between the two.
    dos::BreakGuard noBreak;
    IoCheck(dos::ReplaceOpen(kOutputName, in, kInputName), IoOp::Rename, site::kRename);
    g_stage = Stage::Replaced;
    IoCheck(dos::Close(in), IoOp::Close, site::kCloseIn);
  }
  IoCheck(dos::CommitDirectories({kInputName}), IoOp::Commit, site::kCommitDirectory);
  common::diag::SetEnding("ZMUSER.ZUA: dropped " + common::diag::Count(copied.dropped, "free record", "free records") +
                          ", kept " + std::to_string(copied.kept));
  return 0;
}

}  // namespace zuapack
