#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <hotlaunch/platform/base/Result.h>
#include <hotlaunch/platform/package/cache/CacheStore.h>
#include <hotlaunch/platform/package/manifest/PackageManifest.h>
#include <hotlaunch/platform/package/operations/AsyncOperationBase.h>
#include <hotlaunch/platform/package/operations/FileSystemParameters.h>
#include <hotlaunch/platform/package/trust/PublisherKeySet.h>
#include <hotlaunch/platform/package/trust/TrustFloors.h>
#include <hotlaunch/platform/package/trust/VersionRecord.h>

namespace hotlaunch::package {

/// What a package knows and its operations (initialisation, the version request, the manifest
/// update, the rollback to a stored version, the clean-up) read and change: the package hands it
/// to each operation it starts, and its own members only read it. Main thread only.
struct PackageState {
  PackageState(std::string name, std::string publisherKey, bool checkRecordExpiry)
      : name(std::move(name)), publisherKey(std::move(publisherKey)), checkRecordExpiry(checkRecordExpiry) {
    if (!this->publisherKey.empty()) keys = PublisherKeySet({this->publisherKey});
  }

  /// Addresses to try for a remote file, main first; empty when the play mode has no remote.
  std::vector<std::string> RemoteUrls(const std::string& fileName) const;
  /// Logs, once per package, that manifests are taken without a signature check.
  void WarnUnsignedOnce();
  /// The floor of the package's scope as it holds: without what it took from a clock further
  /// ahead of this device's than MAX_CLOCK_AHEAD.
  TrustFloors::Floor FloorInForce() const;
  /// Why a publication of version with sequence may not replace the active manifest: its sequence
  /// must rise above the scope's floor and the built-in package's, unless it is the version that
  /// set the floor, offered again at that sequence. issued is the time its version record was
  /// issued, when one came with it.
  [[nodiscard]] base::Status SequenceRefusal(const std::string& version, std::uint64_t sequence,
                                             std::optional<std::int64_t> issued) const;
  /// Whether the built-in copy holds the file with the same size and hash.
  bool IsBuiltin(const ManifestFile& file) const;
  /// Whether the file is available locally (cached with its size, or built in with its hash).
  bool IsLocal(const ManifestFile& file) const;
  /// The publisher key (hex) under which signature (64 raw bytes or 128 hex digits) verifies for
  /// bytes, among the keys the package ever trusted (the app's and those key rotations brought);
  /// publisherKey when none does, so that the caller's check fails as it would.
  std::string KeyThatSigned(std::string_view bytes, std::string_view signature) const;
  /// The local file that a delta from the file named fileName (content-addressed) of that size
  /// can be rebuilt from: the cached one, else the built-in copy's, so that a fresh install
  /// starts from the version it was shipped with. None when neither holds it. Whatever the
  /// bytes on disk are, the rebuilt file is checked against its own hash.
  std::optional<std::filesystem::path> DeltaBase(std::string_view fileName, std::int64_t size) const;

  const std::string name;
  // The key the publication in hand is checked with (the signer of the accepted record, or of the
  // active manifest); keys, what the app trusts after the rotations it accepted.
  std::string publisherKey;
  PublisherKeySet keys;
  const bool checkRecordExpiry;
  std::string trustScope;
  // The floors of the cache (or, without a cache, of this process); floorsError when its file is
  // damaged, which refuses every new publication.
  TrustFloors floors;
  std::string floorsError;
  // The version record accepted by the last version request, for the manifest of its version.
  std::optional<VersionRecord> acceptedRecord;
  std::vector<std::string> launchFiles;
  // This install's random id for staged rollouts, read from the cache when first needed.
  std::string installId;
  bool warnedUnsigned = false;
  EPlayMode playMode = EPlayMode::OfflinePlayMode;
  EOperationStatus initializeStatus = EOperationStatus::None;

  std::filesystem::path builtinRoot;
  std::shared_ptr<const PackageManifest> builtinManifest;
  std::shared_ptr<CacheStore> cache;
  std::shared_ptr<IRemoteServices> remote;
  std::string webRoot;
  bool webCacheEnabled = true;
  std::filesystem::path editorRoot;
  std::unordered_map<std::string, std::filesystem::path> editorFiles;
  std::shared_ptr<const PackageManifest> activeManifest;
};

}  // namespace hotlaunch::package
