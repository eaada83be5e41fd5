#pragma once

// Helpers of the tests of Lua game logic: bundles of Lua sources, signed and verified as the
// launcher would take them, loaded through the runtime.

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <hotlaunch/platform/hotload/Assemblies.h>
#include <hotlaunch/platform/hotload/ModuleBundle.h>
#include <hotlaunch/platform/hotload/Runtime.h>
#include "tests/hotload/HotloadTestSupport.h"

namespace hotlaunch::hotload_test {

/// Module name and Lua source.
using LuaSources = std::vector<std::pair<std::string, std::string>>;

/// The bytes of a bundle of Lua sources.
inline std::string LuaBundleBytes(const LuaSources& sources) {
  std::vector<hotload::BundleModule> modules;
  for (const auto& [name, source] : sources) modules.push_back({name, hotload::ChunkKind::Source, source});
  return hotload::WriteModuleBundle(modules);
}

/// Loads a bundle through the runtime as "Hotfix.dll", verified with a key of the test.
inline base::Result<const hotload::Module*> LoadLuaBundle(const std::string& bytes) {
  return hotload::Runtime::LoadModule(Verified(std::string(hotload::HOTFIX_DLL), bytes));
}

/// Loads a bundle whose only module is main with this source; throws when it does not load.
inline const hotload::Module& LoadLuaMain(const std::string& mainSource) {
  auto loaded = LoadLuaBundle(LuaBundleBytes({{"main", mainSource}}));
  if (!loaded) throw std::runtime_error(loaded.ErrorText());
  return **loaded;
}

/// A main module whose GameEntry.EnterGame runs body.
inline std::string EnterGameRunning(const std::string& body) {
  return "local GameEntry = {}\nfunction GameEntry.EnterGame()\n" + body + "\nend\nreturn { GameEntry = GameEntry }\n";
}

}  // namespace hotlaunch::hotload_test
