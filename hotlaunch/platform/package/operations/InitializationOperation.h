#pragma once

#include <memory>

#include <hotlaunch/platform/package/operations/AsyncOperationBase.h>
#include <hotlaunch/platform/package/operations/FileSystemParameters.h>
#include <hotlaunch/platform/tasks/Task.h>

namespace hotlaunch::package {

struct PackageState;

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

}  // namespace hotlaunch::package
