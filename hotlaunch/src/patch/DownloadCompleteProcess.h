#pragma once

#include <memory>
#include <string>

#include <hotlaunch/platform/tasks/Task.h>
#include <hotlaunch/src/patch/ProcedureBase.h>

namespace hotlaunch::hotload {
class Module;
}
namespace hotlaunch::package {
class ResourcePackage;
}

namespace hotlaunch {

/// A procedure that ends a patch operation by loading the game logic and entering it, for an
/// operation that registers it: the default patch operation does not. Unlike the launcher's
/// stages, it reads the metadata images one after another as raw files of the package, takes
/// "Hotfix.dll" from the application's own resources folder, enters "GameApp"."EnterGame", and
/// leaves the patch window alone. Failures are not caught: they leave its fire-and-forget routine
/// and are logged by the task library.
class DownloadCompleteProcess : public ProcedureBase {
 public:
  DownloadCompleteProcess() = default;

  /// Makes the package the resource manager's default and starts EnterGame without waiting.
  void DoEnter() override;

  /// The module this procedure loaded, or null.
  const hotload::Module* HotfixAssembly() const { return hotfixAssembly; }

  /// The metadata images in the order this procedure hands them over.
  static constexpr const char* IMAGE_ORDER[] = {"mscorlib.dll", "System.dll", "System.Core.dll", "hotlaunch.tasks.dll"};

 private:
  tasks::Task<> EnterGame(std::shared_ptr<PatchOperation> keepAlive);
  tasks::Task<> LoadHotfixDll(std::shared_ptr<package::ResourcePackage> package);

  const hotload::Module* hotfixAssembly = nullptr;
};

}  // namespace hotlaunch
