#pragma once

#include <memory>

#include <hotlaunch/platform/tasks/Task.h>
#include <hotlaunch/src/patch/ProcedureBase.h>

namespace hotlaunch {

/// Fifth step: makes the manifest of the operation's PackageVersion the package's active
/// manifest. A failure shows a box whose OK tries the same version again.
class ProcedureUpdateManifest final : public ProcedureBase {
 public:
  ProcedureUpdateManifest() = default;

  /// Status "CheckManifest", progress 0.3, then starts UpdateManifest without waiting for it.
  void DoEnter() override;

 private:
  /// keepAlive owns this procedure (through the operation) for the whole update.
  tasks::Task<> UpdateManifest(std::shared_ptr<PatchOperation> keepAlive);
};

}  // namespace hotlaunch
