#pragma once

#include <memory>
#include <string>

#include <hotlaunch/platform/package/operations/AsyncOperationBase.h>
#include <hotlaunch/platform/tasks/Task.h>

namespace hotlaunch::package {

struct PackageState;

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

}  // namespace hotlaunch::package
