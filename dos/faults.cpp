// The fault plan: parsing ZEMTRA_FAULT, counting calls, writing the counts.
#include "dos/faults.h"

#ifdef ZEMTRA_FAULTS

#include <cstdio>
#include <cstdlib>
#include <string>

#include "dos/backend.h"

namespace dos::faults {

namespace {

enum class Planned { Fail, Short, Torn, Crash };

const char* const kKindNames[] = {"open", "read", "write", "seek", "size", "close",
                                  "rename", "delete", "lock", "stat", "dir"};
static_assert(std::size(kKindNames) == static_cast<size_t>(Kind::Count));
const char* const kEventNames[] = {"share-refused", "lock-refused"};
static_assert(std::size(kEventNames) == static_cast<size_t>(Event::Count));

struct FaultPlan {
  bool armed = false;
  Kind kind = Kind::Open;
  unsigned long nth = 0;
  Planned action = Planned::Fail;
  std::string failure;  // the host error of a Fail
  unsigned long counts[static_cast<int>(Kind::Count)] = {};
  unsigned long events[static_cast<int>(Event::Count)] = {};
  std::string countsFile;
};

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
    const char* spec = std::getenv("ZEMTRA_FAULT");
    if (spec == nullptr || *spec == '\0') return p;
    std::string s(spec);
    size_t a = s.find(':'), b = s.find(':', a == std::string::npos ? a : a + 1);
    if (a == std::string::npos || b == std::string::npos) return p;
    std::string kind = s.substr(0, a), action = s.substr(b + 1);
    for (int k = 0; k < static_cast<int>(Kind::Count); ++k)
      if (kind == kKindNames[k]) {
        p.kind = static_cast<Kind>(k);
        p.armed = true;
      }
    p.nth = std::strtoul(s.substr(a + 1, b - a - 1).c_str(), nullptr, 10);
    if (action == "short") p.action = Planned::Short;
    else if (action == "torn") p.action = Planned::Torn;
    else if (action == "crash") p.action = Planned::Crash;
    else p.failure = action;
    return p;
  }());
  return plan;
}

void WriteCounts() {
  FaultPlan& p = Plan();
  if (FILE* f = std::fopen(p.countsFile.c_str(), "a")) {
    for (int k = 0; k < static_cast<int>(Kind::Count); ++k)
      std::fprintf(f, "%s %lu\n", kKindNames[k], p.counts[k]);
    for (int k = 0; k < static_cast<int>(Event::Count); ++k)
      std::fprintf(f, "%s %lu\n", kEventNames[k], p.events[k]);
    std::fclose(f);
  }
}

}  // namespace

Action Hit(Kind k, std::string_view& failure) {
  FaultPlan& p = Plan();
  unsigned long n = ++p.counts[static_cast<int>(k)];
  if (!p.armed || p.kind != k || p.nth != n) return Action::None;
  switch (p.action) {
    case Planned::Crash:
      // A crash: nothing of what the process still holds in memory reaches disk.
      backend::KillProcess();
    case Planned::Torn:
      // This call stores half; the next of its kind finds the disk full.
      p.nth = n + 1;
      p.action = Planned::Fail;
      p.failure = "ENOSPC";
      return Action::Torn;
    case Planned::Short:
      return Action::Short;
    case Planned::Fail:
      break;
  }
  failure = p.failure;
  return Action::Fail;
}

unsigned long CallCount(Kind k) { return Plan().counts[static_cast<int>(k)]; }
void Note(Event e) { ++Plan().events[static_cast<int>(e)]; }

}  // namespace dos::faults

#endif  // ZEMTRA_FAULTS
