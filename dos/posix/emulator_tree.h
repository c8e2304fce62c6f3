// dos/posix/emulator_tree.h: our part in dosemu2's sharing state, beside the emulator's processes.
// The Linux backend (folder dos/posix/): Linux calls (OFD locks, inotify, /proc, renameat2), behind dos/backend.h.
// The sharing state of dosemu2, the DOS emulator sysops run the mail program
// in: a tree of lock directories (docs/design.md section 3), which our markers do
// not reach and which does not see our markers. Every open, delete and
// rename of ours also takes part in it as an emulator process would, so that
// each side refuses what the other holds. Between two of our own programs
// the markers alone decide: our entries in the tree are marked as ours.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dos/errors.h"

namespace dos::posix::emulator {

// The names of one file's locks, as suffixes of its key.
enum Lock { kCompat, kNonCompat, kDenyRead, kDenyWrite, kRead, kWrite, kWhole, kLockCount };

// Which of a file's locks programs other than ours hold (bit n: Lock n).
using Holds = uint8_t;

// The locks an open with the given DOS mode takes (the create is the
// compatibility open with read and write), kWhole included.
Holds LocksOf(uint8_t mode);
// Whether an open with this mode is refused beside those holds: by the
// emulator's own rules or by the DOS table read for the modes the holds
// show, whichever is stricter.
bool Refuses(uint8_t mode, bool readOnlyFile, Holds others);

// The key of a host path: absolute, every '/' written as '\'. Empty when
// the path's directory cannot be named.
std::string KeyOf(const std::string& path);

// What one open of ours holds in the tree; nullptr for none.
struct OpenHold;

// Joins the tree for an open of path with mode, under the exclusive lock of
// the name as the emulator opens. 32 when an emulator's holder refuses it;
// otherwise 0, with hold set when the tree could be used for the file.
// emulatorPids, when given, gets the process ids of the emulator's holders
// of the name (whose opens the tree shows).
Error Join(const std::string& path, uint8_t mode, bool readOnlyFile, OpenHold*& hold,
           std::vector<long>* emulatorPids = nullptr);
void Leave(OpenHold*& hold);

// Holds the exclusive locks of one or two names, as the emulator does around
// a delete or rename, and tells whether an emulator's open holds the first.
class NameGuard {
 public:
  explicit NameGuard(const std::string& path, const std::string& second = {});
  NameGuard(const NameGuard&) = delete;
  NameGuard& operator=(const NameGuard&) = delete;
  ~NameGuard();
  // 32 when an emulator's open holds the first name (or the exclusive lock
  // could not be had in time), else 0.
  Error Check() const { return refused_; }

 private:
  std::vector<void*> locks_;
  Error refused_ = kOk;
};

// The root, when this run made it, goes at the end if nothing is left in it
// (an emulator's or another program's entries keep it): at exit, and from a
// fatal end once every file was let go.
void LeaveRoot();

}  // namespace dos::posix::emulator
