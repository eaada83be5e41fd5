#include <hotlaunch/src/patch/GameLogicLoader.h>

#include <fmt/format.h>
#include <stdexcept>

#include <hotlaunch/platform/engine/Log.h>
#include <hotlaunch/platform/engine/Resources.h>
#include <hotlaunch/platform/hotload/Assemblies.h>
#include <hotlaunch/platform/hotload/Module.h>
#include <hotlaunch/platform/hotload/Runtime.h>
#include <hotlaunch/platform/package/PackageStateOf.h>
#include <hotlaunch/platform/package/ResourceManager.h>
#include <hotlaunch/platform/package/ResourcePackage.h>
#include <hotlaunch/platform/tasks/Scheduler.h>

namespace hotlaunch {

namespace {

constexpr hotload::HomologousImageMode IMAGE_MODE = hotload::HomologousImageMode::SuperSet;

/// Hands one image to the runtime and writes its line; a refused image is only logged.
void SupplementImage(std::string_view location, std::string_view bytes) {
  const hotload::LoadImageErrorCode result = hotload::Runtime::LoadMetadataForAOTAssembly(bytes, IMAGE_MODE);
  engine::Log::Info(fmt::format("LoadMetadataForAOTAssembly:{0}. mode:{1} ret:{2}", location,
                                hotload::ModeName(IMAGE_MODE), hotload::ErrorCodeName(result)));
}

/// One image as an asset of the package; its handle is released whatever happens.
tasks::Task<> SupplementImageAsset(std::shared_ptr<package::ResourcePackage> package, std::string location) {
  auto handle = package->LoadAssetAsync<engine::TextAsset>(location, 0);
  co_await tasks::WaitFor(*handle);
  try {
    if (auto asset = handle->AssetObject()) {
      SupplementImage(location, asset->Bytes());
    } else {
      engine::Log::Error("未找到 AOT 资源: " + location);
    }
  } catch (...) {
    handle->Release();
    throw;
  }
  handle->Release();
}

/// Every image requested before any is awaited, so that the loads overlap.
tasks::Task<> SupplementAllAtOnce(std::shared_ptr<package::ResourcePackage> package,
                                  std::vector<std::string> locations) {
  std::vector<tasks::Task<>> loads;
  for (const std::string& location : locations) loads.push_back(SupplementImageAsset(package, location));
  co_await tasks::WhenAll(std::move(loads));
}

/// Each image read as a raw file, its handle released, and handed over before the next is asked.
tasks::Task<> SupplementOneAfterAnother(std::shared_ptr<package::ResourcePackage> package,
                                        std::vector<std::string> locations) {
  for (const std::string& location : locations) {
    auto handle = package->LoadRawFileAsync(location, 0);
    co_await tasks::WaitFor(*handle);
    const std::string bytes(handle->GetRawFileData());
    handle->Release();
    SupplementImage(location, bytes);
  }
}

/// The module and its signature as assets of the package, both requested before either is awaited.
tasks::Task<ModuleBytes> ReadFromPackage(std::shared_ptr<package::ResourcePackage> package, std::string location) {
  auto handle = package->LoadAssetAsync<engine::TextAsset>(location, 0);
  auto signatureHandle = package->LoadAssetAsync<engine::TextAsset>(hotload::SignatureLocation(location), 0);
  co_await tasks::WaitFor(*handle);
  co_await tasks::WaitFor(*signatureHandle);
  ModuleBytes read{location, std::nullopt, std::nullopt};
  try {
    if (auto asset = handle->AssetObject()) read.bytes = std::string(asset->Bytes());
    if (auto signature = signatureHandle->AssetObject()) read.signature = std::string(signature->Bytes());
  } catch (...) {
    handle->Release();
    signatureHandle->Release();
    throw;
  }
  handle->Release();
  signatureHandle->Release();
  co_return read;
}

/// The module and its signature as text assets of the application's resources folder.
ModuleBytes ReadFromApplicationResources(const std::string& location) {
  ModuleBytes read{location, std::nullopt, std::nullopt};
  if (auto asset = engine::Resources::LoadTextAsset(location)) read.bytes = std::string(asset->Bytes());
  if (auto signature = engine::Resources::LoadTextAsset(hotload::SignatureLocation(location))) {
    read.signature = std::string(signature->Bytes());
  }
  return read;
}

}  // namespace

tasks::Task<ModuleBytes> GameLogicLoader::ReadModule(std::shared_ptr<package::ResourcePackage> package,
                                                     ModuleSource source, std::string location) {
  if (source == ModuleSource::ApplicationResources) co_return ReadFromApplicationResources(location);
  tasks::Task<ModuleBytes> read = ReadFromPackage(std::move(package), std::move(location));
  co_return co_await read;
}

hotload::ModuleVerification GameLogicLoader::CheckSignature(const package::ResourcePackage& package,
                                                            std::string location, std::string bytes,
                                                            std::optional<std::string_view> signature) {
  // The module is signed by the key that signed its release, which a key rotation may have
  // brought after the app was built.
  std::string signer = package::ResourceManager::PublisherKey();
  if (signature && !signer.empty()) signer = package::PackageStateOf(package).KeyThatSigned(bytes, *signature);
  std::optional<std::string_view> key;
  if (!signer.empty()) key = signer;
  return hotload::VerifyModule(std::move(location), std::move(bytes), signature, key);
}

SignedModuleLoad GameLogicLoader::LoadSignedModule(const package::ResourcePackage& package, const ModuleBytes& module) {
  if (!module.bytes) throw std::invalid_argument("LoadSignedModule needs the bytes of " + module.location);
  std::optional<std::string_view> signature;
  if (module.signature) signature = *module.signature;
  auto verification = CheckSignature(package, module.location, *module.bytes, signature);
  if (!verification) {
    engine::Log::Error(verification.ErrorText());
    return SignedModuleLoad{nullptr, verification.ErrorText()};
  }
  auto loaded = hotload::Runtime::LoadModule(*verification);
  if (!loaded) throw std::runtime_error(loaded.ErrorText());
  return SignedModuleLoad{*loaded, std::string()};
}

tasks::Task<> GameLogicLoader::SupplementMetadataImages(std::shared_ptr<package::ResourcePackage> package,
                                                        std::vector<std::string> locations, ImageTiming timing) {
  tasks::Task<> images = timing == ImageTiming::AllAtOnce
                             ? SupplementAllAtOnce(std::move(package), std::move(locations))
                             : SupplementOneAfterAnother(std::move(package), std::move(locations));
  co_await images;
}

tasks::Task<> GameLogicLoader::EnterModule(const hotload::Module& module, std::string typeName, std::string methodName,
                                           std::function<void()> beforeCall) {
  // Modules are never unloaded, so the reference stays good; it is used before the first wait.
  const hotload::ModuleMethod& entry = module.GetStaticMethod(typeName, methodName);
  if (beforeCall) beforeCall();
  tasks::Task<> game = entry.InvokeAwaitable();
  co_await game;
}

}  // namespace hotlaunch
