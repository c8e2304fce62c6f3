// Choosing the update engine.
#include "cvtzua/engine.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "cvtzua/update_indexed.h"
#include "cvtzua/update_memory.h"

namespace cvtzua {

namespace {

class PerUserUpdater : public AreaUpdater {
 public:
  PerUserUpdater(std::string_view name, bool share) : name_(name), share_(share) {}
  bool Update(const UserSelection& user) override { return UpdateUserAreas(name_, user, share_); }
  void Finish() override {}

 private:
  std::string name_;
  bool share_;
};

}  // namespace

const char* EngineName(EngineKind kind) {
  return kind == EngineKind::PerUser ? "peruser" : "indexed";
}

EngineKind ChosenEngine() {
  const char* v = std::getenv(kEngineVariable);
  return v != nullptr && std::strcmp(v, EngineName(EngineKind::PerUser)) == 0 ? EngineKind::PerUser
                                                                               : EngineKind::Indexed;
}

std::unique_ptr<AreaUpdater> MakeUpdater(EngineKind kind, std::string_view name, bool share) {
  if (kind == EngineKind::PerUser) return std::make_unique<PerUserUpdater>(name, share);
  return std::make_unique<IndexedUpdater>(name, share);
}

}  // namespace cvtzua
