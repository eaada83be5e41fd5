#pragma once

#include <memory>
#include <string>

#include <hotlaunch/platform/hotload/LuaSandbox.h>
#include <hotlaunch/platform/hotload/ModuleBundle.h>
#include <hotlaunch/platform/hotload/ModuleLoader.h>

namespace hotlaunch::hotload {

/// A Lua module as it stays in the process: the sandbox its code runs in, which holds the
/// bundle's bytes.
class LuaModuleImage final : public ModuleImage {
 public:
  explicit LuaModuleImage(std::shared_ptr<LuaSandbox> sandbox) : sandbox_(std::move(sandbox)) {}

  const std::shared_ptr<LuaSandbox>& Sandbox() const { return sandbox_; }
  std::string Describe() const override;

 private:
  std::shared_ptr<LuaSandbox> sandbox_;
};

/// The interpreted loader backend: a module is a bundle of Lua 5.4 chunks (see ModuleBundle),
/// run in a LuaSandbox. The bundle's entry module "main" returns a table of types, each a table
/// of functions: { GameEntry = { EnterGame = function() ... end } }. Every function becomes a
/// public static method whose result is a task: the function runs as a coroutine that may wait
/// on the engine through the `tasks` table.
class LuaModuleLoader final : public IModuleLoader {
 public:
  explicit LuaModuleLoader(LuaLimits limits = {}) : limits_(limits) {}

  std::string_view Name() const override { return "lua"; }
  base::Result<std::unique_ptr<Module>> Load(const VerifiedModule& module) override;

 private:
  LuaLimits limits_;
};

}  // namespace hotlaunch::hotload
