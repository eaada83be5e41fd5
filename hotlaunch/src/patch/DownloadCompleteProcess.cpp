#include <hotlaunch/src/patch/DownloadCompleteProcess.h>

#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include <hotlaunch/platform/hotload/Assemblies.h>
#include <hotlaunch/platform/package/ResourceManager.h>
#include <hotlaunch/platform/package/ResourcePackage.h>
#include <hotlaunch/src/core/LogUtil.h>
#include <hotlaunch/src/patch/GameLogicLoader.h>
#include <hotlaunch/src/patch/PatchOperation.h>
#include <hotlaunch/src/settings/GameSetting.h>

namespace hotlaunch {

static_assert(std::string_view(DownloadCompleteProcess::IMAGE_ORDER[3]) == hotload::TASKS_ASSEMBLY_FILE,
              "the last image is the task library's");

void DownloadCompleteProcess::DoEnter() {
  const std::string name = GameSetting::Required().DefaultPackage;
  auto package = package::ResourceManager::GetPackage(name);
  if (!package) throw std::runtime_error("resource package \"" + name + "\" does not exist");
  package::ResourceManager::SetDefaultPackage(package);
  EnterGame(SharedOperation()).Forget();
}

tasks::Task<> DownloadCompleteProcess::EnterGame(std::shared_ptr<PatchOperation> keepAlive) {
  (void)keepAlive;  // holds the operation, and with it this procedure, across the waits
  auto package = package::ResourceManager::GetDefaultPackage();
  // One after another: each image is read and handed over before the next is requested.
  co_await GameLogicLoader::SupplementMetadataImages(
      package, std::vector<std::string>(std::begin(IMAGE_ORDER), std::end(IMAGE_ORDER)), ImageTiming::OneAfterAnother);
  co_await LoadHotfixDll(package);
  if (hotfixAssembly == nullptr) {
    LogUtil::Error("热更新DLL未加载！");
    co_return;
  }
  co_await GameLogicLoader::EnterModule(*hotfixAssembly, "GameApp", "EnterGame", nullptr);
}

tasks::Task<> DownloadCompleteProcess::LoadHotfixDll(std::shared_ptr<package::ResourcePackage> package) {
  // The module ships in the application's own resources, its signature beside it; as everywhere,
  // only bytes that pass the publisher's signature check are loaded.
  const ModuleBytes module = co_await GameLogicLoader::ReadModule(package, ModuleSource::ApplicationResources,
                                                                  std::string(hotload::HOTFIX_DLL));
  if (!module.bytes) {
    throw std::runtime_error("text asset \"" + module.location + "\" not found in the resources folder");
  }
  hotfixAssembly = GameLogicLoader::LoadSignedModule(*package, module).module;
}

}  // namespace hotlaunch
