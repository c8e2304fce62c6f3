// dos/faults.cpp: the fault plan: parsing ZEMTRA_FAULT, counting calls, writing the counts.
// The shared half: DOS rules in DOS terms; host calls only through dos/backend.h.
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

constexpr const char* kEventNames[] = {"share-refused", "lock-refused"};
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

void SetAction(Fault& f, std::string_view action) {
  f.failure.clear();
  if (action == "short") f.action = Planned::Short;
  else if (action == "torn") f.action = Planned::Torn;
  else if (action == "crash") f.action = Planned::Crash;
  else {
    f.action = Planned::Fail;
    f.failure = std::string(action);
  }
}

// "kind:N:action", several joined by commas.
void ParseFaults(std::string_view spec, std::vector<Fault>& out) {
  while (!spec.empty()) {
    const size_t comma = spec.find(',');
    std::string_view one = spec.substr(0, comma);
    spec = comma == std::string_view::npos ? std::string_view() : spec.substr(comma + 1);
    const size_t a = one.find(':');
    const size_t b = a == std::string_view::npos ? a : one.find(':', a + 1);
    if (b == std::string_view::npos) continue;
    Fault f;
    f.kind = KindByName(one.substr(0, a));
    if (f.kind == Kind::Count) continue;
    f.nth = std::strtoul(std::string(one.substr(a + 1, b - a - 1)).c_str(), nullptr, 10);
    SetAction(f, one.substr(b + 1));
    out.push_back(f);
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
      if (p.trace != nullptr) std::atexit([] { std::fflush(Plan().trace); });
    }
    if (const char* spec = std::getenv("ZEMTRA_FAULT")) ParseFaults(spec, p.faults);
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
  SetAction(f, action);
  p.faults.push_back(f);
}

void DisarmFaults() { Plan().faults.clear(); }

}  // namespace dos::faults

#endif  // ZEMTRA_FAULTS
