#pragma once

#include <memory>
#include <optional>
#include <string>

#include <hotlaunch/platform/package/operations/AsyncOperationBase.h>
#include <hotlaunch/platform/package/operations/FileSystemParameters.h>
#include <hotlaunch/platform/package/trust/RolloutDecision.h>
#include <hotlaunch/platform/tasks/Task.h>

namespace hotlaunch::package {

struct PackageState;

/// What the cache clean-up removes.
enum class EFileClearMode {
  /// Every cached content file.
  ClearAllBundleFiles,
  /// Cached content files that the active manifest does not list.
  ClearUnusedBundleFiles,
};

/// Initialises a package for a play mode: reads its built-in copy, checks its cache, restores the
/// manifest that was active last time.
class InitializationOperation final : public AsyncOperationBase {
 public:
  InitializationOperation(std::shared_ptr<PackageState> package, InitializeParameters parameters)
      : package_(std::move(package)), parameters_(std::move(parameters)) {}

 protected:
  void OnStart() override;

 private:
  static tasks::Task<> Run(std::shared_ptr<InitializationOperation> self);
  std::shared_ptr<PackageState> package_;
  InitializeParameters parameters_;
};

/// Asks where the package is served for its current version (the version file).
class RequestPackageVersionOperation final : public AsyncOperationBase {
 public:
  RequestPackageVersionOperation(std::shared_ptr<PackageState> package, bool appendTimeTicks, int timeoutSeconds)
      : package_(std::move(package)), appendTimeTicks_(appendTimeTicks), timeoutSeconds_(timeoutSeconds) {}

  /// The version text the server reported; empty until succeeded.
  const std::string& PackageVersion() const { return packageVersion_; }
  /// What this install decided about the staged rollout the server offers, when it offers one.
  const std::optional<RolloutDecision>& Rollout() const { return rollout_; }

 protected:
  void OnStart() override;

 private:
  static tasks::Task<> Run(std::shared_ptr<RequestPackageVersionOperation> self);
  std::shared_ptr<PackageState> package_;
  bool appendTimeTicks_;
  int timeoutSeconds_;
  std::string packageVersion_;
  std::optional<RolloutDecision> rollout_;
};

/// Makes the manifest of a version the package's active manifest: from the cache when it is there
/// and intact, else from the built-in copy, else downloaded, verified and stored atomically.
/// On failure the previous manifest stays active.
class UpdatePackageManifestOperation final : public AsyncOperationBase {
 public:
  UpdatePackageManifestOperation(std::shared_ptr<PackageState> package, std::string version, int timeoutSeconds)
      : package_(std::move(package)), version_(std::move(version)), timeoutSeconds_(timeoutSeconds) {}

 protected:
  void OnStart() override;

 private:
  static tasks::Task<> Run(std::shared_ptr<UpdatePackageManifestOperation> self);
  /// Hashes the cached files of the package's launch files and drops those that no longer match.
  static tasks::Task<> DropDamagedLaunchFiles(std::shared_ptr<PackageState> package);
  std::shared_ptr<PackageState> package_;
  std::string version_;
  int timeoutSeconds_;
};

/// Removes cached files (see EFileClearMode).
class ClearCacheFilesOperation final : public AsyncOperationBase {
 public:
  ClearCacheFilesOperation(std::shared_ptr<PackageState> package, EFileClearMode mode)
      : package_(std::move(package)), mode_(mode) {}

  /// Files removed, once succeeded.
  std::size_t RemovedCount() const { return removed_; }

 protected:
  void OnStart() override;

 private:
  std::shared_ptr<PackageState> package_;
  EFileClearMode mode_;
  std::size_t removed_ = 0;
};

}  // namespace hotlaunch::package
