// The update engines of cvtzua and the one choice between them.
//
// Both engines leave ZMUSER.ZUA, standard output and the exit status byte for
// byte as the per-user updates do: the per-user engine is those updates (in
// memory or record by record, one open per user), kept as the reference and
// the fallback; the indexed engine reads the file once, keeps an index over
// it and writes only what each user's update changes.
#pragma once

#include <memory>
#include <string_view>

#include "cvtzua/selection.h"

namespace cvtzua {

enum class EngineKind { PerUser, Indexed };

// Every engine, for the tests that run each of them over the same boards.
inline constexpr EngineKind kAllEngines[] = {EngineKind::PerUser, EngineKind::Indexed};

// Environment variable that selects the engine: "peruser" for the per-user
// updates; unset or anything else, the indexed engine.
inline constexpr char kEngineVariable[] = "ZEMTRA_CVTZUA_ENGINE";

const char* EngineName(EngineKind kind);
EngineKind ChosenEngine();

// One run's updates of the file `name` (the builder's "zmuser.zua").
class AreaUpdater {
 public:
  virtual ~AreaUpdater() = default;
  // Brings one user's records into line with the user's sets. Answers false
  // when the open gave up and the user was reported as not updated.
  virtual bool Update(const UserSelection& user) = 0;
  // After the last user: lets go of anything still held.
  virtual void Finish() = 0;
};

std::unique_ptr<AreaUpdater> MakeUpdater(EngineKind kind, std::string_view name, bool share);

}  // namespace cvtzua
