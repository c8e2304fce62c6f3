// cvtzua/engine.h: the choice of update engine and the factory that makes
// one. The per-user engine (per_user.h) runs the per-user updates, one open
// per user, and is the reference; the indexed engine (update_indexed.h)
// reads the file once, keeps an index over it and writes only what each
// user's update changes.
#pragma once

#include <memory>
#include <string_view>

#include "cvtzua/settings.h"
#include "cvtzua/updater.h"

namespace cvtzua {

enum class EngineKind { PerUser, Indexed };

// Every engine, for the tests that run each of them over the same boards.
inline constexpr EngineKind kAllEngines[] = {EngineKind::PerUser, EngineKind::Indexed};

// Environment variable that selects the engine: "peruser" for the per-user
// updates; unset or anything else, the indexed engine.
inline constexpr char kEngineVariable[] = "ZEMTRA_CVTZUA_ENGINE";

const char* EngineName(EngineKind kind);
EngineKind ChosenEngine();

// The updates of the file `name` (the builder's "zmuser.zua") for one run.
// The indexed engine gets the per-user engine as its fallback.
std::unique_ptr<AreaUpdater> MakeUpdater(EngineKind kind, std::string_view name, const UpdateSettings& settings);

}  // namespace cvtzua
