#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include <hotlaunch/engine/Resources.h>
#include <hotlaunch/package/AssetHandle.h>
#include <hotlaunch/package/AsyncOperationBase.h>
#include <hotlaunch/package/CacheStore.h>
#include <hotlaunch/package/FileSystemParameters.h>
#include <hotlaunch/package/PackageManifest.h>
#include <hotlaunch/package/PackageOperations.h>
#include <hotlaunch/package/ResourceDownloader.h>
#include <hotlaunch/package/TrustFloors.h>
#include <hotlaunch/package/VersionRecord.h>

namespace hotlaunch::package {

/// A named resource package: its file systems (chosen by play mode), its active manifest, its
/// cache, and the loads of its assets. Made by ResourceManager::CreatePackage; every operation
/// runs on the main thread and is ticked by the resource manager.
class ResourcePackage : public std::enable_shared_from_this<ResourcePackage> {
 public:
  const std::string& PackageName() const { return name_; }
  EPlayMode PlayMode() const { return playMode_; }

  /// Initialises the package for the play mode of the parameters. A package initialises once; a
  /// failed initialisation may be retried.
  std::shared_ptr<InitializationOperation> InitializeAsync(InitializeParameters parameters);
  /// None before the first initialisation, then processing, succeed or failed.
  EOperationStatus InitializeStatus() const { return initializeStatus_; }

  /// Requests the version the server offers now. With appendTimeTicks the request carries a
  /// time stamp so that no cache on the way answers it.
  std::shared_ptr<RequestPackageVersionOperation> RequestPackageVersionAsync(bool appendTimeTicks = true,
                                                                             int timeoutSeconds = 60);
  /// Makes the manifest of version the active manifest.
  std::shared_ptr<UpdatePackageManifestOperation> UpdatePackageManifestAsync(std::string version,
                                                                             int timeoutSeconds = 60);
  /// The active manifest's version, or empty.
  std::string GetPackageVersion() const;
  std::shared_ptr<const PackageManifest> ActiveManifest() const { return activeManifest_; }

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

  /// The publisher's verification key (64 hex digits) for this package; empty accepts unsigned
  /// manifests with a warning.
  void SetPublisherKey(std::string publicKeyHex) { publisherKey_ = std::move(publicKeyHex); }
  const std::string& PublisherKey() const { return publisherKey_; }
  /// The scope the package asks its server for (see HostPlayModeParameters::trustScope).
  const std::string& TrustScope() const { return trustScope_; }
  /// Whether a signed version record past its expiry is refused.
  bool ChecksRecordExpiry() const { return checkRecordExpiry_; }
  /// What the package will not take again (see TrustFloors).
  const TrustFloors& Floors() const { return floors_; }
  /// Why a publication of version with sequence may not replace the active manifest, or
  /// nothing: its sequence must rise above the scope's floor and the built-in package's, unless it
  /// is the version that set the floor, offered again at that sequence. issued
  /// is the time its version record was issued, when one came with it.
  std::optional<std::string> SequenceRefusal(const std::string& version, std::uint64_t sequence,
                                             std::optional<std::int64_t> issued) const;

  /// The locations a launch loads first (the game-logic module, its signature, its images). The
  /// manifest update checks their cached bytes against the manifest and drops damaged ones, so that
  /// the downloader made next fetches them again before anything loads them.
  void SetLaunchFiles(std::vector<std::string> locations) { launchFiles_ = std::move(locations); }
  const std::vector<std::string>& LaunchFiles() const { return launchFiles_; }

  /// The cache (host play mode), or none.
  std::shared_ptr<CacheStore> Cache() const { return cache_; }
  const std::filesystem::path& BuiltinRoot() const { return builtinRoot_; }
  std::shared_ptr<const PackageManifest> BuiltinManifest() const { return builtinManifest_; }

  /// Whether the file is available locally (cached with its size, or built in with its hash).
  bool IsLocal(const ManifestFile& file) const;
  /// Whether the built-in copy holds the file with the same size and hash.
  bool IsBuiltin(const ManifestFile& file) const;

 private:
  friend class ResourceManager;
  friend class InitializationOperation;
  friend class RequestPackageVersionOperation;
  friend class UpdatePackageManifestOperation;
  friend class ClearCacheFilesOperation;
  friend class ActivateStoredVersionOperation;
  friend class ResourceDownloaderOperation;
  friend class AssetHandle;

  ResourcePackage(std::string name, std::string publisherKey);

  /// Addresses to try for a remote file, main first; empty when the play mode has no remote.
  std::vector<std::string> RemoteUrls(const std::string& fileName) const;
  void WarnUnsignedOnce();
  void ReleaseAsset(const std::string& location);

  struct Source {
    std::string location;
    bool cached = false;         // path is a file of the cache, which can be dropped and fetched again
    std::filesystem::path path;  // local file, or
    std::string url;             // web address
    const ManifestFile* file = nullptr;  // for the size and hash check; none in editor simulation
    std::string error;
  };
  Source Resolve(const std::string& location) const;
  void ReadSource(Source source, int priority, std::function<void(std::string bytes, std::string error)> done);

  std::string name_;
  std::string publisherKey_;
  bool checkRecordExpiry_ = true;
  std::string trustScope_;
  // The floors of the cache (or, without a cache, of this process); floorsError_ when its file is
  // damaged, which refuses every new publication.
  TrustFloors floors_;
  std::string floorsError_;
  // The version record accepted by the last version request, for the manifest of its version.
  std::optional<VersionRecord> acceptedRecord_;
  std::vector<std::string> launchFiles_;
  bool warnedUnsigned_ = false;
  EPlayMode playMode_ = EPlayMode::OfflinePlayMode;
  EOperationStatus initializeStatus_ = EOperationStatus::None;

  std::filesystem::path builtinRoot_;
  std::shared_ptr<const PackageManifest> builtinManifest_;
  std::shared_ptr<CacheStore> cache_;
  std::shared_ptr<IRemoteServices> remote_;
  std::string webRoot_;
  bool webCacheEnabled_ = true;
  std::filesystem::path editorRoot_;
  std::unordered_map<std::string, std::filesystem::path> editorFiles_;
  std::shared_ptr<const PackageManifest> activeManifest_;

  struct LoadedAsset {
    engine::Ref<engine::TextAsset> asset;
    int references = 0;
  };
  std::unordered_map<std::string, LoadedAsset> loadedAssets_;
};

}  // namespace hotlaunch::package
