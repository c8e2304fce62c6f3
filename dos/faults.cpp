// dos/faults.cpp: the fault plan of test builds: reading ZEMTRA_FAULT, counting calls, writing the counts.
// dos: the shared half. DOS rules in DOS terms; host calls only through dos/backend.h.
#include "dos/faults.h"

namespace dos::faults {

Kind KindByName(std::string_view name) {
  for (size_t k = 0; k < static_cast<size_t>(Kind::Count); ++k)
    if (name == kKindNames[k]) return static_cast<Kind>(k);
  return Kind::Count;
}

}  // namespace dos::faults

#ifdef ZEMTRA_FAULTS

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "dos/backend.h"

namespace dos::faults {

namespace {

enum class Planned { Fail, Short, Torn, Crash };

constexpr const char* kEventNames[] = {"share-refused", "lock-refused", "beside-held"};
static_assert(std::size(kEventNames) == static_cast<size_t>(Event::Count));

constexpr size_t kKinds = static_cast<size_t>(Kind::Count);

struct Fault {
  Kind kind = Kind::Open;
  unsigned long nth = 0;  // the call of that kind, counted from the start
  Planned action = Planned::Fail;
  std::string failure;    // the host error of a Fail
};

struct FaultPlan {
  std::vector<Fault> faults;  // still to come
  unsigned long counts[kKinds] = {};
  unsigned long events[static_cast<size_t>(Event::Count)] = {};
  std::string countsFile;
  FILE* trace = nullptr;
};

// The host errors a plan may name: the POSIX names, which every backend maps
// onto its own errors, and the Windows names of the Windows backend.
constexpr std::string_view kFailureNames[] = {
    "ENOENT", "EACCES", "EPERM", "EIO", "ENOSPC", "EDQUOT", "EFBIG", "EROFS",
    "EMFILE", "ENOLCK", "ENXIO", "EBUSY", "EXDEV", "EINTR", "EAGAIN", "ENOTDIR",
    "ENAMETOOLONG", "EISDIR", "ENOMEDIUM", "EINVAL", "ENOSYS", "EEXIST", "EBADF",
    "ERROR_SHARING_VIOLATION", "ERROR_LOCK_VIOLATION", "ERROR_DISK_FULL",
    "ERROR_NOT_READY", "ERROR_ACCESS_DENIED"};

// Exit status of a test program whose plan cannot be read: no program gives it.
constexpr int kUnreadablePlan = 125;

// A plan that cannot be read ends the program before any call is made: a
// mistyped fault that was left out would let the test pass untested.
[[noreturn]] void Refuse(std::string_view what, std::string_view why) {
  std::string kinds;
  for (const char* k : kKindNames) kinds += std::string(kinds.empty() ? "" : ", ") + k;
  std::fprintf(stderr,
               "fault plan: cannot read \"%.*s\": %.*s\n"
               "fault plan: a fault is kind:N:action (N from 1; action a host error name, "
               "short, torn or crash), several joined by commas; kinds: %s\n",
               static_cast<int>(what.size()), what.data(), static_cast<int>(why.size()),
               why.data(), kinds.c_str());
  std::fflush(stderr);
  std::_Exit(kUnreadablePlan);
}

// False when action is none the plan knows.
bool SetAction(Fault& f, std::string_view action) {
  f.failure.clear();
  if (action == "short") f.action = Planned::Short;
  else if (action == "torn") f.action = Planned::Torn;
  else if (action == "crash") f.action = Planned::Crash;
  else if (std::find(std::begin(kFailureNames), std::end(kFailureNames), action) !=
           std::end(kFailureNames)) {
    f.action = Planned::Fail;
    f.failure = std::string(action);
  } else {
    return false;
  }
  return true;
}

// "kind:N:action", several joined by commas; an empty plan has no faults.
void ParseFaults(std::string_view planText, std::vector<Fault>& out) {
  if (planText.empty()) return;
  const std::string_view whole = planText;
  for (;;) {
    const size_t comma = planText.find(',');
    const std::string_view one = planText.substr(0, comma);
    if (one.empty()) Refuse(whole, "an empty fault");
    const size_t a = one.find(':');
    const size_t b = a == std::string_view::npos ? a : one.find(':', a + 1);
    if (b == std::string_view::npos || one.find(':', b + 1) != std::string_view::npos)
      Refuse(one, "not three fields joined by ':'");
    Fault f;
    f.kind = KindByName(one.substr(0, a));
    if (f.kind == Kind::Count) Refuse(one, "no such kind of call");
    const std::string_view nth = one.substr(a + 1, b - a - 1);
    if (nth.empty() || nth.size() > 9 ||
        nth.find_first_not_of("0123456789") != std::string_view::npos)
      Refuse(one, "N is not a number");
    f.nth = std::strtoul(std::string(nth).c_str(), nullptr, 10);
    if (f.nth == 0) Refuse(one, "N counts from 1");
    if (!SetAction(f, one.substr(b + 1))) Refuse(one, "no such action");
    out.push_back(f);
    if (comma == std::string_view::npos) break;
    planText.remove_prefix(comma + 1);
  }
}

void WriteCounts();

FaultPlan& Plan() {
  // Never destroyed: the exit handler that writes the counts runs after the
  // destructors of statics made later than it was registered.
  static FaultPlan& plan = *new FaultPlan([] {
    FaultPlan p;
    if (const char* c = std::getenv("ZEMTRA_FAULT_COUNTS")) {
      p.countsFile = c;
      std::atexit(WriteCounts);
    }
    if (const char* t = std::getenv("ZEMTRA_FAULT_TRACE")) {
      p.trace = std::fopen(t, "ab");  // binary: the same bytes on every host
      // A line a call, out as it is made: a test can watch a run come to a call.
      if (p.trace != nullptr) std::setvbuf(p.trace, nullptr, _IOLBF, BUFSIZ);
      if (p.trace != nullptr) std::atexit([] { std::fflush(Plan().trace); });
    }
    if (const char* planText = std::getenv("ZEMTRA_FAULT")) ParseFaults(planText, p.faults);
    return p;
  }());
  return plan;
}

void WriteCounts() {
  FaultPlan& p = Plan();
  if (FILE* f = std::fopen(p.countsFile.c_str(), "ab")) {
    for (size_t k = 0; k < kKinds; ++k) std::fprintf(f, "%s %lu\n", kKindNames[k], p.counts[k]);
    for (size_t k = 0; k < std::size(kEventNames); ++k)
      std::fprintf(f, "%s %lu\n", kEventNames[k], p.events[k]);
    std::fclose(f);
  }
}

}  // namespace

Action Hit(Kind k, std::string_view& failure, std::string_view name) {
  FaultPlan& p = Plan();
  const unsigned long n = ++p.counts[static_cast<size_t>(k)];
  if (p.trace != nullptr)
    std::fprintf(p.trace, "%s %lu %.*s\n", kKindNames[static_cast<size_t>(k)], n,
                 name.empty() ? 1 : static_cast<int>(name.size()),
                 name.empty() ? "-" : name.data());
  if (p.faults.empty()) return Action::None;
  auto f = std::find_if(p.faults.begin(), p.faults.end(),
                        [&](const Fault& x) { return x.kind == k && x.nth == n; });
  if (f == p.faults.end()) return Action::None;
  switch (f->action) {
    case Planned::Crash:
      // A crash: nothing of what the process still holds in memory reaches disk.
      backend::KillProcess();
    case Planned::Torn:
      // This call stores half; the next of its kind finds the disk full.
      f->nth = n + 1;
      f->action = Planned::Fail;
      f->failure = "ENOSPC";
      return Action::Torn;
    case Planned::Short:
      p.faults.erase(f);
      return Action::Short;
    case Planned::Fail:
      break;
  }
  // Kept alive for the caller: the name goes with a plan that never ends.
  static std::string fired;
  fired = f->failure;
  p.faults.erase(f);
  failure = fired;
  return Action::Fail;
}

unsigned long CallCount(Kind k) { return Plan().counts[static_cast<size_t>(k)]; }
void Note(Event e) { ++Plan().events[static_cast<size_t>(e)]; }

void ArmFault(Kind k, unsigned long nth, std::string_view action) {
  FaultPlan& p = Plan();
  Fault f;
  f.kind = k;
  f.nth = p.counts[static_cast<size_t>(k)] + nth;
  if (!SetAction(f, action)) Refuse(action, "no such action");
  p.faults.push_back(f);
}

void DisarmFaults() { Plan().faults.clear(); }

void EndingNow() {
  FaultPlan& p = Plan();
  if (!p.countsFile.empty()) WriteCounts();
  if (p.trace != nullptr) std::fflush(p.trace);
}

unsigned long WaitCapMs() {
  static const unsigned long cap = [] {
    const char* v = std::getenv("ZEMTRA_FAULT_WAIT_MS");
    return v != nullptr ? std::strtoul(v, nullptr, 10) : 0ul;
  }();
  return cap;
}

}  // namespace dos::faults

#endif  // ZEMTRA_FAULTS
