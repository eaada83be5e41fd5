#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include <hotlaunch/platform/engine/Resources.h>
#include <hotlaunch/platform/package/AssetHandle.h>
#include <hotlaunch/platform/package/operations/AsyncOperationBase.h>
#include <hotlaunch/platform/package/operations/FileSystemParameters.h>
#include <hotlaunch/platform/package/operations/PackageOperations.h>
#include <hotlaunch/platform/package/transfer/ResourceDownloader.h>

namespace hotlaunch::package {

struct ManifestFile;
struct PackageState;

/// A named resource package: its file systems (chosen by play mode), its active manifest, its
/// cache, and the loads of its assets. Made by ResourceManager::CreatePackage; every operation
/// runs on the main thread and is ticked by the resource manager.
class ResourcePackage : public std::enable_shared_from_this<ResourcePackage> {
 public:
  const std::string& PackageName() const;
  EPlayMode PlayMode() const;

  /// Initialises the package for the play mode of the parameters. A package initialises once; a
  /// failed initialisation may be retried.
  std::shared_ptr<InitializationOperation> InitializeAsync(InitializeParameters parameters);
  /// None before the first initialisation, then processing, succeed or failed.
  EOperationStatus InitializeStatus() const;

  /// Requests the version the server offers now. With appendTimeTicks the request carries a
  /// time stamp so that no cache on the way answers it.
  std::shared_ptr<RequestPackageVersionOperation> RequestPackageVersionAsync(bool appendTimeTicks = true,
                                                                             int timeoutSeconds = 60);
  /// Makes the manifest of version the active manifest.
  std::shared_ptr<UpdatePackageManifestOperation> UpdatePackageManifestAsync(std::string version,
                                                                             int timeoutSeconds = 60);
  /// Makes a version this device ran before active again (see ActivateStoredVersionOperation).
  /// With manifestDigest (hex), only the stored manifest whose checksum it is: the one this device
  /// launched the version with.
  std::shared_ptr<ActivateStoredVersionOperation> ActivateStoredVersionAsync(std::string version,
                                                                             std::string manifestDigest = {});
  /// The active manifest's version, or empty.
  std::string GetPackageVersion() const;
  /// The version of the built-in copy the app ships with, or empty when it has none.
  std::string BuiltinVersion() const;

  /// A downloader over every file of the active manifest that is neither cached nor built in.
  std::shared_ptr<ResourceDownloaderOperation> CreateResourceDownloader(int downloadingMaxNumber, int failedTryAgain);
  std::shared_ptr<ClearCacheFilesOperation> ClearCacheFilesAsync(EFileClearMode mode);

  /// Loads the asset at location as a text asset; higher priorities are read first.
  template <class T>
  std::shared_ptr<AssetHandle> LoadAssetAsync(const std::string& location, int priority = 0) {
    static_assert(std::is_same_v<T, engine::TextAsset>, "assets of a package load as engine::TextAsset");
    return LoadTextAssetAsync(location, priority);
  }
  std::shared_ptr<AssetHandle> LoadTextAssetAsync(const std::string& location, int priority = 0);
  std::shared_ptr<RawFileHandle> LoadRawFileAsync(const std::string& location, int priority = 0);
  /// Whether location names an asset of the active manifest (or of the source folder).
  bool CheckLocationValid(const std::string& location) const;

  /// The locations a launch loads first (the game-logic module, its signature, its images). The
  /// manifest update checks their cached bytes against the manifest and drops damaged ones, so that
  /// the downloader made next fetches them again before anything loads them.
  void SetLaunchFiles(std::vector<std::string> locations);

 private:
  // Packages are made by the resource manager only; the operations get the package's state (and
  // the library's other parts reach it through PackageStateOf), and the handles of its loads give
  // their assets back through ReleaseAsset.
  friend class ResourceManager;
  friend class AssetHandle;
  friend PackageState& PackageStateOf(ResourcePackage& package);
  friend const PackageState& PackageStateOf(const ResourcePackage& package);

  ResourcePackage(std::string name, std::string publisherKey, bool checkRecordExpiry);

  void ReleaseAsset(const std::string& location);

  struct Source {
    std::string location;
    bool cached = false;                 // path is a file of the cache, which can be dropped and fetched again
    std::filesystem::path path;          // local file, or
    std::string url;                     // web address
    const ManifestFile* file = nullptr;  // for the size and hash check; none in editor simulation
    std::string error;
  };
  Source Resolve(const std::string& location) const;
  void ReadSource(Source source, int priority, std::function<void(base::Result<std::string> bytes)> done);

  std::shared_ptr<PackageState> state_;

  struct LoadedAsset {
    engine::Ref<engine::TextAsset> asset;
    int references = 0;
  };
  std::unordered_map<std::string, LoadedAsset> loadedAssets_;
};

}  // namespace hotlaunch::package
