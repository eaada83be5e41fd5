/*
 * Checks the game-logic keys of app.json and hands them to the hot-load runtime.
 * ApplyLogicSettings gathers the policy and both limits in locals, with ReadWhole checking the
 * numbers, and calls the runtime's setters only after every read has passed. An early return
 * therefore leaves the runtime as it was.
 */
#include "app/LogicSettings.h"

#include <cstdint>

#include <hotlaunch/platform/hotload/Runtime.h>

using namespace hotlaunch;

namespace hotlaunch::host {

namespace {

/// Reads the whole number under key in [min, max] into value, which keeps its fallback when the
/// key is absent; fails for any other value.
base::Status ReadWhole(const nlohmann::json& app, const char* key, std::int64_t min, std::int64_t max,
                       std::int64_t& value) {
  auto it = app.find(key);
  if (it == app.end()) return {};
  // The type test comes first because get throws on a string; 64.0 is refused too. An unsigned
  // value beyond int64 turns negative and so falls below the callers' positive min.
  if (!it->is_number_integer() || it->get<std::int64_t>() < min || it->get<std::int64_t>() > max) {
    return base::Error{std::string(key) + " must be a whole number from " + std::to_string(min) + " to " +
                       std::to_string(max)};
  }
  value = it->get<std::int64_t>();
  return {};
}

}  // namespace

base::Status ApplyLogicSettings(const nlohmann::json& app) {
  hotload::CodePolicy policy = hotload::CodePolicy::Any;
  if (auto it = app.find("codePolicy"); it != app.end()) {
    // A value that is not a string becomes nullopt and shares the unknown name's error.
    auto named = it->is_string() ? hotload::CodePolicyByName(it->get<std::string>()) : std::nullopt;
    if (!named) return base::Error{"codePolicy must be \"any\" or \"interpreted\", not " + it->dump()};
    policy = *named;
  }
  std::int64_t memoryMB = hotload::DEFAULT_LUA_MEMORY_LIMIT >> 20;
  if (auto read = ReadWhole(app, "luaMemoryLimitMB", 1, 1024, memoryMB); !read) return read;
  auto budget = static_cast<std::int64_t>(hotload::DEFAULT_LUA_INSTRUCTION_BUDGET);
  if (auto read = ReadWhole(app, "luaInstructionBudget", 100'000, 10'000'000'000, budget); !read) return read;

  hotload::LuaLimits limits;
  // Megabytes to bytes: 64 becomes 67108864.
  limits.memoryBytes = static_cast<std::size_t>(memoryMB) << 20;
  limits.instructionsPerCall = static_cast<std::uint64_t>(budget);
  hotload::Runtime::SetCodePolicy(policy);
  hotload::Runtime::SetLuaLimits(limits);
  return {};
}

}  // namespace hotlaunch::host
