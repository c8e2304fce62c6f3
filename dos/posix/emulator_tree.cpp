// dos/posix/emulator_tree.cpp: dosemu2's lock tree, taken and left as the emulator does it.
// The Linux backend (folder dos/posix/): Linux calls (OFD locks, inotify, /proc, renameat2), behind dos/backend.h.
// dosemu2's lock tree, step by step as the emulator keeps it, so that both
// sides can create and remove the same directories. Under the root:
// dosemu2_sh/N is a lock named N, a directory holding one file LCK..<pid>_<x>
// a holder, each flocked exclusively by its holder, who also keeps a shared
// flock on N; N is held while N cannot be flocked exclusively. dosemu2_ex/N
// is the same, taken exclusively, around opens, deletes and renames.
#include "dos/posix/emulator_tree.h"

#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <random>
#include <set>
#include <utility>

#include "dos/delay.h"
#include "dos/faults.h"
#include "dos/file.h"
#include "dos/posix/share.h"
#include "dos/posix/syscalls.h"
#include "dos/retry.h"

namespace dos::posix::emulator {

struct OpenHold {
  std::vector<void*> locks;
};

namespace {

constexpr char kSharedDir[] = "dosemu2_sh";
constexpr char kExclusiveDir[] = "dosemu2_ex";
constexpr char kLockPrefix[] = "LCK..";
// What our LCK files hold; the emulator's are empty. Between our own
// programs the markers decide, so our entries are told apart by this.
constexpr char kOurTag[] = "zemtra-migrate\n";
// Longest suffix and the temporary directory's ".XXXXXX".
constexpr size_t kNameSlack = sizeof ".noncompat" - 1 + 7;
// The emulator waits for the exclusive lock without limit; it is held for
// the length of one open. A holder that never lets go (an emulator stopped
// inside an open) is a refusal here after a short wait, which the caller
// waits out as any sharing conflict, within its own announced wait; once
// such a wait was spent on a name, further tries of it are one try each
// until it is had again, so that each open or user pays it once at most.
constexpr unsigned kExclusiveWaitMs = 500;
constexpr unsigned kExclusiveDelayMs = 10;

const char* SuffixOf(int lock) {
  switch (lock) {
    case kCompat: return ".compat";
    case kNonCompat: return ".noncompat";
    case kDenyRead: return ".denyR";
    case kDenyWrite: return ".denyW";
    case kRead: return ".R";
    case kWrite: return ".W";
    default: return "";
  }
}

void Note(const std::string& text) {
  const std::string line = "note: " + text + "\n";
  (void)sys::BesideWrite(2, line.data(), line.size());
}

// Each kind of trouble is told once a run.
void NoteOnce(bool& told, const std::string& text) {
  if (told) return;
  told = true;
  Note(text);
}
bool g_toldTrouble = false, g_toldLong = false;

struct Root {
  int fd = -1;
  std::string path;
  std::string bare;  // path without a trailing "/" or "/."
  // Entries we make belong to the root's owner: a program run as root
  // beside an emulator of another user must leave entries that user can use.
  bool chown = false;
  uid_t uid = 0;
  gid_t gid = 0;
  size_t nameMax = NAME_MAX;
};

// The root's path when this run made it.
std::string& MadeRoot() {
  static std::string made;
  return made;
}

// Made by this run: gone again at its end when nothing is left in it.
void MadeForThisRun(const std::string& bare) {
  static bool leaving = false;
  MadeRoot() = bare;
  if (!std::exchange(leaving, true)) sys::AtExit(LeaveRoot);
}

// Another run of ours removes the root it made once it leaves it empty,
// even while this run has it open: a root found removed is made and opened
// again under its name, or the steps inside it would fail for the rest of
// the run.
void MakeAgainIfRemoved(Root& root) {
  struct stat st;
  if (sys::AtStat(root.fd, ".", &st, 0) != 0 || st.st_nlink != 0) return;
  if (sys::AtMkdir(AT_FDCWD, root.bare.c_str(), 0755) == 0) MadeForThisRun(root.bare);
  const int fd = sys::AtOpen(AT_FDCWD, root.bare.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return;  // the old one stays: its steps fail as they would have
  sys::BesideClose(root.fd);
  root.fd = fd;
}

const Root* OpenRoot() {
  static Root root;
  static int state = -1;  // -1 not asked, 0 not usable, 1 usable
  if (state == 1) MakeAgainIfRemoved(root);
  if (state >= 0) return state == 1 ? &root : nullptr;
  state = 0;
  const char* named = std::getenv("ZEMTRA_DOSEMU2_DIR");
  if (named != nullptr && *named == '\0') return nullptr;  // switched off
  root.path = named != nullptr ? named : "/tmp/dosemu2_" + std::to_string(sys::UserId());
  const auto refuse = [&](const char* why) {
    Note("dosemu2 lock directory " + root.path + " not used (" + why +
         "): DOS programs in dosemu2 do not see these opens, nor these programs theirs");
    return nullptr;
  };
  // A trailing "/" or "/." names the same directory, but would have the
  // kernel follow a link there: without them a link stays a link.
  std::string bare = root.path;
  for (;;) {
    if (bare.size() > 1 && bare.back() == '/') bare.pop_back();
    else if (bare.size() > 1 && bare.compare(bare.size() - 2, 2, "/.") == 0) bare.pop_back();
    else break;
  }
  root.bare = bare;
  if (sys::AtMkdir(AT_FDCWD, bare.c_str(), 0755) == 0) {
    MadeForThisRun(bare);
  } else if (errno != EEXIST) {
    return refuse(std::strerror(errno));
  }
  // Never followed: a link could lead our creates and removes anywhere.
  root.fd = sys::AtOpen(AT_FDCWD, bare.c_str(), O_RDONLY | O_DIRECTORY);
  if (root.fd < 0) return refuse(errno == ELOOP || errno == ENOTDIR ? "not a directory" : std::strerror(errno));
  struct stat st;
  if (sys::AtStat(root.fd, ".", &st, 0) != 0) return refuse(std::strerror(errno));
  const uid_t me = sys::EffectiveUserId();
  if (st.st_uid != me) {
    // Only root may work in another user's tree, and only when told to.
    if (me != 0 || named == nullptr) return refuse("owned by another user");
    root.chown = true;
    root.uid = st.st_uid;
    root.gid = st.st_gid;
  }
  if (me != 0 && (st.st_mode & S_IWUSR) == 0) return refuse("not writable");
  const long max = sys::NameMax(root.fd);
  if (max > 0) root.nameMax = static_cast<size_t>(max);
  state = 1;
  return &root;
}

std::string RandomPart() {
  static std::minstd_rand rng(sys::RandomSeed());
  static constexpr char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string s(6, 'X');
  for (char& c : s) c = kChars[rng() % (sizeof kChars - 1)];
  return s;
}

void Own(const Root& r, int dir, const char* name) {
  if (r.chown) (void)sys::AtChown(dir, name, r.uid, r.gid);
}

// Removes the LCK files of N that nobody holds (their holders were killed).
void CollectStale(int nameFd, const std::string& mine = {}) {
  std::vector<std::string> names;
  if (!sys::ListDir(nameFd, names)) return;
  for (const std::string& n : names) {
    if (n.compare(0, sizeof kLockPrefix - 1, kLockPrefix) != 0 || n == mine) continue;
    const int fd = sys::AtOpen(nameFd, n.c_str(), O_RDONLY | O_NONBLOCK);
    if (fd < 0) continue;
    if (sys::Flock(fd, LOCK_SH | LOCK_NB) == 0) (void)sys::AtUnlink(nameFd, n.c_str(), 0);
    sys::BesideClose(fd);
  }
}

// One of the root's two folders of locks (dosemu2_sh, dosemu2_ex), opened
// once for the locks of one operation. Its last holder removes it; it is
// made again, and opened again, when a step finds it gone.
class Place {
 public:
  Place(const Root& r, const char* name) : r_(r), name_(name) {}
  Place(const Place&) = delete;
  Place& operator=(const Place&) = delete;
  ~Place() { Forget(); }
  const Root& root() const { return r_; }
  // The folder's descriptor, or -1 (errno set; ENOENT when it is missing
  // and make is false).
  int Fd(bool make) {
    if (fd_ >= 0) return fd_;
    if (make) {
      int made = sys::AtMkdir(r_.fd, name_, 0775);
      // The root itself went meanwhile (another run of ours left it empty):
      // made again once, then the folder in it.
      if (made != 0 && errno == ENOENT && OpenRoot() != nullptr) made = sys::AtMkdir(r_.fd, name_, 0775);
      if (made == 0) Own(r_, r_.fd, name_);
      else if (errno != EEXIST) return -1;
    }
    fd_ = sys::AtOpen(r_.fd, name_, O_RDONLY | O_DIRECTORY);
    return fd_;
  }
  void Forget() {
    if (fd_ >= 0) sys::BesideClose(fd_);
    fd_ = -1;
  }
  // As the last holder does: the folder goes when it is empty.
  void RemoveIfEmpty() {
    Forget();
    (void)sys::AtUnlink(r_.fd, name_, AT_REMOVEDIR);
  }

 private:
  const Root& r_;
  const char* name_;
  int fd_ = -1;
};

// One lock taken (shlock_open): the directory N flocked, our LCK file in it.
struct Taken {
  std::string name, lck;
  int nameFd = -1, lckFd = -1;
};

// shlock_close, but for the folder itself, which the caller removes once
// it is done with it.
void Drop(Place& place, Taken* t) {
  if (t == nullptr) return;
  (void)sys::AtUnlink(t->nameFd, t->lck.c_str(), 0);
  sys::BesideClose(t->lckFd);
  const int dir = place.Fd(false);
  if (dir >= 0) (void)sys::AtUnlink(dir, t->name.c_str(), AT_REMOVEDIR);  // fails while not empty
  sys::BesideClose(t->nameFd);  // the flock goes with it
  delete t;
}

void DropAll(Place& place, std::vector<void*>& taken) {
  for (auto it = taken.rbegin(); it != taken.rend(); ++it) Drop(place, static_cast<Taken*>(*it));
  taken.clear();
  place.RemoveIfEmpty();
}

long Pid() {
  static const long pid = sys::ProcessId();
  return pid;
}

// Takes lock name: 0, EWOULDBLOCK when it is taken exclusively and somebody
// holds it, else the errno of the step that failed.
int Take(Place& place, const std::string& name, bool exclusive, Taken*& out) {
  out = nullptr;
  const Root& r = place.root();
  // A temporary directory with our LCK file in it, locked before it is seen,
  // so that N is never created empty.
  std::string tmp;
  int err = EEXIST;
  for (int i = 0; i < 100 && err == EEXIST; ++i) {
    tmp = name + "." + RandomPart();
    err = sys::AtMkdir(r.fd, tmp.c_str(), 0700) == 0 ? 0 : errno;
  }
  if (err != 0) return err;
  Own(r, r.fd, tmp.c_str());
  const int tmpFd = sys::AtOpen(r.fd, tmp.c_str(), O_RDONLY | O_DIRECTORY);
  if (tmpFd < 0) {
    err = errno;
    (void)sys::AtUnlink(r.fd, tmp.c_str(), AT_REMOVEDIR);
    return err;
  }
  (void)sys::Fchmod(tmpFd, 0770);
  std::string lck;
  int lckFd = -1;
  for (int i = 0; i < 100 && lckFd < 0; ++i) {
    lck = std::string(kLockPrefix) + std::to_string(Pid()) + "_" + RandomPart();
    lckFd = sys::AtOpen(tmpFd, lck.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    if (lckFd < 0 && errno != EEXIST) break;
  }
  const auto undoTmp = [&](int e) {
    if (lckFd >= 0) {
      (void)sys::AtUnlink(tmpFd, lck.c_str(), 0);
      sys::BesideClose(lckFd);
    }
    sys::BesideClose(tmpFd);
    (void)sys::AtUnlink(r.fd, tmp.c_str(), AT_REMOVEDIR);
    return e;
  };
  if (lckFd < 0) return undoTmp(errno);
  Own(r, tmpFd, lck.c_str());
  if (sys::Flock(lckFd, LOCK_EX | LOCK_NB) != 0 ||
      sys::BesideWrite(lckFd, kOurTag, sizeof kOurTag - 1) != static_cast<ssize_t>(sizeof kOurTag - 1))
    return undoTmp(errno);

  // Into place: the whole directory when N is missing, else the LCK file
  // alone. A folder or N removed under us by its last holder is made again.
  int nameFd = -1;
  bool whole = false;
  for (int i = 0; i < 1000 && nameFd < 0; ++i) {
    const int dir = place.Fd(true);
    if (dir < 0) {
      if (errno == ENOENT) continue;
      return undoTmp(errno);
    }
    if (sys::AtRename(r.fd, tmp.c_str(), dir, name.c_str()) == 0) {
      sys::BesideClose(tmpFd);
      nameFd = sys::AtOpen(dir, name.c_str(), O_RDONLY | O_DIRECTORY);
      if (nameFd < 0) {
        err = errno;
        const std::string ours = name + "/" + lck;
        (void)sys::AtUnlink(dir, ours.c_str(), 0);
        (void)sys::AtUnlink(dir, name.c_str(), AT_REMOVEDIR);
        sys::BesideClose(lckFd);
        return err;
      }
      whole = true;
      break;
    }
    err = errno;
    if (err == ENOENT) {
      place.Forget();  // the folder itself was removed
      continue;
    }
    if (err != EEXIST && err != ENOTEMPTY) return undoTmp(err);
    nameFd = sys::AtOpen(dir, name.c_str(), O_RDONLY | O_DIRECTORY);
    if (nameFd < 0) {
      if (errno == ENOENT) continue;
      return undoTmp(errno);
    }
    if (sys::AtRename(tmpFd, lck.c_str(), nameFd, lck.c_str()) != 0) {
      err = errno;
      sys::BesideClose(nameFd);
      nameFd = -1;
      if (err == ENOENT) continue;  // N was removed meanwhile
      return undoTmp(err);
    }
    sys::BesideClose(tmpFd);
    (void)sys::AtUnlink(r.fd, tmp.c_str(), AT_REMOVEDIR);
  }
  if (nameFd < 0) return undoTmp(EAGAIN);

  auto* t = new Taken{name, lck, nameFd, lckFd};
  // A directory that came whole holds our file alone.
  if (!whole) CollectStale(nameFd, lck);
  // Shared flocks wait only for a program testing N, which holds the
  // exclusive lock of the name as we do: a short wait at most.
  const int op = exclusive ? LOCK_EX : LOCK_SH;
  int tries = exclusive ? 1 : 100;
  while (sys::Flock(nameFd, op | LOCK_NB) != 0) {
    err = errno;
    if (err != EWOULDBLOCK || --tries == 0) {
      Drop(place, t);
      return err;
    }
    Delay(1);
  }
  out = t;
  return 0;
}

// The exclusive lock of a name in dosemu2_ex, waited for as the emulator
// does, but for a short while only (kExclusiveWaitMs).
int TakeExclusive(Place& place, const std::string& key, Taken*& out) {
  // The names whose lock was not had in a whole short wait.
  static std::set<std::string> stuck;
  const bool once = stuck.count(key) != 0;
  RetryWait wait(once ? 1 : kExclusiveWaitMs / kExclusiveDelayMs, kExclusiveDelayMs);
  for (;;) {
    const int err = Take(place, key, true, out);
    if (err != EWOULDBLOCK) {
      if (once) stuck.erase(key);
      return err;
    }
    if (once) return err;
    if (!wait.Pause()) break;
  }
  stuck.insert(key);
  faults::Note(faults::Event::BesideHeld);
  return EWOULDBLOCK;
}

// Whether a program other than ours holds lock name: 0 and held set, or the
// errno of a step that failed. The emulator asks by trying N exclusively;
// this asks the same without adding an entry, and clears what a killed
// holder left behind as the emulator's try does.
int HeldByOthers(Place& shared, const std::string& name, bool& held, std::vector<long>* pids = nullptr) {
  held = false;
  const int dir = shared.Fd(false);
  if (dir < 0) return errno == ENOENT ? 0 : errno;
  const int nameFd = sys::AtOpen(dir, name.c_str(), O_RDONLY | O_DIRECTORY);
  if (nameFd < 0) return errno == ENOENT ? 0 : errno;
  int err = 0;
  if (sys::Flock(nameFd, LOCK_EX | LOCK_NB) == 0) {
    // Nobody holds N: whatever is in it is stale.
    CollectStale(nameFd);
    (void)sys::AtUnlink(dir, name.c_str(), AT_REMOVEDIR);
    sys::BesideClose(nameFd);
    return 0;
  }
  if (errno != EWOULDBLOCK) err = errno;
  std::vector<std::string> names;
  if (err == 0 && !sys::ListDir(nameFd, names)) err = errno != 0 ? errno : EIO;
  for (const std::string& n : names) {
    if (err != 0 || (held && pids == nullptr)) break;
    if (n.compare(0, sizeof kLockPrefix - 1, kLockPrefix) != 0) continue;
    const int fd = sys::AtOpen(nameFd, n.c_str(), O_RDONLY | O_NONBLOCK);
    if (fd < 0) {
      if (errno != ENOENT) err = errno;  // gone: its holder has just left
      continue;
    }
    if (sys::Flock(fd, LOCK_SH | LOCK_NB) == 0) {
      (void)sys::AtUnlink(nameFd, n.c_str(), 0);  // stale
    } else {
      char buf[sizeof kOurTag];
      const ssize_t got = sys::BesideRead(fd, buf, sizeof buf);
      const bool theirs = !(got == static_cast<ssize_t>(sizeof kOurTag - 1) &&
                            std::memcmp(buf, kOurTag, sizeof kOurTag - 1) == 0);
      held = held || theirs;
      // LCK..<pid>_<x>: the emulator process that holds it.
      if (theirs && pids != nullptr) pids->push_back(std::strtol(n.c_str() + sizeof kLockPrefix - 1, nullptr, 10));
    }
    sys::BesideClose(fd);
  }
  sys::BesideClose(nameFd);
  return err;
}

void Trouble(const std::string& what, int err) {
  NoteOnce(g_toldTrouble, "dosemu2 lock directory: " + what + ": " + std::strerror(err) +
                              "; DOS programs in dosemu2 do not see this file's opens, nor these programs theirs");
}

// The key, or empty (with the note) when the tree cannot be used for it.
std::string UsableKey(const Root& r, const std::string& path) {
  std::string key = KeyOf(path);
  if (key.empty()) {
    Trouble("the directory of " + path + " cannot be named", errno != 0 ? errno : ENOENT);
    return key;
  }
  if (key.size() + kNameSlack > r.nameMax) {
    NoteOnce(g_toldLong, "the path of " + path +
                             " is too long for dosemu2's lock directory; DOS programs in dosemu2 "
                             "do not see its opens");
    key.clear();
  }
  return key;
}

}  // namespace

Holds LocksOf(uint8_t mode) {
  const ModeParts m = PartsOf(mode);
  Holds h = 1u << kWhole;
  h |= 1u << (m.compat ? kCompat : kNonCompat);
  if (m.reads) h |= 1u << kRead;
  if (m.writes) h |= 1u << kWrite;
  if (m.deniesRead) h |= 1u << kDenyRead;
  if (m.deniesWrite) h |= 1u << kDenyWrite;
  return h;
}

bool Refuses(uint8_t mode, bool readOnlyFile, Holds others) {
  const auto has = [&](int lock) { return (others & (1u << lock)) != 0; };
  const ModeParts m = PartsOf(mode);
  // The emulator's rules, with its two grants of a read-only open.
  bool refused;
  if (m.compat) {
    refused = has(kNonCompat) && (m.writes || has(kDenyRead) || has(kWrite));
  } else {
    refused = has(kCompat) || (m.reads && has(kDenyRead)) || (m.writes && has(kDenyWrite)) ||
              (m.deniesRead && has(kRead)) || (m.deniesWrite && has(kWrite));
    if (refused && !m.writes && !m.deniesRead && has(kCompat) && !has(kWrite)) refused = false;
  }
  if (refused) return true;

  // The DOS table, the tree read as markers: it cannot tell which open took
  // which lock, so read and write count for both kinds of open.
  uint8_t marks = 0;
  if (has(kNonCompat) && has(kRead)) marks |= 1u << kMarkReadAccess;
  if (has(kNonCompat) && has(kWrite)) marks |= 1u << kMarkWriteAccess;
  if (has(kDenyRead)) marks |= 1u << kMarkDenyRead;
  if (has(kDenyWrite)) marks |= 1u << kMarkDenyWrite;
  if (has(kCompat)) marks |= 1u << kMarkCompat;
  if (has(kCompat) && has(kWrite)) marks |= 1u << kMarkCompatWrite;
  return (MarkersAgainst(mode, readOnlyFile) & marks) != 0;
}

std::string KeyOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  std::string abs;
  if (!sys::RealPath(dir.c_str(), abs)) return {};
  std::string key = abs == "/" ? "/" + base : abs + "/" + base;
  for (char& c : key)
    if (c == '/') c = '\\';
  return key;
}

Error Join(const std::string& path, uint8_t mode, bool readOnlyFile, OpenHold*& hold,
           std::vector<long>* emulatorPids) {
  hold = nullptr;
  const Root* r = OpenRoot();
  if (r == nullptr) return kOk;
  const std::string key = UsableKey(*r, path);
  if (key.empty()) return kOk;
  Place exclusive(*r, kExclusiveDir), shared(*r, kSharedDir);
  Taken* exLock;
  int err = TakeExclusive(exclusive, key, exLock);
  if (err != 0) {
    exclusive.RemoveIfEmpty();
    if (err == EWOULDBLOCK) {
      faults::Note(faults::Event::ShareRefused);
      return kSharingViolation;
    }
    Trouble("the exclusive lock of " + path, err);
    return kOk;
  }
  Holds others = 0;
  for (int lock = 0; lock < kLockCount && err == 0; ++lock) {
    bool held = false;
    err = HeldByOthers(shared, key + SuffixOf(lock), held, lock == kWhole ? emulatorPids : nullptr);
    if (held) others |= 1u << lock;
  }
  Error answer = kOk;
  if (err != 0) {
    Trouble("the locks of " + path, err);
  } else if (Refuses(mode, readOnlyFile, others)) {
    faults::Note(faults::Event::ShareRefused);
    answer = kSharingViolation;
  } else {
    auto* h = new OpenHold;
    const Holds mine = LocksOf(mode);
    // The emulator's order: the mode's locks, then the name itself.
    static constexpr int kOrder[] = {kCompat, kNonCompat, kRead, kWrite, kDenyRead, kDenyWrite, kWhole};
    for (int lock : kOrder) {
      if ((mine & (1u << lock)) == 0) continue;
      Taken* t;
      err = Take(shared, key + SuffixOf(lock), false, t);
      if (err != 0) break;
      h->locks.push_back(t);
    }
    if (err != 0) {
      DropAll(shared, h->locks);
      delete h;
      Trouble("a lock of " + path, err);
    } else {
      hold = h;
    }
  }
  if (hold == nullptr) shared.RemoveIfEmpty();  // a stale lock may have been its last entry
  std::vector<void*> ex{exLock};
  DropAll(exclusive, ex);
  return answer;
}

void Leave(OpenHold*& hold) {
  if (hold == nullptr) return;
  const Root* r = OpenRoot();
  if (r != nullptr) {
    // The name itself first, then the mode's locks, as the emulator closes.
    Place shared(*r, kSharedDir);
    DropAll(shared, hold->locks);
  }
  delete hold;
  hold = nullptr;
}

NameGuard::NameGuard(const std::string& path, const std::string& second) {
  if (path.empty() && second.empty()) return;
  const Root* r = OpenRoot();
  if (r == nullptr) return;
  std::vector<std::string> keys;
  for (const std::string* p : {&path, &second}) {
    if (p->empty()) continue;
    std::string key = UsableKey(*r, *p);
    if (key.empty()) return;
    keys.push_back(std::move(key));
  }
  Place exclusive(*r, kExclusiveDir);
  for (const std::string& key : keys) {
    Taken* ex;
    const int err = TakeExclusive(exclusive, key, ex);
    if (err == EWOULDBLOCK) {
      refused_ = kSharingViolation;
      return;
    }
    if (err != 0) {
      Trouble("the exclusive lock of " + key, err);
      return;
    }
    locks_.push_back(ex);
  }
  Place shared(*r, kSharedDir);
  for (const std::string& key : keys) {
    bool held = false;
    const int err = HeldByOthers(shared, key, held);
    if (err != 0) {
      Trouble("the locks of " + key, err);
      return;
    }
    if (held) {
      faults::Note(faults::Event::ShareRefused);
      refused_ = kSharingViolation;
      return;
    }
  }
}

NameGuard::~NameGuard() {
  const Root* r = OpenRoot();
  if (r == nullptr || locks_.empty()) return;
  Place exclusive(*r, kExclusiveDir);
  DropAll(exclusive, locks_);
}

void LeaveRoot() {
  std::string& made = MadeRoot();
  if (made.empty()) return;
  // Refused while anything is in it: an emulator started meanwhile keeps it.
  (void)sys::AtUnlink(AT_FDCWD, made.c_str(), AT_REMOVEDIR);
  made.clear();
}

}  // namespace dos::posix::emulator
