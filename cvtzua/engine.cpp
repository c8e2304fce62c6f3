// cvtzua/engine.cpp: the factory of update engines and the variable that
// chooses one.
#include "cvtzua/engine.h"

#include <cstdlib>
#include <cstring>
#include <utility>

#include "cvtzua/per_user.h"
#include "cvtzua/update_indexed.h"

namespace cvtzua {

// ChosenEngine compares the variable with this name too, so a new spelling here also changes the
// setting that selects the per-user engine.
const char* EngineName(EngineKind kind) {
  return kind == EngineKind::PerUser ? "peruser" : "indexed";
}

EngineKind ChosenEngine() {
  const char* v = std::getenv(kEngineVariable);
  // The match is exact and case-sensitive: "PerUser" or an empty value gives the indexed engine.
  return v != nullptr && std::strcmp(v, EngineName(EngineKind::PerUser)) == 0 ? EngineKind::PerUser
                                                                               : EngineKind::Indexed;
}

std::unique_ptr<AreaUpdater> MakeUpdater(EngineKind kind, std::string_view name, const UpdateSettings& settings) {
  // Built for either kind: returned itself, or moved into the indexed updater.
  auto perUser = std::make_unique<PerUserUpdater>(name, settings);
  if (kind == EngineKind::PerUser) return perUser;
  return std::make_unique<IndexedUpdater>(name, settings, std::move(perUser));
}

}  // namespace cvtzua
