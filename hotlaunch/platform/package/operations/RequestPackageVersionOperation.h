#pragma once

#include <memory>
#include <optional>
#include <string>

#include <hotlaunch/platform/package/operations/AsyncOperationBase.h>
#include <hotlaunch/platform/package/trust/RolloutDecision.h>
#include <hotlaunch/platform/tasks/Task.h>

namespace hotlaunch::package {

struct PackageState;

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

}  // namespace hotlaunch::package
