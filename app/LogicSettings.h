#pragma once

#include <nlohmann/json.hpp>

#include <hotlaunch/platform/base/Result.h>

namespace hotlaunch::host {

/// Applies the game-logic settings of a project's app.json to the hot-load runtime:
///   "codePolicy": "any" (the default) or "interpreted" (Lua module bundles only);
///   "luaMemoryLimitMB": the Lua heap's limit, 1 to 1024 (default 64);
///   "luaInstructionBudget": instructions per call from the host, 100000 to 10000000000.
/// Fails with the error text for a bad value, and then changes nothing.
[[nodiscard]] base::Status ApplyLogicSettings(const nlohmann::json& app);

}  // namespace hotlaunch::host
