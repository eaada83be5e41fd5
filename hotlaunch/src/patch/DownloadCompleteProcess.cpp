#include <hotlaunch/src/patch/DownloadCompleteProcess.h>

#include <fmt/format.h>
#include <stdexcept>

#include <hotlaunch/platform/engine/Log.h>
#include <hotlaunch/platform/engine/Resources.h>
#include <hotlaunch/platform/hotload/Assemblies.h>
#include <hotlaunch/platform/hotload/Runtime.h>
#include <hotlaunch/platform/hotload/VerifiedModule.h>
#include <hotlaunch/platform/package/ResourceManager.h>
#include <hotlaunch/platform/package/ResourcePackage.h>
#include <hotlaunch/src/core/LogUtil.h>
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
  co_await LoadMetadataForAOTAssemblies(package::ResourceManager::GetDefaultPackage());
  LoadHotfixDll();
  if (hotfixAssembly == nullptr) {
    LogUtil::Error("热更新DLL未加载！");
    co_return;
  }
  const hotload::ModuleMethod& entry = hotfixAssembly->GetStaticMethod("GameApp", "EnterGame");
  tasks::Task<> game = entry.InvokeAwaitable();
  co_await game;
}

tasks::Task<> DownloadCompleteProcess::LoadMetadataForAOTAssemblies(std::shared_ptr<package::ResourcePackage> package) {
  // One after another: each image is read and handed over before the next is requested.
  for (const char* location : IMAGE_ORDER) {
    auto handle = package->LoadRawFileAsync(location, 0);
    co_await tasks::WaitFor(*handle);
    const std::string bytes(handle->GetRawFileData());
    handle->Release();
    const hotload::LoadImageErrorCode result =
        hotload::Runtime::LoadMetadataForAOTAssembly(bytes, hotload::HomologousImageMode::SuperSet);
    engine::Log::Info(fmt::format("LoadMetadataForAOTAssembly:{0}. mode:{1} ret:{2}", location,
                                  hotload::ModeName(hotload::HomologousImageMode::SuperSet),
                                  hotload::ErrorCodeName(result)));
  }
}

void DownloadCompleteProcess::LoadHotfixDll() {
  // The module ships in the application's own resources, its signature beside it; as everywhere,
  // only bytes that pass the publisher's signature check are loaded.
  const std::string location(hotload::HOTFIX_DLL);
  auto asset = engine::Resources::LoadTextAsset(location);
  if (!asset) throw std::runtime_error("text asset \"" + location + "\" not found in the resources folder");
  std::optional<std::string_view> signature;
  auto signatureAsset = engine::Resources::LoadTextAsset(hotload::SignatureLocation(location));
  if (signatureAsset) signature = signatureAsset->Bytes();
  std::optional<std::string_view> key;
  if (!package::ResourceManager::PublisherKey().empty()) key = package::ResourceManager::PublisherKey();
  auto verification = hotload::VerifyModule(location, std::string(asset->Bytes()), signature, key);
  if (!verification) {
    engine::Log::Error(verification.ErrorText());
    return;
  }
  auto loaded = hotload::Runtime::LoadModule(*verification);
  if (!loaded) throw std::runtime_error(loaded.ErrorText());
  hotfixAssembly = *loaded;
}

}  // namespace hotlaunch
