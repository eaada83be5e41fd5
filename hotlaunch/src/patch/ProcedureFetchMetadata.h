#pragma once

#include <memory>

#include <hotlaunch/platform/tasks/Task.h>
#include <hotlaunch/src/patch/ProcedureBase.h>

namespace hotlaunch {

/// First step: fetches the app metadata from the game's web server and stores it on the launcher.
/// A failed request or a reply that does not map shows a box whose OK enters this step again.
class ProcedureFetchMetadata final : public ProcedureBase {
 public:
  ProcedureFetchMetadata() = default;

  /// Starts FetchConfig without waiting for it.
  void DoEnter() override;

 private:
  /// keepAlive owns this procedure (through the operation) for the whole request.
  tasks::Task<> FetchConfig(std::shared_ptr<PatchOperation> keepAlive);
};

}  // namespace hotlaunch
