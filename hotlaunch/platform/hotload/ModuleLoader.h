#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <hotlaunch/platform/base/Result.h>
#include <hotlaunch/platform/hotload/Module.h>
#include <hotlaunch/platform/hotload/VerifiedModule.h>

namespace hotlaunch::hotload {

/// Makes a verified game-logic module runnable and collects the types it declares. The native
/// loader maps a shared library; a bytecode loader, for stores that do not allow downloaded native
/// code, would interpret its bytes and fill the same registry.
class IModuleLoader {
 public:
  virtual ~IModuleLoader() = default;
  /// A short name of the backend ("native").
  virtual std::string_view Name() const = 0;
  /// Loads the module from exactly its verified bytes, or fails with one line saying why it could
  /// not be loaded. Runs on the main thread.
  [[nodiscard]] virtual base::Result<std::unique_ptr<Module>> Load(const VerifiedModule& module) = 0;
};

}  // namespace hotlaunch::hotload
