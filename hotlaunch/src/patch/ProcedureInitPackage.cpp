/*
 * Prepares the resource package for the current play mode and then changes to the version step.
 * InitPackage finds or creates the package, names the files the launch needs first, picks the file
 * system parameters by mode and waits for the initialisation. Success is read from the package's
 * status, and a failure is reported, logged and shown with a retry. In host mode the content
 * address and the trust scope both depend on the RemoteVersion that ProcedureCheckAppUpdate stored
 * earlier.
 */
#include <hotlaunch/src/patch/ProcedureInitPackage.h>

#include <optional>
#include <stdexcept>

#include <hotlaunch/platform/engine/Log.h>
#include <hotlaunch/platform/hotload/Assemblies.h>
#include <hotlaunch/platform/package/ResourceManager.h>
#include <hotlaunch/platform/package/ResourcePackage.h>
#include <hotlaunch/platform/package/layout/PackageLayout.h>
#include <hotlaunch/src/patch/PatchOperation.h>
#include <hotlaunch/src/patch/ProcedureUpdateVersion.h>
#include <hotlaunch/src/settings/GameSetting.h>
#include <hotlaunch/src/shell/LaunchReporter.h>

namespace hotlaunch {

namespace {

constexpr const char* RENEW_TAG = "资源更新初始化";

}  // namespace

void ProcedureInitPackage::DoEnter() { InitPackage(SharedOperation()).Forget(); }

// With Mark "m" and RemoteVersion "1.4.0" the middle of the address is
// "/patch/m/1.4.0/StreamingAssets/". If no remote version was stored, that segment is empty and
// the address holds "m//StreamingAssets".
std::string ProcedureInitPackage::GetHostServerURL() const {
  const GameSetting& setting = GameSetting::Required();
  return setting.CDNUrl + "/" + "patch" + "/" + setting.Mark + "/" + SharedOperation()->RemoteVersion().value_or("") +
         "/" + STREAMING_ASSETS_FOLDER + "/" + package::MANAGER_FOLDER_NAME + "/" + HOST_PACKAGE_FOLDER;
}

tasks::Task<> ProcedureInitPackage::InitPackage(std::shared_ptr<PatchOperation> keepAlive) {
  PatchOperation& operation = *keepAlive;
  std::shared_ptr<package::ResourcePackage> resourcePackage =
      package::ResourceManager::GetPackage(operation.PatchPackage());
  // A retry finds the package that an earlier try created, so a second one is not made under the
  // same name.
  if (!resourcePackage) resourcePackage = package::ResourceManager::CreatePackage(operation.PatchPackage());
  // The files the launch loads first are checked by the manifest update, so that a damaged module
  // is fetched again before its signature check.
  std::vector<std::string> launchFiles{std::string(hotload::HOTFIX_DLL),
                                       hotload::SignatureLocation(hotload::HOTFIX_DLL)};
  for (std::string_view image : hotload::AOT_METADATA_FILES) launchFiles.emplace_back(image);
  // Set before InitializeAsync and again on every entry, so a retried package has the same list.
  resourcePackage->SetLaunchFiles(std::move(launchFiles));

  // Stays empty for a play mode that has no case below; the code after the switch turns that into
  // an error.
  std::optional<package::InitializeParameters> parameters;
  switch (operation.PlayMode()) {
    case package::EPlayMode::EditorSimulateMode: {
      const std::string root = package::EditorSimulateModeHelper::SimulateBuild(operation.PatchPackage());
      parameters = package::EditorSimulateModeParameters{
          package::FileSystemParameters::CreateDefaultEditorFileSystemParameters(root)};
      break;
    }
    case package::EPlayMode::OfflinePlayMode:
      parameters = package::OfflinePlayModeParameters{};
      break;
    case package::EPlayMode::HostPlayMode: {
      // Main and fallback come from the same function, so both requests of a file go to the same
      // address.
      const std::string defaultHostServer = GetHostServerURL();
      const std::string fallbackHostServer = GetHostServerURL();
      package::HostPlayModeParameters host;
      host.cacheFileSystemParameters = package::FileSystemParameters::CreateDefaultCacheFileSystemParameters(
          std::make_shared<RemoteServices>(defaultHostServer, fallbackHostServer));
      // What the package trusts is bound to the tag and version folder of its content address.
      host.trustScope = GameSetting::Required().Mark + "/" + operation.RemoteVersion().value_or("");
      parameters = std::move(host);
      break;
    }
    case package::EPlayMode::WebPlayMode:
      parameters = package::WebPlayModeParameters{
          package::FileSystemParameters::CreateDefaultWebServerFileSystemParameters(true)};
      break;
    default:
      break;
  }

  std::string error;
  if (parameters) {
    std::shared_ptr<package::InitializationOperation> initialization =
        resourcePackage->InitializeAsync(std::move(*parameters));
    co_await tasks::WaitFor(*initialization);
    error = initialization->Error();
  } else {
    // A play mode without a file system of its own can never initialise; say so as a failure.
    error = "the play mode " + std::to_string(static_cast<int>(operation.PlayMode())) + " is not supported";
  }

  // The package's own status decides, so the path that started no initialisation goes through the
  // same test as the one that waited for it.
  if (resourcePackage->InitializeStatus() == package::EOperationStatus::Succeed) {
    LaunchReporter::Report("client_renew",
                           json::OrderedStringMap{{"renew_tag", RENEW_TAG}, {"renew_msg", "资源更新初始化成功"}});
    operation.ChangeProcedure<ProcedureUpdateVersion>();
  } else {
    LaunchReporter::Report(
        "client_renew", json::OrderedStringMap{{"renew_tag", RENEW_TAG}, {"renew_msg", "资源更新初始化失败 " + error}});
    engine::Log::Warning(error);
    // Calls DoEnter directly: the retry repeats only this step and keeps the RemoteVersion already
    // stored.
    ShowMessageBox("Failed to update game assets, please try again!", "the package did not initialise: " + error,
                   RetryByEnter());
  }
}

}  // namespace hotlaunch
