#pragma once

#include <memory>
#include <string>

#include <hotlaunch/platform/package/operations/AsyncOperationBase.h>
#include <hotlaunch/platform/tasks/Task.h>

namespace hotlaunch::package {

struct PackageState;

/// Makes a version that this device ran before the package's active version again, without asking
/// the server: the built-in copy's manifest when it is that version, else the manifest the cache
/// stored when it first activated the version, checked again (entries, signature) before it is
/// used. This is how a package leaves a version whose game logic keeps failing for the last one
/// that worked. A stored manifest must be of the scope the package asks for. The floors of
/// accepted sequence numbers stay where they are: they guard what comes from the server, and this
/// manifest does not. With a manifest digest (hex), a stored manifest is taken only if its checksum
/// is that digest (the one this device launched the version with), so that an older signed
/// manifest planted in the cache under the version's name is refused. On failure the active
/// manifest stays. Started by ResourcePackage::ActivateStoredVersionAsync.
class ActivateStoredVersionOperation final : public AsyncOperationBase {
 public:
  ActivateStoredVersionOperation(std::shared_ptr<PackageState> package, std::string version, std::string manifestDigest)
      : package_(std::move(package)), version_(std::move(version)), manifestDigest_(std::move(manifestDigest)) {}

 protected:
  void OnStart() override;

 private:
  static tasks::Task<> Run(std::shared_ptr<ActivateStoredVersionOperation> self);
  std::shared_ptr<PackageState> package_;
  std::string version_;
  std::string manifestDigest_;  // hex; empty: any stored manifest that passes its checks
};

}  // namespace hotlaunch::package
