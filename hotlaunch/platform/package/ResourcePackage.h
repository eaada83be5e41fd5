#pragma once

#include <filesystem>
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

class ActivateStoredVersionOperation;
class CacheStore;
class PackageManifest;
struct ManifestFile;
class TrustFloors;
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
  /// With manifestDigest (hex), only the stored manifest whose checksum it is.
  std::shared_ptr<ActivateStoredVersionOperation> ActivateStoredVersionAsync(std::string version,
                                                                             std::string manifestDigest = {});
  /// The active manifest's version, or empty.
  std::string GetPackageVersion() const;
  std::shared_ptr<const PackageManifest> ActiveManifest() const;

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
  void SetPublisherKey(std::string publicKeyHex);
  const std::string& PublisherKey() const;
  /// The publisher key (hex) under which signature (64 raw bytes or 128 hex digits) verifies for
  /// bytes, among the keys the package ever trusted (the app's and those key rotations brought);
  /// PublisherKey() when none does, so that the caller's check fails as it would.
  std::string KeyThatSigned(std::string_view bytes, std::string_view signature) const;
  /// The scope the package asks its server for (see HostPlayModeParameters::trustScope).
  const std::string& TrustScope() const;
  /// Whether a signed version record past its expiry is refused.
  bool ChecksRecordExpiry() const;
  /// What the package will not take again (see TrustFloors).
  const TrustFloors& Floors() const;
  /// Why a publication of version with sequence may not replace the active manifest, or
  /// success: its sequence must rise above the scope's floor and the built-in package's, unless it
  /// is the version that set the floor, offered again at that sequence. issued
  /// is the time its version record was issued, when one came with it.
  [[nodiscard]] base::Status SequenceRefusal(const std::string& version, std::uint64_t sequence,
                                             std::optional<std::int64_t> issued) const;

  /// The locations a launch loads first (the game-logic module, its signature, its images). The
  /// manifest update checks their cached bytes against the manifest and drops damaged ones, so that
  /// the downloader made next fetches them again before anything loads them.
  void SetLaunchFiles(std::vector<std::string> locations);
  const std::vector<std::string>& LaunchFiles() const;

  /// The cache (host play mode), or none.
  std::shared_ptr<CacheStore> Cache() const;
  const std::filesystem::path& BuiltinRoot() const;
  std::shared_ptr<const PackageManifest> BuiltinManifest() const;
  /// Addresses to try for a remote file, main first; empty when the play mode has no remote.
  std::vector<std::string> RemoteUrls(const std::string& fileName) const;

  /// Whether the file is available locally (cached with its size, or built in with its hash).
  bool IsLocal(const ManifestFile& file) const;
  /// Whether the built-in copy holds the file with the same size and hash.
  bool IsBuiltin(const ManifestFile& file) const;
  /// The local file (cached, or built in) that a delta from the file named fileName of that size
  /// rebuilds from; none when neither holds it.
  std::optional<std::filesystem::path> DeltaBase(std::string_view fileName, std::int64_t size) const;

 private:
  // Packages are made by the resource manager only; the operations get the package's state, and
  // the handles of its loads give their assets back through ReleaseAsset.
  friend class ResourceManager;
  friend class AssetHandle;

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
