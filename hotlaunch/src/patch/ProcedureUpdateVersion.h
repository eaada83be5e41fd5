#pragma once

#include <memory>

#include <hotlaunch/platform/tasks/Task.h>
#include <hotlaunch/src/patch/ProcedureBase.h>

namespace hotlaunch {

/// Fourth step: asks the resource manager for the package version the server offers now and
/// keeps it in the operation's PackageVersion. A failure shows a box whose OK asks again.
class ProcedureUpdateVersion final : public ProcedureBase {
 public:
  ProcedureUpdateVersion() = default;

  /// Status "CheckVersion", progress 0.2, then starts UpdatePackageVersion without waiting for it.
  void DoEnter() override;

 private:
  /// keepAlive owns this procedure (through the operation) for the whole request.
  tasks::Task<> UpdatePackageVersion(std::shared_ptr<PatchOperation> keepAlive);
};

}  // namespace hotlaunch
